// A test plug-in with an editor that exercises the view bridge from the plug-in
// side. A host-side test reaches it only through VST 3 calls, so both directions
// go through the controller:
//  - its parameters configure the editor (kind, initial size, timer interval,
//    faults, ...) and the Command parameter makes the editor act at once, on
//    the UI thread, whenever the host sets it (setParamNormalized); a key with
//    a code of 100 + c runs command c from inside the view's onKeyDown;
//  - its journal records, one line each, what the editor was told and what its
//    own calls answered; IEditController getState returns it as text and
//    IEditController setState clears it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/editor.h"
#include "framework/plugin/info.h"
#include "framework/plugin/processor.h"

namespace vexa::testplugins {

class testEditor;

class EditorProcessor final : public plugin::BaseProcessor,
                              public plugin::EditorProvider,
                              public plugin::EditorStateProvider,
                              public plugin::ControllerParameterProcessor,
                              public plugin::HostCallObserver {
 public:
  // Parameter IDs. All but Target and Edit Value are stepped integers (their
  // plain values are what the comments name).
  static constexpr uint32_t kTarget = 0;  // edited by the editor, 0..1
  static constexpr uint32_t kKind = 1;    // EditorKind
  static constexpr uint32_t kWidth = 2;   // initial size and RequestResize, 0..4000
  static constexpr uint32_t kHeight = 3;
  static constexpr uint32_t kInterval = 4;       // timer interval in microseconds, 0..1000000
  static constexpr uint32_t kFailAttach = 5;     // Attach fails (after any timer it starts)
  static constexpr uint32_t kAttachCommand = 6;  // EditorCommand that Attach runs first
  static constexpr uint32_t kStopInTick = 7;     // a tick stops its own timer
  static constexpr uint32_t kFault = 8;          // EditorFault: where the editor throws
  static constexpr uint32_t kEditID = 9;         // the parameter the edit commands name, 0..1000
  static constexpr uint32_t kEditValue = 10;     // the value PerformEdit sends, -1..2
  static constexpr uint32_t kCommand = 11;       // EditorCommand, run when set

  enum EditorKind { kFull = 0, kPlain = 1, kNoEditor = 2 };
  enum EditorFault {
    kNoFault = 0,
    kFaultCreate,
    kFaultAttach,
    kFaultRemove,
    kFaultResize,
    kFaultKey,
    kFaultTick,
    kFaultScale,
    kFaultCount
  };
  enum EditorCommand {
    kNothing = 0,
    kRequestResize,  // RequestResize(Width x Height)
    kStartTimer,     // StartTimer(Interval)
    kStopTimer,      // the stop callable of the last timer started
    kBeginEdit,
    kPerformEdit,
    kEndEdit,
    kMarkDirty,
    kCommandCount
  };

  EditorProcessor();
  ~EditorProcessor() override;
  void ProcessAudio(process::Context& ctx) override;

  std::unique_ptr<plugin::EditorView> CreateEditor(const plugin::EditorContext& ctx) override;
  Status LoadEditorState(state::ByteSource& source) override;
  Status SaveEditorState(state::ByteSink& sink) override;
  void ControllerParameterChanged(uint32_t id, double value) override;
  void ObserveHostCall(const plugin::HostCall& call) override;

  int64_t Plain(uint32_t id) const;
  double PlainValue(uint32_t id) const;
  void Log(std::string line) { journal.push_back(std::move(line)); }

  std::vector<std::string> journal;
  testEditor* editor = nullptr;  // the editor made last, while it exists
};

std::shared_ptr<const plugin::Plugin> EditorPlugin();

}  // namespace vexa::testplugins
