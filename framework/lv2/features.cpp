/*
 * Answers what the host offered by walking its feature array, which ends at a null pointer. Logger
 * and Options both start from FeatureData and both need the host's URID map, because LV2 names log
 * types and option keys by mapped integers. Without a usable map, Logger writes to standard error
 * and Options reports an option as not given.
 */
#include "framework/lv2/features.h"

#include <lv2/atom/atom.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vexa::lv2 {

const void* FeatureData(const LV2_Feature* const* features, std::string_view uri) {
  if (features == nullptr) return nullptr;
  for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
    if ((*f)->URI != nullptr && uri == (*f)->URI) return (*f)->data;
  }
  return nullptr;
}

bool HasFeature(const LV2_Feature* const* features, std::string_view uri) {
  if (features == nullptr) return false;
  for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
    if ((*f)->URI != nullptr && uri == (*f)->URI) return true;
  }
  return false;
}

Logger::Logger(const LV2_Feature* const* features) {
  const auto* log = static_cast<const LV2_Log_Log*>(FeatureData(features, LV2_LOG__log));
  const auto* map = static_cast<const LV2_URID_Map*>(FeatureData(features, LV2_URID__map));
  if (log != nullptr && log->printf != nullptr && map != nullptr && map->map != nullptr) {
    error_ = map->map(map->handle, LV2_LOG__Error);
    // log_ is set only when the error type mapped to a nonzero URID, so a non-null log_ alone
    // tells Error that the host's log can be used.
    if (error_ != 0) log_ = log;
  }
}

void Logger::Error(std::string_view text) const {
  const std::string line = "vexa: " + std::string(text) + "\n";
  if (log_ != nullptr) {
    // The line goes through "%s" because the text may hold percent signs, which printf would read
    // as conversions.
    log_->printf(log_->handle, error_, "%s", line.c_str());
    return;
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

Options::Options(const LV2_Feature* const* features) {
  options_ = static_cast<const LV2_Options_Option*>(FeatureData(features, LV2_OPTIONS__options));
  map_ = static_cast<const LV2_URID_Map*>(FeatureData(features, LV2_URID__map));
  if (map_ != nullptr && map_->map == nullptr) map_ = nullptr;
}

const LV2_Options_Option* Options::find(const char* key) const {
  if (options_ == nullptr || map_ == nullptr) return nullptr;
  const LV2_URID k = map_->map(map_->handle, key);
  if (k == 0) return nullptr;
  // The array ends at an entry with both key 0 and a null value. Only instance-context options
  // count, so the same key given for a port is passed over.
  for (const LV2_Options_Option* o = options_; o->key != 0 || o->value != nullptr; ++o) {
    if (o->key == k && o->context == LV2_OPTIONS_INSTANCE && o->value != nullptr) return o;
  }
  return nullptr;
}

std::optional<int64_t> Options::Int(const char* key) const {
  const LV2_Options_Option* o = find(key);
  if (o == nullptr) return std::nullopt;
  const LV2_URID type = o->type;
  // Type and size must both match before the bytes are copied; memcpy makes no assumption about
  // the alignment of the host's value.
  if (type == map_->map(map_->handle, LV2_ATOM__Int) && o->size == sizeof(int32_t)) {
    int32_t v;
    std::memcpy(&v, o->value, sizeof v);
    return v;
  }
  if (type == map_->map(map_->handle, LV2_ATOM__Long) && o->size == sizeof(int64_t)) {
    int64_t v;
    std::memcpy(&v, o->value, sizeof v);
    return v;
  }
  return std::nullopt;
}

std::optional<double> Options::Number(const char* key) const {
  const LV2_Options_Option* o = find(key);
  if (o == nullptr) return std::nullopt;
  if (o->type == map_->map(map_->handle, LV2_ATOM__Float) && o->size == sizeof(float)) {
    float v;
    std::memcpy(&v, o->value, sizeof v);
    return v;
  }
  if (o->type == map_->map(map_->handle, LV2_ATOM__Double) && o->size == sizeof(double)) {
    double v;
    std::memcpy(&v, o->value, sizeof v);
    return v;
  }
  // Integers are tried last, so an atom:Int of 2 reads as 2.0.
  if (auto i = Int(key)) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace vexa::lv2
