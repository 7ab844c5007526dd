// The test editor: every editor-side call of the bridge, with switches for the
// cases a real editor should never produce. UI thread only.
#include "framework/testplugins/editor.h"

#include <cmath>
#include <stdexcept>

#include "framework/base/format.h"
#include "framework/state/io.h"

namespace vexa::testplugins {

using plugin::EditorContext;
using plugin::EditorKey;
using plugin::EditorSize;
using P = EditorProcessor;

namespace {

std::string outcome(const Status& s) {
  return s ? "ok" : s.error().Text();
}

}  // namespace

// The editor behind both test variants. It logs each call to the processor's journal, then throws,
// refuses or acts as the processor's parameters say. It keeps a reference to the processor, which
// must outlive it because the destructor still logs.
class testEditor : public plugin::EditorView {
 public:
  testEditor(EditorProcessor& processor, const EditorContext& ctx) : p_(processor), ctx_(ctx) {
    p_.editor = this;
  }
  ~testEditor() override {
    // A newer editor may have registered itself before this one is destroyed; its pointer must
    // then stay in place.
    if (p_.editor == this) p_.editor = nullptr;
    p_.Log("destroy");
  }

  Status Attach(std::string_view platform, uintptr_t parent) override {
    p_.Log(Sprintf("attach %s %d", platform, uint64_t{parent}));
    // Runs before the fault and the refusal, so a timer can already be running when Attach fails.
    Run(p_.Plain(P::kAttachCommand));
    faultAt(P::kFaultAttach);
    if (p_.Plain(P::kFailAttach) != 0) return Fail(Error("attach refused"));
    return {};
  }
  EditorSize InitialSize() override {
    return {static_cast<int32_t>(p_.Plain(P::kWidth)), static_cast<int32_t>(p_.Plain(P::kHeight))};
  }
  void Remove() override {
    p_.Log("remove");
    faultAt(P::kFaultRemove);
  }
  Status Resize(EditorSize size) override {
    p_.Log(Sprintf("resize %dx%d", size.Width, size.Height));
    faultAt(P::kFaultResize);
    // Checked after logging, so a refused size is in the journal too. 3000 is accepted, 3001 is
    // not.
    if (size.Width > 3000) return Fail(Error("too wide"));
    return {};
  }
  bool SupportsPlatform(std::string_view platform) override {
    return platform == plugin::kPlatformX11EmbedWindowID;
  }

  // Shared by Attach, key presses and the Command parameter. Arguments are read from the
  // parameters at the time of the call, and the answer is logged rather than returned. kNothing
  // and unknown values do nothing.
  void Run(int64_t command) {
    const uint32_t id = static_cast<uint32_t>(p_.Plain(P::kEditID));
    switch (command) {
      case P::kRequestResize:
        p_.Log("request resize: " +
               outcome(ctx_.RequestResize({static_cast<int32_t>(p_.Plain(P::kWidth)),
                                           static_cast<int32_t>(p_.Plain(P::kHeight))})));
        break;
      case P::kStartTimer: {
        // The slot the stop callable will take if the start succeeds. The callback carries this
        // index because the callable does not exist yet when the lambda is made.
        const size_t index = stops_.size();
        // The parameter is in microseconds, so the factor gives nanoseconds: the default 20000
        // becomes 20000000, or 20 ms.
        auto stop = ctx_.StartTimer(p_.Plain(P::kInterval) * 1000, [this, index] { tick(index); });
        p_.Log("start timer: " + (stop ? std::string("ok") : stop.error().Text()));
        if (stop) stops_.push_back(std::move(*stop));
        break;
      }
      case P::kStopTimer:
        p_.Log("stop timer");
        // The callable stays in the list, as removing it would shift the indexes held by
        // callbacks. Repeating the command calls the same one again.
        if (!stops_.empty()) stops_.back()();
        break;
      case P::kBeginEdit:
        p_.Log("begin edit: " + outcome(ctx_.Parameters.BeginEdit(id)));
        break;
      case P::kPerformEdit:
        // Uses the unrounded value, since Edit Value is continuous and may lie outside 0..1 on
        // purpose.
        p_.Log("perform edit: " +
               outcome(ctx_.Parameters.PerformEdit(id, p_.PlainValue(P::kEditValue))));
        break;
      case P::kEndEdit:
        p_.Log("end edit: " + outcome(ctx_.Parameters.EndEdit(id)));
        break;
      case P::kMarkDirty:
        p_.Log("mark dirty: " + outcome(ctx_.MarkDirty()));
        break;
      default:
        break;
    }
  }

 protected:
  // Callers log first, so the journal shows the call that threw.
  void faultAt(int64_t where) {
    if (p_.Plain(P::kFault) == where) throw std::runtime_error("test editor fault");
  }
  EditorProcessor& p_;

 private:
  // Relies on Run having stored the callable before the first tick arrives. A faulting tick throws
  // before the stop and so leaves its timer running.
  void tick(size_t index) {
    p_.Log(Sprintf("tick %d", index));
    faultAt(P::kFaultTick);
    if (p_.Plain(P::kStopInTick) != 0) stops_[index]();
  }

