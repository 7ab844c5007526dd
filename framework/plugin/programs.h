// Factory programs: a processor's program list, the program-change parameter the
// framework registers for it, and the selection word that hands a controller's
// choice to the audio thread.
//
// Threads: the controller selects on the UI thread; applyPending and applyIndex
// for the block's changes run on the audio thread. While processing is on, a
// controller's choice is left pending in `selection` for the next process call,
// so the processor's ApplyFactoryProgram never runs on both threads at once.
// `selection` changes only by compare-and-swap, AND and OR: bit 31 marks
// processing, bits 0..30 hold the pending program index + 1 (0: none).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "framework/base/error.h"
#include "framework/param/registry.h"
#include "framework/plugin/processor.h"
#include "framework/process/context.h"

namespace vexa::plugin {

class factoryPrograms {
 public:
  static constexpr uint32_t kProcessingBit = 0x80000000u;
  static constexpr uint32_t kPendingMask = 0x7FFFFFFFu;

  factoryPrograms(FactoryProgramList list, std::shared_ptr<param::Parameter> parameter,
                  FactoryProgramProvider* provider);

  const FactoryProgramList& list() const { return list_; }
  param::Parameter& parameter() const { return *parameter_; }
  uint32_t parameterID() const { return parameter_->ID; }

  // The program a normalized value of the program-change parameter selects;
  // none for NaN and infinities.
  std::optional<int32_t> index(double normalized) const;
  // Applies the program at once, or leaves it for the audio thread while
  // processing is on. Fails with vst3::ErrInvalidArgument for a non-finite value.
  Status selectFromController(double normalized);
  // Loads the program unless it is already the current one. No host notification.
  void applyIndex(int32_t index);
  // Audio thread, once per block before any audio: applies a pending controller
  // choice unless the block's own changes select a program.
  void applyPending(std::span<const process::ParameterChange> changes);

  void setProcessingMark() { selection_.fetch_or(kProcessingBit); }
  void clearProcessingMark() { selection_.fetch_and(kPendingMask); }
  // A loaded state supersedes a pending choice.
  void clearPending() { selection_.fetch_and(kProcessingBit); }
  uint32_t selection() const { return selection_.load(); }

 private:
  bool clearPendingFrom(uint32_t seen);

  FactoryProgramList list_;
  std::shared_ptr<param::Parameter> parameter_;
  FactoryProgramProvider* provider_;  // the processor; outlives this
  std::atomic<uint32_t> selection_{0};
};

// Validates the provider's list, registers its program-change parameter (a list
// parameter over the program names, flagged as program change) and returns the
// program state. registry may be null (an invalid list then).
std::expected<std::unique_ptr<factoryPrograms>, Error> newFactoryPrograms(
    FactoryProgramProvider& provider, param::Registry* registry);

}  // namespace vexa::plugin
