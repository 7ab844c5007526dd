// The CLAP side of the format-neutral plug-in: host/clap's Module and Plugin,
// the main audio ports only, plain values, settings through params.flush
// while inactive, changes as param-value events at their offsets, the gui
// embedded in the host's X11 window on the host library's timers and file
// descriptors, its edits from the output events of a flush.
//
// Threads: one thread is the host's main and audio thread.
#include <algorithm>

#include "framework/base/format.h"
#include "host/clap/host.h"
#include "host/plugin.h"
#include "host/plugin_internal.h"
#include "host/x11.h"

namespace vexa::host::plugin {

namespace {

namespace c = ::vexa::host::clap;

// ParamRows hands these pairs to flagNames to word a parameter's flag bits.
const std::vector<std::pair<uint32_t, const char*>> kParamFlags = {
    {c::CLAP_PARAM_IS_STEPPED, "stepped"},
    {c::CLAP_PARAM_IS_PERIODIC, "periodic"},
    {c::CLAP_PARAM_IS_HIDDEN, "hidden"},
    {c::CLAP_PARAM_IS_READONLY, "read-only"},
    {c::CLAP_PARAM_IS_BYPASS, "bypass"},
    {c::CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
    {c::CLAP_PARAM_IS_MODULATABLE, "modulatable"},
    {c::CLAP_PARAM_REQUIRES_PROCESS, "requires-process"},
    {c::CLAP_PARAM_IS_ENUM, "enum"}};

// The main port of a direction, else the first; -1 for none.
int mainPort(const std::vector<c::PortInfo>& ports) {
  // Two ports with the flag on the second give 1; two without it give 0. The -1 is what
  // InputChannels and OutputChannels report as no channels.
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].flags & c::CLAP_AUDIO_PORT_IS_MAIN) return static_cast<int>(i);
  return ports.empty() ? -1 : 0;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

ClassDesc describe(int index, const c::Descriptor& d) {
  ClassDesc out;
  out.index = index;
  out.name = d.name;
  out.id = d.id;
  const auto& f = d.features;
  // An exact match on one feature decides this: a plug-in that lists only "instrument" is no
  // effect and gets the notEffect sentence.
  out.effect = std::find(f.begin(), f.end(), "audio-effect") != f.end();
  if (!out.effect) out.notEffect = Errorf("plug-in %q is not an audio effect", d.name).Text();
  out.rows = {{"ID", d.id},
              {"Vendor", d.vendor.empty() ? "(none)" : d.vendor},
              {"Version", d.version.empty() ? "(none)" : d.version},
              {"Features", f.empty() ? "(none)" : join(f)}};
  return out;
}

class clapInstance;

// An open gui of one clapInstance. It holds references to the instance and its plug-in, so it must
// be destroyed before them. Step drives the gui and gathers its edits, and the destructor takes
// the gui down.
class clapEditor final : public Editor {
 public:
  clapEditor(clapInstance& owner, c::Plugin& plugin, c::Plugin::GuiSize size)
      : owner_(owner), plugin_(plugin), size_(size) {}
  // Defined below, like Attach, because both touch clapInstance, which is only declared at this
  // point.
  ~clapEditor() override;
  int width() const override { return static_cast<int>(size_.width); }
  int height() const override { return static_cast<int>(size_.height); }
  Status Attach(X11ParentWindow& window) override;
  void Step(std::chrono::milliseconds wait) override {
    plugin_.Step(wait);
    // The gui's gestures and values reach the host through a flush, which
    // the plug-in asks for; an inactive plug-in takes one at any time.
    c::InputEvents none;
    // Cleared first so that the loop sees this flush's events alone and records no edit twice.
    out_.Clear();
    plugin_.Flush(none, out_);
    for (const c::OutputEvent& e : out_.events) {
      // Event type numbers have meaning only within their space; another space may use the same
      // number for something else.
      if (e.space != c::CLAP_CORE_EVENT_SPACE_ID) continue;
      if (e.type == c::CLAP_EVENT_PARAM_GESTURE_BEGIN)
        edits_.push_back({Edit::Kind::Begin, e.param, 0});
      // A knob drag typically shows up as Begin, one or more Perform and End for the same
      // parameter. Only Perform carries a value; the other two store 0.
      if (e.type == c::CLAP_EVENT_PARAM_VALUE)
        edits_.push_back({Edit::Kind::Perform, e.param, e.value});
      if (e.type == c::CLAP_EVENT_PARAM_GESTURE_END)
        edits_.push_back({Edit::Kind::End, e.param, 0});
    }
  }
  // Returns a copy of the whole history since the editor was opened; reading it does not empty it.
  std::vector<Edit> Edits() const override { return edits_; }

