// The VST 3 side of the format-neutral plug-in: the harness's Module and
// Instance, main audio buses only, values normalized, blocks through a
// BlockRunner with changes as parameter queue points, the editor as an
// IPlugView on the harness's run loop and plug frame.
//
// Threads: one thread, the harness's UI thread, which here also processes.
#include <algorithm>
#include <cstdio>

#include "framework/base/format.h"
#include "host/block_runner.h"
#include "host/component_handler.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/plugin.h"
#include "host/plugin_internal.h"
#include "host/run_loop.h"
#include "host/x11.h"

namespace vexa::host::plugin {

namespace {

std::string orNone(const std::string& s) {
  return s.empty() ? "(none)" : s;
}

// The first main bus of a direction, else the first bus.
const BusDesc* mainBus(const std::vector<BusDesc>& buses) {
  // The result points into the vector passed in, so it stays good only while that vector is
  // neither changed nor destroyed. With buses of types aux, main, main the second one is returned;
  // with aux buses alone, the first; with no bus at all, null, which callers have to test for.
  for (const auto& b : buses)
    if (b.busType == vst3::kMain) return &b;
  return buses.empty() ? nullptr : &buses.front();
}

// The index is copied because Create later uses it to find the class again. Whether a class counts
// as an effect rests on its category alone, and notEffect is filled in only when that test fails.
// The class ID is turned into text once and serves both as id and as the first row.
ClassDesc describe(const ClassInfo& c) {
  ClassDesc d;
  d.index = c.index;
  d.name = c.name;
  d.id = ClassIDText(c.cid);
  d.effect = c.category == kAudioModuleClass;
  if (!d.effect)
    d.notEffect = Errorf("class %q is a %q, not an audio effect", c.name, c.category).Text();
  d.rows = {{"Class ID", d.id},
            {"Category", c.category},
            {"Cardinality", c.cardinality == vst3::kManyInstances ? std::string("many instances")
                                                                  : Sprintf("%d", c.cardinality)}};
  return d;
}

// An editor borrows the instance and its component handler by reference, so it must be destroyed
// before the vst3Instance that opened it. It owns the view, the run loop and the frame. After
// construction the view exists but has no window; Attach gives it one.
class vst3Editor final : public Editor {
 public:
  vst3Editor(host::Instance& inst, const ComponentHandler& handler, IPtr<vst3::IPlugView> view,
             vst3::ViewRect rect, std::optional<double> scale)
      : inst_(inst), handler_(handler), view_(std::move(view)), rect_(rect), scale_(scale) {}
  // Undoes Attach in reverse, and just the steps that took effect: the flags keep removed from
  // being called on a view that was never attached. The view is released by hand because members
  // die in reverse order of declaration, which would otherwise destroy frame_ and loop_ while the
  // view still held on to them.
  ~vst3Editor() override {
    vst3::IPlugView* v = view_.get();
    if (attached_) v->vtbl->removed(v);
    if (frameSet_) v->vtbl->setFrame(v, nullptr);
    view_.Reset();
  }
  // The size the view reported before it was attached, so the parent window can be made to fit. A
  // rect with left 10 and right 650 gives 640. Later resizes go to the window through the frame
  // and don't change rect_.
  int width() const override { return rect_.right - rect_.left; }
  int height() const override { return rect_.bottom - rect_.top; }

