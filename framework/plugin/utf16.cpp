/*
 * Converts text between UTF-8 and zero-terminated UTF-16 buffers of 128 units. putUTF16 decodes
 * one code point at a time and writes it as one or two units; takeUTF16 goes the other way,
 * joining surrogate pairs before it encodes. Malformed input does not stop a conversion: it turns
 * into U+FFFD and the loop goes on.
 */
#include "framework/plugin/utf16.h"

#include <cstdint>

namespace vexa::plugin {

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
  // The smallest code point that needs len bytes; the check after the loop uses it to refuse
  // overlong forms. C0 80 decodes to 0, below 0x80, so it is rejected.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Stops the loop below from reading past the end of s. A cut-off E2 82 yields two U+FFFD, one
  // per byte.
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

void putUTF16(char16_t* dst, std::string_view text) {
  if (dst == nullptr) return;
  size_t n = 0;
  // Stopping at 127 units keeps the last of the 128 for the terminator.
  for (size_t i = 0; i < text.size() && n < 127;) {
    char32_t cp = decodeUTF8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 gives v = 0xF600, so the units are 0xD83D and 0xDE00.
      char32_t v = cp - 0x10000;
      dst[n++] = static_cast<char16_t>(0xD800 + (v >> 10));
      if (n < 127) {
        dst[n++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      } else {
        --n;  // the pair does not fit: drop its first half
      }
    } else {
      dst[n++] = static_cast<char16_t>(cp);
    }
  }
  dst[n] = 0;
}

std::string takeUTF16(const char16_t* src) {
  std::string out;
  if (src == nullptr) return out;
  size_t len = 0;
  while (len < 128 && src[len] != 0) ++len;
  for (size_t i = 0; i < len; ++i) {
    char16_t u = src[i];
    // The test i + 1 < len comes before src[i + 1] is read; a high surrogate in the last place
    // counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      appendUTF8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUTF8(out, kReplacement);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

}  // namespace vexa::plugin
