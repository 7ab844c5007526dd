// UTF-8 texts to and from UTF-16, and into the 128-unit UTF-16 fields of
// VST 3 records.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

// Invalid UTF-8 bytes become U+FFFD.
std::u16string ToUTF16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string FromUTF16(std::u16string_view utf16);

// Writes at most 127 units and a terminating zero; never ends on a lone high
// surrogate; invalid UTF-8 bytes become U+FFFD. Units after the terminator are
// left untouched.
void putUTF16(char16_t* dst, std::string_view text);
// Reads up to the first zero unit or 128 units; unpaired surrogates become U+FFFD.
std::string takeUTF16(const char16_t* src);

}  // namespace vexa
