/*
 * Turns partial reads and short writes into all-or-error results for callers, and backs the same
 * interfaces with memory, where the source advances a position and the sink appends.
 */
#include "framework/state/io.h"

#include <algorithm>
#include <cstring>

#include "framework/vst3/errors.h"

namespace vexa::state {

const Error& ErrEOF = Immortal<Error>("EOF");
const Error& ErrUnexpectedEOF = Immortal<Error>("unexpected EOF");

Status ReadFull(ByteSource& source, std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = source.Read(buf.subspan(done));
    if (!n) return Fail(n.error());
    // A count above the space offered would make the remaining size wrap around on the next turn.
    // An empty buffer never enters the loop and succeeds without touching the source.
    if (*n > buf.size() - done) return Fail(vst3::ErrInvalidLength);
    if (*n == 0) return Fail(done == 0 ? ErrEOF : ErrUnexpectedEOF);
    done += *n;
  }
  return {};
}

Status WriteFull(ByteSink& sink, std::span<const uint8_t> buf) {
  auto n = sink.Write(buf);
  if (!n) return Fail(n.error());
  if (*n != buf.size()) return Fail(vst3::ErrShortWrite);
  return {};
}

std::expected<size_t, Error> MemorySink::Write(std::span<const uint8_t> buf) {
  bytes_.insert(bytes_.end(), buf.begin(), buf.end());
  return buf.size();
}

std::expected<size_t, Error> MemorySource::Read(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), Remaining());
  if (n > 0) std::memcpy(buf.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace vexa::state
