// Stroke generator: turns one polyline into its outline. An open polyline
// becomes one closed polygon (start cap, left side forward, end cap, right
// side backward, then 0x68); a closed one becomes two (outer outline ending in
// 0x58, inner outline ending in 0x68). Storage is reused across paths.
#pragma once

#include "render/internal/array/pod_bvector.h"
#include "render/internal/array/vertex_sequence.h"
#include "render/internal/basics/math_stroke.h"
#include "render/internal/basics/path_command.h"

namespace agg::vcgen {

// A pull-style state machine. The caller clears it with RemoveAll, feeds one polyline through
// AddVertex, calls Rewind and then calls Vertex until it returns PathCmdStop. Caps and joins are
// computed one source vertex at a time into a small buffer, which is handed out point by point
// before the next one is computed.
class VCGenStroke {
 public:
  using VertexDist = basics::VertexDist;

  void SetWidth(double w) { stroker_.SetWidth(w); }
  double Width() const { return stroker_.Width(); }
  void SetLineCap(basics::LineCap cap) { stroker_.SetLineCap(cap); }
  basics::LineCap GetLineCap() const { return stroker_.GetLineCap(); }
  void SetLineJoin(basics::LineJoin join) { stroker_.SetLineJoin(join); }
  basics::LineJoin GetLineJoin() const { return stroker_.GetLineJoin(); }
  void SetInnerJoin(basics::InnerJoin join) { stroker_.SetInnerJoin(join); }
  basics::InnerJoin GetInnerJoin() const { return stroker_.GetInnerJoin(); }
  void SetMiterLimit(double limit) { stroker_.SetMiterLimit(limit); }
  void SetInnerMiterLimit(double limit) { stroker_.SetInnerMiterLimit(limit); }
  void SetApproximationScale(double s) { stroker_.SetApproximationScale(s); }
  double ApproximationScale() const { return stroker_.ApproximationScale(); }
  // Shortening of the path ends is not provided; the value is kept for callers.
  void SetShorten(double s) { shorten_ = s; }
  double Shorten() const { return shorten_; }
  basics::MathStroke& Stroker() { return stroker_; }

  // Drops the path but keeps the width, cap, join and other stroke settings.
  void RemoveAll() {
    srcVertices_.RemoveAll();
    closed_ = false;
    status_ = initial;
  }

  void AddVertex(double x, double y, basics::PathCommand cmd) {
    // New input returns the machine to its initial state, so the next Rewind or Vertex closes the
    // sequence again.
    status_ = initial;
    if (basics::IsMoveTo(cmd)) {
      // A MoveTo does not begin a second polyline, so RemoveAll has to come between separate
      // paths.
      srcVertices_.ModifyLast(VertexDist{x, y, 0});
    } else if (basics::IsVertex(cmd)) {
      // The zero is a placeholder; caps and joins later read Dist as the length of the segment to
      // the following vertex.
      srcVertices_.Add(VertexDist{x, y, 0});
    } else {
      // Any other command sets or clears the closed state, so an end command without the close
      // flag leaves the path open.
      closed_ = (cmd & basics::PathFlagsClose) != 0;
    }
  }

  void Rewind(unsigned) {
    // The sequence is closed once per input; rewinding unchanged input only restarts the output.
    if (status_ == initial) {
      srcVertices_.Close(closed_);
      // Fewer than three vertices cannot form a ring, so such a path is stroked as an open line
      // with caps.
      if (srcVertices_.Size() < 3) closed_ = false;
    }
    status_ = ready;
    srcVertex_ = 0;
    outVertex_ = 0;
  }

