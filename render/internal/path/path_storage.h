// The path store that the drawing context fills with commands, and its
// vertex-source face. The store keeps its capacity across RemoveAll so that
// steady-state drawing does not allocate.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "render/internal/basics/path_command.h"

namespace agg::path {

using basics::PathCommand;

// One byte holds both the command and its polygon flags, so values passed in as PathCommand are
// narrowed on storing.
struct VertexD {
  double X = 0;
  double Y = 0;
  uint8_t Cmd = 0;
};

class VertexStlStorage {
 public:
  void AddVertex(double x, double y, PathCommand cmd) {
    vertices_.push_back(VertexD{x, y, static_cast<uint8_t>(cmd)});
  }
  void RemoveAll() { vertices_.clear(); }
  void FreeAll() {
    vertices_.clear();
    // Clearing alone would keep the memory; shrink_to_fit asks for its release, though the
    // standard does not oblige the library to comply.
    vertices_.shrink_to_fit();
  }
  unsigned TotalVertices() const { return static_cast<unsigned>(vertices_.size()); }

  // Past the end: stop at (0, 0).
  PathCommand Vertex(unsigned idx, double* x, double* y) const {
    if (idx >= vertices_.size()) {
      *x = *y = 0;
      return basics::PathCmdStop;
    }
    const VertexD& v = vertices_[idx];
    *x = v.X;
    *y = v.Y;
    return v.Cmd;
  }
  // Lets callers inspect a command without coordinates; an index past the end reads as stop.
  PathCommand Command(unsigned idx) const {
    return idx < vertices_.size() ? vertices_[idx].Cmd : basics::PathCmdStop;
  }
  PathCommand LastVertex(double* x, double* y) const {
    if (vertices_.empty()) {
      *x = *y = 0;
      return basics::PathCmdStop;
    }
    return Vertex(TotalVertices() - 1, x, y);
  }
  // With fewer than two vertices there is no predecessor, and the size check also keeps
  // TotalVertices() - 2 from wrapping around.
  PathCommand PrevVertex(double* x, double* y) const {
    if (vertices_.size() < 2) {
      *x = *y = 0;
      return basics::PathCmdStop;
    }
    return Vertex(TotalVertices() - 2, x, y);
  }
  PathCommand LastCommand() const {
    return vertices_.empty() ? basics::PathCmdStop : vertices_.back().Cmd;
  }
  double LastX() const { return vertices_.empty() ? 0.0 : vertices_.back().X; }
  double LastY() const { return vertices_.empty() ? 0.0 : vertices_.back().Y; }

  // Like the other modifiers, ignores an index past the end and never grows the storage.
  void ModifyVertex(unsigned idx, double x, double y) {
    if (idx < vertices_.size()) {
      vertices_[idx].X = x;
      vertices_[idx].Y = y;
    }
  }
  void ModifyCommand(unsigned idx, PathCommand cmd) {
    if (idx < vertices_.size()) vertices_[idx].Cmd = static_cast<uint8_t>(cmd);
  }
  void ModifyVertexAndCommand(unsigned idx, double x, double y, PathCommand cmd) {
    if (idx < vertices_.size()) vertices_[idx] = VertexD{x, y, static_cast<uint8_t>(cmd)};
  }
  // Swaps coordinates and commands together, and does nothing unless both indices exist.
  void SwapVertices(unsigned a, unsigned b) {
    if (a < vertices_.size() && b < vertices_.size()) std::swap(vertices_[a], vertices_[b]);
  }

 private:
  std::vector<VertexD> vertices_;
};

// A path: the vertex storage plus a read position.
class PathBase {
 public:
  void MoveTo(double x, double y) { vertices_.AddVertex(x, y, basics::PathCmdMoveTo); }
  void LineTo(double x, double y) { vertices_.AddVertex(x, y, basics::PathCmdLineTo); }
  // Quadratic curve through the control point (xc, yc) to (x, y).
  void Curve3(double xc, double yc, double x, double y) {
    // Both points carry the curve command, so a reader must take them as a pair: control point
    // first, then end point. The curve's start is the vertex before them.
    vertices_.AddVertex(xc, yc, basics::PathCmdCurve3);
    vertices_.AddVertex(x, y, basics::PathCmdCurve3);
  }
  // Cubic curve through the control points to (x, y).
  void Curve4(double xc1, double yc1, double xc2, double yc2, double x, double y) {
    vertices_.AddVertex(xc1, yc1, basics::PathCmdCurve4);
    vertices_.AddVertex(xc2, yc2, basics::PathCmdCurve4);
    vertices_.AddVertex(x, y, basics::PathCmdCurve4);
  }
  // Ends the current polygon; a second call without new vertices adds nothing.
  void EndPoly(PathCommand flags = basics::PathFlagsClose) {
    // An empty path reports stop as its last command, so no marker is added there either.
    if (basics::IsVertex(vertices_.LastCommand())) {
      // The marker takes a vertex slot of its own with zero coordinates, and so counts in
      // TotalVertices.
      vertices_.AddVertex(0, 0, basics::PathCmdEndPoly | flags);
    }
  }
  void ClosePolygon() { EndPoly(basics::PathFlagsClose); }

  void RemoveAll() {
    vertices_.RemoveAll();
    // Without this reset a refilled path would be read from the old position and lose its first
    // vertices.
    iterator_ = 0;
  }
  void FreeAll() {
    vertices_.FreeAll();
    iterator_ = 0;
  }

  // The id is used directly as the index of the first vertex to read. It is not checked here; one
  // past the end makes NextVertex stop at once.
  void Rewind(unsigned pathID) { iterator_ = pathID; }
  PathCommand NextVertex(double* x, double* y) {
    // The position does not move at the end, so repeated calls keep returning stop, and vertices
    // appended later are picked up.
    if (iterator_ >= vertices_.TotalVertices()) {
      *x = *y = 0;
      return basics::PathCmdStop;
    }
    return vertices_.Vertex(iterator_++, x, y);
  }

  unsigned TotalVertices() const { return vertices_.TotalVertices(); }
  PathCommand Vertex(unsigned idx, double* x, double* y) const {
    return vertices_.Vertex(idx, x, y);
  }
  PathCommand LastCommand() const { return vertices_.LastCommand(); }
  // Edits made through this reference bypass EndPoly's check and leave the read position
  // unchanged.
  VertexStlStorage& Vertices() { return vertices_; }
  const VertexStlStorage& Vertices() const { return vertices_; }

 private:
  VertexStlStorage vertices_;
  unsigned iterator_ = 0;
};

using PathStorageStl = PathBase;

// The path as a vertex source for the converter chain.
class PathStorageStlVertexSourceAdapter {
 public:
  // Keeps a pointer, so the path must outlive the adapter. The read position lives in the path, so
  // adapters on the same path disturb each other.
  explicit PathStorageStlVertexSourceAdapter(PathBase& p) : pathStorage_(&p) {}
  void Rewind(unsigned pathID) { pathStorage_->Rewind(pathID); }
  PathCommand Vertex(double* x, double* y) { return pathStorage_->NextVertex(x, y); }
  PathBase& Path() const { return *pathStorage_; }

 private:
  PathBase* pathStorage_;
};

}  // namespace agg::path
