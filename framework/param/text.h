// Text helpers shared by the parameter parsers: number parsing, white-space
// trimming and case-insensitive comparison. Pure functions; they allocate only
// to build an error, so they are for the UI thread.
#pragma once

#include <expected>
#include <string_view>

#include "framework/base/error.h"

namespace vexa::param {

// The whole text as a decimal floating-point number: optional sign, digits with
// an optional fraction and exponent, or an infinity or NaN spelling. No white
// space is skipped; a value outside the double range is an error. Errors wrap
// ErrInvalidNumber.
std::expected<double, Error> parseFloat(std::string_view text);

// The text without leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view text);

// True when a and b are equal under simple case folding. Folding covers ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic, and the orbits that join them
// (the Kelvin and Angstrom signs, long s, micro sign, final sigma); other code
// points and malformed bytes compare exactly.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vexa::param
