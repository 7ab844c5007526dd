// Starts a component the way a host does before its first process call. Test and
// benchmark code only.
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "framework/plugin/component_impl.h"

namespace vexa::harness {

template <typename P>
struct Instance {
  std::unique_ptr<plugin::componentImpl> component;
  P* processor = nullptr;

  plugin::componentImpl* operator->() const { return component.get(); }
};

// newComponent, factory programs, initialize, setupProcessing, setActive and,
// unless told otherwise, setProcessing(true). Any failure throws.
template <typename P>
Instance<P> Start(std::unique_ptr<P> processor, int32_t maxBlock = 64, double rate = 48000,
                  bool processing = true) {
  Instance<P> in;
  in.processor = processor.get();
  in.component = plugin::newComponent(std::move(processor));
  auto must = [](const Status& s) {
    if (!s) throw std::runtime_error(s.error().Text());
  };
  must(in.component->setupFactoryPrograms());
  must(in.component->Initialize(nullptr));
  must(in.component->SetupProcessing({vst3::kRealtime, vst3::kSample32, maxBlock, rate}));
  must(in.component->SetActive(true));
  if (processing) must(in.component->SetProcessing(true));
  return in;
}

}  // namespace vexa::harness
