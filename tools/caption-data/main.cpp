// caption-data: makes the editor's embedded caption data from a regular and a
// bold font file and the fonts' Debian copyright file.
//   caption-data --regular R.ttf --bold B.ttf --copyright COPYRIGHT OUT
// Prints the two files' SHA-256 digests, which belong in zelkCaptionStyles
// beside the data.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "framework/base/format.h"
#include "plugin-collection/internal/x11font/fontdirs.h"
#include "tools/caption-data/generate.h"

namespace {

constexpr const char* usage =
    "usage: caption-data --regular R.ttf --bold B.ttf --copyright COPYRIGHT OUT\n";

// Returns 1 so that main can report and leave in one statement; wrong usage leaves with 2 instead.
int fail(const std::string& msg) {
  std::fprintf(stderr, "caption-data: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string files[3], out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Moves i on, so the loop skips the value it took. An option at the very end yields an empty
    // string, which the check after the loop treats like a missing option.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--regular") {
      files[0] = value();
    } else if (arg == "--bold") {
      files[1] = value();
    } else if (arg == "--copyright") {
      files[2] = value();
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg.starts_with("-") || !out.empty()) {
      std::fprintf(stderr, "caption-data: unexpected argument %s\n%s", argv[i], usage);
      return 2;
    } else {
      out = arg;
    }
  }
  if (files[0].empty() || files[1].empty() || files[2].empty() || out.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }

  // Declared before the fonts, so it is destroyed after them.
  auto library = zelk::zelkFontLibrary::create();
  if (!library) return fail(library.error().Text());
  std::unique_ptr<zelk::zelkFontSource> fonts[2];
  for (int i = 0; i < 2; ++i) {
    auto bytes = x11font::ReadRegularFile(files[i], x11font::MaxFontFileBytes);
    if (!bytes) return fail(bytes.error().Text());
    // The digest has to be taken here, because parse is handed the bytes by move and they can't be
    // relied on afterwards.
    std::printf("%s %s\n", zelk::zelkFontDigest(*bytes).c_str(), files[i].c_str());
    auto font = zelk::zelkFontSource::parse(*library, std::move(*bytes));
    if (!font) return fail(vexa::Sprintf("%s: %s", files[i], font.error().Text()));
    fonts[i] = std::move(*font);
  }
  auto copyright = x11font::ReadRegularFile(files[2], x11font::MaxFontFileBytes);
  if (!copyright) return fail(copyright.error().Text());
  const std::string licence = captiondata::LicenceNotice(
      std::string_view(reinterpret_cast<const char*>(copyright->data()), copyright->size()));
  auto records = captiondata::CaptionRecords(*fonts[0], *fonts[1]);
  if (!records) return fail(records.error().Text());
  auto data = captiondata::PackCaptionData(licence, *records);
  if (!data) return fail(data.error().Text());

  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  // Closing flushes the buffer, and a failure there sets the stream's error state too. The one
  // test below therefore covers opening, writing and closing.
  f.close();
  if (!f) return fail(vexa::Sprintf("cannot write %q", out));
  // The gzip size is what remains after the notice and its NUL: a block of 5000 bytes with a
  // notice of 100 holds 4899.
  std::printf("licence %zu bytes, gzip %zu bytes, records %zu bytes\n", licence.size(),
              data->size() - licence.size() - 1, records->size());
  return 0;
}
