// A processor's parameters in registration order.
//
// Threads: a reader/writer lock guards the set. Add takes it for writing and is
// only called while the processor is being built; every lookup takes it for
// reading around the map access alone. Lookups neither allocate nor, once
// construction is over, wait, so the audio thread may call Get, GetOK,
// GetNormalized and GetByIndex. All allocates (UI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/base/error.h"
#include "framework/param/parameter.h"

namespace vexa::param {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers the parameters in order. A repeated ID stops the call with
  // ErrDuplicateID; the parameters before it stay registered.
  Status Add(std::span<const std::shared_ptr<Parameter>> params);
  template <typename... More>
  Status Add(const std::shared_ptr<Parameter>& first, const More&... more) {
    const std::shared_ptr<Parameter> all[] = {first, more...};
    return Add(std::span<const std::shared_ptr<Parameter>>(all));
  }

  // Lookups return pointers owned by the registry, valid for its lifetime
  // (parameters are never removed), or null.
  Parameter* Get(uint32_t id) const;
  std::pair<Parameter*, bool> GetOK(uint32_t id) const;
  // The current normalized value, or (0, false) for an unknown ID.
  std::pair<double, bool> GetNormalized(uint32_t id) const;
  // Null when index < 0 or index >= Count().
  Parameter* GetByIndex(int32_t index) const;
  int32_t Count() const;
  // A new array of all parameters in registration order.
  std::vector<std::shared_ptr<Parameter>> All() const;

 private:
  Parameter* find(uint32_t id) const;  // caller holds mu_

  mutable std::shared_mutex mu_;
  std::unordered_map<uint32_t, std::shared_ptr<Parameter>> params_;
  std::vector<uint32_t> order_;  // each key of params_ once; index i is order_[i]
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace vexa::param
