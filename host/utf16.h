// Text conversion for the host side of String128 fields (128 UTF-16 units,
// zero-terminated inside the 128) and for the fixed 8-bit fields of VST 3
// records. Malformed input never fails: it becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/base/utf16.h"
#include "framework/vst3/abi.h"

namespace vexa::host {

// UTF-8 <-> UTF-16 (vexa::ToUTF16, vexa::FromUTF16) and the 128-unit field rules
// are the framework's own; the host writes and reads fields exactly as the module does.
using vexa::FromUTF16;
using vexa::ToUTF16;
inline void PutString128(vst3::char16* field, std::string_view utf8) { putUTF16(field, utf8); }
inline std::string TakeString128(const vst3::char16* field) { return takeUTF16(field); }

// The text of a fixed 8-bit field of `size` bytes: up to the first NUL, or all of it.
std::string TakeChar8(const char* field, size_t size);

// a == b with ASCII letters compared without case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace vexa::host
