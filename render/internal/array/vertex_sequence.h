// A polyline's vertices with the distance from each to the next. Vertices
// within 1e-14 of their predecessor are merged as they arrive, so no segment
// of the sequence has zero length once it is closed.
#pragma once

#include "render/internal/array/pod_bvector.h"
#include "render/internal/basics/point.h"

namespace agg::array {

class VertexDistSequence {
 public:
  using VertexDist = basics::VertexDist;

  void Add(const VertexDist& v) {
    unsigned n = storage_.Size();
    if (n > 1 && !storage_[n - 2].Measure(storage_[n - 1])) storage_.RemoveLast();
    storage_.Add(v);
  }
  // Replaces the last vertex (or adds the first).
  void ModifyLast(const VertexDist& v) {
    storage_.RemoveLast();
    Add(v);
  }
  void RemoveLast() { storage_.RemoveLast(); }
  void RemoveAll() { storage_.RemoveAll(); }

  // Settles the distances of the last vertices; when closed, also drops
  // trailing vertices that coincide with the first one and measures the
  // closing segment.
  void Close(bool closed) {
    while (storage_.Size() > 1) {
      unsigned n = storage_.Size();
      if (storage_[n - 2].Measure(storage_[n - 1])) break;
      // The last two coincide: the last one replaces the one before it.
      VertexDist t = storage_[n - 1];
      storage_.RemoveLast();
      ModifyLast(t);
    }
    if (closed) {
      while (storage_.Size() > 1) {
        if (storage_[storage_.Size() - 1].Measure(storage_[0])) break;
        storage_.RemoveLast();
      }
    }
  }

  unsigned Size() const { return storage_.Size(); }
  VertexDist& operator[](unsigned i) { return storage_[i]; }
  const VertexDist& operator[](unsigned i) const { return storage_[i]; }
  VertexDist& At(unsigned i) { return storage_[i]; }
  const VertexDist& At(unsigned i) const { return storage_[i]; }
  void Set(unsigned i, const VertexDist& v) { storage_.Set(i, v); }

 private:
  PodBVector<VertexDist, 6> storage_;
};

}  // namespace agg::array
