/*
 * Answers a module's calls through a C-style function table, whose entries recover the owning
 * HostApplication from the interface pointer when they need it. Create builds that object with its
 * face pointing at the table and this, which is what makes the way back from pointer to owner
 * possible.
 */
#include "host/host_application.h"

#include "host/utf16.h"

namespace vexa::host {

// Called by the module on the UI thread.
struct HostApplicationTable {
  static HostApplication* self(IHostApplication* a) {
    return OwnerOf<HostApplication, IHostApplicationVtbl>(a);
  }
  static vst3::tresult queryInterface(IHostApplication* a, const char* iid, void** obj) {
    return AnswerQuery(self(a), a, vst3::IID_IHostApplication, iid, obj);
  }
  static uint32_t addRef(IHostApplication* a) { return self(a)->AddRef(); }
  static uint32_t release(IHostApplication* a) { return self(a)->Release(); }
  static vst3::tresult getName(IHostApplication* a, vst3::char16* name) {
    if (name == nullptr) return vst3::kInvalidArgument;
    PutString128(name, self(a)->name_);
    return vst3::kResultOk;
  }
  static vst3::tresult createInstance(IHostApplication*, const char* cid, const char* iid,
                                      void** obj) {
    // Order matters: once obj is known to be usable it is cleared, so both later failures, a null
    // id and the plain refusal, leave the caller a null pointer instead of a stale one.
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || iid == nullptr) return vst3::kInvalidArgument;
    return vst3::kNoInterface;
  }
  static constexpr IHostApplicationVtbl vtbl{queryInterface, addRef, release, getName,
                                             createInstance};
};

HostApplication::HostApplication(std::string name)
    : face_{&HostApplicationTable::vtbl, this}, name_(std::move(name)) {}

Ref<HostApplication> HostApplication::Create(std::string name) {
  return Ref<HostApplication>::Adopt(new HostApplication(std::move(name)));
}

}  // namespace vexa::host