  basics::PathCommand Vertex(double* x, double* y) {
    // Holds for one call only. The states that begin a polygon change it to MoveTo, and the first
    // point emitted in that call carries it.
    basics::PathCommand cmd = basics::PathCmdLineTo;
    unsigned n = srcVertices_.Size();
    for (;;) {
      switch (status_) {
        case initial:
          Rewind(0);
          // Rewind has just closed the sequence, so the count is read again.
          n = srcVertices_.Size();
          [[fallthrough]];

        case ready:
          // An open line needs two vertices and a closed one three. The state stays ready, so
          // repeated calls keep returning stop.
          if (n < 2u + (closed_ ? 1u : 0u)) return basics::PathCmdStop;
          status_ = closed_ ? outline1 : cap1;
          cmd = basics::PathCmdMoveTo;
          srcVertex_ = 0;
          outVertex_ = 0;
          break;

        case cap1:
          stroker_.CalcCap(outVertices_, srcVertices_[0], srcVertices_[1], srcVertices_[0].Dist);
          // The cap covers vertex 0, so the joins start at 1. An open path of 4 vertices gives the
          // start cap, joins 1 and 2, the end cap, then joins 2 and 1.
          srcVertex_ = 1;
          prevStatus_ = outline1;
          status_ = outVertices;
          outVertex_ = 0;
          break;

        case cap2:
          // The arguments run backwards from the last vertex, and the segment length sits on the
          // earlier vertex of the pair.
          stroker_.CalcCap(outVertices_, srcVertices_[n - 1], srcVertices_[n - 2],
                           srcVertices_[n - 2].Dist);
          prevStatus_ = outline2;
          status_ = outVertices;
          outVertex_ = 0;
          break;

        case outline1:
          // A closed path joins at all n vertices; an open one stops before the last, which
          // belongs to the end cap.
          if (closed_) {
            if (srcVertex_ >= n) {
              prevStatus_ = closeFirst;
              status_ = endPoly1;
              break;
            }
          } else if (srcVertex_ >= n - 1) {
            status_ = cap2;
            break;
          }
          stroker_.CalcJoin(outVertices_, prev(srcVertex_), srcVertices_[srcVertex_],
                            next(srcVertex_), prev(srcVertex_).Dist,
                            srcVertices_[srcVertex_].Dist);
          ++srcVertex_;
          prevStatus_ = status_;
          status_ = outVertices;
          outVertex_ = 0;
          break;

        case closeFirst:
          // Set before falling through, because outline2 saves the current state as the one to
          // return to. Otherwise each inner join would come back here and start a new polygon.
          status_ = outline2;
          cmd = basics::PathCmdMoveTo;
          [[fallthrough]];

        case outline2:
          // The way back ends at vertex 0 for a closed path and at 1 for an open one, whose start
          // cap already covers vertex 0.
          if (srcVertex_ <= (closed_ ? 0u : 1u)) {
            status_ = endPoly2;
            prevStatus_ = stop;
            break;
          }
          // The index arrives one past the vertex to join, at n when closed and n - 1 when open,
          // so it is lowered first.
          --srcVertex_;
          // Neighbours and their lengths swap places compared with outline1, so the join is
          // computed for travel in the opposite direction and lands on the other side.
          stroker_.CalcJoin(outVertices_, next(srcVertex_), srcVertices_[srcVertex_],
                            prev(srcVertex_), srcVertices_[srcVertex_].Dist,
                            prev(srcVertex_).Dist);
          prevStatus_ = status_;
          status_ = outVertices;
          outVertex_ = 0;
          break;

        case outVertices:
          if (outVertex_ >= outVertices_.Size()) {
            // A used-up or empty buffer returns to the state that filled it, or to the one that
            // state chose to follow it.
            status_ = prevStatus_;
          } else {
            const basics::Point& p = outVertices_[outVertex_++];
            *x = p.X;
            *y = p.Y;
            return cmd;
          }
          break;

        case endPoly1:
          // Leads to closeFirst, which opens the inner outline. End commands leave x and y
          // untouched.
          status_ = prevStatus_;
          return basics::PathCmdEndPoly | basics::PathFlagsClose | basics::PathFlagsCCW;

        case endPoly2:
          status_ = prevStatus_;
          return basics::PathCmdEndPoly | basics::PathFlagsClose | basics::PathFlagsCW;

        case stop:
          // Stays here until Rewind, RemoveAll or new input.
          return basics::PathCmdStop;
      }
    }
  }

 private:
  enum status {
    initial = 0,
    ready = 1,
    cap1 = 2,
    cap2 = 3,
    outline1 = 4,
    closeFirst = 5,
    outline2 = 6,
    outVertices = 7,
    endPoly1 = 8,
    endPoly2 = 9,
    stop = 10,
  };

  // Wraps round to the last vertex on a closed path. On an open one, index 0 yields the first
  // vertex itself.
  const VertexDist& prev(unsigned i) const {
    unsigned n = srcVertices_.Size();
    if (i > 0) return srcVertices_[i - 1];
    return closed_ && n > 1 ? srcVertices_[n - 1] : srcVertices_[0];
  }
  const VertexDist& next(unsigned i) const {
    unsigned n = srcVertices_.Size();
    if (i + 1 < n) return srcVertices_[i + 1];
    return closed_ && n > 1 ? srcVertices_[0] : srcVertices_[n - 1];
  }

  basics::MathStroke stroker_;
  array::VertexDistSequence srcVertices_;
  // Points of the current cap or join, waiting to be handed out.
  array::PodBVector<basics::Point, 6> outVertices_;
  double shorten_ = 0;
  bool closed_ = false;
  status status_ = initial;
  // Where to go once the buffered points or an end command have been delivered.
  status prevStatus_ = initial;
  // Counts up along the first side and back down along the second, so it must not be reset between
  // them.
  unsigned srcVertex_ = 0;
  unsigned outVertex_ = 0;
};

inline VCGenStroke NewVCGenStroke() { return VCGenStroke(); }

}  // namespace agg::vcgen
