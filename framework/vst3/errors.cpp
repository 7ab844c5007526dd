/*
 * Keeps seven shared sentinel errors and converts between them and the codes -1 to -7 through one
 * table, whose order therefore has to match the numbering.
 */
#include "framework/vst3/errors.h"

#include "framework/base/format.h"

namespace vexa::vst3 {

const Error& ErrNotImplemented = Immortal<Error>("not implemented");
const Error& ErrInvalidArgument = Immortal<Error>("invalid argument");
const Error& ErrNilStream = Immortal<Error>("nil stream");
const Error& ErrShortRead = Immortal<Error>("short read");
const Error& ErrInvalidLength = Immortal<Error>("invalid length");
const Error& ErrStreamFailure = Immortal<Error>("stream failure");
const Error& ErrShortWrite = Immortal<Error>("short write");

namespace {
// Must stay below the sentinels: each entry takes the address behind a reference that has to be
// initialised first.
const Error* const kByCode[] = {&ErrNotImplemented, &ErrInvalidArgument, &ErrNilStream,
                                &ErrShortRead,      &ErrInvalidLength,   &ErrStreamFailure,
                                &ErrShortWrite};
}

Error CodeError(int32_t code) {
  // Code -3 gives index 2, the nil stream sentinel.
  if (code <= -1 && code >= -7) return *kByCode[-code - 1];
  return Error("unknown error");
}

int32_t ErrorCode(const Error& err) {
  for (int32_t i = 0; i < 7; ++i) {
    if (Is(err, *kByCode[i])) return -(i + 1);
  }
  return 0;
}

Error StreamError(const char* op, int32_t code) {
  // The unsigned cast matches %X; a code of -1 prints as 0xFFFFFFFF.
  return Error::Wrap(Sprintf("vst3: stream %s failed with tresult 0x%08X", op, static_cast<uint32_t>(code)),
                     {ErrStreamFailure});
}

}  // namespace vexa::vst3
