// The DSP descriptor's entries. The audio thread's part (connect_port, run,
// and activate/deactivate, which Ardour may call there) allocates nothing and
// waits for nothing in steady state: all buffers and tables are made by
// instantiate.
#include "framework/lv2/dsp.h"

#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "framework/base/format.h"
#include "framework/base/immortal.h"
#include "framework/lv2/features.h"
#include "framework/plugin/panic.h"

namespace vexa::lv2 {

// Each failure below is logged with the plug-in's URI and returned as null; the unique_ptrs free
// what was built so far. On success the caller owns the raw pointer, which serves as the LV2
// handle until cleanup deletes it.
dspInstance* dspInstance::Create(const Plugin& plugin, double sampleRate,
                                 const LV2_Feature* const* features) {
  const Logger log(features);
  auto fail = [&](const Error& e) -> dspInstance* {
    log.Error(Sprintf("instantiate %s: %s", plugin.URI, e.Text()));
    return nullptr;
  };
  if (!std::isfinite(sampleRate) || !(sampleRate > 0))
    return fail(Errorf("sample rate %v is not a positive number", sampleRate));

  auto engine = plugin::Engine::Create(*plugin.Class);
  if (!engine) return fail(engine.error());
  const Product* product = Registered();
  if (product == nullptr) return fail(Error("no product registered"));
  // Made from the engine's own processor, so the port indices follow the same rules as those
  // MakeTurtle writes for the host.
  auto layout = MakeLayout((*engine)->processor(), *product);
  if (!layout) return fail(layout.error());

  // The engine cuts longer runs into blocks of this size, so any size the
  // host runs works; the bound only sizes the per-block stores.
  const Options options(features);
  int64_t maxBlock = options.Int(LV2_BUF_SIZE__maxBlockLength).value_or(kDefaultMaxBlock);
  if (maxBlock <= 0) maxBlock = kDefaultMaxBlock;
  // Capped while still 64 bits wide, so the cast to int32_t below never sees more than the limit,
  // even when the host sends a huge atom:Long.
  maxBlock = std::min<int64_t>(maxBlock, plugin::kMaxBlockSizeLimit);
  if (auto ok = (*engine)->Initialize(); !ok) return fail(ok.error());
  if (auto ok = (*engine)->SetupProcessing(sampleRate, static_cast<int32_t>(maxBlock)); !ok)
    return fail(ok.error());

  std::unique_ptr<dspInstance> self(new dspInstance());
  self->engine_ = std::move(*engine);
  self->layout_ = std::move(*layout);
  size_t inputs = 0;
  for (const Port& p : self->layout_.Ports) {
    if (p.PortKind == Port::Kind::Audio && p.Input) ++inputs;
  }
  self->firstOutput_ = inputs;
  // Input channels are numbered from 0 and outputs from the input count. With three parameters and
  // stereo in and out, ports 0 to 2 map to controls 0 to 2, ports 3 and 4 to channels 0 and 1, and
  // ports 5 and 6 to channels 2 and 3.
  size_t nextIn = 0, nextOut = inputs;
  for (const Port& p : self->layout_.Ports) {
    if (p.PortKind == Port::Kind::Control) {
      self->slots_.push_back({true, static_cast<uint32_t>(self->controls_.size())});
      self->controls_.push_back({.id = p.Parameter->ID});
    } else {
      self->slots_.push_back({false, static_cast<uint32_t>(p.Input ? nextIn++ : nextOut++)});
    }
  }
  self->channels_.assign(nextOut, nullptr);
  return self.release();
}

// Only stores the pointer; Run reads through it later. An index beyond the layout is ignored, and
// a null control pointer makes Run skip that control, which keeps its last value.
void dspInstance::Connect(uint32_t port, void* data) {
  if (port >= slots_.size()) return;
  const slot s = slots_[port];
  if (s.control) {
    controls_[s.index].port = static_cast<const float*>(data);
  } else {
    channels_[s.index] = static_cast<float*>(data);
  }
}

// The controls' applied marks are not cleared here: since parameter values outlive activation, a
// value applied before is still in force and need not be sent again.
void dspInstance::Activate() {
  // Activation starts the signal from silence (the processor's own rule);
  // parameter values stay.
  (void)engine_->SetActive(true);
  (void)engine_->SetProcessing(true);
}

void dspInstance::Deactivate() {
  (void)engine_->SetProcessing(false);
  (void)engine_->SetActive(false);
}

void dspInstance::Run(uint32_t frames) {
  plugin::Engine::Block block = engine_->BeginBlock();
  if (block.off()) {
    // Run before activate: a host error. Silence rather than whatever the
    // buffers held.
    for (size_t c = firstOutput_; c < channels_.size(); ++c) {
      if (channels_[c] != nullptr) std::fill_n(channels_[c], frames, 0.0f);
    }
    return;
  }
  block.Prepare(frames);
  for (control& c : controls_) {
    if (c.port == nullptr) continue;
    const float v = *c.port;
    const auto bits = std::bit_cast<uint32_t>(v);
    // The first value needs hasApplied: applied starts as 0, the bit pattern of 0.0f, so a port
    // starting at 0.0 would otherwise be skipped. If a port reads 0.5, 0.5, NaN, 0.5 over four
    // runs, only the first sends a change, because a skipped value leaves the mark alone.
    if (!std::isfinite(v) || (c.hasApplied && bits == c.applied)) continue;
    block.AddPlainParameterChange(c.id, v, 0);
    c.applied = bits;
    c.hasApplied = true;
  }
  // ch runs on through both loops without a reset, which works because channels_ holds the inputs
  // before the outputs. With input buses of 2 and 1 channels and one stereo output, the buses
  // start at channels 0, 2 and 3.
  size_t ch = 0;
  for (size_t b = 0; b < layout_.InputBuses.size(); ++b) {
    const int32_t n = layout_.InputBuses[b];
    block.MapInput(static_cast<int32_t>(b), channels_.data() + ch, n);
    ch += static_cast<size_t>(n);
  }
  for (size_t b = 0; b < layout_.OutputBuses.size(); ++b) {
    const int32_t n = layout_.OutputBuses[b];
    block.MapOutput(static_cast<int32_t>(b), channels_.data() + ch, n);
    ch += static_cast<size_t>(n);
  }
  block.Run(nullptr);
}

// ---- the descriptor's entries ----

namespace {

dspInstance* self(LV2_Handle h) {
  return static_cast<dspInstance*>(h);
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
  return plugin::guard("lv2 instantiate", LV2_Handle{nullptr}, [&]() -> LV2_Handle {
    const Product* product = Registered();
    const Plugin* plugin = product != nullptr && descriptor != nullptr && descriptor->URI != nullptr
                               ? product->Find(descriptor->URI)
                               : nullptr;
    if (plugin == nullptr) {
      Logger(features).Error("instantiate: unknown plug-in");
      return nullptr;
    }
    return dspInstance::Create(*plugin, sampleRate, features);
  });
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {  // audio thread
  plugin::guardVoid("lv2 connect_port", [&] { self(h)->Connect(port, data); });
}

void activate(LV2_Handle h) {  // instantiation thread, or Ardour's real-time thread
  plugin::guardVoid("lv2 activate", [&] { self(h)->Activate(); });
}

void run(LV2_Handle h, uint32_t frames) {  // audio thread
  plugin::guardVoid("lv2 run", [&] { self(h)->Run(frames); });
}

void deactivate(LV2_Handle h) {  // instantiation thread, or Ardour's real-time thread
  plugin::guardVoid("lv2 deactivate", [&] { self(h)->Deactivate(); });
}

void cleanup(LV2_Handle h) {  // instantiation thread
  plugin::guardVoid("lv2 cleanup", [&] {
    // Takes ownership first, so the instance is deleted after Terminate returns, or if it throws.
    std::unique_ptr<dspInstance> gone(self(h));
    (void)gone->engine().Terminate();
  });
}

const void* extensionData(const char*) {
  return nullptr;
}

struct descriptorTable {
  std::vector<LV2_Descriptor> descriptors;
};

// The descriptors borrow the URI strings of the registered product, and Descriptor hands out
// addresses into the vector. Both stay valid because the product is never destroyed and the vector
// is filled only inside the static's initializer.
const descriptorTable& table() {
  static const descriptorTable& t = []() -> const descriptorTable& {
    auto& made = Immortal<descriptorTable>();
    if (const Product* product = Registered()) {
      for (const Plugin& p : product->Plugins) {
        made.descriptors.push_back({p.URI.c_str(), instantiate, connectPort, activate, run,
                                    deactivate, cleanup, extensionData});
      }
    }
    return made;
  }();
  return t;
}

}  // namespace

// Null past the last entry tells the host to stop counting up; without a product, index 0 already
// gives null.
const LV2_Descriptor* Descriptor(uint32_t index) {
  return plugin::guard("lv2_descriptor", static_cast<const LV2_Descriptor*>(nullptr), [&] {
    const descriptorTable& t = table();
    return index < t.descriptors.size() ? &t.descriptors[index] : nullptr;
  });
}

}  // namespace vexa::lv2
