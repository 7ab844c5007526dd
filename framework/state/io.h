// Byte sinks and sources the state manager writes to and reads from: the host's
// stream wrapper implements them, and so do the in-memory buffers below.
// Called on whatever thread the host uses for state calls; nothing here is for
// the audio thread (the memory sink grows on the heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "framework/base/error.h"

namespace vexa::state {

extern const Error& ErrEOF;            // "EOF": the data ended before the first byte of a field
extern const Error& ErrUnexpectedEOF;  // "unexpected EOF": the data ended inside a field

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes into buf and returns how many, or an error.
  // For a non-empty buf a count of 0 means the end of the data.
  virtual std::expected<size_t, Error> Read(std::span<uint8_t> buf) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes buf and returns how many bytes were taken (all of them unless there
  // is an error), or an error.
  virtual std::expected<size_t, Error> Write(std::span<const uint8_t> buf) = 0;
};

// Fills buf completely. The end of data gives ErrEOF before the first byte and
// ErrUnexpectedEOF after it; a source error is returned as it is.
Status ReadFull(ByteSource& source, std::span<uint8_t> buf);

// Writes buf completely; a sink that takes fewer bytes without an error gives
// vst3::ErrShortWrite.
Status WriteFull(ByteSink& sink, std::span<const uint8_t> buf);

// A growable in-memory sink.
class MemorySink final : public ByteSink {
 public:
  std::expected<size_t, Error> Write(std::span<const uint8_t> buf) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a borrowed byte range from the start; the bytes must outlive it.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::expected<size_t, Error> Read(std::span<uint8_t> buf) override;
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace vexa::state
