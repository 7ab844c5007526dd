// Host-side IComponentHandler that records every call the module makes, with
// an optional IComponentHandler2 face (setDirty and the rest are recorded too).
// The module may call it from any thread (a latency change can come from the
// audio thread), so recording takes a mutex; it is a test host, not a
// real-time one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/ref.h"

namespace vexa::host {

class ComponentHandler : public RefCounted<ComponentHandler> {
 public:
  enum class Kind {
    BeginEdit,
    PerformEdit,
    EndEdit,
    RestartComponent,
    SetDirty,
    RequestOpenEditor,
    StartGroupEdit,
    FinishGroupEdit
  };
  struct Call {
    Kind kind;
    vst3::ParamID id = 0;  // edits
    double value = 0;      // performEdit
    int32_t flags = 0;     // restartComponent
    bool state = false;    // setDirty
    std::string name{};    // requestOpenEditor
    bool operator==(const Call&) const = default;
  };
  struct Options {
    bool handler2 = true;                    // answer queryInterface for IComponentHandler2
    vst3::tresult result = vst3::kResultOk;  // what every call answers
    // The host's own work for each call, on the calling thread, before it is recorded.
    std::function<void(const Call&)> onCall = nullptr;
  };

  static Ref<ComponentHandler> Create(Options options);
  static Ref<ComponentHandler> Create() { return Create(Options{}); }

  vst3::IComponentHandler* ihandler() { return reinterpret_cast<vst3::IComponentHandler*>(&face_); }

  std::vector<Call> calls() const;
  void ClearCalls();

 private:
  friend struct HandlerTable;
  explicit ComponentHandler(Options options);
  void record(Call c);

  Face<vst3::IComponentHandlerVtbl, ComponentHandler> face_;
  Face<vst3::IComponentHandler2Vtbl, ComponentHandler> face2_;
  Options options_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

const char* KindName(ComponentHandler::Kind kind);

}  // namespace vexa::host
