// The editor's captions on the 223 x 129 design panel, and the integer
// rounding by which design units become pixels at a window's size. The caption
// renderer (outline glyphs) and the X11 window (core fonts) both draw from
// this one table, so the two kinds of captions sit in the same boxes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelk {

// The design size of the panel; every layout number is in these units.
inline constexpr int kDesignWidth = 223;
inline constexpr int kDesignHeight = 129;

// Design units to pixels across a width and down a height: the nearest pixel,
// in integer arithmetic.
constexpr int zelkUnitsX(int64_t units, int64_t width) {
  return static_cast<int>((units * width + kDesignWidth / 2) / kDesignWidth);
}
constexpr int zelkUnitsY(int64_t units, int64_t height) {
  return static_cast<int>((units * height + kDesignHeight / 2) / kDesignHeight);
}

// Caption font sizes: pixels at the design height, scaled with the height.
inline constexpr int kTitlePoints = 16;
inline constexpr int kReadoutPoints = 11;
constexpr int zelkFontPixels(int points, int64_t height) {
  return zelkUnitsY(points, height);
}

inline constexpr uint32_t kTitleInk = 0x8D8470;    // titles of the standard editor
inline constexpr uint32_t kCaptionInk = 0xF2F1EE;  // read-outs, and titles of the retained one

// One caption: a fixed title or one of the two value read-outs, in a box.
struct zelkCaptionLayout {
  std::string_view title;        // the title's text; empty for a read-out
  int value;                     // the read-out's value (0 Frequency, 1 Mix); -1 for a title
  int left, right, top, bottom;  // the box, design units
  int outlineDrop;               // units the outline captions sit lower than the core-font ones

  bool bold() const { return value < 0; }  // titles bold, read-outs regular
  std::string_view text(std::string_view value0, std::string_view value1) const {
    return value < 0 ? title : value == 0 ? value0 : value1;
  }
  // Titles are dimmed and left-aligned in the standard editor; read-outs are
  // always centred in the bright ink.
  uint32_t ink(bool retained) const { return value < 0 && !retained ? kTitleInk : kCaptionInk; }
  bool centred(bool retained) const { return value >= 0 || retained; }
};

// In drawing order: the two titles, then the two read-outs.
inline constexpr std::array<zelkCaptionLayout, 4> zelkCaptionLayouts = {{
    {"Frequency", -1, 12, 109, 8, 31, 0},
    {"Mix", -1, 123, 213, 8, 31, 0},
    {"", 0, 16, 106, 93, 111, 1},
    {"", 1, 127, 210, 93, 111, 1},
}};

}  // namespace zelk
