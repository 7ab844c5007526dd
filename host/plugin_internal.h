// What the format sides of the plug-in (plugin_*.cpp) share; not part of the
// harness's interface. Threads: any; plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/format.h"

namespace vexa::host::plugin {

// The names of the bits set in flags, comma-separated, an unnamed rest in hex;
// "none" for no bit.
inline std::string flagNames(uint32_t flags,
                             const std::vector<std::pair<uint32_t, const char*>>& names) {
  std::string out;
  for (const auto& [bit, name] : names) {
    if ((flags & bit) != 0) {
      out += (out.empty() ? "" : ", ") + std::string(name);
      flags &= ~bit;
    }
  }
  if (flags != 0) out += (out.empty() ? "" : ", ") + Sprintf("0x%X", flags);
  return out.empty() ? "none" : out;
}

}  // namespace vexa::host::plugin
