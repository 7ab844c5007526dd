// The audio side of every edition of the frequency shifter: buses, the four
// parameters, one single-sideband shifter per channel and the equal-power blend
// of its two outputs.
//
// Threads: ProcessAudio runs on the host's audio thread and neither allocates
// nor waits; it reads each parameter once per call. frequency and legacyPlain
// only read atomics and may also run on the editor's thread. Everything else
// runs on the host's UI thread. Precision follows the shifter's: settings are
// rounded to single precision where noted, the blend is formed in double and
// rounded once per sample.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "dsp/modulation/tev_zelk.h"
#include "framework/editor/editor.h"
#include "framework/param/parameter.h"
#include "framework/plugin/processor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/edition.h"

namespace zelk {

// Parameter IDs, in registration order.
inline constexpr uint32_t kFrequency = 0;
inline constexpr uint32_t kMix = 1;
inline constexpr uint32_t kCoefficients = 2;
inline constexpr uint32_t kTransitionBandwidth = 3;
// The program-change parameter the framework creates for the factory programs.
inline constexpr uint32_t kProgram = 4;

// Range ends as the single-precision values the shifter was tuned with.
inline constexpr double kFrequencyMin = 0.009999999776482582;  // 0.01f
inline constexpr double kFrequencyMax = 1000;
inline constexpr double kFrequencyDefault = 100;
inline constexpr double kFrequencyCurve = 100000;
inline constexpr double kBandwidthMin = 9.999999747378752e-6;     // 1e-5f
inline constexpr double kBandwidthMax = 0.20000000298023224;      // 0.2f
inline constexpr double kBandwidthDefault = 0.10000000149011612;  // 0.1f

class processor : public vexa::plugin::BaseProcessor,
                  public vexa::plugin::FactoryProgramProvider,
                  public vexa::plugin::EditorProvider {
 public:
  explicit processor(int32_t channels);

  // Zeroes both shifters (back to "not configured"), then the base's behaviour.
  vexa::Status Initialize(double sampleRate, int32_t maxBlockSize) override;
  // Activation zeroes both shifters too, so that a reactivated instance sounds
  // exactly as a new one; deactivation leaves them alone.
  vexa::Status SetActive(bool active) override;
  // An infinity or NaN in the input is processed as 0 and never reaches the
  // shifters. A piece of output that is not finite (input so large that the
  // filters leave the float range) is silenced and its channel restarts from
  // silence. Otherwise the output is exactly the shifters' blend.
  void ProcessAudio(vexa::process::Context& ctx) override;

  vexa::plugin::FactoryProgramList FactoryPrograms() override;
  // The one program is the current settings: selecting it changes nothing.
  void ApplyFactoryProgram(int32_t) override {}

  // Whether the edition offers the module's own editor (not for editorNone: the
  // host shows its own panel). Needs no display and no editor code.
  bool HasEditor() const override { return editorEdition != editorNone; }
  // The installed editor (InstallEditor) at the panel's design size, or null
  // for editorNone or where no editor is linked.
  std::unique_ptr<vexa::plugin::EditorView> CreateEditor(
      const vexa::plugin::EditorContext& ctx) override;

  // The current shift in Hz at the shifter's reference rate (a single-precision
  // value; exactly 100 at the parameter's default).
  double frequency() const;
  // The plain value of parameter id (0..3) at single precision.
  float legacyPlain(uint32_t id) const;

  // Frequency, Mix, Coefficients, Transition Bandwidth.
  std::array<std::shared_ptr<vexa::param::Parameter>, 4> controls;
  // One per channel, channel 0 first.
  std::array<vexa::modulation::TevZelk32, 2> shifters{};
  // The editor the edition offers; set by the edition after construction.
  zelk::editorEdition editorEdition = editorNone;

 private:
  // The `down` output of each channel, a piece at a time; `up` goes straight
  // into the host's output buffer and is blended there.
  static constexpr int kPiece = 1024;
  alignas(64) float down_[2][kPiece];
  // A piece of input with its infinities and NaNs replaced by 0, when it has any.
  alignas(64) float finite_[2][kPiece];

  // in, or its finite copy.
  const float* finiteInput(size_t ch, const float* in, int n);
  // Silences a piece of output that is not finite and clears the channel's signal state.
  void restart(size_t ch, float* out, int n);
};

std::unique_ptr<processor> newProcessor(int32_t channels);

// Makes the X11 editor of an edition; defined by the editor library.
std::unique_ptr<vexa::plugin::EditorView> NewEditor(processor& p,
                                                    const vexa::plugin::EditorContext& ctx);

using EditorFactory =
    std::unique_ptr<vexa::plugin::EditorView> (*)(processor&, const vexa::plugin::EditorContext&);
// The editor a binary links: the VST 3 and CLAP modules and the LV2 UI install
// NewEditor when they register the product, before any instance exists; the
// LV2 DSP binary links no editor and installs none. A plain pointer, never
// destroyed.
void InstallEditor(EditorFactory factory);

// "%.4g kHz" of value / 1000 from 1000 on, else "%.4g Hz" of value.
std::string formatFrequency(double value);

}  // namespace zelk
