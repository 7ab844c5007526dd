// The host context handed to initialize: an IHostApplication that tells the
// host's name. It makes no objects for the module (createInstance answers
// kNoInterface). UI thread only.
#pragma once

#include <string>

#include "host/ref.h"

namespace vexa::host {

struct IHostApplication;
struct IHostApplicationVtbl {
  vst3::tresult (*queryInterface)(IHostApplication* self, const char* iid, void** obj);
  uint32_t (*addRef)(IHostApplication* self);
  uint32_t (*release)(IHostApplication* self);
  vst3::tresult (*getName)(IHostApplication* self, vst3::char16* name);
  vst3::tresult (*createInstance)(IHostApplication* self, const char* cid, const char* iid,
                                  void** obj);
};
struct IHostApplication {
  const IHostApplicationVtbl* vtbl;
};

class HostApplication : public RefCounted<HostApplication> {
 public:
  static Ref<HostApplication> Create(std::string name = "vexa-host");
  IHostApplication* iapp() { return reinterpret_cast<IHostApplication*>(&face_); }
  vst3::FUnknown* iunknown() { return reinterpret_cast<vst3::FUnknown*>(&face_); }

 private:
  friend struct HostApplicationTable;
  explicit HostApplication(std::string name);
  Face<IHostApplicationVtbl, HostApplication> face_;
  std::string name_;
};

}  // namespace vexa::host