  EditorContext ctx_;
  // One entry per timer started, in order; entries are only appended.
  std::vector<plugin::EditorTimerStop> stops_;
};

namespace {

// The editor with every optional face.
class fullEditor final : public testEditor,
                         public plugin::EditorInput,
                         public plugin::ResizableEditor,
                         public plugin::ScalableEditor {
 public:
  using testEditor::testEditor;

  void OnFocus(bool focused) override { p_.Log(Sprintf("focus %v", focused)); }
  bool OnKey(EditorKey key, bool down) override {
    p_.Log(
        Sprintf("key %d %d %d %s", key.Character, key.Code, key.Modifiers, down ? "down" : "up"));
    faultAt(P::kFaultKey);
    // Code 103 runs command 3, kStopTimer. Acting on the press alone keeps the release from
    // running it a second time.
    if (down && key.Code >= 100) Run(key.Code - 100);
    // Reports a key as handled when it carries a character, so a host-side test can get both
    // answers.
    return key.Character != 0;
  }
  bool OnWheel(float distance) override {
    p_.Log(Sprintf("wheel %v", distance));
    return distance != 0;
  }
  // Whole tens, at least 200 x 100.
  EditorSize ConstrainSize(EditorSize size) override {
    // Integer division drops the last digit: 457 x 123 becomes 450 x 120, and 150 x 90 is raised
    // to 200 x 100.
    return {std::max(200, size.Width / 10 * 10), std::max(100, size.Height / 10 * 10)};
  }
  Status SetScaleFactor(float factor) override {
    p_.Log(Sprintf("scale %v", factor));
    faultAt(P::kFaultScale);
    if (factor > 4) return Fail(Error("scale too large"));
    return {};
  }
};

// Offers none of the optional faces, so the bridge has to cope without them.
class plainEditor final : public testEditor {
 public:
  using testEditor::testEditor;
};

}  // namespace

EditorProcessor::EditorProcessor() {
  // As many steps as the maximum makes each step one whole number: Kind with max 2 takes 0, 1 and
  // 2. Target and Edit Value are added without this helper because they are continuous.
  auto add = [&](uint32_t id, const char* name, double max, double def) {
    (void)params->Add(
        param::New(id, name).Range(0, max).Steps(static_cast<int32_t>(max)).Default(def).Build());
  };
  (void)params->Add(param::New(kTarget, "Target").Default(0.5).Build());
  add(kKind, "Kind", 2, kFull);
  add(kWidth, "Width", 4000, 400);
  add(kHeight, "Height", 4000, 300);
  add(kInterval, "Interval", 1000000, 20000);
  add(kFailAttach, "Fail Attach", 1, 0);
  // The bound follows the enum, here 7, so a new command placed before kCommandCount is reachable
  // without a change here.
  add(kAttachCommand, "Attach Command", kCommandCount - 1, kNothing);
  add(kStopInTick, "Stop In Tick", 1, 0);
  add(kFault, "Fault", kFaultCount - 1, kNoFault);
  add(kEditID, "Edit ID", 1000, kTarget);
  (void)params->Add(param::New(kEditValue, "Edit Value").Range(-1, 2).Default(0.5).Build());
  add(kCommand, "Command", kCommandCount - 1, kNothing);
}

EditorProcessor::~EditorProcessor() = default;

void EditorProcessor::ProcessAudio(process::Context& ctx) {
  ctx.PassThrough();
}

std::unique_ptr<plugin::EditorView> EditorProcessor::CreateEditor(const EditorContext& ctx) {
  Log("create");
  if (Plain(kFault) == kFaultCreate) throw std::runtime_error("test editor fault");
  switch (Plain(kKind)) {
    case kFull:
      return std::make_unique<fullEditor>(*this, ctx);
    case kPlain:
      return std::make_unique<plainEditor>(*this, ctx);
    // kNoEditor ends here; null tells the caller that there is no editor.
    default:
      return nullptr;
  }
}

Status EditorProcessor::LoadEditorState(state::ByteSource&) {
  journal.clear();
  return {};
}

Status EditorProcessor::SaveEditorState(state::ByteSink& sink) {
  std::string text;
  // Entries are separated by the newline alone, so a logged text containing one would read back as
  // two lines.
  for (const std::string& line : journal) text += line + "\n";
  return state::WriteFull(sink, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Ignores the value passed in and reads the command back from the parameter, which must therefore
// hold the new value before this is called.
void EditorProcessor::ControllerParameterChanged(uint32_t id, double) {
  if (id != kCommand) return;
  if (!editor) {
    Log("no editor");
    return;
  }
  editor->Run(Plain(kCommand));
}

void EditorProcessor::ObserveHostCall(const plugin::HostCall& call) {
  // Lets view calls and createView through. Other controller calls such as getState are not
  // logged, so reading the journal does not add to it.
  if (call.Method.starts_with("IPlugView.") || call.Method == "IEditController.createView") {
    Log(std::string(call.Method));
  }
}

int64_t EditorProcessor::Plain(uint32_t id) const {
  // The plain value is a double that may sit slightly off a whole number; rounding turns 399.9999
  // into 400, where a cast would give 399.
  return std::llround(PlainValue(id));
}

double EditorProcessor::PlainValue(uint32_t id) const {
  // The lookup result is used unchecked, so the ID must be one the constructor registered.
  return params->Get(id)->GetPlain();
}

std::shared_ptr<const plugin::Plugin> EditorPlugin() {
  class editorPlugin final : public plugin::Plugin {
   public:
    plugin::Info GetInfo() const override {
      return {"org.tevlinproject.vexa-test.editor", "Vexa Test Editor", "1.0.0", "Tevlin Project",
              "Fx"};
    }
    std::unique_ptr<plugin::Processor> CreateProcessor() const override {
      // Each processor is a new object with its own parameters and journal, so instances do not
      // see each other's log.
      return std::make_unique<EditorProcessor>();
    }
  };
  return std::make_shared<editorPlugin>();
}

}  // namespace vexa::testplugins
