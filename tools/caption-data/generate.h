// Making the embedded caption data: the glyph raster records of both styles
// at every pixel size, rendered by the run-time FreeType path, and the data
// block around them (licence notice, NUL, gzip stream).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

namespace captiondata {

// The records of style 0 from regular and style 1 from bold, every size from
// low to high. Fails when a value does not fit its record field or a
// character of an alphabet has no glyph.
std::expected<std::vector<uint8_t>, vexa::Error> CaptionRecords(const zelk::zelkFontSource& regular,
                                                                const zelk::zelkFontSource& bold);

// The fonts' licence notice from a Debian machine-readable copyright file: the
// header and every stanza except the packaging's own (Files: debian/...).
std::string LicenceNotice(std::string_view copyright);

// licence, a NUL byte, and the records as one gzip stream (no name, no time
// stamp). The embedded data is packed at the best compression, 9.
std::expected<std::vector<uint8_t>, vexa::Error> PackCaptionData(std::string_view licence,
                                                                 std::span<const uint8_t> records,
                                                                 int level = 9);

}  // namespace captiondata