 private:
  clapInstance& owner_;
  c::Plugin& plugin_;
  c::Plugin::GuiSize size_;
  c::OutputEvents out_;
  std::vector<Edit> edits_;
};

// One plug-in with its port choice and audio buffers. Start must succeed before Input, Output and
// Process are used, since it makes the block they work on. The editor and the library's resize
// callback both reach the host window through the window member.
class clapInstance final : public Instance {
 public:
  clapInstance(ClassDesc desc, std::unique_ptr<c::Plugin> plugin)
      : desc_(std::move(desc)), plugin_(std::move(plugin)) {
    // The ports are read once, here; channel counts, buffer access and BusRows all use this copy.
    ins_ = plugin_->Ports(true);
    outs_ = plugin_->Ports(false);
    inPort_ = mainPort(ins_);
    outPort_ = mainPort(outs_);
  }

  // The window the gui's resize requests go to.
  X11ParentWindow* window = nullptr;

  const ClassDesc& classDesc() const override { return desc_; }
  Format format() const override { return Format::CLAP; }

  std::vector<ParamDesc> Params() const override {
    std::vector<ParamDesc> out;
    for (const auto& p : plugin_->Params()) {
      // One of the three flags is enough to clear it: a hidden parameter that is also automatable
      // is still not a user setting.
      const bool user = (p.flags & (c::CLAP_PARAM_IS_HIDDEN | c::CLAP_PARAM_IS_READONLY |
                                    c::CLAP_PARAM_IS_BYPASS)) == 0;
      // The unit stays empty because CLAP's parameter info has no unit field; a unit can only
      // appear inside the plug-in's value text.
      out.push_back({p.id, p.name, "", user});
    }
    return out;
  }
  std::expected<double, Error> Parse(uint32_t id, std::string_view text) const override {
    return plugin_->TextValue(id, text);
  }
  std::expected<std::string, Error> Text(uint32_t id, double value) const override {
    return plugin_->ValueText(id, value);
  }
  double Plain(uint32_t, double value) const override { return value; }
  // A value the plug-in does not give reads as 0 here, the same as a real 0. ParamRows asks the
  // plug-in itself so that it can show "?" instead.
  double Value(uint32_t id) const override { return plugin_->Value(id).value_or(0); }
  Status Set(uint32_t id, double value) override {
    // The value travels as a single event at time 0 in a flush of its own. Events the plug-in
    // sends back go to a local list and are dropped, so they do not appear among an editor's
    // edits.
    c::InputEvents in;
    in.ParamValue(0, id, value);
    c::OutputEvents out;
    plugin_->Flush(in, out);
    return {};
  }

  bool processes() const override { return true; }
  int InputChannels() const override {
    // The test for -1 has to come before the cast, which would turn it into a huge index.
    return inPort_ < 0 ? 0 : static_cast<int>(ins_[static_cast<size_t>(inPort_)].channels);
  }
  int OutputChannels() const override {
    return outPort_ < 0 ? 0 : static_cast<int>(outs_[static_cast<size_t>(outPort_)].channels);
  }

