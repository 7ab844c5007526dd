/*
 * Checks caption drawing from the font search down to single blended pixels, using installed
 * fonts, damaged copies of them and one hand-made raster. Search tests build a temporary folder
 * tree, open a renderer over it and sort its two faces by whether embedded rasters or a parsed
 * font backs them. Data tests decode the linked-in block and altered copies of it, and race
 * several threads on one cache. Drawing tests compare whole frames; those that call label directly
 * must first give the face a current raster, by setSize or by hand, because label draws nothing
 * without one.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin-collection/internal/x11font/fontdirs.h"
#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"
#include "tools/caption-data/generate.h"

namespace zelk {
namespace {

using x11font::testing::AsUnprivileged;
using x11font::testing::ScopedEnvironment;
using x11font::testing::TempTree;

const std::string libRegular(zelkCaptionFontFiles[0]);
const std::string libBold(zelkCaptionFontFiles[1]);
// Built from libRegular, so it must stay below it: globals in one source file are initialised in
// the order they are written. The result has no trailing slash, unlike dejavu, which is joined to
// file names by plain concatenation.
const std::string liberation = std::filesystem::path(libRegular).parent_path();
constexpr const char* dejavu = "/usr/share/fonts/truetype/dejavu/";
const std::string djvRegular = std::string(dejavu) + "DejaVuSans.ttf";
const std::string djvBold = std::string(dejavu) + "DejaVuSans-Bold.ttf";

// A file that cannot be read comes back as an empty string, with no failure recorded here. Callers
// that index into the bytes rely on SetUp having checked the four system fonts first.
std::string readAll(const std::string& path) {
  auto bytes = x11font::ReadRegularFile(path, x11font::MaxFontFileBytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

enum class kind { none, embedded, outline };

// A face with both backings counts as none, just like a face with neither, so a broken "exactly
// one is set" rule shows up as a mismatch in tests that expect embedded or outline.
kind kindOf(const zelkOutlineFace& f) {
  if (!f.samples.empty() && !f.source) return kind::embedded;
  if (f.samples.empty() && f.source) return kind::outline;
  return kind::none;
}

// A null renderer gives (none, none), which lets the search table state "nothing usable found" in
// the same form as a successful result.
std::pair<kind, kind> kinds(const zelkCaptionRenderer* r) {
  if (r == nullptr) return {kind::none, kind::none};
  return {kindOf(r->faces[0]), kindOf(r->faces[1])};
}

std::string describe(std::pair<kind, kind> k) {
  auto one = [](kind x) {
    return x == kind::none ? "none" : x == kind::embedded ? "embedded" : "outline";
  };
  return std::string("(") + one(k.first) + ", " + one(k.second) + ")";
}

// The system fonts the tests use are installed by scripts/setup; a missing one
// fails the test rather than skipping it.
class CaptionFonts : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing font is reported here
  // by path and not as a confusing search result later.
  void SetUp() override {
    for (const std::string& f : {libRegular, libBold, djvRegular, djvBold}) {
      ASSERT_EQ(access(f.c_str(), R_OK), 0) << f << " is missing: run scripts/setup";
    }
  }
};

// Search cases. Each builds a tree below the temporary root and searches the
// listed directories (default: "fonts").
TEST_F(CaptionFonts, SearchRanksKeysAndFiles) {
  // The paths in dirs are relative to the case's temporary root. Set unprivileged when a case
  // depends on file permissions, since root can read a file whatever its mode.
  struct tc {
    const char* what;
    std::function<void(const TempTree&)> build;
    std::pair<kind, kind> want;
    std::vector<std::string> dirs = {"fonts"};
    bool unprivileged = false;
  };
  const auto E = kind::embedded, O = kind::outline, N = kind::none;
  // Appends zero bytes up to the given size. The font still parses, but its SHA-256 changes, so a
  // padded Liberation file counts as outline and no longer as embedded.
  auto padded = [](const std::string& font, size_t size) {
    std::string b = readAll(font);
    b.resize(size, '\0');
    return b;
  };
  // A font that FreeType opens but that maps no character to a glyph: its
  // character map and glyph names are hidden behind other table tags.
  auto unmapped = [](const std::string& font) {
    std::string b = readAll(font);
    // Bytes 4 and 5 of the font file hold the table count, high byte first. The table records
    // follow from offset 12, 16 bytes apart, and start with a four-letter tag: record 2 has its
    // tag at 12 + 32 = 44.
    const size_t tables = (static_cast<uint8_t>(b[4]) << 8) | static_cast<uint8_t>(b[5]);
    for (size_t i = 0; i < tables; ++i) {
      char* tag = b.data() + 12 + 16 * i;
      // Changing only the last letter gives "cmaX" and "posX". The table data and the other
      // records stay as they were, so the font opens but its characters cannot be looked up.
      if (std::string_view(tag, 4) == "cmap" || std::string_view(tag, 4) == "post") tag[3] = 'X';
    }
    return b;
  };
  const tc cases[] = {
      {"no candidates",
       [](const TempTree& t) {
         t.Write("fonts/readme.txt", "x");
         // This is a real Liberation font under a name the search does not look for. Candidates
         // are picked by name first, and the digest is compared only for those.
         t.Copy(libRegular, "fonts/Other.ttf");
         t.Dirs("fonts/empty");
       },
       {N, N}},
      {"only a regular face",
       [](const TempTree& t) { t.Copy(libRegular, "fonts/a/LiberationSans-Regular.ttf"); },
       {N, N}},
      {"only a bold face",
       [](const TempTree& t) { t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf"); },
       {N, N}},
      {"the fonts of the embedded rasters",
       [](const TempTree& t) {
         t.Copy(libRegular, "fonts/truetype/LiberationSans-Regular.ttf");
         t.Copy(libBold, "fonts/truetype/LiberationSans-Bold.ttf");
       },
       {E, E}},
      {"other candidates are parsed",
       [](const TempTree& t) {
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
      {"a better rank found later replaces an earlier find",
       [](const TempTree& t) {
         t.Copy(djvRegular, "fonts/a/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/a/DejaVuSans-Bold.ttf");
         // Liberation's bytes under Arial's name: the name decides the rank and the content
         // decides the kind, so the regular face ends up embedded. No better bold turns up, so
         // that face keeps the DejaVu find.
         t.Copy(libRegular, "fonts/b/arial.ttf");
       },
       {E, O}},
      {"a worse rank found later changes nothing",
       [](const TempTree& t) {
         t.Copy(libRegular, "fonts/a/Arimo-Regular.ttf");
         t.Copy(libBold, "fonts/a/Arimo-Bold.ttf");
         t.Copy(djvRegular, "fonts/b/NimbusSans-Regular.otf");
         t.Copy(djvBold, "fonts/b/DejaVuSans-Bold.ttf");
       },
       {E, E}},
      {"keys ignore case, '-', '_' and ' '; among equal ranks the first wins",
       [](const TempTree& t) {
         // Folding case and dropping the separators turns this name into "arialregular". Both bold
         // names below become "arialbd" and tie, so the DejaVu bytes in the first one win and the
         // bold face is an outline.
         t.Copy(libRegular, "fonts/Arial_ Regular.OTF");
         t.Copy(djvBold, "fonts/Arial-BD.ttf");  // sorts before ArialBD.TTF
         t.Copy(libBold, "fonts/ArialBD.TTF");
       },
       {E, O}},
      {"ArialBD.TTF alone",
       [](const TempTree& t) {
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(libBold, "fonts/ArialBD.TTF");
       },
       {O, E}},
      {".ttc and .woff files are ignored",
       [](const TempTree& t) {
         // The ignored files hold Liberation's bytes, so picking up any of them by mistake would
         // turn a face from outline to embedded.
         t.Copy(libRegular, "fonts/arial.ttc");
         t.Copy(libRegular, "fonts/arial.woff");
         t.Copy(libBold, "fonts/arialbd.woff2");
         t.Copy(libBold, "fonts/arialbd.ttf.bak");
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
      {"a symbolically linked file is followed",
       [](const TempTree& t) {
         t.Link(libRegular, "fonts/arial.ttf");
         t.Link(libBold, "fonts/arialbd.ttf");
       },
       {E, E}},
      {"a linked folder inside the tree is not descended",
       [](const TempTree& t) {
         t.Copy(libRegular, "elsewhere/arial.ttf");
         t.Copy(libBold, "elsewhere/arialbd.ttf");
         // If the walk entered this link, the Arial names behind it would outrank DejaVu and both
         // faces would become embedded.
         t.Link(t.Path("elsewhere"), "fonts/linked");
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
      {"a font folder that is itself a link is walked",
       [](const TempTree& t) {
         t.Copy(libRegular, "real/arial.ttf");
         t.Copy(libBold, "real/arialbd.ttf");
         t.Link(t.Path("real"), "fonts");
       },
       {E, E}},
      {"folders are searched in order, ranks carry across them",
       [](const TempTree& t) {
         // Each folder holds one Liberation and one DejaVu face. The regular face has to be
         // improved by the later folder while the bold one must survive it, and the missing first
         // folder must not end the search.
         t.Copy(djvRegular, "home/DejaVuSans.ttf");
         t.Copy(libBold, "home/LiberationSans-Bold.ttf");
         t.Copy(libRegular, "system/LiberationSans-Regular.ttf");
         t.Copy(djvBold, "system/DejaVuSans-Bold.ttf");
       },
       {E, E},
       {"missing", "home", "system"}},
      {"FIFOs named like fonts are refused without blocking",
       [](const TempTree& t) {
         // Opening a FIFO for reading normally waits for a writer. Nothing writes to this one, so
         // a blocking open would hang the test instead of failing it.
         t.Fifo("fonts/arial.ttf");
         t.Fifo("fonts/arialbd.ttf");
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
      {"a link named like a font that leads to a folder or nowhere is refused",
       [](const TempTree& t) {
         t.Dirs("fonts/sub");
         t.Link(t.Path("fonts/sub"), "fonts/arial.ttf");
         t.Link(t.Path("fonts/none.ttf"), "fonts/arialbd.ttf");
         // Only the bold face has a usable file. Both are needed for a renderer, so the refused
         // regular link alone makes the result null.
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {N, N}},
      {"a file over 16 MiB is skipped",
       [&](const TempTree& t) {
         // One byte over the cap of 16 << 20 = 16777216 bytes. It is the only regular candidate,
         // so skipping it leaves no renderer even though the bold file matches.
         t.Write("fonts/arial.ttf", padded(libRegular, (16 << 20) + 1));
         t.Copy(libBold, "fonts/arialbd.ttf");
       },
       {N, N}},
      {"a file of exactly 16 MiB is read",
       [&](const TempTree& t) {
         // The padding changes the digest, so the regular face is parsed by FreeType, while the
         // untouched bold file still gets the embedded rasters.
         t.Write("fonts/arial.ttf", padded(libRegular, 16 << 20));
         t.Copy(libBold, "fonts/arialbd.ttf");
       },
       {O, E}},
      {"a 17 MiB file does not stop the search",
       [](const TempTree& t) {
         t.Sparse("fonts/arial.ttf", 17 << 20);
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
      {"an unreadable file is skipped",
       [](const TempTree& t) {
         t.Copy(libRegular, "fonts/arial.ttf");
         chmod(t.Path("fonts/arial.ttf").c_str(), 0);
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O},
       {"fonts"},
       true},
      {"corrupt fonts are skipped",
       [](const TempTree& t) {
         // Three kinds of damage: bytes that are no font, a font cut after 2000 bytes, and an
         // empty file. With no intact bold file the good DejaVu regular cannot produce a renderer
         // by itself.
         t.Write("fonts/arial.ttf", std::string(5000, '\x7f'));
         t.Write("fonts/arialbd.ttf", readAll(libBold).substr(0, 2000));
         t.Write("fonts/ArialBold.ttf", "");
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
       },
       {N, N}},
      {"fonts without the caption letters are skipped",
       [&](const TempTree& t) {
         t.Write("fonts/arial.ttf", unmapped(djvRegular));
         t.Write("fonts/arialbd.ttf", unmapped(djvBold));
       },
       {N, N}},
      {"fonts without the caption letters do not displace worse-ranked ones",
       [&](const TempTree& t) {
         // The better-ranked files parse but fail the covers check. The search callback then
         // returns false, so their rank is not taken and the DejaVu files can still be accepted.
         t.Write("fonts/arial.ttf", unmapped(djvRegular));
         t.Write("fonts/arialbd.ttf", unmapped(djvBold));
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
      {"corrupt fonts do not stop the search",
       [](const TempTree& t) {
         t.Write("fonts/arial.ttf", std::string(5000, '\x7f'));
         t.Write("fonts/arialbd.ttf", readAll(libBold).substr(0, 2000));
         t.Copy(djvRegular, "fonts/DejaVuSans.ttf");
         t.Copy(djvBold, "fonts/DejaVuSans-Bold.ttf");
       },
       {O, O}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    c.build(t);
    std::vector<std::string> dirs;
    for (const std::string& d : c.dirs) dirs.push_back(t.Path(d));
    std::unique_ptr<zelkCaptionRenderer> r;
    // The result leaves through the captured r, so the same search can run directly or inside
    // AsUnprivileged.
    auto search = [&] { r = openZelkCaptionRendererIn(dirs, 0xFF0000, 0xFF00, 0xFF); };
    if (c.unprivileged) {
      AsUnprivileged(search);
    } else {
      search();
    }
    EXPECT_EQ(describe(kinds(r.get())), describe(c.want));
    if (r) {
      // The frame has the editor's design size, 223 x 129, filled with one colour. If fewer pixels
      // than the whole frame still have that colour, paint has drawn something with the faces
      // found.
      std::vector<uint32_t> frame(223 * 129, 0x8D8470);
      EXPECT_TRUE(r->paint(frame, 223, 129, false, "100Hz", "100%"));
      EXPECT_NE(std::count(frame.begin(), frame.end(), 0x8D8470), static_cast<long>(frame.size()));
    }
  }
}

// openZelkCaptionRenderer searches the folders the environment names.
TEST_F(CaptionFonts, SearchFollowsTheEnvironment) {
  ScopedEnvironment restore({"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"});
  TempTree t;
  t.Dirs("home");
  t.Dirs("system/fonts");
  setenv("HOME", t.Path("home").c_str(), 1);
  // A relative data home is not used: the expected list has .local/share/fonts under HOME in its
  // place.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  // The value starts with an empty entry, followed by a relative one. Both are dropped, and only
  // the absolute entry is kept, with "/fonts" added.
  setenv("XDG_DATA_DIRS", (":relative:" + t.Path("system")).c_str(), 1);
  // The list is exact, order included. The two folders under HOME do not exist yet, so FontDirs
  // names folders without requiring them to be there.
  EXPECT_EQ(x11font::FontDirs(),
            (std::vector<std::string>{t.Path("home/.local/share/fonts"), t.Path("home/.fonts"),
                                      t.Path("system/fonts")}));
  EXPECT_EQ(openZelkCaptionRenderer(0xFF0000, 0xFF00, 0xFF), nullptr);

  t.Link(libRegular, "home/.fonts/LiberationSans-Regular.ttf");
  // A regular face alone is not enough, so the result stays null until a bold one appears in
  // another folder.
  EXPECT_EQ(openZelkCaptionRenderer(0xFF0000, 0xFF00, 0xFF), nullptr);
  t.Copy(djvBold, "system/fonts/dejavu/DejaVuSans-Bold.ttf");
  EXPECT_EQ(describe(kinds(openZelkCaptionRenderer(0xFF0000, 0xFF00, 0xFF).get())),
            describe({kind::embedded, kind::outline}));
  // The data home's font folder is itself a link.
  t.Copy(libBold, "elsewhere/LiberationSans-Bold.ttf");
  t.Dirs("data");
  t.Link(t.Path("elsewhere"), "data/fonts");
  // The absolute path now takes the place of .local/share. The Liberation bold found there
  // replaces the DejaVu bold from the system folder, while the regular face still comes from
  // .fonts.
  setenv("XDG_DATA_HOME", t.Path("data").c_str(), 1);
  EXPECT_EQ(describe(kinds(openZelkCaptionRenderer(0xFF0000, 0xFF00, 0xFF).get())),
            describe({kind::embedded, kind::embedded}));
}

// Packs records behind a notice in the layout that decodeZelkCaptionData reads. A packing failure
// is recorded here and gives an empty vector, which then fails to decode as missing data.
std::vector<uint8_t> gzipped(std::string_view prefix, std::span<const uint8_t> records) {
  auto packed = captiondata::PackCaptionData(prefix, records, 1);
  EXPECT_TRUE(packed);
  return packed ? *packed : std::vector<uint8_t>();
}

TEST(CaptionDataTest, EmbeddedDataDecodes) {
  auto decoded = decodeZelkCaptionData(zelkCaptionData());
  ASSERT_TRUE(decoded) << decoded.error().Text();
  const zelkCaptionSampleSet& s = **decoded;
  const auto data = zelkCaptionData();
  const std::string licence(data.begin(), std::find(data.begin(), data.end(), 0));
  EXPECT_TRUE(licence.starts_with("Format: https://www.debian.org/doc/packaging-manuals/"));
  EXPECT_NE(licence.find("SIL Open Font License"), std::string::npos);
  EXPECT_EQ(licence.find("Files: debian/"), std::string::npos);
  // One raster per pixel size, both ends included: 88 - 6 + 1 = 83 for the read-outs and 128 - 8 +
  // 1 = 121 for the titles.
  ASSERT_EQ(s.styles[0].size(), 83u);
  ASSERT_EQ(s.styles[1].size(), 121u);
  for (int st = 0; st < 2; ++st) {
    const zelkCaptionStyle& style = zelkCaptionStyles[st];
    for (const zelkCaptionRaster& r : s.styles[st]) {
      for (int c = 0; c < 128; ++c) {
        const zelkCaptionGlyph& g = r.glyphs[c];
        // The bounds and the coverage must agree, because coverage holds one byte per pixel of the
        // box. For characters outside the alphabet both are zero.
        const size_t area =
            static_cast<size_t>(g.bounds.maxX - g.bounds.minX) * (g.bounds.maxY - g.bounds.minY);
        EXPECT_EQ(g.coverage.size(), area);
        if (style.alphabet.find(static_cast<char>(c)) == std::string_view::npos) {
          EXPECT_EQ(g.advance, 0);
          EXPECT_EQ(area, 0u);
        } else {
          EXPECT_GT(g.advance, 0) << "style " << st << " '" << char(c) << "'";
          // Coverage points into the decoded records, not into copies.
          if (area > 0) {
            EXPECT_GE(g.coverage.data(), s.records.data());
            EXPECT_LE(g.coverage.data() + area, s.records.data() + s.records.size());
          }
        }
      }
    }
  }
  // Sizes grow with the index: the title "F" at 16 and at 128 pixels.
  const zelkCaptionGlyph& f16 = s.styles[1][16 - 8].glyphs['F'];
  const zelkCaptionGlyph& f128 = s.styles[1][128 - 8].glyphs['F'];
  // Rows above the baseline are negative, so -minY is the height of the letter. 0.69 * 16 is 11.04
  // and 0.69 * 128 is 88.32; the tolerance of one pixel leaves room for hinting.
  EXPECT_NEAR(-f16.bounds.minY, 11, 1);  // Liberation's cap height is 0.69 of the size
  EXPECT_NEAR(-f128.bounds.minY, 88, 1);
  // The records stay for the process's life: no spare room beyond them.
  EXPECT_LE(s.records.capacity(), s.records.size() + 1);
  // Process-wide samples are the same decoded data, decoded once.
  ASSERT_NE(zelkCaptionSamples(), nullptr);
  EXPECT_EQ(zelkCaptionSamples(), zelkCaptionSamples());
  // This compares contents, not addresses: s comes from a decode of its own and has its own
  // buffer.
  EXPECT_TRUE(zelkCaptionSamples()->records == s.records);
}

TEST(CaptionDataTest, DamagedDataFails) {
  auto good = decodeZelkCaptionData(zelkCaptionData());
  ASSERT_TRUE(good);
  const std::vector<uint8_t>& records = (*good)->records;
  const auto data = zelkCaptionData();
  const size_t nul = std::find(data.begin(), data.end(), 0) - data.begin();
  auto flipped = std::vector<uint8_t>(data.begin(), data.end());
  // Flips four bits of one byte inside the compressed stream. The index stays within the block
  // only while the notice takes up less than about half of it.
  flipped[nul + 1 + flipped.size() / 2] ^= 0x55;
  auto trailer = std::vector<uint8_t>(data.begin(), data.end());
  // The last four bytes hold the decompressed length, lowest byte first. Flipping the low bit of
  // the second one changes the length by 256, which inflate rejects at the end although the
  // compressed data is intact.
  trailer[trailer.size() - 3] ^= 1;  // the length in the gzip trailer
  std::vector<uint8_t> longer = records, shorter = records;
  // One byte too many is left over after the last glyph and fails the reader's done check; one too
  // few makes the last read fall short. Both still unzip cleanly, so the error comes from the
  // record parser.
  longer.push_back(0);
  shorter.pop_back();
  auto extra = std::vector<uint8_t>(data.begin(), data.end());
  extra.push_back(0);

  struct tc {
    const char* what;
    std::vector<uint8_t> data;
    const char* message;  // a part of the error text
  };
  const tc cases[] = {
      {"empty", {}, "missing Zelk X11 caption data"},
      {"no NUL", std::vector<uint8_t>(data.begin(), data.begin() + nul),
       "missing Zelk X11 caption data"},
      {"no gzip stream", std::vector<uint8_t>(data.begin(), data.begin() + nul + 1), "gzip"},
      {"cut short", std::vector<uint8_t>(data.begin(), data.end() - 1000), "gzip"},
      {"damaged stream", flipped, "gzip"},
      {"damaged trailer", trailer, "gzip"},
      {"bytes after the stream", extra, "gzip"},
      {"records too long", gzipped("notice", longer), "unexpected Zelk X11 caption data"},
      {"records cut short", gzipped("notice", shorter), "truncated Zelk X11 caption data"},
  };
  for (const tc& c : cases) {
    auto got = decodeZelkCaptionData(c.data);
    // This has to be fatal, because the next line calls error(), which is only valid on a failed
    // result.
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().Text().find(c.message), std::string::npos)
        << c.what << ": " << got.error().Text();
  }
  // The counterpart to the two repacked cases: the same packer and notice with unchanged records
  // decode correctly, so those failures come from the single byte added or removed.
  auto same = decodeZelkCaptionData(gzipped("notice", records));
  ASSERT_TRUE(same);
  EXPECT_TRUE((*same)->records == records);
}

// Editors on several threads may ask first at once: the data is decoded once,
// all of them get the same set, and a failure is reported once.
TEST(CaptionDataTest, DecodedOnceUnderContention) {
  // A notice, its NUL and the first three bytes of a gzip header. The NUL check passes and inflate
  // then runs out of input, so the error text starts with "gzip".
  const uint8_t broken[] = {'n', 'o', 't', 'i', 'c', 'e', 0, 0x1f, 0x8b, 8};
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "good data" : "broken data");
    // Each round gets its own cache. The process-wide one may already be filled by an earlier
    // test, and then no thread would race to decode. The cache keeps only a span, so broken must
    // outlive it.
    zelkCaptionSampleCache cache(good ? zelkCaptionData() : std::span<const uint8_t>(broken));
    constexpr int threads = 8;
    std::array<const zelkCaptionSampleSet*, threads> got{};
    // Holds the threads until all eight have arrived, so that their first get() calls overlap as
    // far as possible.
    std::latch start(threads);
    ::testing::internal::CaptureStderr();
    {
      // The jthreads join when this scope closes. After that got is completely written and can be
      // read without a lock.
      std::vector<std::jthread> pool;
      for (int i = 0; i < threads; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes only its
        // own slot, so the array needs no lock.
        pool.emplace_back([&, i] {
          start.arrive_and_wait();
          got[i] = cache.get();
        });
      }
    }
    // Called while standard error is still captured, so that a second report from a later call
    // would also be noticed.
    EXPECT_EQ(cache.get(), got[0]);  // and later calls the same
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const zelkCaptionSampleSet* p : got) EXPECT_EQ(p, got[0]);
    const std::string line = "vexa: panic in zelkCaptionSamples: gzip";
    if (good) {
      EXPECT_NE(got[0], nullptr);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(got[0], nullptr);
      ASSERT_NE(err.find(line), std::string::npos) << err;
      // Searches again from one character past the first match; finding nothing shows that the
      // line was written once.
      EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
    }
  }
}

// When the embedded data cannot be used, the files it was made from are
// parsed like any other candidate, and they draw the same glyphs.
TEST_F(CaptionFonts, MatchingFilesFallBackToFreeTypeWithoutTheData) {
  const std::vector<std::string> dirs = {liberation};
  auto embedded = openZelkCaptionRendererIn(dirs, 0xFF0000, 0xFF00, 0xFF);
  int calls = 0;
  auto parsed =
      openZelkCaptionRendererIn(dirs, 0xFF0000, 0xFF00, 0xFF, [&]() -> const zelkCaptionSampleSet* {
        // Returning null stands for unusable data. The count of 2 below shows that the source was
        // asked once for the regular match and once for the bold, and that a null for the first
        // does not stop the second.
        ++calls;
        return nullptr;
      });
  EXPECT_EQ(describe(kinds(embedded.get())), describe({kind::embedded, kind::embedded}));
  EXPECT_EQ(describe(kinds(parsed.get())), describe({kind::outline, kind::outline}));
  EXPECT_EQ(calls, 2);
  for (int h : {65, 129, 258, 1032}) {
    // Keeps the 223:129 shape, with 64 added to round to the nearest pixel: height 65 gives (14495
    // + 64) / 129 = 112, and 258 gives 446.
    const int w = (223 * h + 64) / 129;
    auto panel = newZelkPainter(w, h, editorRetained);
    panel->update(37, 64);
    // Both renderers start from identical copies of a painted panel, so differences in blending
    // over its varied pixels would show as well as differences in glyph shape.
    std::vector<uint32_t> a = panel->pixels, b = panel->pixels;
    ASSERT_TRUE(embedded->paint(a, w, h, true, "100Hz", "-37.5%"));
    ASSERT_TRUE(parsed->paint(b, w, h, true, "100Hz", "-37.5%"));
    EXPECT_TRUE(a == b) << "height " << h;
    // Guards the comparison above, which would also hold if neither renderer had drawn anything.
    EXPECT_FALSE(a == panel->pixels);
  }
}

TEST_F(CaptionFonts, PixelSizesFollowTheHeight) {
  struct tc {
    int w, h, readout, title;
  };
  auto embedded = openZelkCaptionRendererIn({liberation}, 0xFF0000, 0xFF00, 0xFF);
  auto outline = openZelkCaptionRendererIn({dejavu}, 0xFF0000, 0xFF00, 0xFF);
  ASSERT_EQ(describe(kinds(embedded.get())), describe({kind::embedded, kind::embedded}));
  ASSERT_EQ(describe(kinds(outline.get())), describe({kind::outline, kind::outline}));
  for (zelkCaptionRenderer* r : {embedded.get(), outline.get()}) {
    // Sizes scale with the height. At 65 the read-out is 11 * 65 / 129 = 5.5, expected as 6, and
    // the title 8.06, expected as 8. The first and last rows hit the low and high ends of both
    // embedded ranges, so the raster index is tried at both limits.
    for (tc c :
         {tc{112, 65, 6, 8}, tc{223, 129, 11, 16}, tc{446, 258, 22, 32}, tc{1784, 1032, 88, 128}}) {
      std::vector<uint32_t> frame(static_cast<size_t>(c.w) * c.h);
      ASSERT_TRUE(r->paint(frame, c.w, c.h, false, "1", "2"));
      EXPECT_EQ(r->faces[0].size, c.readout) << c.h;
      EXPECT_EQ(r->faces[1].size, c.title) << c.h;
      ASSERT_NE(r->faces[1].current, nullptr);
      // The title's capital F is about 0.7 of the pixel size high.
      const zelkCaptionGlyph& f = r->faces[1].current->glyphs['F'];
      // The tolerance grows with the size so that one check fits both font families: 11.2 within
      // 1.64 at 16 pixels, and 89.6 within 6.12 at 128.
      EXPECT_NEAR(-f.bounds.minY, 0.7 * c.title, 1 + 0.04 * c.title) << c.h;
    }
    // A frame smaller than its size says is refused.
    std::vector<uint32_t> small(100);
    // The frame would need 223 * 129 = 28767 pixels. paint compares that with the span's size
    // before it draws, so the 100 pixels are left alone.
    EXPECT_FALSE(r->paint(small, 223, 129, false, "1", "2"));
  }
}

TEST_F(CaptionFonts, CharactersOutsideTheAlphabetDrawNothing) {
  auto r = openZelkCaptionRendererIn({liberation}, 0xFF0000, 0xFF00, 0xFF);
  ASSERT_NE(r, nullptr);
  auto draw = [&](std::string_view text, bool center) {
    std::vector<uint32_t> f(223 * 129, 0x3E3A31);
    // label does not choose a size itself; paint normally does that. Without these calls current
    // stays null and all the drawings would be equally blank.
    r->faces[0].setSize(11, 0);
    r->faces[1].setSize(16, 1);
    r->label(f, 223, 129, false, text, 0xF2F1EE, 16, 94, 106, 112, center);
    return f;
  };
  for (bool center : {false, true}) {
    const auto want = draw("100Hz", center);
    // Makes sure the reference text leaves marks; otherwise the comparisons below would prove
    // nothing.
    EXPECT_FALSE(want == draw("", center));
    using namespace std::literals;
    // The split literals matter: "\x7f" directly before "100W" would take the digits into the hex
    // escape, and "\0" before "00" would become one octal escape. The sv suffix keeps the text
    // after the embedded NUL. An unknown character has no advance, so it shifts neither the later
    // letters nor the centring.
    for (std::string_view text : {"1#00H?z"sv, "100Hz\xC3\xA9"sv,
                                  "\x7f"
                                  "100W"
                                  "Hz"sv,
                                  "1\0"
                                  "00Hz"sv}) {
      EXPECT_TRUE(draw(text, center) == want) << "'" << text << "' center " << center;
    }
    EXPECT_TRUE(draw("FMx#", center) == draw("", center));  // title letters are not in style 0
  }
}

TEST_F(CaptionFonts, ReadoutsAreCentredOnTheirAdvances) {
  auto r = openZelkCaptionRendererIn({liberation}, 0xFF0000, 0xFF00, 0xFF);
  ASSERT_NE(r, nullptr);
  r->faces[0].setSize(11, 0);
  const zelkCaptionRaster& raster = *r->faces[0].current;
  int sum = 0;
  for (char c : std::string_view("100Hz"))
    sum += raster.glyphs[static_cast<unsigned char>(c)].advance;
  const int x0 = 16, x1 = 106;
  std::vector<uint32_t> centred(223 * 129, 0), shifted(223 * 129, 0);
  // The left and right edges are passed swapped, and the result must equal the ordered box.
  r->label(centred, 223, 129, false, "100Hz", 0xF2F1EE, x1, 94, x0, 112, true);  // box unordered
  // The expected start is the left edge plus half the free width, rounded down. In this box of 90
  // pixels, an advance sum of 33 would give 16 + 57 / 2 = 44.
  r->label(shifted, 223, 129, false, "100Hz", 0xF2F1EE, x0 + (x1 - x0 - sum) / 2, 94, x1, 112,
           false);
  EXPECT_TRUE(centred == shifted);
}

// Renders a font's bytes, if FreeType accepts them, for the bold captions at 8,
// 16 and 128 pixels: every glyph must be a consistent raster of bounded size, and
// drawing must stay inside the frame. False when the bytes do not parse.
bool rendersSafely(const std::shared_ptr<zelkFontLibrary>& library, const std::string& bytes) {
  auto source = zelkFontSource::parse(library, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (!source) return false;
  zelkCaptionRenderer r(0xFF0000, 0xFF00, 0xFF);
  // Setting the source by hand skips the search's covers check, so fonts that have lost some
  // caption letters are rendered too.
  r.faces[1].source = std::move(*source);
  for (int size : {8, 16, 128}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    // setSize returns early when the size is unchanged, so the sizes in the list must differ for a
    // new raster to be made. 8 and 128 are the ends of the title range.
    r.faces[1].setSize(size, 1);
    EXPECT_NE(r.faces[1].current, nullptr);
    // The missing raster is already recorded as a failure. The return value only says whether the
    // bytes parsed, so it is still true.
    if (r.faces[1].current == nullptr) return true;
    for (const zelkCaptionGlyph& g : r.faces[1].current->glyphs) {
      const int w = g.bounds.maxX - g.bounds.minX, h = g.bounds.maxY - g.bounds.minY;
      EXPECT_GE(w, 0);
      EXPECT_GE(h, 0);
      // Limits the box to 96 pixels a side at size 8 and 576 at size 128, so a damaged outline
      // cannot ask for an arbitrarily large bitmap.
      EXPECT_LE(w, 4 * size + 64);
      EXPECT_LE(h, 4 * size + 64);
      // Negative sides are raised to 0 before the conversion to size_t, where they would turn into
      // huge values.
      EXPECT_EQ(g.coverage.size(), static_cast<size_t>(std::max(w, 0)) * std::max(h, 0));
    }
    std::vector<uint32_t> frame(64 * 32, 0x123456);
    // At 128 pixels the text is far larger than this 64 x 32 frame, so drawing has to be clipped
    // on its sides.
    r.label(frame, 64, 32, true, "FerquncyMix", 0xF2F1EE, 0, 0, 64, 32, true);
  }
  return true;
}

// Damaged font files that FreeType still accepts render safely.
TEST_F(CaptionFonts, DamagedFontsRenderSafely) {
  const std::string original = readAll(libBold);
  auto library = zelkFontLibrary::create();
  ASSERT_TRUE(library);
  // The fixed seed gives the same mutants on each run, so a failing mutant number can be
  // reproduced. The unsigned arithmetic below wraps modulo 2^64 by definition.
  uint64_t seed = 2010;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  int parsed = 0;
  for (int i = 0; i < 48; ++i) {
    std::string bytes = original;
    for (int k = 0; k < 8; ++k) {
      const size_t at = next() % bytes.size();
      // Overwrites 1 to 16 bytes, cut off at the end of the file: starting 3 bytes before the end,
      // at most 3 are changed. Eight such runs alter at most 128 bytes per mutant.
      const size_t n = std::min<size_t>(1 + next() % 16, bytes.size() - at);
      for (size_t j = 0; j < n; ++j) bytes[at + j] = static_cast<char>(next());
    }
    SCOPED_TRACE(testing::Message() << "mutant " << i);
    if (rendersSafely(*library, bytes)) ++parsed;
  }
  // Mutants that FreeType rejects are fine, but if it rejected all 48, no rendering would have
  // been tested.
  EXPECT_GT(parsed, 0);
}

// What the font fuzzer once found, kept as its seeds: each still parses and
// renders safely (the sanitizer build checks the copies themselves). One gives a
// glyph bitmap with rows but no width and no buffer; the glyph draws as empty
// and the caption's other letters still draw.
TEST(CaptionFuzzFindings, RenderSafely) {
  auto library = zelkFontLibrary::create();
  ASSERT_TRUE(library);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZELK_FONT_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    auto bytes = x11font::ReadRegularFile(entry.path().string(), x11font::MaxFontFileBytes);
    ASSERT_TRUE(bytes);
    // Unlike the random mutants, these files must parse; a rejected one would no longer reach the
    // rendering it is kept for.
    EXPECT_TRUE(rendersSafely(*library, std::string(bytes->begin(), bytes->end())));
    ++files;
  }
  // An empty folder would otherwise pass without testing anything.
  EXPECT_GT(files, 0);
}

// A synthetic face: the blend and the level tables, pixel by pixel.
TEST(CaptionLabelTest, SixteenBitVisualQuantisesOnlyThePixelsUnderGlyphs) {
  zelkCaptionRenderer r(0xF800, 0x07E0, 0x001F);
  // With 5 bits, 128 * 31 / 255 rounds to 16, and 16 * 255 / 31 is shown as 132. Green has 6 bits:
  // 128 * 63 / 255 rounds to 32, shown as 130.
  EXPECT_EQ(r.level[0][128], 132);
  EXPECT_EQ(r.level[1][128], 130);
  EXPECT_EQ(r.level[2][128], 132);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(r.level[c][0], 0);
    EXPECT_EQ(r.level[c][255], 255);
  }
  EXPECT_EQ(r.level[0][4], 0);  // 4 * 31 / 255 rounds to 0
  EXPECT_EQ(r.level[0][5], 8);  // ... 5 to 1 of 31, shown as 8
  EXPECT_EQ(r.level[1][2], 0);
  EXPECT_EQ(r.level[1][3], 4);

  zelkCaptionRaster raster;
  static const uint8_t coverage[] = {0, 1, 128, 255};
  // One row of four pixels just above the baseline, with an advance of 5, so neighbouring glyphs
  // are one column apart. The coverage is only referred to, so its array must outlive the raster.
  raster.glyphs['a'] = {{0, -1, 4, 0}, coverage, 5};
  // Setting current directly bypasses setSize, so this face needs neither samples nor a source.
  r.faces[0].current = &raster;

  constexpr uint32_t bg = 0xFF808080;  // the top byte is not a colour
  std::vector<uint32_t> f(8 * 4, bg);
  // The pen starts at x = 1 and the glyph's row lands on y = 1. The first column has coverage 0
  // and keeps the background exactly, top byte included; the three covered pixels are rewritten
  // with that byte cleared.
  r.label(f, 8, 4, false, "a", 0xF2F1EE, 1, 0, 7, 4, false);
  std::vector<uint32_t> want(8 * 4, bg);
  want[1 * 8 + 2] = 0x848284;  // coverage 1 over level (132, 130, 132)
  // Red goes from the level 132 towards 242 by 128/255: 132 + 55.2 gives 187, or 0xBB. The blend
  // starts from the quantised level and not from the original 128.
  want[1 * 8 + 3] = 0xBBBAB9;  // coverage 128
  want[1 * 8 + 4] = 0xF2F1EE;  // full ink
  EXPECT_EQ(f, want);

  // Clipped at the left edge of the frame; the third glyph lies past the right edge.
  std::fill(f.begin(), f.end(), bg);
  // The pens are at -2, 3 and 8. The first glyph loses two columns and shows its last two at x = 0
  // and 1, the second covers x = 4 to 6, and the third begins at the frame's width and shows
  // nothing.
  r.label(f, 8, 4, false, "aaa", 0xF2F1EE, -2, 0, 7, 4, false);
  std::fill(want.begin(), want.end(), bg);
  want[8 + 0] = 0xBBBAB9;
  want[8 + 1] = 0xF2F1EE;
  want[8 + 4] = 0x848284;
  want[8 + 5] = 0xBBBAB9;
  want[8 + 6] = 0xF2F1EE;
  EXPECT_EQ(f, want);

  // 8-bit channels are shown as they are; a channel without a mask as 0.
  zelkCaptionRenderer full(0xFF0000, 0xFF00, 0);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(full.level[0][v], v);
    EXPECT_EQ(full.level[1][v], v);
    EXPECT_EQ(full.level[2][v], 0);
  }
}

}  // namespace
}  // namespace zelk
