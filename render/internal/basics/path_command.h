// Path commands shared by every vertex source and the rasterizer. The low four
// bits carry the command, the high four bits its flags.
#pragma once

#include <cstdint>

namespace agg::basics {

using PathCommand = uint32_t;

inline constexpr PathCommand PathCmdStop = 0;
inline constexpr PathCommand PathCmdMoveTo = 1;
inline constexpr PathCommand PathCmdLineTo = 2;
inline constexpr PathCommand PathCmdCurve3 = 3;
inline constexpr PathCommand PathCmdCurve4 = 4;
inline constexpr PathCommand PathCmdEndPoly = 8;
inline constexpr PathCommand PathCmdMask = 0x0F;

inline constexpr PathCommand PathFlagsCCW = 0x10;
inline constexpr PathCommand PathFlagsCW = 0x20;
inline constexpr PathCommand PathFlagsClose = 0x40;
inline constexpr PathCommand PathFlagsMask = 0xF0;

constexpr bool IsStop(PathCommand c) { return c == PathCmdStop; }
constexpr bool IsMoveTo(PathCommand c) { return c == PathCmdMoveTo; }
constexpr bool IsLineTo(PathCommand c) { return c == PathCmdLineTo; }
constexpr bool IsVertex(PathCommand c) {
  return (c & PathCmdMask) >= PathCmdMoveTo && (c & PathCmdMask) <= 7;
}
constexpr bool IsEndPoly(PathCommand c) { return (c & PathCmdMask) == PathCmdEndPoly; }
constexpr bool IsClosed(PathCommand c) { return (c & ~(PathFlagsCW | PathFlagsCCW)) == (PathCmdEndPoly | PathFlagsClose); }
constexpr bool IsCurve(PathCommand c) { return c == PathCmdCurve3 || c == PathCmdCurve4; }

}  // namespace agg::basics