  Status Start(double rate, int32_t maxBlock, bool) override {
    // CLAP requires activation before start_processing. The block sizes promised to the plug-in
    // run from 1 to maxBlock frames, and the unnamed offline argument has no effect here.
    if (!plugin_->Activate(rate, 1, static_cast<uint32_t>(maxBlock)))
      return Fail(Errorf("activate(%v, 1, %d) failed", rate, maxBlock));
    if (!plugin_->StartProcessing()) return Fail(Error("start_processing failed"));
    block_ = std::make_unique<c::AudioBlock>(*plugin_, static_cast<uint32_t>(maxBlock));
    return {};
  }
  std::span<float> Input(int channel) override {
    // Needs a successful Start and a direction that has a port: block_ is null before that, and a
    // port index of -1 would become a huge one. Output has the same conditions.
    return block_->input(static_cast<size_t>(inPort_), static_cast<uint32_t>(channel));
  }
  std::span<float> Output(int channel) override {
    return block_->output(static_cast<size_t>(outPort_), static_cast<uint32_t>(channel));
  }
  Status Process(int32_t n, std::span<const Change> changes) override {
    // The sign is tested before the cast to unsigned. A count of 0 passes, and so does one equal
    // to maxFrames.
    if (!block_ || n < 0 || static_cast<uint32_t>(n) > block_->maxFrames())
      return Fail(Errorf("cannot process %d frames", n));
    // Offsets become event times unchanged and are not sorted here. CLAP wants events in time
    // order, so the caller has to pass changes in offset order.
    for (const Change& ch : changes)
      block_->inputEvents().ParamValue(static_cast<uint32_t>(ch.offset), ch.param, ch.value);
    // Drops what the plug-in sent during the block before, so the list holds one block's output.
    block_->outputEvents().Clear();
    if (block_->Process(static_cast<uint32_t>(n)) == c::CLAP_PROCESS_ERROR)
      return Fail(Errorf("process returned CLAP_PROCESS_ERROR at frame %d", frames_));
    // Counts only blocks that succeeded, so the error above names the frame where the failing
    // block began: after two blocks of 512 it says 1024.
    frames_ += n;
    return {};
  }
  Status Stop() override {
    // The reverse of Start, as CLAP demands: processing stops while the plug-in is still active,
    // then it is deactivated.
    plugin_->StopProcessing();
    plugin_->Deactivate();
    return {};
  }
  int64_t Latency() const override { return plugin_->Latency(); }

  std::expected<std::vector<uint8_t>, Error> SaveState() override { return plugin_->SaveState(); }
  Status LoadState(std::span<const uint8_t> bytes) override {
    // Checked apart from the load itself, so that a plug-in without state support gets a different
    // message from one that rejects the bytes.
    if (plugin_->state() == nullptr) return Fail(Error("the plug-in offers no state extension"));
    if (!plugin_->LoadState(bytes)) return Fail(Error("state load returned false"));
    return {};
  }

  Rows InfoRows() const override {
    return {{"Latency", Sprintf("%d samples", plugin_->Latency())},
            {"Tail", Sprintf("%d samples", plugin_->Tail())},
            {"Editor", plugin_->gui() != nullptr ? "X11, embedded" : "none"}};
  }

  Rows BusRows() const override {
    Rows rows{{"Media", "Direction", "Index", "Name", "Channels", "Type", "Flags"}};
    // Inputs are listed before outputs, and the index starts again at 0 for each direction,
    // matching the positions in ins_ and outs_.
    for (bool input : {true, false}) {
      const auto& ports = input ? ins_ : outs_;
      for (size_t i = 0; i < ports.size(); ++i) {
        const c::PortInfo& p = ports[i];
        rows.push_back({"audio", input ? "input" : "output", Sprintf("%d", i), Quote(p.name),
                        Sprintf("%d", p.channels), p.type.empty() ? "(none)" : p.type,
                        flagNames(p.flags, {{c::CLAP_AUDIO_PORT_IS_MAIN, "main"},
                                            {c::CLAP_AUDIO_PORT_SUPPORTS_64BITS, "64-bit"},
                                            {c::CLAP_AUDIO_PORT_PREFERS_64BITS, "prefers-64-bit"},
                                            {c::CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE,
                                             "common-sample-size"}})});
      }
    }
    // Only the header means that there are no ports, and Instance promises an empty table then.
    if (rows.size() == 1) rows.clear();
    return rows;
  }

  Rows ParamRows() const override {
    Rows rows{{"ID", "Name", "Module", "Minimum", "Maximum", "Default", "Current", "Flags"}};
    for (const auto& p : plugin_->Params()) {
      // Joins the number and the plug-in's wording, as in "0.5 = 50 %"; when the plug-in gives no
      // text, the number stands alone.
      auto text = [&](double v) {
        auto t = plugin_->ValueText(p.id, v);
        return FormatShortest(v) + (t ? " = " + *t : "");
      };
      auto now = plugin_->Value(p.id);
      rows.push_back({Sprintf("%d", p.id), p.name, p.module.empty() ? "(none)" : p.module,
                      FormatShortest(p.min), FormatShortest(p.max), text(p.defaultValue),
                      now ? text(*now) : "?", flagNames(p.flags, kParamFlags)});
    }
    return rows;
  }