  Status Attach(X11ParentWindow& window) override {
    vst3::IPlugView* v = view_.get();
    PlugFrame::Options frameOptions;
    // The callback keeps a reference to the window, so the window must outlive the frame. It tells
    // the frame whether the resize worked.
    frameOptions.resizeWindow = [&window](const vst3::ViewRect& r) {
      return window.Resize(r.right - r.left, r.bottom - r.top).has_value();
    };
    frame_ = PlugFrame::Create(loop_, frameOptions);
    // The frame has to be set before attached, since on Linux a view gets the host's run loop
    // through its frame and may ask for it, or for a resize, while it attaches.
    v->vtbl->setFrame(v, frame_->iframe());
    frameSet_ = true;
    // For X11 embedding the pointer argument carries the window ID itself, not the address of a
    // variable holding it.
    if (auto r = v->vtbl->attached(v, reinterpret_cast<void*>(uintptr_t{window.id()}),
                                   vst3::kPlatformTypeX11EmbedWindowID);
        r != vst3::kResultOk) {
      // The frame is taken back here and the flag cleared, so the destructor neither calls removed
      // nor clears the frame a second time.
      v->vtbl->setFrame(v, nullptr);
      frameSet_ = false;
      return Fail(Errorf("the editor did not attach (attached returned %s)", ResultName(r)));
    }
    // Set before scaling is tried: if the scale is refused, Attach fails although the view sits in
    // the window, and the destructor must then still call removed.
    attached_ = true;
    // Scaled after attached, as hosts do when the window's screen changes: the
    // editor asks the frame for its new size and the parent window follows.
    if (scale_) {
      const std::string& name = inst_.classInfo().name;
      auto scaling =
          Query<vst3::IPlugViewContentScaleSupport>(v, vst3::IID_IPlugViewContentScaleSupport);
      if (!scaling) return Fail(Errorf("the editor of class %q cannot scale", name));
      if (auto r = scaling->vtbl->setContentScaleFactor(scaling.get(), static_cast<float>(*scale_));
          r != vst3::kResultOk)
        return Fail(Errorf("the editor refused scale %v (%s)", *scale_, ResultName(r)));
    }
    return {};
  }

  void Step(std::chrono::milliseconds wait) override { loop_->Step(wait); }

  // Translates the calls recorded by the instance's handler, in their order, into the
  // format-neutral kinds. The record is read and not emptied, so a caller that polls must remember
  // how far it has got. Begin and End carry no value, hence the 0; Perform carries the value from
  // the call. Other kinds of call are left out.
  std::vector<Edit> Edits() const override {
    std::vector<Edit> out;
    for (const auto& c : handler_.calls()) {
      switch (c.kind) {
        case ComponentHandler::Kind::BeginEdit:
          out.push_back({Edit::Kind::Begin, c.id, 0});
          break;
        case ComponentHandler::Kind::PerformEdit:
          out.push_back({Edit::Kind::Perform, c.id, c.value});
          break;
        case ComponentHandler::Kind::EndEdit:
          out.push_back({Edit::Kind::End, c.id, 0});
          break;
        default:
          break;
      }
    }
    return out;
  }

 private:
  host::Instance& inst_;
  const ComponentHandler& handler_;
  IPtr<vst3::IPlugView> view_;
  vst3::ViewRect rect_;
  std::optional<double> scale_;
  Ref<RunLoop> loop_ = RunLoop::Create();
  Ref<PlugFrame> frame_;
  bool frameSet_ = false, attached_ = false;
};

class vst3Instance final : public plugin::Instance {
 public:
  vst3Instance(ClassDesc desc, std::unique_ptr<host::Instance> inst)
      : desc_(std::move(desc)), handler_(ComponentHandler::Create()), inst_(std::move(inst)) {}

  // Must succeed before anything else is used; Create calls it and drops the instance if it fails.
  // The buses are read once and kept, because inBus_ and outBus_ point into these vectors:
  // refilling either one later would leave its pointer dangling. A class without a processor keeps
  // empty lists and null buses, and one without a controller gets no handler.
  Status Init() {
    if (auto s = inst_->Initialize(); !s) return s;
    if (inst_->processor() != nullptr) {
      inputs_ = inst_->Buses(vst3::kAudio, vst3::kInput);
      outputs_ = inst_->Buses(vst3::kAudio, vst3::kOutput);
      inBus_ = mainBus(inputs_);
      outBus_ = mainBus(outputs_);
    }
    if (inst_->controller() != nullptr) return inst_->SetComponentHandler(handler_->ihandler());
    return {};
  }

  const ClassDesc& classDesc() const override { return desc_; }
  Format format() const override { return Format::VST3; }

