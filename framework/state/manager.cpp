/*
 * Writes and reads the plug-in state as a fixed sequence of little-endian fields, followed by
 * optional custom bytes. Save streams the parameters directly but collects the custom bytes in
 * memory first. Load works in two stages: it decodes records into a pending list and deals with
 * the custom block, and only then sets parameters. Both go through the full-read and full-write
 * helpers, so a field cut short ends the call with an error that names the field.
 */
#include "framework/state/manager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "framework/base/format.h"

namespace vexa::state {

const Error& ErrNilRegistry = Immortal<Error>("state manager requires a parameter registry");
const Error& ErrInvalidFormat = Immortal<Error>("invalid state format");
const Error& ErrUnsupportedVersion = Immortal<Error>("unsupported state version");
const Error& ErrNoCustomLoader =
    Immortal<Error>("state contains custom data but no custom load function is registered");

namespace {

constexpr std::string_view kMagic = "VEXAST";
constexpr uint32_t kMinVersion = 1;

// One decoded record waiting until the whole state has been read.
struct pendingValue {
  param::Parameter* param;
  double value;
};

template <typename T>
Status writeLE(ByteSink& sink, T v) {
  uint8_t b[sizeof(T)];
  // Shifting out the low byte first fixes the order regardless of the machine: 0x01020304 is
  // written as 04 03 02 01.
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return WriteFull(sink, b);
}

template <typename T>
std::expected<T, Error> readLE(ByteSource& source) {
  uint8_t b[sizeof(T)];
  if (auto st = ReadFull(source, b); !st) return std::unexpected(st.error());
  T v = 0;
  // The byte is widened to T before the shift; as a plain int it could not be shifted by the 32 to
  // 56 bits a 64-bit value needs.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(b[i]) << (8 * i);
  return v;
}

// The next `remaining` bytes of another source.
class limitedSource final : public ByteSource {
 public:
  limitedSource(ByteSource& source, uint64_t remaining) : source_(source), remaining_(remaining) {}
  std::expected<size_t, Error> Read(std::span<uint8_t> buf) override {
    // Once the allowance is used up, 0 tells the reader that the data ended, although the
    // underlying source may hold more.
    if (remaining_ == 0 || buf.empty()) return 0;
    // Never asks for more than the allowance, so bytes after the block stay in the underlying
    // source.
    auto n =
        source_.Read(buf.first(static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_))));
    // The minimum keeps the unsigned counter from wrapping if the source reports more than was
    // asked for.
    if (n) remaining_ -= std::min<uint64_t>(*n, remaining_);
    return n;
  }

 private:
  ByteSource& source_;
  uint64_t remaining_;
};

// Reads and drops bytes until the source ends. Returns how many were dropped.
std::expected<uint64_t, Error> discardAll(ByteSource& source) {
  uint8_t scratch[4096];
  uint64_t total = 0;
  for (;;) {
    auto n = source.Read(scratch);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    total += *n;
  }
}

std::expected<std::vector<pendingValue>, Error> decodeParams(ByteSource& source,
                                                             const param::Registry& registry,
                                                             int32_t count) {
  // Grows with the records actually read: a huge count in a short state fails
  // at the end of the data without reserving memory for it.
  std::vector<pendingValue> pending;
  for (int32_t i = 0; i < count; ++i) {
    auto id = readLE<uint32_t>(source);
    if (!id) return std::unexpected(Errorf("read parameter id: %w", id.error()));
    auto bits = readLE<uint64_t>(source);
    if (!bits) return std::unexpected(Errorf("read parameter %d value: %w", *id, bits.error()));
    // A record with an unknown ID is dropped only after its 12 bytes were read, so the next record
    // starts at the right place and states with removed parameters still load.
    if (param::Parameter* p = registry.Get(*id)) {
      pending.push_back({p, std::bit_cast<double>(*bits)});
    }
  }
  return pending;
}

}  // namespace

Status Manager::Save(ByteSink& sink) const {
  if (registry_ == nullptr) return Fail(ErrNilRegistry);
  // One list serves both the count and the records, so the two agree in the output.
  const auto params = registry_->All();

  const auto* magic = reinterpret_cast<const uint8_t*>(kMagic.data());
  if (auto st = WriteFull(sink, {magic, kMagic.size()}); !st) {
    return Fail(Errorf("write state header: %w", st.error()));
  }
  if (auto st = writeLE<uint32_t>(sink, kStateVersion); !st) {
    return Fail(Errorf("write state version: %w", st.error()));
  }
  // Load reads the count as a signed 32-bit number, so a larger one would come back negative and
  // be rejected.
  if (params.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return Fail(
        Errorf("%w: %d parameters exceed the format limit", ErrInvalidFormat, params.size()));
  }
  if (auto st = writeLE<uint32_t>(sink, static_cast<uint32_t>(params.size())); !st) {
    return Fail(Errorf("write parameter count: %w", st.error()));
  }
  for (const auto& p : params) {
    if (auto st = writeLE<uint32_t>(sink, p->ID); !st) {
      return Fail(Errorf("write parameter %d id: %w", p->ID, st.error()));
    }
    // The cell's bit pattern as stored: no rounding, no clamping.
    if (auto st = writeLE<uint64_t>(sink, std::bit_cast<uint64_t>(p->GetNormalized())); !st) {
      return Fail(Errorf("write parameter %d value: %w", p->ID, st.error()));
    }
  }

  if (!customSave_) {
    if (auto st = writeLE<uint32_t>(sink, 0); !st) {
      return Fail(Errorf("write custom state marker: %w", st.error()));
    }
    return {};
  }
  // The length precedes the bytes and a ByteSink cannot go back to fill it in, so the custom bytes
  // are collected first. Five bytes give marker 1, length 5 in eight bytes, then the five. If the
  // save function fails, no marker has been written yet.
  MemorySink custom;
  if (auto st = customSave_(custom); !st) return Fail(Errorf("save custom state: %w", st.error()));
  if (auto st = writeLE<uint32_t>(sink, 1); !st) {
    return Fail(Errorf("write custom state marker: %w", st.error()));
  }
  if (auto st = writeLE<uint64_t>(sink, custom.Bytes().size()); !st) {
    return Fail(Errorf("write custom state length: %w", st.error()));
  }
  if (auto st = WriteFull(sink, custom.Bytes()); !st) {
    return Fail(Errorf("write custom state: %w", st.error()));
  }
  return {};
}

