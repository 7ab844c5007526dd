// The LV2 side of the format-neutral plug-in: a bundle through host/lv2 (lilv),
// its plug-ins in the order of the DSP binary's descriptor indices, the
// control input ports as parameters (id: the port index, value: the float the
// port holds), state as lilv saves it (Turtle), the X11 UI through
// host/lv2's UIHost.
//
// LV2 instantiates at a sample rate, which is known only at Start: the
// instance is made at 48 kHz to answer questions and made again at Start when
// the rate differs, with the host's control values carried over. Runs follow
// Ardour's manner (every audio port connected before each run, split cycles
// through offset pointers), which is how changes at frame offsets are met:
// control ports hold one value per run, so a block is run in pieces that end
// at each change's offset, the ports set between them. Pieces are at most the
// nominal block length offered to the plug-in.
//
// Threads: one thread; Process allocates nothing.
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "framework/base/format.h"
#include "host/lv2/instance.h"
#include "host/lv2/ui_host.h"
#include "host/lv2/world.h"
#include "host/plugin.h"
#include "host/x11.h"

namespace vexa::host::plugin {

namespace {

namespace l = ::vexa::host::lv2;

constexpr double kFirstRate = 48000;
constexpr int32_t kMaxRun = 8192;  // Ardour's maximum block length

// The symbol people write after a value of a port's unit.
std::string unitSymbol(const std::string& unit) {
  static const std::map<std::string, std::string> known = {
      {"hz", "Hz"},     {"khz", "kHz"}, {"mhz", "MHz"}, {"pc", "%"},    {"db", "dB"},
      {"s", "s"},       {"ms", "ms"},   {"cent", "ct"}, {"bpm", "BPM"}, {"semitone12TET", "st"},
      {"oct", "oct"},   {"m", "m"},     {"cm", "cm"},   {"min", "min"}, {"bar", "bars"},
      {"beat", "beats"}};
  const std::string prefix = "http://lv2plug.in/ns/extensions/units#";
  if (unit.starts_with(prefix)) {
    auto it = known.find(unit.substr(prefix.size()));
    return it != known.end() ? it->second : "";
  }
  return unit;
}

// The shortest text that reads back as the same float.
std::string floatText(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : FormatShortest(v);
}

bool userPort(const l::PortDesc& p) {
  return p.type == l::PortDesc::Type::Control && p.input;
}

ClassDesc describe(int index, const l::PluginDesc& d) {
  ClassDesc out;
  out.index = index;
  out.name = d.name;
  out.id = d.uri;
  out.effect = d.AudioInputs() > 0 && d.AudioOutputs() > 0;
  if (!out.effect) out.notEffect = Errorf("plug-in %q is not an audio effect", d.name).Text();
  bool ui = false;
  for (const auto& u : d.uis)
    ui = ui || std::find(u.classes.begin(), u.classes.end(),
                         "http://lv2plug.in/ns/extensions/ui#X11UI") != u.classes.end();
  out.rows = {{"URI", d.uri},
              {"Class", d.className.empty() ? "(none)" : d.className},
              {"Author", d.author.empty() ? "(none)" : d.author},
              {"Binary", d.binary},
              {"Editor", ui ? "X11 UI" : "none"}};
  return out;
}

class lv2Instance;

class lv2Editor final : public Editor {
 public:
  lv2Editor(lv2Instance& owner, std::optional<double> scale) : owner_(owner), scale_(scale) {}
  ~lv2Editor() override { ui_.reset(); }
  // Until the UI is made in its parent, the window takes a small size; the
  // UI's own size hints then give the window its size, as suil does.
  int width() const override { return 64; }
  int height() const override { return 64; }
  Status Attach(X11ParentWindow& window) override;
  // Idle calls at the host's rate (jalv's), the next one waited for when it
  // is due within `wait`.
  void Step(std::chrono::milliseconds wait) override {
    using clock = std::chrono::steady_clock;
    if (!ui_) {
      std::this_thread::sleep_for(wait);
      return;
    }
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(1.0 / ui_->idleRate()));
    const auto now = clock::now();
    if (nextIdle_ == clock::time_point{}) nextIdle_ = now;
    std::this_thread::sleep_until(std::min(nextIdle_, now + wait));
    if (clock::now() >= nextIdle_) {
      ui_->Idle();
      nextIdle_ = std::max(nextIdle_ + period, clock::now());
    }
  }
  std::vector<Edit> Edits() const override {
    std::vector<Edit> out;
    if (!ui_) return out;
    for (const auto& c : ui_->calls()) {
      using K = l::UIHost::Call::Kind;
      if (c.kind == K::TouchBegin) out.push_back({Edit::Kind::Begin, c.port, 0});
      if (c.kind == K::Write) out.push_back({Edit::Kind::Perform, c.port, c.value});
      if (c.kind == K::TouchEnd) out.push_back({Edit::Kind::End, c.port, 0});
    }
    return out;
  }