  std::vector<ParamDesc> Params() const override {
    std::vector<ParamDesc> out;
    for (const auto& p : inst_->Parameters()) {
      // One of these four flags is enough to make a parameter not a user's own. Automatable alone
      // gives user true; automatable and hidden gives false. Such parameters are still listed.
      const bool user = (p.flags & (vst3::kIsProgramChange | vst3::kIsHidden | vst3::kIsReadOnly |
                                    vst3::kIsBypass)) == 0;
      out.push_back({p.id, p.title, p.units, user});
    }
    return out;
  }
  // A parameter asked for by name is marked as the user's without a look at its flags, unlike in
  // Params.
  std::expected<ParamDesc, Error> FindParam(std::string_view name) const override {
    auto p = inst_->FindParameter(name);
    if (!p) return Fail(p.error());
    return ParamDesc{p->id, p->title, p->units, true};
  }
  std::expected<double, Error> Parse(uint32_t id, std::string_view text) const override {
    return inst_->ParseValue(id, text);
  }
  std::expected<std::string, Error> Text(uint32_t id, double value) const override {
    return inst_->ValueText(id, value);
  }
  double Plain(uint32_t id, double value) const override {
    vst3::IEditController* c = inst_->controller();
    // Without a controller there is nothing to convert with, so the normalized value is returned
    // as it is.
    return c ? c->vtbl->normalizedParamToPlain(c, id, value) : value;
  }
  double Value(uint32_t id) const override { return inst_->Normalized(id); }
  // A value that the instance refuses is not queued. An accepted one is also kept in pending_,
  // because the runner that carries changes to the processor is made in Start; the next Start
  // hands it over at offset 0.
  Status Set(uint32_t id, double value) override {
    if (auto s = inst_->SetNormalized(id, value); !s) return s;
    pending_.push_back({0, id, value});
    return {};
  }

  bool processes() const override { return inst_->processor() != nullptr; }
  // No bus gives 0 channels, and a negative count is raised to 0, so callers can size and loop
  // without a check.
  int InputChannels() const override { return inBus_ ? std::max(0, inBus_->channelCount) : 0; }
  int OutputChannels() const override { return outBus_ ? std::max(0, outBus_->channelCount) : 0; }

  // The order follows the VST 3 life cycle: buses are switched and processing is set up while the
  // component is inactive, then it is activated, then told that processing begins. A step that
  // fails ends Start with its error.
  Status Start(double rate, int32_t maxBlock, bool offline) override {
    // Buses are compared by address, so the loop must go by reference: a copy would never equal
    // inBus_ and the main bus would be switched off. The results are ignored, so a refused switch
    // does not stop Start.
    for (const auto& b : inputs_)
      (void)inst_->ActivateBus(vst3::kAudio, vst3::kInput, b.index, &b == inBus_);
    for (const auto& b : outputs_)
      (void)inst_->ActivateBus(vst3::kAudio, vst3::kOutput, b.index, &b == outBus_);
    const int32_t mode = offline ? vst3::kOffline : vst3::kRealtime;
    if (auto s = inst_->SetupProcessing(rate, maxBlock, mode); !s) return s;
    if (auto s = inst_->SetActive(true); !s) return s;
    if (auto s = inst_->SetProcessing(true); !s) return s;
    runner_ = std::make_unique<BlockRunner>(*inst_, maxBlock, rate);
    // Each block must carry the mode that was given to SetupProcessing.
    runner_->data().processMode = mode;
    // Settings made before Start go in as changes at the first frame of the first block, in the
    // order they were made, so that for 0.2 and then 0.7 on one parameter the later value comes
    // last.
    for (const Change& c : pending_) runner_->inputChanges().Add(c.param, 0, c.value);
    pending_.clear();
    // Clears the inputs of all the runner's buses, not just the main one: Input reaches the main
    // bus alone, so the others would otherwise keep whatever their buffers held.
    for (int32_t b = 0; b < runner_->inputBuses(); ++b)
      for (int32_t c = 0; c < runner_->inputChannels(b); ++c)
        std::fill_n(runner_->input(b, c).data(), maxBlock, 0.0f);
    return {};
  }
  // Valid only after Start, which makes the runner, and for a channel below InputChannels(); with
  // no input bus that count is 0 and there is no bus to read the index from.
  std::span<float> Input(int channel) override { return runner_->input(inBus_->index, channel); }
  std::span<float> Output(int channel) override { return runner_->output(outBus_->index, channel); }
  // The block is run whole, with the changes queued beforehand at their offsets, and the plug-in
  // places them within the block; the LV2 side has to split the block instead. A length of 0 is
  // accepted, and one above the runner's maximum is refused before anything is queued.
  Status Process(int32_t n, std::span<const Change> changes) override {
    if (!runner_ || n < 0 || n > runner_->maxBlock())
      return Fail(Errorf("cannot process %d frames", n));
    for (const Change& c : changes) runner_->inputChanges().Add(c.param, c.offset, c.value);
    vst3::tresult r = runner_->Process(n);
    if (r != vst3::kResultOk)
      return Fail(Errorf("process returned %s at frame %d", ResultName(r), frames_));
    // Counted only after success, so an error names the first frame of the failing block: with
    // blocks of 512, a failure in the third reports frame 1024.
    frames_ += n;
    return {};
  }
  // The last two steps of Start, undone in reverse order.
  Status Stop() override {
    if (auto s = inst_->SetProcessing(false); !s) return s;
    return inst_->SetActive(false);
  }
  int64_t Latency() const override { return inst_->LatencySamples(); }

