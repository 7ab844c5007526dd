/*
 * Reads fixed-size byte fields that may lack a terminator, and compares text folding only A to Z,
 * so other bytes must match exactly.
 */
#include "host/utf16.h"

namespace vexa::host {

std::string TakeChar8(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(field, n);
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace vexa::host
