// Strokes each sub-path of a source into closed outline polygons.
#pragma once

#include "render/internal/conv/conv_adaptor_vcgen.h"
#include "render/internal/vcgen/vcgen_stroke.h"

namespace agg::conv {

// Rewind and Vertex are inherited unchanged; this class only adds access to the settings. One
// generator serves all sub-paths, so set them before reading vertices if they are to hold for the
// whole source.
template <class Source, class Markers = NullMarkers>
class ConvStroke : public ConvAdaptorVCGen<Source, vcgen::VCGenStroke, Markers> {
  using base = ConvAdaptorVCGen<Source, vcgen::VCGenStroke, Markers>;

 public:
  explicit ConvStroke(Source& source) : base(source) {}

  // The base class depends on the template parameters, so an unqualified GetGenerator would not be
  // found.
  vcgen::VCGenStroke& StrokeGen() { return base::GetGenerator(); }

  void SetWidth(double w) { StrokeGen().SetWidth(w); }
  // Const getters call the base directly, because StrokeGen is not const.
  double Width() const { return base::GetGenerator().Width(); }
  void SetLineCap(basics::LineCap cap) { StrokeGen().SetLineCap(cap); }
  basics::LineCap GetLineCap() const { return base::GetGenerator().GetLineCap(); }
  void SetLineJoin(basics::LineJoin join) { StrokeGen().SetLineJoin(join); }
  basics::LineJoin GetLineJoin() const { return base::GetGenerator().GetLineJoin(); }
  void SetInnerJoin(basics::InnerJoin join) { StrokeGen().SetInnerJoin(join); }
  void SetMiterLimit(double limit) { StrokeGen().SetMiterLimit(limit); }
  void SetInnerMiterLimit(double limit) { StrokeGen().SetInnerMiterLimit(limit); }
  void SetApproximationScale(double s) { StrokeGen().SetApproximationScale(s); }
  double ApproximationScale() const { return base::GetGenerator().ApproximationScale(); }
  void SetShorten(double s) { StrokeGen().SetShorten(s); }
};

template <class Source>
ConvStroke<Source> NewConvStroke(Source& source) {
  // The result keeps a pointer to source, so source must not be a shorter-lived object.
  return ConvStroke<Source>(source);
}

}  // namespace agg::conv
