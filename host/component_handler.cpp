/*
 * Gives the module a VST 3 handler object with two interfaces and logs what it asks for. Each face
 * pairs a function table with a pointer back to the one ComponentHandler. A module call lands in a
 * static function of HandlerTable, which finds that owner, hands a Call to record and answers with
 * the result set in the options. Queries and reference counting are not logged.
 */
#include "host/component_handler.h"

namespace vexa::host {

using vst3::kInvalidArgument;
using vst3::kNoInterface;
using vst3::kResultOk;
using vst3::tresult;
using Kind = ComponentHandler::Kind;

// Called by the module on the UI thread, or for restartComponent on any thread.
struct HandlerTable {
  static ComponentHandler* self(vst3::IComponentHandler* f) {
    return OwnerOf<ComponentHandler, vst3::IComponentHandlerVtbl>(f);
  }
  static ComponentHandler* self(vst3::IComponentHandler2* f) {
    return OwnerOf<ComponentHandler, vst3::IComponentHandler2Vtbl>(f);
  }
  static tresult query(ComponentHandler* h, const char* iid, void** obj) {
    // Past this check *obj is nulled before anything else can fail, so a failed query leaves null
    // and not a stale pointer.
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (iid == nullptr) return kInvalidArgument;
    // FUnknown is answered with face_ even when asked through face2_, because an object must show
    // one FUnknown address. With options_.handler2 off, the second interface's ID ends in
    // kNoInterface.
    if (vst3::IID_FUnknown.Matches(iid) || vst3::IID_IComponentHandler.Matches(iid)) {
      *obj = &h->face_;
    } else if (h->options_.handler2 && vst3::IID_IComponentHandler2.Matches(iid)) {
      *obj = &h->face2_;
    } else {
      return kNoInterface;
    }
    // The pointer handed out carries its own reference, which the caller gives back through
    // release.
    h->AddRef();
    return kResultOk;
  }
  template <class I>
  static tresult queryInterface(I* face, const char* iid, void** obj) {
    return query(self(face), iid, obj);
  }
  template <class I>
  static uint32_t addRef(I* face) {
    return self(face)->AddRef();
  }
  template <class I>
  static uint32_t release(I* face) {
    return self(face)->Release();
  }

  static tresult beginEdit(vst3::IComponentHandler* f, vst3::ParamID id) {
    // record returns void; the comma runs it first and then yields the configured result, so a
    // call answered with a failure is still logged.
    return self(f)->record({.kind = Kind::BeginEdit, .id = id}), self(f)->options_.result;
  }
  static tresult performEdit(vst3::IComponentHandler* f, vst3::ParamID id, double value) {
    return self(f)->record({.kind = Kind::PerformEdit, .id = id, .value = value}),
           self(f)->options_.result;
  }
  static tresult endEdit(vst3::IComponentHandler* f, vst3::ParamID id) {
    return self(f)->record({.kind = Kind::EndEdit, .id = id}), self(f)->options_.result;
  }
  static tresult restartComponent(vst3::IComponentHandler* f, int32_t flags) {
    return self(f)->record({.kind = Kind::RestartComponent, .flags = flags}),
           self(f)->options_.result;
  }
  static tresult setDirty(vst3::IComponentHandler2* f, vst3::TBool state) {
    return self(f)->record({.kind = Kind::SetDirty, .state = state != 0}), self(f)->options_.result;
  }
  static tresult requestOpenEditor(vst3::IComponentHandler2* f, const char* name) {
    // Refused before record, so it reaches neither onCall nor the log: Call::name is a
    // std::string, which must not be built from null.
    if (name == nullptr) return kInvalidArgument;
    return self(f)->record({.kind = Kind::RequestOpenEditor, .name = name}),
           self(f)->options_.result;
  }
  static tresult startGroupEdit(vst3::IComponentHandler2* f) {
    return self(f)->record({.kind = Kind::StartGroupEdit}), self(f)->options_.result;
  }
  static tresult finishGroupEdit(vst3::IComponentHandler2* f) {
    return self(f)->record({.kind = Kind::FinishGroupEdit}), self(f)->options_.result;
  }

  // Filled by position, so the order must match the interface. beginEdit and endEdit share a
  // signature, and swapping them would still compile.
  static constexpr vst3::IComponentHandlerVtbl vtbl{queryInterface<vst3::IComponentHandler>,
                                                    addRef<vst3::IComponentHandler>,
                                                    release<vst3::IComponentHandler>,
                                                    beginEdit,
                                                    performEdit,
                                                    endEdit,
                                                    restartComponent};
  static constexpr vst3::IComponentHandler2Vtbl vtbl2{queryInterface<vst3::IComponentHandler2>,
                                                      addRef<vst3::IComponentHandler2>,
                                                      release<vst3::IComponentHandler2>,
                                                      setDirty,
                                                      requestOpenEditor,
                                                      startGroupEdit,
                                                      finishGroupEdit};
};

// Both faces store this, so the object must stay at the address where it was built.
ComponentHandler::ComponentHandler(Options options)
    : face_{&HandlerTable::vtbl, this},
      face2_{&HandlerTable::vtbl2, this},
      options_(std::move(options)) {}

Ref<ComponentHandler> ComponentHandler::Create(Options options) {
  return Ref<ComponentHandler>::Adopt(new ComponentHandler(std::move(options)));
}

void ComponentHandler::record(Call c) {
  // Runs before mu_ is taken, so the callback may use calls or ClearCalls without deadlock; this
  // call is not in the log yet. Callbacks on two threads can overlap, and their order may differ
  // from the log's.
  if (options_.onCall) options_.onCall(c);
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(c));
}

std::vector<ComponentHandler::Call> ComponentHandler::calls() const {
  // The copy is made under the lock, so the caller can walk it while other threads keep recording.
  std::lock_guard lock(mu_);
  return calls_;
}

void ComponentHandler::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::BeginEdit:
      return "beginEdit";
    case Kind::PerformEdit:
      return "performEdit";
    case Kind::EndEdit:
      return "endEdit";
    case Kind::RestartComponent:
      return "restartComponent";
    case Kind::SetDirty:
      return "setDirty";
    case Kind::RequestOpenEditor:
      return "requestOpenEditor";
    case Kind::StartGroupEdit:
      return "startGroupEdit";
    case Kind::FinishGroupEdit:
      return "finishGroupEdit";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace vexa::host
