#include "plugin-collection/internal/glyphtext/glyphtext.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace glyphtext {
namespace {

namespace fs = std::filesystem;

// Debian's fonts-liberation2, which scripts/setup installs.
const std::string kRegular = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const std::string kBold = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "glyphtext-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void Link(const std::string& target, const std::string& name) const {
    fs::create_symlink(target, path_ / name);
  }

 private:
  fs::path path_;
};

// Draws text at (pen, baseline) on a white frame and returns the box around
// the pixels it changed, or an empty box.
Rect inkBox(const Raster& raster, const std::string& text, int pen, int baseline, int w, int h) {
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h, 0xFFFFFF);
  DrawText(frame, w, h, raster, MakeLevelTables(0xFF0000, 0xFF00, 0xFF), text, 0x000000, pen,
           baseline);
  Rect box{w, h, 0, 0};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (frame[static_cast<size_t>(y) * w + x] == 0xFFFFFF) continue;
      box = {std::min(box.minX, x), std::min(box.minY, y), std::max(box.maxX, x + 1),
             std::max(box.maxY, y + 1)};
    }
  }
  return box;
}

TEST(GlyphText, AnyPrintableTextFromTheFoundFaces) {
  TempDir dir;
  dir.Link(kRegular, "LiberationSans-Regular.ttf");
  dir.Link(kBold, "LiberationSans-Bold.ttf");
  auto faces = FindFaces({dir.path().string()}, kPrintableASCII);
  ASSERT_TRUE(faces) << faces.error().Text();

  for (int weight = 0; weight < 2; ++weight) {
    Raster r = faces->fonts[weight]->render(16, kPrintableASCII);
    EXPECT_GT(r.baselineDelta, 0);
    for (char c : kPrintableASCII) {
      const Glyph& g = r.glyphs[static_cast<unsigned char>(c)];
      EXPECT_GT(g.advance, 0) << "'" << c << "'";
      if (c != ' ') {
        EXPECT_FALSE(g.coverage.empty()) << "'" << c << "'";
      }
    }
  }

  // A line of axis text lands right of its pen, on its baseline, no wider than
  // its advances; a character outside the alphabet draws nothing.
  Raster r = faces->fonts[0]->render(16, kPrintableASCII);
  const std::string text = "Rejection (dB)";
  const int64_t advance = TextAdvance(r, text);
  Rect box = inkBox(r, text, 10, 30, 200, 40);
  EXPECT_GE(box.minX, 10);
  EXPECT_LE(box.maxX, 10 + advance + 1);
  EXPECT_LT(box.minY, 30);
  EXPECT_GT(box.maxY, 30);  // the parentheses reach below the baseline
  EXPECT_EQ(inkBox(r, "\x7f\xc3\xa9", 10, 30, 200, 40).maxX, 0);

  // Text beyond the frame is clipped, not drawn elsewhere.
  Rect clipped = inkBox(r, text, -1000, 30, 200, 40);
  EXPECT_EQ(clipped.maxX, 0);
}

TEST(GlyphText, FacesMissingAWeightAreAnError) {
  TempDir dir;
  dir.Link(kRegular, "LiberationSans-Regular.ttf");
  auto faces = FindFaces({dir.path().string()}, kPrintableASCII);
  ASSERT_FALSE(faces);
  EXPECT_NE(faces.error().Text().find("no bold sans-serif font"), std::string::npos)
      << faces.error().Text();
  auto none = FindFaces({(dir.path() / "absent").string()}, kPrintableASCII);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("no regular sans-serif font"), std::string::npos);
}

}  // namespace
}  // namespace glyphtext
