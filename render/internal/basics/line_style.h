// Stroke styles: end caps, outer joins and the treatment of inner corners.
#pragma once

namespace agg::basics {

enum LineCap : int {
  ButtCap = 0,
  SquareCap = 1,
  RoundCap = 2,
};

enum LineJoin : int {
  MiterJoin = 0,
  MiterJoinRevert = 1,  // miter, falling back to a bevel past the limit
  RoundJoin = 2,
  BevelJoin = 3,
  MiterJoinRound = 4,  // miter, falling back to a round join past the limit
};

enum InnerJoin : int {
  InnerBevel = 0,
  InnerMiter = 1,
  InnerJag = 2,
  InnerRound = 3,
};

}  // namespace agg::basics