  std::expected<std::vector<uint8_t>, Error> SaveState() override { return inst_->GetState(); }
  Status LoadState(std::span<const uint8_t> bytes) override { return inst_->SetState(bytes); }

  Rows InfoRows() const override {
    return {{"Controller", inst_->controller() == nullptr ? "none"
                           : inst_->separateController()  ? "a class of its own"
                                                          : "the component itself"},
            {"Latency", Sprintf("%d samples", inst_->LatencySamples())}};
  }

  Rows BusRows() const override {
    Rows rows{{"Media", "Direction", "Index", "Name", "Channels", "Type", "Flags"}};
    for (int32_t media : {vst3::kAudio, vst3::kEvent}) {
      for (int32_t dir : {vst3::kInput, vst3::kOutput}) {
        for (const auto& b : inst_->Buses(media, dir)) {
          rows.push_back({media == vst3::kAudio ? "audio" : "event",
                          dir == vst3::kInput ? "input" : "output", Sprintf("%d", b.index),
                          Quote(b.name), Sprintf("%d", b.channelCount),
                          b.busType == vst3::kMain  ? "main"
                          : b.busType == vst3::kAux ? "aux"
                                                    : Sprintf("%d", b.busType),
                          flagNames(b.flags, {{1, "default-active"}, {2, "control-voltage"}})});
        }
      }
    }
    // With the header alone there is no bus to show, so the table is returned empty.
    if (rows.size() == 1) rows.clear();
    return rows;
  }

  Rows ParamRows() const override {
    Rows rows{{"ID", "Title", "Short", "Units", "Steps", "Default", "Current", "Flags"}};
    for (const auto& p : inst_->Parameters()) {
      // Text for a value can fail. The default then shows as its number alone, such as 0.500000
      // without " = " and a text, and the current value falls back from text to the number.
      auto defText = inst_->ValueText(p.id, p.defaultValue);
      double now = inst_->Normalized(p.id);
      auto nowText = inst_->ValueText(p.id, now);
      rows.push_back({Sprintf("%d", p.id), p.title, p.shortTitle, p.units,
                      p.stepCount == 0 ? "continuous" : Sprintf("%d", p.stepCount),
                      Sprintf("%.6f", p.defaultValue) + (defText ? " = " + *defText : ""),
                      nowText ? *nowText : Sprintf("%.6f", now),
                      flagNames(static_cast<uint32_t>(p.flags), {{0x1, "automate"},
                                                                 {0x2, "read-only"},
                                                                 {0x4, "wrap-around"},
                                                                 {0x8, "list"},
                                                                 {0x10, "hidden"},
                                                                 {0x8000, "program-change"},
                                                                 {0x10000, "bypass"}})});
    }
    return rows;
  }

  void PrintExtra() const override;

  // Tells just that there is a controller to ask. Whether it really has a view for X11 shows in
  // OpenEditor, which can fail after this returned true.
  bool hasEditor() const override { return inst_->controller() != nullptr; }
  std::expected<std::unique_ptr<Editor>, Error> OpenEditor(std::optional<double> scale) override {
    const std::string& name = desc_.name;
    if (inst_->controller() == nullptr) return Fail(Errorf("class %q has no editor", name));
    auto view = inst_->CreateView("editor");
    if (!view) return Fail(Errorf("class %q has no editor", name));
    vst3::IPlugView* v = view->get();
    // Asked before the size and long before Attach, so an unsuitable view fails here, without a
    // window having been made for it. On these failures the view is released as the local goes out
    // of scope.
    if (v->vtbl->isPlatformTypeSupported(v, vst3::kPlatformTypeX11EmbedWindowID) != vst3::kResultOk)
      return Fail(Errorf("the editor of class %q does not embed in X11 windows", name));
    vst3::ViewRect rect{};
    if (auto r = v->vtbl->getSize(v, &rect); r != vst3::kResultOk)
      return Fail(Errorf("getSize returned %s", ResultName(r)));
    return std::make_unique<vst3Editor>(*inst_, *handler_, std::move(*view), rect, scale);
  }

