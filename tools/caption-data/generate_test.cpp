#include "tools/caption-data/generate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin-collection/internal/x11font/fontdirs.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

namespace captiondata {
namespace {

constexpr const char* copyrightFile = "/usr/share/doc/fonts-liberation2/copyright";

std::string installedVersion() {
  std::string out;
  if (FILE* p = popen("dpkg-query -W -f='${Version}' fonts-liberation2 2>/dev/null", "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out.empty() ? "none" : out;
}

// The embedded rasters are exactly what the generator makes from the installed
// Liberation files. If those files are not the ones the data was made from,
// this fails and says which package version the data belongs to: update the
// package, or make new data with caption-data and commit it with the new
// digests.
TEST(CaptionDataRegeneration, InstalledFontsReproduceTheEmbeddedRecords) {
  auto library = zelk::zelkFontLibrary::create();
  ASSERT_TRUE(library) << library.error().Text();
  std::array<std::unique_ptr<zelk::zelkFontSource>, 2> fonts;
  for (int i = 0; i < 2; ++i) {
    const std::string path(zelk::zelkCaptionFontFiles[i]);
    auto bytes = x11font::ReadRegularFile(path, x11font::MaxFontFileBytes);
    ASSERT_TRUE(bytes) << path << " is missing; the embedded caption rasters were made from "
                       << zelk::zelkCaptionFontPackage << " (installed: " << installedVersion()
                       << "): run scripts/setup";
    ASSERT_EQ(zelk::zelkFontDigest(*bytes), zelk::zelkCaptionStyles[i].hash)
        << path << " differs from the file the embedded caption rasters were made from, "
        << "which " << zelk::zelkCaptionFontPackage << " installs (installed: fonts-liberation2 "
        << installedVersion() << ")";
    auto font = zelk::zelkFontSource::parse(*library, std::move(*bytes));
    ASSERT_TRUE(font) << font.error().Text();
    fonts[i] = std::move(*font);
  }
  auto records = CaptionRecords(*fonts[0], *fonts[1]);
  ASSERT_TRUE(records) << records.error().Text();
  auto embedded = zelk::decodeZelkCaptionData(zelk::zelkCaptionData());
  ASSERT_TRUE(embedded) << embedded.error().Text();
  const std::vector<uint8_t>& want = (*embedded)->records;
  ASSERT_EQ(records->size(), want.size());
  size_t first = 0;
  while (first < want.size() && (*records)[first] == want[first]) ++first;
  EXPECT_EQ(first, want.size()) << "the regenerated records differ from byte " << first;

  const auto data = zelk::zelkCaptionData();
  const std::string licence(data.begin(), std::find(data.begin(), data.end(), 0));
  auto copyright = x11font::ReadRegularFile(copyrightFile, x11font::MaxFontFileBytes);
  ASSERT_TRUE(copyright) << copyright.error().Text();
  EXPECT_EQ(LicenceNotice(std::string(copyright->begin(), copyright->end())), licence);

  // The whole block, packed again, decodes to the same records.
  auto packed = PackCaptionData(licence, *records);
  ASSERT_TRUE(packed);
  auto again = zelk::decodeZelkCaptionData(*packed);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE((*again)->records == want);
}

// A font that parses but has no glyph for the caption letters (its character
// map and glyph names hidden behind other table tags) makes no data.
TEST(CaptionDataTest, MissingGlyphsFail) {
  auto library = zelk::zelkFontLibrary::create();
  ASSERT_TRUE(library) << library.error().Text();
  std::array<std::unique_ptr<zelk::zelkFontSource>, 2> fonts;
  for (int i = 0; i < 2; ++i) {
    auto bytes = x11font::ReadRegularFile(std::string(zelk::zelkCaptionFontFiles[i]),
                                          x11font::MaxFontFileBytes);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    if (i == 1) {
      const size_t tables = ((*bytes)[4] << 8) | (*bytes)[5];
      for (size_t t = 0; t < tables; ++t) {
        uint8_t* tag = bytes->data() + 12 + 16 * t;
        if (std::memcmp(tag, "cmap", 4) == 0 || std::memcmp(tag, "post", 4) == 0) tag[3] = 'X';
      }
    }
    auto font = zelk::zelkFontSource::parse(*library, std::move(*bytes));
    ASSERT_TRUE(font) << font.error().Text();
    fonts[i] = std::move(*font);
  }
  auto records = CaptionRecords(*fonts[0], *fonts[1]);
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().Text(), "style 1 size 8 character \"F\": no glyph");
}

TEST(CaptionDataTest, LicenceNoticeKeepsTheFontsStanzas) {
  const std::string copyright =
      "Format: x\nUpstream-Name: F\n\nFiles: *\nLicense: OFL\n text\n .\n more\n\n"
      "Files: debian/*\nLicense: GPL-2+\n gpl\n\nFiles: extra/*\nLicense: OFL\n";
  EXPECT_EQ(LicenceNotice(copyright),
            "Format: x\nUpstream-Name: F\n\nFiles: *\nLicense: OFL\n text\n .\n more\n\n"
            "Files: extra/*\nLicense: OFL\n");
  EXPECT_FALSE(PackCaptionData(std::string("a\0b", 3), {}));
}

}  // namespace
}  // namespace captiondata
