#include "tools/caption-data/generate.h"

#include <zlib.h>

#include "framework/base/format.h"

namespace captiondata {

// For each size the stream holds one baseline byte, then for each character of the alphabet five
// measure bytes and the coverage. Nothing marks the style, size or character, so a reader must
// walk the same styles, sizes and alphabets in the same order.
std::expected<std::vector<uint8_t>, vexa::Error> CaptionRecords(const zelk::zelkFontSource& regular,
                                                                const zelk::zelkFontSource& bold) {
  std::vector<uint8_t> out;
  const zelk::zelkFontSource* sources[2] = {&regular, &bold};
  for (int s = 0; s < 2; ++s) {
    const zelk::zelkCaptionStyle& style = zelk::zelkCaptionStyles[s];
    for (int size = style.low; size <= style.high; ++size) {
      const zelk::zelkCaptionRaster r = sources[s]->render(size, s);
      auto field = [&](const char* what, char c, int v, int lo, int hi) -> vexa::Status {
        if (v < lo || v > hi) {
          return vexa::Fail(vexa::Errorf("style %d size %d character %q: %s %d out of range", s,
                                         size, std::string(1, c), what, v));
        }
        // Negative values wrap to two's complement, so -3 is stored as 253 and a reader must know
        // which fields are signed.
        out.push_back(static_cast<uint8_t>(v));
        return {};
      };
      if (auto st = field("baseline delta", ' ', r.baselineDelta, -128, 127); !st) {
        return vexa::Fail(st.error());
      }
      for (char c : style.alphabet) {
        // Plain char may be signed; without the cast a character above 127 could give a negative
        // index.
        const zelk::zelkCaptionGlyph& g = r.glyphs[static_cast<unsigned char>(c)];
        // Every caption letter has ink or at least moves the pen; a glyph
        // with neither is one the font lacks or could not render.
        if (g.advance == 0 && g.coverage.empty()) {
          return vexa::Fail(
              vexa::Errorf("style %d size %d character %q: no glyph", s, size, std::string(1, c)));
        }
        const int w = g.bounds.maxX - g.bounds.minX, h = g.bounds.maxY - g.bounds.minY;
        // A braced list is evaluated left to right, which fixes the byte order of the record. All
        // five calls run even if one fails, but the error return then discards out.
        for (auto st : {field("advance", c, g.advance, 0, 255),
                        field("left bearing", c, g.bounds.minX, -128, 127),
                        field("top", c, -g.bounds.minY, -128, 127), field("width", c, w, 0, 255),
                        field("height", c, h, 0, 255)}) {
          if (!st) return vexa::Fail(st.error());
        }
        // No length is written for the coverage.
        out.insert(out.end(), g.coverage.begin(), g.coverage.end());
      }
    }
  }
  return out;
}

std::string LicenceNotice(std::string_view copyright) {
  std::string out;
  size_t pos = 0;
  while (pos < copyright.size()) {
    // Stanzas are separated by blank lines.
    size_t end = copyright.find("\n\n", pos);
    // The + 1 keeps the stanza's own line end. In "A\n\nB\n" the break is at 1, the stanza is
    // "A\n", and pos then skips to 3, the "B".
    end = end == std::string_view::npos ? copyright.size() : end + 1;
    std::string_view stanza = copyright.substr(pos, end - pos);
    pos = end;
    while (pos < copyright.size() && copyright[pos] == '\n') ++pos;
    if (stanza.starts_with("Files: debian/")) continue;
    if (!out.empty()) out += '\n';
    out += stanza;
  }
  return out;
}

std::expected<std::vector<uint8_t>, vexa::Error> PackCaptionData(std::string_view licence,
                                                                 std::span<const uint8_t> records,
                                                                 int level) {
  // The first NUL marks the end of the notice, so one inside it would make the rest of the text
  // look like the start of the gzip stream.
  if (licence.find('\0') != std::string_view::npos) {
    return vexa::Fail(vexa::Error("the licence notice holds a NUL byte"));
  }
  std::vector<uint8_t> out(licence.begin(), licence.end());
  out.push_back(0);
  z_stream zs{};
  // Window bits 16 + 15: a gzip wrapper with no name and time stamp 0.
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return vexa::Fail(vexa::Error("gzip: cannot start compression"));
  }
  const size_t head = out.size();
  // The bound is asked for after deflateInit2 so that it covers the chosen settings and wrapper;
  // one deflate call with Z_FINISH can then complete the stream. The resize must come before
  // next_out is set, as it may move the buffer.
  out.resize(head + deflateBound(&zs, static_cast<uLong>(records.size())));
  zs.next_in = const_cast<Bytef*>(records.data());
  zs.avail_in = static_cast<uInt>(records.size());
  zs.next_out = out.data() + head;
  zs.avail_out = static_cast<uInt>(out.size() - head);
  const int rc = deflate(&zs, Z_FINISH);
  const size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return vexa::Fail(vexa::Errorf("gzip: compression failed (%d)", rc));
  out.resize(head + written);
  return out;
}

}  // namespace captiondata
