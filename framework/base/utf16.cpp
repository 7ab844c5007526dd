/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, with two wrappers for
 * fixed-size, zero-terminated UTF-16 fields. Malformed input does not stop a conversion: a
 * replacement character takes its place and decoding resumes at the next byte or unit. The field
 * functions go through the string conversions, so they follow the same rules.
 */
#include "framework/base/utf16.h"

#include <algorithm>
#include <cstdint>

namespace vexa {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; an invalid byte yields U+FFFD and
// advances by one.
char32_t decodeUTF8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length. The bytes C0 80 decode to 0, which is
    // below 0x80, so the overlong form is rejected further down.
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text gives up only its lead byte; the bytes after it are
  // decoded on their own.
  if (i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(len);
  return cp;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string ToUTF16(std::string_view utf8) {
  std::u16string out;
  // The byte count is an upper bound on the units: four bytes give at most two units, and an
  // invalid byte gives one.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = decodeUTF8(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves v = 0xF600, whose top bits 0x3D give D83D and whose low ten bits 0x200 give
      // DE00.
      char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      appendUTF8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUTF8(out, kReplacement);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

void putUTF16(char16_t* dst, std::string_view text) {
  if (dst == nullptr) return;
  std::u16string units = ToUTF16(text);
  // 127 units leave room for the zero in a 128-unit field.
  size_t n = std::min<size_t>(units.size(), 127);
  // Never end on the first half of a pair.
  if (n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  std::copy_n(units.begin(), n, dst);
  dst[n] = 0;
}

std::string takeUTF16(const char16_t* src) {
  if (src == nullptr) return {};
  size_t len = 0;
  while (len < 128 && src[len] != 0) ++len;
  return FromUTF16(std::u16string_view(src, len));
}

}  // namespace vexa
