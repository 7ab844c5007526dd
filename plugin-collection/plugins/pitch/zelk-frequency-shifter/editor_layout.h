// The editor's geometry on its 223 x 129 design panel, in one place: the
// knobs (centres, radii, travel, hit boxes), the control groups, the captions,
// and the ways design units meet a window's pixels. The painter draws from it,
// the controls hit-test and drag with it, the caption renderer (outline
// glyphs) and the X11 window (core fonts) place their texts with it, so what
// is drawn, what is hit and where the captions sit cannot drift apart.
//
// Threads: constants and pure functions only.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace zelk {

// ---- design units and pixels ----

// The design size of the panel; every layout number is in these units.
inline constexpr int kDesignWidth = 223;
inline constexpr int kDesignHeight = 129;

// Design units to pixels across a width and down a height: the nearest pixel,
// in integer arithmetic (captions and core fonts).
constexpr int zelkUnitsX(int64_t units, int64_t width) {
  return static_cast<int>((units * width + kDesignWidth / 2) / kDesignWidth);
}
constexpr int zelkUnitsY(int64_t units, int64_t height) {
  return static_cast<int>((units * height + kDesignHeight / 2) / kDesignHeight);
}

// A window position in pixels as design units (pointer events).
inline double zelkDesignX(double pixels, int width) {
  return static_cast<double>(kDesignWidth) * pixels / width;
}
inline double zelkDesignY(double pixels, int height) {
  return pixels * kDesignHeight / height;
}
// Design units to the nearest whole pixel, halves away from zero (hit boxes:
// a box's edges lie on the pixel grid the pointer positions come from).
inline double zelkPixelX(double units, int width) {
  return std::round(width * units / kDesignWidth);
}
inline double zelkPixelY(double units, int height) {
  return std::round(units * height / kDesignHeight);
}

// ---- knobs ----

// Knob centres: Frequency (0) and Mix (1). The retained editor's Frequency
// knob sits two units left of the standard one's.
struct zelkKnobLayout {
  double x;          // centre, standard editor
  double retainedX;  // centre, retained editor
  double y;
};
inline constexpr std::array<zelkKnobLayout, 2> zelkKnobs = {{
    {64, 62, 64},
    {168, 168, 64},
}};
constexpr double zelkKnobX(int knob, bool retained) {
  return retained ? zelkKnobs[knob].retainedX : zelkKnobs[knob].x;
}

// A knob answers the pointer in the square of this reach around its centre,
// left and top edges inside, right and bottom edges outside.
inline constexpr double kKnobHitReach = 24;

// The knob's drawing: the tick ring between two radii, the dark rim, the lit
// face, and the pointer dot on its orbit.
inline constexpr double kTickInner = 20.6;
inline constexpr double kTickOuter = 23.1;
inline constexpr double kKnobRim = 21.6;
inline constexpr double kKnobFace = 21;
inline constexpr double kPointerOrbit = 17.8;
inline constexpr double kPointerDot = 1.9;

// Travel, in degrees clockwise from straight up: from the lower left over the
// top to the lower right, in 64 pointer steps. The tick marks run 15 degrees
// apart from -140 to 130 (the last one short of the end).
inline constexpr double kKnobStartAngle = 225;
inline constexpr double kKnobSweep = 270;
inline constexpr int kPointerSteps = 64;
inline constexpr int kTickFirst = -140;
inline constexpr int kTickLast = 130;
inline constexpr int kTickSpacing = 15;

// ---- control groups ----

// The framed group around each knob (Frequency left, Mix right): its left
// edge and width, and the width of the standard editor's title tab.
struct zelkGroupLayout {
  double x;
  double width;
  double tab;
};
inline constexpr std::array<zelkGroupLayout, 2> zelkGroups = {{
    {8, 105, 93},
    {119, 98, 38},
}};
inline constexpr double kGroupTop = 8;
inline constexpr double kGroupHeight = 113;
// The read-out window in each group: inset from the group's left and right
// edges, at a fixed height on the panel.
inline constexpr double kReadoutInsetLeft = 8;
inline constexpr double kReadoutInsetRight = 7;
inline constexpr double kReadoutTop = 94;
inline constexpr double kReadoutHeight = 17;

// ---- captions ----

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

// The read-outs are centred over their groups' read-out windows.
static_assert(zelkCaptionLayouts[2].left == zelkGroups[0].x + kReadoutInsetLeft &&
              zelkCaptionLayouts[2].right ==
                  zelkGroups[0].x + zelkGroups[0].width - kReadoutInsetRight);
static_assert(zelkCaptionLayouts[3].left == zelkGroups[1].x + kReadoutInsetLeft &&
              zelkCaptionLayouts[3].right ==
                  zelkGroups[1].x + zelkGroups[1].width - kReadoutInsetRight);

}  // namespace zelk
