// The framework's signed error codes with their fixed texts, and the error a
// failing host stream produces. Each code is one sentinel, so Is() recognises
// it through any wrapping.
#pragma once

#include <cstdint>

#include "framework/base/error.h"

namespace vexa::vst3 {

extern const Error& ErrNotImplemented;   // -1 "not implemented"
extern const Error& ErrInvalidArgument;  // -2 "invalid argument"
extern const Error& ErrNilStream;        // -3 "nil stream"
extern const Error& ErrShortRead;        // -4 "short read"
extern const Error& ErrInvalidLength;    // -5 "invalid length"
extern const Error& ErrStreamFailure;    // -6 "stream failure"
extern const Error& ErrShortWrite;       // -7 "short write"

// The sentinel for a code from -1 to -7; any other code gives a new
// "unknown error".
Error CodeError(int32_t code);
// The code of an error that is or wraps one of the sentinels, else 0.
int32_t ErrorCode(const Error& err);

// A host stream operation ("read", "write", "seek", "tell") answered `code`.
// Text: "vst3: stream <op> failed with tresult 0x<code as 8 upper-case hex digits>";
// wraps ErrStreamFailure.
Error StreamError(const char* op, int32_t code);

}  // namespace vexa::vst3
