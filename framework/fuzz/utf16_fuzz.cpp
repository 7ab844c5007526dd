// Fuzz target: the 128-unit UTF-16 field conversions both ways. The field is
// always terminated within 128 units, never ends on a lone high surrogate, and
// what is read back is valid UTF-8 that converts to the same units again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/base/utf16.h"

namespace {

bool validUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vexa::putUTF16;
  using vexa::takeUTF16;

  // Bytes as a UTF-8 text into a field.
  char16_t field[129];
  std::fill(std::begin(field), std::end(field), u'\xAAAA');
  putUTF16(field, std::string_view(reinterpret_cast<const char*>(data), size));
  size_t n = 0;
  while (n < 128 && field[n] != 0) ++n;
  if (n > 127) std::abort();
  if (n > 0 && field[n - 1] >= 0xD800 && field[n - 1] <= 0xDBFF) std::abort();
  if (field[128] != u'\xAAAA') std::abort();  // never writes past the field
  std::string text = takeUTF16(field);
  if (!validUTF8(text)) std::abort();
  char16_t again[128];
  putUTF16(again, text);
  if (std::memcmp(again, field, (n + 1) * sizeof(char16_t)) != 0) std::abort();

  // Bytes as raw UTF-16 units from a host.
  char16_t units[128] = {};
  std::memcpy(units, data, std::min(size, sizeof units));
  std::string fromHost = takeUTF16(units);
  if (!validUTF8(fromHost)) std::abort();
  return 0;
}
