/*
 * Resolves a key to a class index by trying a whole decimal number, an exact name, a name without
 * regard to ASCII case, and an id, in that order.
 */
#include "host/class_lookup.h"

#include <charconv>
#include <cstdint>

#include "framework/base/format.h"
#include "host/utf16.h"

namespace vexa::host {

std::expected<size_t, Error> FindClassIndex(std::string_view key,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& ids) {
  int32_t index = -1;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
  // A partly numeric key such as "3x" goes on to the names, while "7" is settled here even if a
  // class is called "7".
  if (!key.empty() && ec == std::errc() && end == key.data() + key.size()) {
    if (index >= 0 && static_cast<size_t>(index) < names.size()) return static_cast<size_t>(index);
    return Fail(Errorf("no class with index %d (the module has %d)", index, names.size()));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  // Runs after the exact pass, so "gain" finds "gain" even behind "Gain".
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualFoldASCII(names[i], key)) return i;
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == key) return i;
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + Quote(name);
  return Fail(Errorf("unknown class %q (classes: %s)", key, list));
}

}  // namespace vexa::host