  bool hasEditor() const override { return plugin_->gui() != nullptr; }
  std::expected<std::unique_ptr<Editor>, Error> OpenEditor(std::optional<double> scale) override {
    if (plugin_->gui() == nullptr) return Fail(Errorf("class %q has no editor", desc_.name));
    // No requested scale is passed on as 0. The refusal branch below tests scale itself, so that
    // message appears only when a scale was asked for.
    auto size = plugin_->CreateGui(scale.value_or(0));
    if (!size) {
      // A failed CreateGui may leave a gui partly set up, and no clapEditor exists yet whose
      // destructor would take it down.
      plugin_->DestroyGui();
      // As for VST 3: a scale the editor will not take is the editor's refusal.
      if (scale && size.error().Text().starts_with("gui set_scale"))
        return Fail(Errorf("the editor refused scale %v (%w)", *scale, size.error()));
      return Fail(Errorf("the editor of class %q: %w", desc_.name, size.error()));
    }
    return std::make_unique<clapEditor>(*this, *plugin_, *size);
  }

 private:
  ClassDesc desc_;
  std::unique_ptr<c::Plugin> plugin_;
  std::vector<c::PortInfo> ins_, outs_;
  int inPort_ = -1, outPort_ = -1;
  // Null until Start. It is built on *plugin_ and declared after it, so it is destroyed first.
  std::unique_ptr<c::AudioBlock> block_;
  // Nothing resets this, so it runs on across Stop and a new Start.
  int64_t frames_ = 0;
};

clapEditor::~clapEditor() {
  // The gui goes first and the window pointer is cleared afterwards, so a resize request during
  // teardown still finds the window. The window must therefore outlive the editor.
  plugin_.DestroyGui();
  owner_.window = nullptr;
}

Status clapEditor::Attach(X11ParentWindow& window) {
  // Set before ParentGui so that a resize the plug-in requests while being embedded already
  // reaches the window.
  owner_.window = &window;
  if (auto s = plugin_.ParentGui(window.id()); !s)
    return Fail(Errorf("the editor did not attach (%w)", s.error()));
  return {};
}

// Presents a loaded module as a Library. Classes turns its descriptors into class descriptions,
// and Create makes an instance from the ID in one of them.
class clapLibrary final : public Library {
 public:
  explicit clapLibrary(std::shared_ptr<c::Module> module) : module_(std::move(module)) {}
  Format format() const override { return Format::CLAP; }
  std::string Heading() const override { return "CLAP file: " + module_->path(); }
  std::string TableTitle() const override { return "Entry"; }
  std::expected<Rows, Error> TableRows() const override {
    const auto& v = module_->entry().clap_version;
    return Rows{{"CLAP version", Sprintf("%d.%d.%d", v.major, v.minor, v.revision)},
                {"Plug-ins", Sprintf("%d", module_->descriptors().size())}};
  }
  std::expected<std::vector<ClassDesc>, Error> Classes() const override {
    std::vector<ClassDesc> out;
    const auto& all = module_->descriptors();
    // The position in the descriptor list becomes the class index.
    for (size_t i = 0; i < all.size(); ++i) out.push_back(describe(static_cast<int>(i), all[i]));
    return out;
  }
  std::expected<std::unique_ptr<Instance>, Error> Create(const ClassDesc& cls) override {
    // The host's resize callback reaches the instance through this cell,
    // which lives as long as the plug-in.
    auto cell = std::make_shared<clapInstance*>(nullptr);
    c::HostOptions options;
    // The callback has to exist before the plug-in, and the instance only after it, so it captures
    // the cell by value and looks inside at each call. It returns false while there is no
    // instance, while no editor is attached, and when the window refuses the size.
    options.resizeWindow = [cell](uint32_t width, uint32_t height) {
      X11ParentWindow* w = *cell ? (*cell)->window : nullptr;
      return w != nullptr &&
             w->Resize(static_cast<int>(width), static_cast<int>(height)).has_value();
    };
    // The class is chosen by ID, not by index. The cell is still empty during this call, so a
    // resize requested now is refused.
    auto plugin = module_->Create(cls.id, options);
    if (!plugin) return Fail(plugin.error());
    auto inst = std::make_unique<clapInstance>(cls, std::move(*plugin));
    *cell = inst.get();
    return std::unique_ptr<Instance>(std::move(inst));
  }

 private:
  std::shared_ptr<c::Module> module_;
};

}  // namespace

std::expected<std::unique_ptr<Library>, Error> LoadCLAP(const std::string& path) {
  auto module = c::Module::Load(path);
  if (!module) return Fail(module.error());
  return std::unique_ptr<Library>(std::make_unique<clapLibrary>(std::move(*module)));
}

}  // namespace vexa::host::plugin