 private:
  lv2Instance& owner_;
  std::optional<double> scale_;
  std::unique_ptr<l::UIHost> ui_;
  std::chrono::steady_clock::time_point nextIdle_{};
};

class lv2Instance final : public Instance {
 public:
  lv2Instance(ClassDesc desc, std::shared_ptr<l::World> world, std::unique_ptr<l::Instance> inst)
      : desc_(std::move(desc)), world_(std::move(world)), inst_(std::move(inst)) {
    for (const l::PortDesc& p : inst_->desc().ports) {
      if (p.type != l::PortDesc::Type::Audio) continue;
      (p.input ? inChannels_ : outChannels_) += 1;
    }
  }
  ~lv2Instance() override = default;

  const l::PluginDesc& desc() const { return inst_->desc(); }
  const std::shared_ptr<l::World>& world() const { return world_; }

  const ClassDesc& classDesc() const override { return desc_; }
  Format format() const override { return Format::LV2; }

  std::vector<ParamDesc> Params() const override {
    std::vector<ParamDesc> out;
    for (const l::PortDesc& p : desc().ports)
      if (userPort(p)) out.push_back({p.index, p.name, unitSymbol(p.unit), true});
    return out;
  }

  // A number, optionally followed by the port's unit (with a k for a
  // thousand before Hz); clamped to the port's range, as a host's control is.
  std::expected<double, Error> Parse(uint32_t id, std::string_view text) const override {
    const l::PortDesc* p = port(id);
    if (p == nullptr) return Fail(Errorf("no control port %d", id));
    const std::string s(text);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v))
      return Fail(Errorf("%q is not a value the parameter accepts", text));
    std::string_view rest(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    const std::string unit = unitSymbol(p->unit);
    if (!rest.empty()) {
      if (unit == "Hz" && (rest == "kHz" || rest == "khz")) {
        v *= 1000;
      } else if (rest != unit && !(unit == "Hz" && rest == "hz")) {
        return Fail(Errorf("%q is not a value the parameter accepts", text));
      }
    }
    if (p->integer || p->toggled || p->enumeration) v = std::round(v);
    if (p->minimum) v = std::max(v, static_cast<double>(*p->minimum));
    if (p->maximum) v = std::min(v, static_cast<double>(*p->maximum));
    return static_cast<double>(static_cast<float>(v));
  }
  std::expected<std::string, Error> Text(uint32_t id, double value) const override {
    const l::PortDesc* p = port(id);
    if (p == nullptr) return Fail(Errorf("no control port %d", id));
    const std::string unit = unitSymbol(p->unit);
    return floatText(static_cast<float>(value)) + (unit.empty() ? "" : " " + unit);
  }
  double Plain(uint32_t, double value) const override { return value; }
  double Value(uint32_t id) const override {
    const l::PortDesc* p = port(id);
    return p ? inst_->Get(p->symbol).value_or(0) : 0;
  }
  Status Set(uint32_t id, double value) override {
    const l::PortDesc* p = port(id);
    if (p == nullptr) return Fail(Errorf("no control port %d", id));
    return inst_->Set(p->symbol, static_cast<float>(value));
  }

  bool processes() const override { return true; }
  int InputChannels() const override { return inChannels_; }
  int OutputChannels() const override { return outChannels_; }

  Status Start(double rate, int32_t maxBlock, bool) override {
    const int32_t nominal = std::min(maxBlock, kMaxRun);
    if (rate != rate_ || nominal != nominal_) {
      // Made again at the rate: the host's control values go over.
      std::vector<std::pair<std::string, float>> values;
      for (const l::PortDesc& p : desc().ports)
        if (userPort(p)) values.emplace_back(p.symbol, inst_->Get(p.symbol).value_or(0));
      auto made = make(world_, desc_.id, rate, nominal);
      if (!made) return Fail(made.error());
      inst_ = std::move(*made);
      for (const auto& [symbol, v] : values)
        if (auto s = inst_->Set(symbol, v); !s) return s;
      rate_ = rate;
      nominal_ = nominal;
    }
    buffers_.assign(static_cast<size_t>(inChannels_ + outChannels_),
                    std::vector<float>(static_cast<size_t>(maxBlock), 0.0f));
    in_.assign(static_cast<size_t>(inChannels_), nullptr);
    out_.assign(static_cast<size_t>(outChannels_), nullptr);
    maxBlock_ = maxBlock;
    inst_->Activate();
    return {};
  }
  std::span<float> Input(int channel) override { return buffers_[static_cast<size_t>(channel)]; }
  std::span<float> Output(int channel) override {
    return buffers_[static_cast<size_t>(inChannels_ + channel)];
  }
  Status Process(int32_t n, std::span<const Change> changes) override {
    if (!inst_->active() || n < 0 || n > maxBlock_)
      return Fail(Errorf("cannot process %d frames", n));
    int32_t at = 0;
    size_t next = 0;
    while (true) {
      for (; next < changes.size() && changes[next].offset <= at; ++next) {
        if (float* cell = inst_->Control(changes[next].param))
          *cell = static_cast<float>(changes[next].value);
      }
      if (at >= n) break;
      int32_t end = next < changes.size() ? std::min(changes[next].offset, n) : n;
      end = std::min(end, at + kMaxRun);
      for (size_t c = 0; c < in_.size(); ++c) in_[c] = buffers_[c].data() + at;
      for (size_t c = 0; c < out_.size(); ++c) out_[c] = buffers_[in_.size() + c].data() + at;
      if (auto s = inst_->Process(in_, out_, static_cast<uint32_t>(end - at)); !s) return s;
      at = end;
    }
    return {};
  }
  Status Stop() override {
    inst_->Deactivate();
    return {};
  }
  int64_t Latency() const override {
    // lv2:reportsLatency: a control output port, by convention "latency".
    for (const l::PortDesc& p : desc().ports)
      if (p.type == l::PortDesc::Type::Control && !p.input && p.symbol == "latency")
        return std::llround(inst_->Get(p.symbol).value_or(0));
    return 0;
  }

