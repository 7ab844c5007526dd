// paint-panel: writes the editor panel as the painter draws it, as a PNG file.
//   paint-panel --width W --height H --edition 1|2 [--pointers P0,P1] [--texts T0,T1] OUT.png
// With --texts the captions are drawn as the editor draws them with its caption
// renderer, from the fonts the editor's search finds (XDG_DATA_HOME,
// XDG_DATA_DIRS, HOME); without such fonts the editor would fall back to the X
// server's core fonts, which this tool cannot draw: it says so and fails.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/base/format.h"
#include "host/png.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"

namespace {

constexpr const char* usage =
    "usage: paint-panel --width W --height H --edition 1|2 [--pointers P0,P1] [--texts T0,T1] "
    "OUT.png\n"
    "  W, H: 1..8192 pixels; edition 1 standard, 2 retained; P0, P1: pointer positions 0..64;\n"
    "  T0, T1: the Frequency and Mix read-outs, such as 100Hz,100%\n";

bool parseInt(std::string_view s, int lo, int hi, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "paint-panel: %s\n%s", msg.c_str(), usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int width = -1, height = -1, edition = -1, p0 = 0, p1 = 0;
  std::string out;
  bool captions = false;
  std::string texts[2];
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--width") {
      if (!parseInt(value(), 1, 8192, &width)) return fail("invalid --width");
    } else if (arg == "--height") {
      if (!parseInt(value(), 1, 8192, &height)) return fail("invalid --height");
    } else if (arg == "--edition") {
      if (!parseInt(value(), 1, 2, &edition)) return fail("invalid --edition");
    } else if (arg == "--pointers") {
      std::string_view v = value();
      size_t comma = v.find(',');
      if (comma == std::string_view::npos || !parseInt(v.substr(0, comma), 0, 64, &p0) ||
          !parseInt(v.substr(comma + 1), 0, 64, &p1)) {
        return fail("invalid --pointers");
      }
    } else if (arg == "--texts") {
      std::string_view v = value();
      size_t comma = v.find(',');
      if (comma == std::string_view::npos) return fail("invalid --texts");
      texts[0] = v.substr(0, comma);
      texts[1] = v.substr(comma + 1);
      captions = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg.starts_with("-") || !out.empty()) {
      return fail(vexa::Sprintf("unexpected argument %q", arg));
    } else {
      out = arg;
    }
  }
  if (width < 0 || height < 0 || edition < 0 || out.empty()) {
    return fail("--width, --height, --edition and OUT.png are required");
  }

  auto painter = zelk::newZelkPainter(width, height, static_cast<zelk::editorEdition>(edition));
  painter->update(p0, p1);
  std::vector<uint32_t> pixels = painter->pixels;
  if (captions) {
    // The frame is 0x00RRGGBB: an 8-bit-per-channel visual's masks.
    auto renderer = zelk::openZelkCaptionRenderer(0xFF0000, 0x00FF00, 0x0000FF);
    if (!renderer) {
      std::fprintf(stderr,
                   "paint-panel: no regular and bold caption font in the font directories; the "
                   "editor would draw its captions with the X server's core fonts\n");
      return 1;
    }
    renderer->paint(pixels, width, height, edition == zelk::editorRetained, texts[0], texts[1]);
  }
  if (auto st = vexa::host::WritePNG(out, width, height, pixels); !st) {
    std::fprintf(stderr, "paint-panel: %s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
