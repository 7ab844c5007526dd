/*
 * Keeps parameters in a map for lookup by ID and their IDs in a vector for lookup by position; Add
 * fills both under one exclusive lock. Lookups share the lock just long enough to fetch a pointer,
 * and values are then read from the parameter's own atomic.
 */
#include "framework/param/registry.h"

#include <limits>
#include <mutex>

#include "framework/base/format.h"

namespace vexa::param {

Status Registry::Add(std::span<const std::shared_ptr<Parameter>> params) {
  std::unique_lock lock(mu_);
  for (const std::shared_ptr<Parameter>& p : params) {
    if (!p) return Fail(Error("cannot register a null parameter"));
    // Also catches a repeat within one call, since the earlier entries are already in the map.
    if (params_.contains(p->ID)) return Fail(Errorf("%w: %d", ErrDuplicateID, p->ID));
    params_.emplace(p->ID, p);
    order_.push_back(p->ID);
  }
  return {};
}

Parameter* Registry::find(uint32_t id) const {
  auto it = params_.find(id);
  return it == params_.end() ? nullptr : it->second.get();
}

Parameter* Registry::Get(uint32_t id) const {
  std::shared_lock lock(mu_);
  return find(id);
}

std::pair<Parameter*, bool> Registry::GetOK(uint32_t id) const {
  // Get takes the lock; holding it here as well would lock a std::shared_mutex twice in one
  // thread.
  Parameter* p = Get(id);
  return {p, p != nullptr};
}

std::pair<double, bool> Registry::GetNormalized(uint32_t id) const {
  Parameter* p = Get(id);
  if (!p) return {0.0, false};
  return {p->GetNormalized(), true};
}

Parameter* Registry::GetByIndex(int32_t index) const {
  std::shared_lock lock(mu_);
  if (index < 0 || static_cast<size_t>(index) >= order_.size()) return nullptr;
  // Uses find, not Get, because the lock is already held.
  return find(order_[static_cast<size_t>(index)]);
}

int32_t Registry::Count() const {
  std::shared_lock lock(mu_);
  constexpr size_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(order_.size() < kMax ? order_.size() : kMax);
}

std::vector<std::shared_ptr<Parameter>> Registry::All() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Parameter>> all;
  all.reserve(order_.size());
  // The copies share ownership, so they remain valid after the registry is gone.
  for (uint32_t id : order_) all.push_back(params_.at(id));
  return all;
}

std::shared_ptr<Registry> NewRegistry() {
  return std::make_shared<Registry>();
}

}  // namespace vexa::param