Status Manager::Load(ByteSource& source) const {
  if (registry_ == nullptr) return Fail(ErrNilRegistry);

  uint8_t magic[kMagic.size()];
  if (auto st = ReadFull(source, magic); !st) {
    return Fail(Errorf("read state header: %w", st.error()));
  }
  if (std::memcmp(magic, kMagic.data(), kMagic.size()) != 0) {
    return Fail(Errorf("%w: bad magic header", ErrInvalidFormat));
  }
  auto version = readLE<uint32_t>(source);
  if (!version) return Fail(Errorf("read state version: %w", version.error()));
  if (*version < kMinVersion || *version > kStateVersion) {
    return Fail(
        Errorf("%w: %d (supported: 1..%d)", ErrUnsupportedVersion, *version, kStateVersion));
  }
  auto count = readLE<uint32_t>(source);
  if (!count) return Fail(Errorf("read parameter count: %w", count.error()));
  // Reinterprets the field as signed: 0xFFFFFFFF becomes -1 and is refused by the next check.
  const auto n = static_cast<int32_t>(*count);
  if (n < 0) return Fail(Errorf("%w: negative parameter count %d", ErrInvalidFormat, n));

  // The parameters are still unchanged after this; the list only remembers what to set.
  auto pending = decodeParams(source, *registry_, n);
  if (!pending) return Fail(pending.error());

  // The custom block. Nothing is applied unless it is read completely, except
  // when only its loader is missing.
  bool noLoader = false;
  auto marker = readLE<uint32_t>(source);
  if (!marker) return Fail(Errorf("read custom state marker: %w", marker.error()));
  if (*marker != 0 && *version == 2) {
    auto length = readLE<uint64_t>(source);
    if (!length) return Fail(Errorf("read custom state length: %w", length.error()));
    // Checked before any custom byte is read, so an oversized length is refused without draining
    // the source.
    if (*length > kMaxCustomLength) {
      return Fail(Errorf("%w: custom state length %d exceeds limit %d", ErrInvalidFormat, *length,
                         kMaxCustomLength));
    }
    // Gives the loader a source that ends at the stated length, so it can read to the end without
    // knowing that length.
    limitedSource custom(source, *length);
    if (customLoad_) {
      if (auto st = customLoad_(custom); !st) {
        return Fail(Errorf("load custom state: %w", st.error()));
      }
      // A loader may stop early; its unread bytes are consumed so that the source is left behind
      // the custom block.
      if (auto rest = discardAll(custom); !rest) {
        return Fail(Errorf("skip trailing custom state: %w", rest.error()));
      }
    } else {
      auto skipped = discardAll(custom);
      if (!skipped) return Fail(Errorf("skip custom state: %w", skipped.error()));
      // The data ended before the stated length: with length 10, four bytes found give
      // ErrUnexpectedEOF and none give ErrEOF. A length of 0 passes.
      if (*skipped < *length) {
        return Fail(Errorf("skip custom state: %w", *skipped == 0 ? ErrEOF : ErrUnexpectedEOF));
      }
      noLoader = true;
    }
  } else if (*marker != 0) {
    // Version 1 stores no length, so the loader gets the source itself and the end of the data
    // closes the block.
    if (customLoad_) {
      if (auto st = customLoad_(source); !st) {
        return Fail(Errorf("load custom state: %w", st.error()));
      }
    } else {
      if (auto rest = discardAll(source); !rest) {
        return Fail(Errorf("skip custom state: %w", rest.error()));
      }
      noLoader = true;
    }
  }

  // Every rejecting return lies above this loop, which is why a refused state leaves the
  // parameters alone. Values are set in record order, so the last record wins if an ID occurs
  // twice.
  for (const pendingValue& v : *pending) v.param->SetNormalized(v.value);
  // Reported only after the values are set, so a caller can treat this error as a partial success.
  if (noLoader) return Fail(ErrNoCustomLoader);
  return {};
}

}  // namespace vexa::state
