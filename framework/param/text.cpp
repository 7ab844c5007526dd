/*
 * Turns typed text into numbers and compares text without regard to case. Frequency parsing trims
 * the text, strips a unit, trims again and hands the rest to the strict number parser, which must
 * consume every character. Comparison walks both strings one code point at a time, decoding and
 * then folding each. All functions work on views of the caller's text and keep no state between
 * calls.
 */
#include "framework/param/text.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "framework/base/format.h"
#include "framework/param/parameter.h"

namespace vexa::param {
namespace {

// Unicode white space as UTF-8 (what a person may type or paste around a value).
constexpr std::string_view kSpaces[] = {
    " ",
    "\t",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Returns the byte length of the one space found at the start, or 0, which ends the loop in
// trimSpace.
size_t leadingSpace(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

size_t trailingSpace(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.ends_with(sp)) return sp.size();
  }
  return 0;
}

// Decodes one code point at s[i]; a malformed sequence yields -1 - byte so that
// stray bytes only ever match themselves.
int32_t decode(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  // The lead byte gives the sequence length; 0 marks a stray continuation byte or an invalid lead.
  int len = c < 0x80             ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
  if (len == 1) {
    ++i;
    return c;
  }
  // The length is checked before any continuation byte is read, so a sequence cut off by the end
  // of the text is never read past it.
  bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
  int32_t r = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; ok && k < len; ++k) {
    uint8_t t = b(i + static_cast<size_t>(k));
    ok = (t & 0xC0) == 0x80;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    r = (r << 6) | (t & 0x3F);
  }
  if (ok) {
    // Rejects overlong forms, surrogates and values above 0x10FFFF. C0 80 decodes to 0, below the
    // two-byte minimum of 0x80, so it counts as malformed.
    static constexpr int32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = r >= kMinForLen[len] && r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF);
  }
  if (!ok) {
    ++i;
    return -1 - c;
  }
  i += static_cast<size_t>(len);
  return r;
}

bool inPairRange(int32_t r, int32_t lo, int32_t hi) {
  return r >= lo && r <= hi;
}

// The representative of r's simple case-folding orbit (its lower-case member).
int32_t fold(int32_t r) {
  // Negative values stand for malformed bytes and must stay distinct from real code points.
  if (r < 0) return r;
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  switch (r) {
    case 0x212A:
      return 'k';  // Kelvin sign
    case 0x017F:
      return 's';  // long s
    case 0x212B:
      return 0x00E5;  // Angstrom sign
    case 0x00B5:
      return 0x03BC;  // micro sign
    case 0x03C2:
      return 0x03C3;  // final sigma
    case 0x1E9E:
      return 0x00DF;  // capital sharp s
    case 0x0178:
      return 0x00FF;
    case 0x0386:
      return 0x03AC;
    case 0x038C:
      return 0x03CC;
    case 0x04C0:
      return 0x04CF;
    default:
      break;
  }
  // 0x00D7 is the multiplication sign, which sits among the capitals but has no case.
  if (inPairRange(r, 0x00C0, 0x00DE) && r != 0x00D7) return r + 0x20;
  // Upper case at even code points, lower case at the odd one after it.
  if (inPairRange(r, 0x0100, 0x012F) || inPairRange(r, 0x0132, 0x0137) ||
      inPairRange(r, 0x014A, 0x0177) || inPairRange(r, 0x0460, 0x0481) ||
      inPairRange(r, 0x048A, 0x04BF) || inPairRange(r, 0x04D0, 0x052F)) {
    // 0x0100 becomes 0x0101, while 0x0101 stays as it is.
    return r | 1;
  }
  // Upper case at odd code points, lower case at the even one after it.
  if (inPairRange(r, 0x0139, 0x0148) || inPairRange(r, 0x0179, 0x017E) ||
      inPairRange(r, 0x04C1, 0x04CE)) {
    // 0x0139 becomes 0x013A, while 0x013A stays as it is.
    return (r & 1) ? r + 1 : r;
  }
  if (inPairRange(r, 0x0388, 0x038A)) return r + 0x25;
  if (inPairRange(r, 0x038E, 0x038F)) return r + 0x3F;
  if (inPairRange(r, 0x0391, 0x03AB) && r != 0x03A2) return r + 0x20;
  if (inPairRange(r, 0x0410, 0x042F)) return r + 0x20;
  if (inPairRange(r, 0x0400, 0x040F)) return r + 0x50;
  return r;
}

Error invalid(std::string_view text) {
  return Errorf("parse %q: %w", text, ErrInvalidNumber);
}

}  // namespace

std::expected<double, Error> parseFloat(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+')) {
    body.remove_prefix(1);
    // from_chars takes a minus sign but no plus, so the plus is dropped first. Without this check
    // "+-5" would then read as -5.
    if (body.starts_with('-') || body.starts_with('+')) return std::unexpected(invalid(text));
  }
  if (body.empty()) return std::unexpected(invalid(text));
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // Anything left over is an error, so "12abc" does not pass as 12.
  if (end != body.data() + body.size()) return std::unexpected(invalid(text));
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no value.
    size_t e = body.find_first_of("eE");
    // from_chars reports both directions with one code, so the exponent's sign decides: "1e-400"
    // gives 0, "1e400" is an error.
    bool negExponent = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    if (!negExponent) return std::unexpected(invalid(text));
    return body.starts_with('-') ? -0.0 : 0.0;
  }
  if (ec != std::errc()) return std::unexpected(invalid(text));
  return v;
}

std::string_view trimSpace(std::string_view text) {
  while (size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (fold(decode(a, i)) != fold(decode(b, j))) return false;
  }
  // Both must be used up, or a prefix would compare equal. Byte lengths may still differ, as with
  // "k" and the three-byte Kelvin sign.
  return i == a.size() && j == b.size();
}

std::expected<double, Error> FrequencyParser(std::string_view text) {
  std::string_view t = trimSpace(text);
  double scale = 1;
  // Tested before plain Hz, because "kHz" also ends in "Hz" and would leave a "k" that fails to
  // parse.
  if (t.ends_with("kHz") || t.ends_with("khz")) {
    if (t.ends_with("kHz")) t.remove_suffix(3);
    if (t.ends_with("khz")) t.remove_suffix(3);
    scale = 1000;
  } else {
    if (t.ends_with("Hz")) t.remove_suffix(2);
    if (t.ends_with("hz")) t.remove_suffix(2);
  }
  // The second trim removes the space between number and unit, as in "100 Hz".
  auto v = parseFloat(trimSpace(t));
  if (!v) return v;
  return *v * scale;
}

}  // namespace vexa::param
