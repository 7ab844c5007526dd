/*
 * Runs a plug-in's optional hooks on initialisation and activation; a hook that isn't set counts
 * as success.
 */
#include "framework/plugin/processor.h"

namespace vexa::plugin {

BaseProcessor::BaseProcessor(std::optional<bus::Configuration> b)
    : params(param::NewRegistry()), buses(b ? std::move(*b) : bus::Stereo()) {}

Status BaseProcessor::Initialize(double rate, int32_t maxBlockSize) {
  sampleRate = rate;
  if (onInitialize) return onInitialize(rate, maxBlockSize);
  return {};
}

Status BaseProcessor::SetActive(bool active) {
  // This hook returns nothing, so it can't stop the deactivation.
  if (!active && onReset) onReset();
  if (onSetActive) return onSetActive(active);
  return {};
}

}  // namespace vexa::plugin
