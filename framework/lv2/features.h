// Reading what a host passes to instantiate: the feature array, the URID map,
// the options, and a log line through the host's LV2 log (stderr without one).
//
// Threads: instantiation only (the calling thread of instantiate); nothing
// here is kept beyond the host's own pointers.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <optional>
#include <string_view>

namespace vexa::lv2 {

// The data of the feature with this URI, or null (also for a null array, and
// for a feature given with null data).
const void* FeatureData(const LV2_Feature* const* features, std::string_view uri);
// Whether the feature is in the array (its data may be null).
bool HasFeature(const LV2_Feature* const* features, std::string_view uri);

// Where an instance's diagnostic lines go: the host's log:Error channel when
// it offers log:log and urid:map, else standard error. Lines read
// "vexa: <text>".
class Logger {
 public:
  explicit Logger(const LV2_Feature* const* features);
  void Error(std::string_view text) const;

 private:
  const LV2_Log_Log* log_ = nullptr;
  LV2_URID error_ = 0;
};

// The options a host passed (opts:options), read through its URID map.
class Options {
 public:
  explicit Options(const LV2_Feature* const* features);
  // An integer option (atom:Int or atom:Long), when given.
  std::optional<int64_t> Int(const char* key) const;
  // A number option (atom:Float, atom:Double, or an integer), when given.
  std::optional<double> Number(const char* key) const;

 private:
  const LV2_Options_Option* find(const char* key) const;
  const LV2_Options_Option* options_ = nullptr;
  const LV2_URID_Map* map_ = nullptr;
};

}  // namespace vexa::lv2
