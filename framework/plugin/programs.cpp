/*
 * Publishes a processor's factory programs as one program-change parameter and carries out
 * selections made through the controller. With processing off, a selection is applied at once on
 * the calling thread. With processing on, it waits in one atomic word, beside the processing bit,
 * until applyPending takes it up. The word stores the index plus one, so 0 means that nothing
 * waits.
 */
#include "framework/plugin/programs.h"

#include <cmath>
#include <limits>

#include "framework/base/format.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

factoryPrograms::factoryPrograms(FactoryProgramList list,
                                 std::shared_ptr<param::Parameter> parameter,
                                 FactoryProgramProvider* provider)
    : list_(std::move(list)), parameter_(std::move(parameter)), provider_(provider) {}

std::optional<int32_t> factoryPrograms::index(double normalized) const {
  if (!std::isfinite(normalized)) return std::nullopt;
  return static_cast<int32_t>(std::trunc(parameter_->Denormalize(normalized)));
}

Status factoryPrograms::selectFromController(double normalized) {
  std::optional<int32_t> idx = index(normalized);
  if (!idx) return Fail(vst3::ErrInvalidArgument);
  // Another thread may change the word between the load and the exchange; the loop then reads it
  // again and decides anew. A newer selection overwrites one still waiting.
  for (;;) {
    uint32_t seen = selection_.load();
    if ((seen & kProcessingBit) != 0) {
      const uint32_t pending = kProcessingBit | (static_cast<uint32_t>(*idx + 1) & kPendingMask);
      if (selection_.compare_exchange_weak(seen, pending)) return {};
    } else if (selection_.compare_exchange_weak(seen, 0)) {
      applyIndex(*idx);
      return {};
    }
  }
}

void factoryPrograms::applyIndex(int32_t index) {
  // Choosing the current program again does nothing, so parameter edits made since it was loaded
  // survive.
  if (index == static_cast<int32_t>(std::trunc(parameter_->GetPlain()))) return;
  provider_->ApplyFactoryProgram(index);
  parameter_->SetPlain(index);
}

// Fails when the word has changed since it was read, so a newer selection is not erased.
bool factoryPrograms::clearPendingFrom(uint32_t seen) {
  return selection_.compare_exchange_strong(seen, seen & kProcessingBit);
}

void factoryPrograms::applyPending(std::span<const process::ParameterChange> changes) {
  const uint32_t seen = selection_.load();
  const uint32_t pending = seen & kPendingMask;
  if (pending == 0) return;
  bool hostSelectedOther = false;
  for (const process::ParameterChange& c : changes) {
    if (c.ParamID != parameter_->ID) continue;
    std::optional<int32_t> idx = index(c.Value);
    if (!idx) continue;
    // Program 2 waits as 3, so a host change to index 2 matches here.
    if (static_cast<uint32_t>(*idx) + 1 == pending) {
      // The host's own change selects the same program when it is applied.
      clearPendingFrom(seen);
      return;
    }
    hostSelectedOther = true;
  }
  if (hostSelectedOther) return;  // the controller's choice waits for a later block
  // Applies just the selection it managed to clear.
  if (clearPendingFrom(seen)) applyIndex(static_cast<int32_t>(pending - 1));
}

// An empty list is refused too, since a default index of 0 is not below a count of 0. The result
// keeps a plain pointer to the provider, which must outlive it.
std::expected<std::unique_ptr<factoryPrograms>, Error> newFactoryPrograms(
    FactoryProgramProvider& provider, param::Registry* registry) {
  FactoryProgramList list = provider.FactoryPrograms();
  const size_t count = list.Names.size();
  if (registry == nullptr || list.ID < 0 || list.Name.empty() ||
      count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) || list.DefaultIndex < 0 ||
      static_cast<size_t>(list.DefaultIndex) >= count) {
    return std::unexpected(Errorf("invalid factory program list: %w", vst3::ErrInvalidArgument));
  }
  std::vector<param::ChoiceOption> options;
  options.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (list.Names[i].empty()) {
      return std::unexpected(
          Errorf("empty name for factory program %d: %w", i, vst3::ErrInvalidArgument));
    }
    // The option's plain value is the program index, so index() and applyIndex() need no lookup
    // table.
    options.push_back({static_cast<double>(i), list.Names[i], {}});
  }
  std::shared_ptr<param::Parameter> parameter =
      param::Choice(list.ParameterID, "Program", std::move(options))
          .Default(list.DefaultIndex)
          .AddFlags(param::kIsProgramChange)
          .Build();
  if (auto ok = registry->Add(parameter); !ok) {
    return std::unexpected(Errorf("register factory program parameter: %w", ok.error()));
  }
  return std::make_unique<factoryPrograms>(std::move(list), std::move(parameter), &provider);
}

}  // namespace vexa::plugin
