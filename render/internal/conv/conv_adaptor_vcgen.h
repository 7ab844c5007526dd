// Feeds a vertex generator one sub-path at a time: the source's vertices up to
// the next move-to, end-of-polygon or stop are collected into the generator,
// then the generator's output is handed on until it stops.
#pragma once

#include "render/internal/basics/path_command.h"

namespace agg::conv {

// A marker sink that ignores everything.
struct NullMarkers {
  void RemoveAll() {}
  void AddVertex(double, double, basics::PathCommand) {}
  void Rewind(unsigned) {}
  basics::PathCommand Vertex(double*, double*) { return basics::PathCmdStop; }
};

// A pull-driven state machine: a Vertex call reads from the source only when the generator has
// nothing left to give. The source is held by pointer and must outlive the adaptor.
template <class Source, class Generator, class Markers = NullMarkers>
class ConvAdaptorVCGen {
 public:
  explicit ConvAdaptorVCGen(Source& source) : source_(&source) {}

  void Attach(Source& source) { source_ = &source; }
  Generator& GetGenerator() { return generator_; }
  const Generator& GetGenerator() const { return generator_; }
  Markers& GetMarkers() { return markers_; }

  // Only the state is reset here; markers and generator are cleared by the next Vertex call, which
  // also reads the first source vertex.
  void Rewind(unsigned pathID) {
    source_->Rewind(pathID);
    status_ = initial;
  }

  basics::PathCommand Vertex(double* x, double* y) {
    for (;;) {
      switch (status_) {
        case initial:
          markers_.RemoveAll();
          lastCmd_ = source_->Vertex(&startX_, &startY_);
          status_ = accumulate;
          [[fallthrough]];

        case accumulate: {
          // A stop seen while collecting is only remembered in lastCmd_, so the final sub-path is
          // still generated before the stop is reported here.
          if (basics::IsStop(lastCmd_)) return basics::PathCmdStop;
          generator_.RemoveAll();
          generator_.AddVertex(startX_, startY_, basics::PathCmdMoveTo);
          markers_.AddVertex(startX_, startY_, basics::PathCmdMoveTo);
          for (;;) {
            double vx, vy;
            basics::PathCommand cmd = source_->Vertex(&vx, &vy);
            if (basics::IsVertex(cmd)) {
              lastCmd_ = cmd;
              // This move-to already belongs to the next sub-path. Its position is kept as the
              // start of the next round, since the source can't be asked for it again.
              if (basics::IsMoveTo(cmd)) {
                startX_ = vx;
                startY_ = vy;
                break;
              }
              generator_.AddVertex(vx, vy, cmd);
              markers_.AddVertex(vx, vy, basics::PathCmdLineTo);
            } else if (basics::IsStop(cmd)) {
              lastCmd_ = basics::PathCmdStop;
              break;
            } else if (basics::IsEndPoly(cmd)) {
              // lastCmd_ and the start point stay as they were, so the next round begins at this
              // polygon's start. A line-to after the close therefore continues from there, while a
              // move-to leaves the generator with just that one vertex.
              generator_.AddVertex(vx, vy, cmd);
              break;
            }
          }
          generator_.Rewind(0);
          status_ = generate;
          [[fallthrough]];
        }

        case generate: {
          basics::PathCommand cmd = generator_.Vertex(x, y);
          if (basics::IsStop(cmd)) {
            // Leaves only the switch; the outer loop then collects the next sub-path within the
            // same call.
            status_ = accumulate;
            break;
          }
          return cmd;
        }
      }
    }
  }

 private:
  enum status { initial = 0, accumulate = 1, generate = 2 };

  Source* source_;
  Generator generator_;
  Markers markers_;
  status status_ = initial;
  basics::PathCommand lastCmd_ = basics::PathCmdStop;
  double startX_ = 0;
  double startY_ = 0;
};

}  // namespace agg::conv
