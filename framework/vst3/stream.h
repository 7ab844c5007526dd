// A borrowed host IBStream for the duration of one state call: never retained,
// reference-counted or released. Takes no locks and keeps no state.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "framework/base/error.h"
#include "framework/vst3/abi.h"

namespace vexa::vst3 {

inline constexpr int64_t kMaxStateBytes = 268435456;  // 256 MiB

class StreamWrapper {
 public:
  explicit StreamWrapper(IBStream* stream) : stream_(stream) {}

  std::expected<size_t, Error> Read(std::span<uint8_t> buf) const;
  // On a short write the error is ErrShortWrite; the count written is lost with it.
  std::expected<size_t, Error> Write(std::span<const uint8_t> buf) const;
  std::expected<int64_t, Error> Seek(int64_t position, int32_t mode) const;
  std::expected<int64_t, Error> Tell() const;
  // Everything from the current position to the end: one allocation when the
  // stream can tell its size, 4096-byte chunks otherwise; at most 256 MiB.
  std::expected<std::vector<uint8_t>, Error> ReadAll() const;

 private:
  std::expected<std::vector<uint8_t>, Error> readChunked() const;
  IBStream* stream_;
};

}  // namespace vexa::vst3
