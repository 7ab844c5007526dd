// Text conversion for the host side of String128 fields (128 UTF-16 units,
// zero-terminated inside the 128) and for the fixed 8-bit fields of VST 3
// records. Malformed input never fails: it becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/vst3/abi.h"

namespace vexa::host {

// UTF-8 to UTF-16; each byte that does not start a valid sequence becomes U+FFFD.
std::u16string ToUTF16(std::string_view utf8);
// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string FromUTF16(std::u16string_view utf16);

// Writes `utf8` into a 128-unit field: at most 127 units, never ending on the
// first half of a surrogate pair, then a zero unit. Units after it are untouched.
void PutString128(vst3::char16* field, std::string_view utf8);
// The text of a 128-unit field: up to the first zero unit, or all 128 units.
std::string TakeString128(const vst3::char16* field);

// The text of a fixed 8-bit field of `size` bytes: up to the first NUL, or all of it.
std::string TakeChar8(const char* field, size_t size);

// a == b with ASCII letters compared without case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace vexa::host
