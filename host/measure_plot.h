// The measurement's picture: curves of dB against frequency on a log axis,
// with a grid, tick labels, axis titles, a title, a subtitle and a legend,
// drawn with the project's renderer (agg::Context) and its caption text
// (glyphtext) into 0x00RRGGBB pixels for a PNG.
//
// Threads: plain functions of their arguments; one thread per plot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin-collection/internal/glyphtext/glyphtext.h"

namespace vexa::host::measure {

struct PlotSeries {
  std::string label;  // in the legend; empty: not listed
  size_t colour = 0;  // index into the palette
  bool thin = false;  // a secondary line of the same colour, without dots
  std::vector<double> hz, db;
  std::vector<bool> bound;  // a figure at the measurement floor: drawn as a ring
};

struct Plot {
  int width = 960, height = 600;
  std::string title, subtitle;
  std::string xTitle = "Frequency (Hz)", yTitle;
  std::string legendTitle;  // above the legend's entries
  std::vector<PlotSeries> series;
  double xFrom = 20, xTo = 20000;   // Hz
  std::optional<double> floorLine;  // dB, drawn as a grey line with floorLabel
  std::string floorLabel;
};

// Where the plot area lies and what it shows: X and Y map Hz and dB to pixel
// coordinates (pixel centres at +0.5).
struct PlotFrame {
  double left = 0, top = 0, right = 0, bottom = 0;
  double xFrom = 0, xTo = 0, yFrom = 0, yTo = 0;
  double X(double hz) const;
  double Y(double db) const;
};
PlotFrame LayoutPlot(const Plot& plot);

// The palette's colour (0x00RRGGBB) for an index.
uint32_t PlotColour(size_t index);

// Draws the plot into width x height pixels. Without faces the text is left
// out and only the graphics are drawn.
std::vector<uint32_t> DrawPlot(const Plot& plot, const glyphtext::Faces* faces);

}  // namespace vexa::host::measure
