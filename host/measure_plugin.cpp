/*
 * Adapts a plug-in instance to the Subject interface that the measurement drives. The maker keeps
 * the library and the class description, and creates a new instance at each call. Settings and
 * readings find their parameter by name, while audio is copied into the instance's buffers,
 * processed as one block and copied back out. Start must succeed before Process, since it sets the
 * block limit that Process checks.
 */
#include "host/measure_plugin.h"

#include <algorithm>

#include "framework/base/format.h"

namespace vexa::host::measure {

namespace {

class pluginSubject final : public Subject {
 public:
  static std::expected<std::unique_ptr<Subject>, Error> Make(plugin::Library& library,
                                                             const plugin::ClassDesc& cls) {
    // The effect check needs only the description, so other classes are refused before an instance
    // is created; the processor check needs the instance.
    if (!cls.effect) return Fail(Error(cls.notEffect));
    auto made = library.Create(cls);
    if (!made) return Fail(made.error());
    if (!(*made)->processes()) return Fail(Errorf("class %q has no audio processor", cls.name));
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<Subject>(new pluginSubject(std::move(*made)));
  }

  int InputChannels() const override { return inst_->InputChannels(); }
  int OutputChannels() const override { return inst_->OutputChannels(); }

  std::vector<std::string> ParameterNames() const override {
    std::vector<std::string> names;
    for (const auto& p : inst_->Params())
      if (p.user) names.push_back(p.name);
    return names;
  }

  Status Set(std::string_view name, std::string_view text) override {
    return plugin::ApplySettings(*inst_, {{std::string(name), std::string(text)}});
  }

  std::expected<double, Error> Plain(std::string_view name) const override {
    auto p = inst_->FindParam(name);
    if (!p) return Fail(p.error());
    return inst_->Plain(p->id, inst_->Value(p->id));
  }

  // Formats the current value. A text of "3.5" with the unit "dB" becomes "3.5 dB", while "3.5 dB"
  // is left alone.
  std::expected<std::string, Error> Text(std::string_view name) const override {
    auto p = inst_->FindParam(name);
    if (!p) return Fail(p.error());
    auto text = inst_->Text(p->id, inst_->Value(p->id));
    if (!text) return Fail(text.error());
    // Some plug-ins write their unit into the text, others leave it to the host.
    if (!p->unit.empty() && !text->ends_with(p->unit)) *text += " " + p->unit;
    return *text;
  }

  Status Start(double rate, int32_t maxBlock) override {
    if (auto s = inst_->Start(rate, maxBlock, false); !s) return s;
    // Stored only after a successful start. Until then the limit is 0 and Process refuses any
    // block with frames in it.
    maxBlock_ = maxBlock;
    return {};
  }

  Status Process(std::span<const float* const> in, std::span<float* const> out,
                 int32_t n) override {
    if (n < 0 || n > maxBlock_) return Fail(Errorf("cannot process %d frames", n));
    const int inChannels = inst_->InputChannels(), outChannels = inst_->OutputChannels();
    // Copies as many channels as both sides have; surplus channels of the caller are ignored.
    for (int c = 0; c < inChannels && static_cast<size_t>(c) < in.size(); ++c)
      std::copy_n(in[static_cast<size_t>(c)], n, inst_->Input(c).data());
    // On failure the caller's output buffers are left untouched.
    if (auto s = inst_->Process(n, {}); !s) return s;
    for (int c = 0; c < outChannels && static_cast<size_t>(c) < out.size(); ++c)
      std::copy_n(inst_->Output(c).data(), n, out[static_cast<size_t>(c)]);
    return {};
  }

  int64_t LatencyFrames() const override { return inst_->Latency(); }

 private:
  explicit pluginSubject(std::unique_ptr<plugin::Instance> inst) : inst_(std::move(inst)) {}
  std::unique_ptr<plugin::Instance> inst_;
  int32_t maxBlock_ = 0;
};

}  // namespace

// The returned maker shares ownership of the library, so it stays alive as long as the maker does.
// The pointer must not be null, as each call dereferences it.
SubjectMaker PluginSubjects(std::shared_ptr<plugin::Library> library, plugin::ClassDesc cls) {
  return [library = std::move(library),
          cls = std::move(cls)]() -> std::expected<std::unique_ptr<Subject>, Error> {
    return pluginSubject::Make(*library, cls);
  };
}

}  // namespace vexa::host::measure
