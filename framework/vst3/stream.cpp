/*
 * Turns the host stream's C-style calls into std::expected results. Read, Write, Seek and Tell
 * each check the function pointer, make one host call and turn a bad tresult into a StreamError.
 * ReadAll builds on them: it measures the remaining length by seeking to the end and back, then
 * fills one buffer, or falls back to readChunked when the stream can't be measured.
 */
#include "framework/vst3/stream.h"

#include <algorithm>

#include "framework/vst3/errors.h"

namespace vexa::vst3 {

namespace {
// The host takes its byte count as an int32_t, so larger buffers are cut to this before the cast.
constexpr size_t kMaxCall = 2147483647;
constexpr size_t kChunk = 4096;
}  // namespace

std::expected<size_t, Error> StreamWrapper::Read(std::span<uint8_t> buf) const {
  if (!stream_ || !stream_->vtbl || !stream_->vtbl->read) return Fail(ErrNilStream);
  if (buf.empty()) return 0;
  int32_t n = 0;
  tresult r = stream_->vtbl->read(stream_, buf.data(),
                                  static_cast<int32_t>(std::min(buf.size(), kMaxCall)), &n);
  if (r != kResultOk) return Fail(StreamError("read", r));
  if (n < 0) return Fail(ErrInvalidLength);
  // A host claiming more than it was asked for must not make us read past the buffer.
  return std::min(static_cast<size_t>(n), buf.size());
}

std::expected<size_t, Error> StreamWrapper::Write(std::span<const uint8_t> buf) const {
  if (!stream_ || !stream_->vtbl || !stream_->vtbl->write) return Fail(ErrNilStream);
  if (buf.empty()) return 0;
  // For a buffer above kMaxCall, success covers only the first 2147483647 bytes, and the caller
  // has to send the rest.
  int32_t want = static_cast<int32_t>(std::min(buf.size(), kMaxCall));
  int32_t n = 0;
  tresult r = stream_->vtbl->write(stream_, const_cast<uint8_t*>(buf.data()), want, &n);
  if (r != kResultOk) return Fail(StreamError("write", r));
  if (n != want) return Fail(ErrShortWrite);
  return static_cast<size_t>(n);
}

std::expected<int64_t, Error> StreamWrapper::Seek(int64_t position, int32_t mode) const {
  if (!stream_ || !stream_->vtbl || !stream_->vtbl->seek) return Fail(ErrNilStream);
  int64_t result = 0;
  tresult r = stream_->vtbl->seek(stream_, position, mode, &result);
  if (r != kResultOk) return Fail(StreamError("seek", r));
  return result;
}

std::expected<int64_t, Error> StreamWrapper::Tell() const {
  if (!stream_ || !stream_->vtbl || !stream_->vtbl->tell) return Fail(ErrNilStream);
  int64_t pos = 0;
  tresult r = stream_->vtbl->tell(stream_, &pos);
  if (r != kResultOk) return Fail(StreamError("tell", r));
  return pos;
}

std::expected<std::vector<uint8_t>, Error> StreamWrapper::ReadAll() const {
  if (!stream_) return Fail(ErrNilStream);
  auto p = Tell();
  if (!p) return readChunked();
  auto e = Seek(0, kIBSeekEnd);
  if (!e) return readChunked();
  // From position 100 in a 10000-byte stream this gives 9900.
  int64_t length = *e - *p;
  if (length <= 0) {
    // Measuring moved the stream to its end, so the position is put back even when nothing is left
    // to read.
    if (auto back = Seek(*p, kIBSeekSet); !back) return Fail(back.error());
    return std::vector<uint8_t>{};
  }
  // Checked before the allocation, so a huge reported size costs no memory.
  if (length > kMaxStateBytes) return Fail(ErrInvalidLength);
  if (!Seek(*p, kIBSeekSet)) return readChunked();
  std::vector<uint8_t> out(static_cast<size_t>(length));
  size_t filled = 0;
  while (filled < out.size()) {
    auto n = Read(std::span<uint8_t>(out).subspan(filled));
    if (!n) return Fail(n.error());
    // A zero-byte read ends the loop early; the buffer is then trimmed to what arrived, without an
    // error.
    if (*n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

std::expected<std::vector<uint8_t>, Error> StreamWrapper::readChunked() const {
  std::vector<uint8_t> out;
  uint8_t chunk[kChunk];
  for (;;) {
    auto n = Read(chunk);
    if (!n) return Fail(n.error());
    // Tested before the append, so the result never grows past the limit.
    if (out.size() + *n > static_cast<size_t>(kMaxStateBytes)) return Fail(ErrInvalidLength);
    out.insert(out.end(), chunk, chunk + *n);
    if (*n < kChunk) break;
  }
  return out;
}

}  // namespace vexa::vst3
