// paint-panel as a user runs it: the panel with its captions, from the fonts
// its search finds in the folders that the environment names.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "host/png.h"
#include "plugin-collection/internal/x11font/testtree.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

using x11font::testing::FontTree;
using x11font::testing::kLiberationSans;
using x11font::testing::kNoFonts;

constexpr const char* dejavu = "/usr/share/fonts/truetype/dejavu/";

// Runs paint-panel with args and exactly the given environment; returns its
// exit status, or -1.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Both arrays only point into tool, args, env and this process's environment, which all outlive
  // the spawn call. Each must end with a null pointer.
  std::vector<char*> argv, envp;
  std::string tool = PAINT_PANEL;
  argv.push_back(tool.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The caller's variables replace the inherited ones, so a developer's own HOME or XDG_DATA_DIRS
  // can't bring in other fonts and change the result.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  // Keep the sanitizers' settings of a sanitizer build.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("ASAN_") || std::string_view(*e).starts_with("UBSAN_")) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  // A child killed by a signal has no exit status; -1 keeps a crash apart from the tool's own 0, 1
  // and 2.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PaintPanelTest, CaptionGoldenImages) {
  FontTree fonts(kLiberationSans);
  struct tc {
    const char* file;
    int w, h;
    int edition;
    const char* pointers;
    const char* texts;
  };
  // Both editions are drawn at a base size and at twice that size, with the pointers at both ends
  // of their range, 0 and 64, and read-outs with a sign and with decimals.
  const tc cases[] = {
      {"captions_standard_223x129.png", 223, 129, 1, "37,64", "100Hz,100%"},
      {"captions_retained_223x129.png", 223, 129, 2, "37,64", "100Hz,-37.5%"},
      {"captions_standard_446x258.png", 446, 258, 1, "0,32", "0.01Hz,0%"},
      {"captions_retained_446x258.png", 446, 258, 2, "64,0", "1000Hz,-100%"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = fonts.tree.Path(c.file);
    ASSERT_EQ(run({"--width", std::to_string(c.w), "--height", std::to_string(c.h), "--edition",
                   std::to_string(c.edition), "--pointers", c.pointers, "--texts", c.texts, out},
                  fonts.Environment()),
              0);
    auto got = vexa::host::ReadPNG(out);
    ASSERT_TRUE(got) << got.error().Text();
    auto golden = vexa::host::ReadPNG(std::string(ZELK_TESTDATA) + "/" + c.file);
    size_t diff = 0, first = 0;
    // Pixels are compared only when the golden image has the expected size, since one index runs
    // through both images. The post-increment makes first keep the position of the first mismatch
    // alone.
    if (golden && golden->Width == c.w && golden->Height == c.h) {
      for (size_t i = 0; i < got->Pixels.size(); ++i) {
        if (got->Pixels[i] != golden->Pixels[i] && diff++ == 0) first = i;
      }
    }
    // A missing or wrongly sized golden image fails here too, with a count of 0 differing pixels.
    // For the position, index 500 in an image 223 wide is x = 54, y = 2.
    if (!golden || golden->Width != c.w || golden->Height != c.h || diff != 0) {
      const std::string actual = std::string(ACTUAL_DIR) + "/actual_" + c.file;
      ASSERT_TRUE(vexa::host::WritePNG(actual, c.w, c.h, got->Pixels));
      ADD_FAILURE() << (golden ? "" : golden.error().Text()) << " " << diff
                    << " pixels differ, first at (" << first % c.w << ", " << first / c.w
                    << "); actual image written to " << actual;
    }
  }
}

TEST(PaintPanelTest, OtherFontsAndNone) {
  FontTree none(kNoFonts);
  // The image without --texts must succeed even with no fonts, because the tool opens its caption
  // renderer only for that option. It is also the background for the comparison below.
  const std::string plain = none.tree.Path("plain.png"), out = none.tree.Path("out.png");
  ASSERT_EQ(run({"--width", "223", "--height", "129", "--edition", "1", plain}, none.Environment()),
            0);
  // Without a caption font the editor would use the X server's core fonts.
  EXPECT_EQ(run({"--width", "223", "--height", "129", "--edition", "1", "--texts", "1Hz,2%", out},
                none.Environment()),
            1);

  FontTree other(
      {std::string(dejavu) + "DejaVuSans.ttf", std::string(dejavu) + "DejaVuSans-Bold.ttf"});
  ASSERT_EQ(run({"--width", "223", "--height", "129", "--edition", "1", "--texts", "1Hz,2%", out},
                other.Environment()),
            0);
  // Both images have the same size, edition and default pointers, so whatever differs between them
  // was drawn by the captions.
  auto a = vexa::host::ReadPNG(plain), b = vexa::host::ReadPNG(out);
  ASSERT_TRUE(a && b);
  // Ink in the Frequency title tab and in both read-out windows, nowhere else.
  auto changed = [&](int x0, int y0, int x1, int y1) {
    // Counts differing pixels in a rectangle whose right and bottom edges are excluded; 223 is the
    // row length of both images.
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += a->Pixels[y * 223 + x] != b->Pixels[y * 223 + x];
    }
    return n;
  };
  // The minimums only show that text was drawn, as the exact shapes depend on the font.
  EXPECT_GT(changed(12, 8, 109, 31), 20);
  EXPECT_GT(changed(16, 94, 106, 112), 10);
  EXPECT_GT(changed(127, 94, 210, 112), 10);
  // The four rectangles don't overlap, so their counts add up to the whole panel's count only if
  // no pixel outside them changed. The second one, at the top right, has no minimum and may be
  // unchanged.
  EXPECT_EQ(changed(0, 0, 223, 129), changed(12, 8, 109, 31) + changed(123, 8, 213, 31) +
                                         changed(16, 94, 106, 112) + changed(127, 94, 210, 112));
}

}  // namespace
