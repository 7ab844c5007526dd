// Test helper: every vertex a vertex source yields, up to its stop command.
#pragma once

#include <cstddef>
#include <vector>

#include "render/internal/basics/path_command.h"

namespace agg::basics {

struct vtx {
  double x, y;
  PathCommand cmd;
};

// Rewinds `s` and collects its vertices; stops after `limit` as a guard against
// a source that never ends.
template <class Source>
std::vector<vtx> drain(Source& s, size_t limit = 2000000) {
  std::vector<vtx> out;
  s.Rewind(0);
  double x = 0, y = 0;
  for (PathCommand cmd; !IsStop(cmd = s.Vertex(&x, &y));) {
    out.push_back({x, y, cmd});
    if (out.size() > limit) break;
  }
  return out;
}

}  // namespace agg::basics
