// The input format of the host-call fuzzer (host_calls_fuzz.cpp): a sequence
// of operations, each an operation byte and its argument bytes, read until the
// input ends (missing bytes read as 0). The fuzzer decodes it with Reader; the
// seed generator (host_calls_seeds.cpp) writes the call orders of the
// project's tests with Script, whose methods mirror the decoding argument for
// argument. Values chosen from a table are one byte, an index taken modulo the
// table's length, so every byte string is a valid input.
//
// Threads: plain values, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace zelk::fuzz {

enum class Op : uint8_t {
  GetFactory,      // -
  ReleaseFactory,  // index
  FactoryCall,     // what, index choice, iid choice
  ModuleEntry,     // 0: ModuleEntry, 1: ModuleExit
  Create,          // slot, class choice, iid choice, argument form
  Query,           // slot, face, iid choice
  AddRef,          // slot, face
  Release,         // slot, face
  Lifecycle,     // slot, what (initialize, terminate, controller initialize and terminate), context
  BusCall,       // slot, what, media type, direction, index choice
  ActivateBus,   // slot, media type, direction, index choice, state byte
  SetActive,     // slot, state byte
  Arrangements,  // slot, what, counts, arrangement choices
  AudioQuery,    // slot, what, sample size choice
  Setup,         // slot, process mode, sample size choice, block size choice, rate choice, null
  SetProcessing,  // slot, state byte
  Process,        // slot, block description (see the fuzzer's decodeBlock)
  GetState,       // slot, face, stream form
  SetState,       // slot, entry, source, stream form, bytes
  ParamQuery,     // slot, what, id choice, value choice, text form
  SetParam,       // slot, id choice, value choice
  SetHandler,     // slot, handler form
  UnitCall,       // slot, what, arguments
  CreateView,     // slot, view, name form
  ViewCall,       // view, what, arguments
  ViewRelease,    // view, what (release, addRef, query)
  SetFrame,       // view, frame form
  FireTimers,     // -
  Knobs,          // edition, size choice, events
  Check,          // slot
  Count
};

inline constexpr int kSlots = 4;  // instances alive at once
inline constexpr int kViews = 4;  // views alive at once
inline constexpr int kMaxOps = 1024;

// Faces of an instance the fuzzer holds references on.
enum FaceKind : uint8_t { kComponent, kProcessor, kController, kUnitInfo, kMidiMapping, kFaces };

// Interface IDs asked for (index 0..13); kNullIID asks with a null pointer.
enum IIDChoice : uint8_t {
  kFUnknownIID,
  kPluginBaseIID,
  kComponentIID,
  kProcessorIID,
  kControllerIID,
  kUnitInfoIID,
  kMidiMappingIID,
  kFactoryIID,
  kPlugViewIID,
  kConnectionPointIID,
  kController2IID,
  kContextRequirementsIID,
  kNullIID,
  kPresentationLatencyIID,
  kIIDChoices
};

// Classes asked for: the four editions, an unknown ID and a null one.
inline constexpr int kUnknownClass = 4, kNullClass = 5, kClassChoices = 6;

// maxSamplesPerBlock of a setup.
inline constexpr int32_t kBlockSizes[] = {512,
                                          64,
                                          1,
                                          2,
                                          3,
                                          17,
                                          100,
                                          1024,
                                          4096,
                                          8192,
                                          0,
                                          -1,
                                          65536,
                                          1 << 22,
                                          (1 << 22) + 1,
                                          2147483647,
                                          -2147483647 - 1,
                                          100000000};
// sampleRate of a setup (NaN and infinities are encoded by the fuzzer: index 13 on).
inline constexpr int kRateChoices = 18;

// numSamples of a process call; the last two come without buffers.
inline constexpr int32_t kFrameCounts[] = {
    256,     64,        1,    0,    2,    3,    7,     100, 511, 512,
    513,     1000,      1024, 2048, 4097, 8192, 16385, -1,  -64, -2147483647 - 1,
    1 << 20, 2147483647};
inline constexpr int kFramesWithoutBuffers = 2;

// Parameter IDs asked about.
inline constexpr uint32_t kParamIDs[] = {0, 1, 2, 3, 4, 5, 99, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
// Values: a table the fuzzer keeps (finite, out of range, not finite); the
// last index reads a raw double.
inline constexpr int kValueChoices = 20;
inline constexpr int kRawValue = kValueChoices - 1;

// Reads the input; past its end every read gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool done() const { return n_ == 0; }
  uint8_t u8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }
  double f64() {
    uint64_t b = u64();
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
  }
  template <class T, size_t N>
  const T& pick(const T (&table)[N]) {
    return table[u8() % N];
  }
  // Up to n bytes, fewer at the end of the input.
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, n_);
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return out;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Writes an input, for seeds.
class Script {
 public:
  Script& op(Op o) { return u8(static_cast<uint8_t>(o)); }
  Script& u8(unsigned v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Script& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Script& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Script& u64(uint64_t v) {
    return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
  }
  Script& f64(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return u64(b);
  }
  Script& raw(std::span<const uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zelk::fuzz
