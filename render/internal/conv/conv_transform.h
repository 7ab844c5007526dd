// Applies an affine transform to every vertex of a source; end-of-polygon and
// stop commands pass unchanged. The transform is referenced, not copied, so a
// change to it takes effect on the next vertex.
#pragma once

#include "render/internal/basics/path_command.h"
#include "render/internal/transform/trans_affine.h"

namespace agg::conv {

template <class Source, class Transformer = transform::TransAffine>
class ConvTransform {
 public:
  ConvTransform(Source& source, const Transformer& transformer)
      : source_(&source), transformer_(&transformer) {}

  void Attach(Source& source) { source_ = &source; }
  void SetTransformer(const Transformer& transformer) { transformer_ = &transformer; }

  void Rewind(unsigned pathID) { source_->Rewind(pathID); }
  basics::PathCommand Vertex(double* x, double* y) {
    basics::PathCommand cmd = source_->Vertex(x, y);
    if (basics::IsVertex(cmd)) transformer_->Transform(x, y);
    return cmd;
  }

 private:
  Source* source_;
  const Transformer* transformer_;
};

}  // namespace agg::conv