 private:
  // The order of declaration matters: members are destroyed from the last up, so the runner, which
  // was built on the instance, goes before it, and the handler goes after it.
  ClassDesc desc_;
  Ref<ComponentHandler> handler_;  // outlives the instance, which clears it at teardown
  std::unique_ptr<host::Instance> inst_;
  std::vector<BusDesc> inputs_, outputs_;
  const BusDesc* inBus_ = nullptr;
  const BusDesc* outBus_ = nullptr;
  std::unique_ptr<BlockRunner> runner_;
  std::vector<Change> pending_;
  int64_t frames_ = 0;
};

void vst3Instance::PrintExtra() const {
  // A plug-in without unit info prints nothing, while one that has it but no lists prints a count
  // of 0.
  if (inst_->unitInfo() == nullptr) return;
  auto lists = inst_->ProgramLists();
  std::printf("  Program lists: %zu\n", lists.size());
  for (const auto& l : lists) {
    std::printf("    %d %s: %zu program%s\n", l.id, Quote(l.name).c_str(), l.programs.size(),
                l.programs.size() == 1 ? "" : "s");
    Rows rows;
    for (size_t i = 0; i < l.programs.size(); ++i)
      rows.push_back({Sprintf("%d", i), l.programs[i]});
    PrintTable("      ", rows);
  }
}

class vst3Library final : public Library {
 public:
  explicit vst3Library(std::shared_ptr<Module> module) : module_(std::move(module)) {}
  Format format() const override { return Format::VST3; }
  std::string Heading() const override { return "Module: " + module_->binaryPath(); }
  std::string TableTitle() const override { return "Factory"; }
  // An error from either the factory info or the class list fails the whole table. Flags of 16
  // show as "0x10 (unicode)".
  std::expected<Rows, Error> TableRows() const override {
    auto factory = module_->GetFactoryInfo();
    if (!factory) return Fail(factory.error());
    auto classes = module_->Classes();
    if (!classes) return Fail(classes.error());
    return Rows{{"Vendor", orNone(factory->vendor)},
                {"URL", orNone(factory->url)},
                {"E-mail", orNone(factory->email)},
                {"Flags", Sprintf("0x%X", factory->flags) + " (" +
                              flagNames(static_cast<uint32_t>(factory->flags),
                                        {{1, "classes-discardable"},
                                         {2, "license-check"},
                                         {8, "component-non-discardable"},
                                         {16, "unicode"}}) +
                              ")"},
                {"Classes", Sprintf("%d", classes->size())}};
  }
  std::expected<std::vector<ClassDesc>, Error> Classes() const override {
    auto classes = module_->Classes();
    if (!classes) return Fail(classes.error());
    std::vector<ClassDesc> out;
    for (const auto& c : *classes) out.push_back(describe(c));
    return out;
  }
  std::expected<ClassDesc, Error> FindClass(std::string_view key) const override {
    auto c = module_->FindClass(key);
    if (!c) return Fail(c.error());
    return describe(*c);
  }
  // The description is used for its index, which is looked up in a freshly read class list, so it
  // must come from this library. A module with two classes accepts 0 and 1. The range is checked
  // first because the index is then cast to an unsigned type and used directly.
  std::expected<std::unique_ptr<plugin::Instance>, Error> Create(const ClassDesc& cls) override {
    auto classes = module_->Classes();
    if (!classes) return Fail(classes.error());
    if (cls.index < 0 || static_cast<size_t>(cls.index) >= classes->size())
      return Fail(Errorf("no class with index %d (the module has %d)", cls.index, classes->size()));
    auto made = module_->CreateInstance((*classes)[static_cast<size_t>(cls.index)]);
    if (!made) return Fail(made.error());
    auto inst = std::make_unique<vst3Instance>(cls, std::move(*made));
    if (auto s = inst->Init(); !s) return Fail(s.error());
    return std::unique_ptr<plugin::Instance>(std::move(inst));
  }

 private:
  std::shared_ptr<Module> module_;
};

}  // namespace

// Succeeds for a module with no classes too; LoadLV2, by contrast, refuses an empty bundle.
std::expected<std::unique_ptr<Library>, Error> LoadVST3(const std::string& path) {
  auto module = Module::Load(path);
  if (!module) return Fail(module.error());
  return std::unique_ptr<Library>(std::make_unique<vst3Library>(std::move(*module)));
}

}  // namespace vexa::host::plugin