  std::expected<std::vector<uint8_t>, Error> SaveState() override {
    auto text = inst_->SaveState();
    if (!text) return Fail(text.error());
    return std::vector<uint8_t>(text->begin(), text->end());
  }
  // lilv's Turtle reader writes what it cannot read to standard error; the
  // first such line goes into the error instead, so that a command fails
  // with one line of its own.
  Status LoadState(std::span<const uint8_t> bytes) override {
    std::FILE* caught = std::tmpfile();
    const int saved = caught ? ::dup(STDERR_FILENO) : -1;
    if (saved >= 0) {
      std::fflush(stderr);
      ::dup2(::fileno(caught), STDERR_FILENO);
    }
    Status s = inst_->RestoreState(std::string(bytes.begin(), bytes.end()));
    if (saved >= 0) {
      std::fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
    std::string why;
    if (caught) {
      std::rewind(caught);
      char line[256];
      if (std::fgets(line, sizeof line, caught) != nullptr) why = line;
      std::fclose(caught);
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    if (!s && !why.empty()) return Fail(Errorf("%w: %s", s.error(), why));
    return s;
  }

  Rows InfoRows() const override { return {{"Latency", Sprintf("%d samples", Latency())}}; }

  Rows BusRows() const override {
    Rows rows{{"Media", "Direction", "Index", "Symbol", "Name"}};
    for (const l::PortDesc& p : desc().ports) {
      if (p.type != l::PortDesc::Type::Audio) continue;
      rows.push_back(
          {"audio", p.input ? "input" : "output", Sprintf("%d", p.index), p.symbol, Quote(p.name)});
    }
    if (rows.size() == 1) rows.clear();
    return rows;
  }

  Rows ParamRows() const override {
    Rows rows{{"Port", "Symbol", "Name", "Unit", "Minimum", "Maximum", "Default", "Current",
               "Properties"}};
    auto num = [](const std::optional<float>& v) {
      return v ? floatText(*v) : std::string("(none)");
    };
    for (const l::PortDesc& p : desc().ports) {
      if (!userPort(p)) continue;
      std::string props;
      for (auto [on, name] : {std::pair{p.logarithmic, "logarithmic"},
                              {p.integer, "integer"},
                              {p.toggled, "toggled"},
                              {p.enumeration, "enumeration"},
                              {p.connectionOptional, "connection-optional"}})
        if (on) props += (props.empty() ? "" : ", ") + std::string(name);
      const std::string unit = unitSymbol(p.unit);
      rows.push_back({Sprintf("%d", p.index), p.symbol, p.name, unit.empty() ? "(none)" : unit,
                      num(p.minimum), num(p.maximum), num(p.defaultValue),
                      floatText(inst_->Get(p.symbol).value_or(0)), props.empty() ? "none" : props});
    }
    return rows;
  }

  bool hasEditor() const override {
    for (const auto& u : desc().uis)
      if (std::find(u.classes.begin(), u.classes.end(),
                    "http://lv2plug.in/ns/extensions/ui#X11UI") != u.classes.end())
        return true;
    return false;
  }
  std::expected<std::unique_ptr<Editor>, Error> OpenEditor(std::optional<double> scale) override {
    if (!hasEditor()) return Fail(Errorf("class %q has no editor", desc_.name));
    return std::make_unique<lv2Editor>(*this, scale);
  }

  static std::expected<std::unique_ptr<l::Instance>, Error> make(std::shared_ptr<l::World> world,
                                                                 std::string_view uri, double rate,
                                                                 int32_t block) {
    l::InstanceOptions options;
    options.profile = l::HostProfile::Ardour;
    options.sampleRate = rate;
    options.blockLength = block;
    return l::Instance::Make(std::move(world), uri, options);
  }

 private:
  const l::PortDesc* port(uint32_t id) const {
    for (const l::PortDesc& p : desc().ports)
      if (p.index == id && userPort(p)) return &p;
    return nullptr;
  }

  ClassDesc desc_;
  std::shared_ptr<l::World> world_;
  std::unique_ptr<l::Instance> inst_;
  double rate_ = kFirstRate;
  int32_t nominal_ = 512;
  int inChannels_ = 0, outChannels_ = 0;
  int32_t maxBlock_ = 0;
  std::vector<std::vector<float>> buffers_;  // inputs, then outputs
  std::vector<float*> in_, out_;
};

Status lv2Editor::Attach(X11ParentWindow& window) {
  l::UIOptions options;
  options.profile = l::HostProfile::Jalv;
  options.parent = window.id();
  options.offerTouch = true;
  if (scale_) options.scale = static_cast<float>(*scale_);
  auto ui = l::UIHost::Open(owner_.world(), owner_.classDesc().id, options);
  if (!ui) return Fail(Errorf("the editor did not attach (%w)", ui.error()));
  ui_ = std::move(*ui);
  // The host's values (settings made before the editor opened) go to the UI.
  for (const ParamDesc& p : owner_.Params())
    ui_->PortEvent(p.id, static_cast<float>(owner_.Value(p.id)));
  auto size = ui_->Embed(window);
  if (!size) return Fail(Errorf("the editor did not attach (%w)", size.error()));
  return {};
}

// The order of the plug-ins in their DSP binaries (descriptor index), which
// is the order the plug-in's author gave them; lilv lists them by URI.
std::map<std::string, size_t> descriptorOrder(const std::vector<l::PluginDesc>& plugins) {
  std::map<std::string, size_t> rank;
  std::vector<std::string> binaries;
  for (const auto& p : plugins)
    if (std::find(binaries.begin(), binaries.end(), p.binary) == binaries.end())
      binaries.push_back(p.binary);
  size_t next = 0;
  for (const std::string& b : binaries) {
    void* lib = ::dlopen(b.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    auto entry = reinterpret_cast<Entry>(::dlsym(lib, "lv2_descriptor"));
    for (uint32_t i = 0; entry != nullptr; ++i) {
      const LV2_Descriptor* d = entry(i);
      if (d == nullptr || d->URI == nullptr) break;
      rank.emplace(d->URI, next++);
    }
    ::dlclose(lib);
  }
  return rank;
}

class lv2Library final : public Library {
 public:
  lv2Library(std::string path, std::shared_ptr<l::World> world)
      : path_(std::move(path)), world_(std::move(world)) {
    plugins_ = world_->Plugins();
    const auto rank = descriptorOrder(plugins_);
    auto key = [&](const l::PluginDesc& p) {
      auto it = rank.find(p.uri);
      return it != rank.end() ? it->second : rank.size();
    };
    std::stable_sort(plugins_.begin(), plugins_.end(),
                     [&](const auto& a, const auto& b) { return key(a) < key(b); });
  }
  Format format() const override { return Format::LV2; }
  std::string Heading() const override { return "LV2 bundle: " + path_; }
  std::string TableTitle() const override { return "Bundle"; }
  std::expected<Rows, Error> TableRows() const override {
    return Rows{{"Plug-ins", Sprintf("%d", plugins_.size())}};
  }
  std::expected<std::vector<ClassDesc>, Error> Classes() const override {
    std::vector<ClassDesc> out;
    for (size_t i = 0; i < plugins_.size(); ++i)
      out.push_back(describe(static_cast<int>(i), plugins_[i]));
    return out;
  }
  std::expected<std::unique_ptr<Instance>, Error> Create(const ClassDesc& cls) override {
    auto inst = lv2Instance::make(world_, cls.id, kFirstRate, 512);
    if (!inst) return Fail(inst.error());
    return std::unique_ptr<Instance>(std::make_unique<lv2Instance>(cls, world_, std::move(*inst)));
  }

 private:
  std::string path_;
  std::shared_ptr<l::World> world_;
  std::vector<l::PluginDesc> plugins_;
};

}  // namespace

std::expected<std::unique_ptr<Library>, Error> LoadLV2(const std::string& path) {
  auto world = l::World::Load(path);
  if (!world) return Fail(world.error());
  auto library = std::make_unique<lv2Library>(path, std::move(*world));
  if (auto c = library->Classes(); c && c->empty())
    return Fail(Errorf("%s: no LV2 plug-ins in the bundle", path));
  return std::unique_ptr<Library>(std::move(library));
}

}  // namespace vexa::host::plugin
