// Host-side IBStream objects: one over memory and one over a file. Both check
// their arguments as the IBStream contract asks, count the module's calls, and
// can be told to fail an operation with a given tresult or to refuse seek and
// tell, so tests reach the module's stream error paths. Not thread-safe: one
// stream serves one state call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/error.h"
#include "host/ref.h"

namespace vexa::host {

class Stream : public RefCounted<Stream> {
 public:
  enum class Op { Read, Write, Seek, Tell };

  // What the module asked of the stream so far.
  struct Calls {
    int reads = 0, writes = 0, seeks = 0, tells = 0;
    std::vector<int32_t> readSizes;  // numBytes of every read, in order
  };

  virtual ~Stream() = default;

  // The face handed to the module; valid while a reference is held.
  vst3::IBStream* ibstream() { return reinterpret_cast<vst3::IBStream*>(&face_); }

  // Every later call of `op` answers `code` (after the argument checks) and
  // moves nothing; the out counts are set to 0.
  void Fail(Op op, vst3::tresult code) { fail_[static_cast<int>(op)] = code; }
  void ClearFailures() {
    for (auto& f : fail_) f.reset();
  }
  // A non-seekable stream answers seek and tell with kNotImplemented.
  void SetSeekable(bool seekable) { seekable_ = seekable; }

  const Calls& calls() const { return calls_; }
  void ResetCalls() { calls_ = {}; }

 protected:
  Stream();
  virtual vst3::tresult DoRead(void* buffer, int32_t n, int32_t* done) = 0;
  virtual vst3::tresult DoWrite(const void* buffer, int32_t n, int32_t* done) = 0;
  virtual vst3::tresult DoSeek(int64_t pos, int32_t mode, int64_t* result) = 0;
  virtual vst3::tresult DoTell(int64_t* pos) = 0;

 private:
  friend struct StreamTable;
  Face<vst3::IBStreamVtbl, Stream> face_;
  std::optional<vst3::tresult> fail_[4];
  bool seekable_ = true;
  Calls calls_;
};

// A stream over a growable byte array. Seeking past the end is allowed; a
// write there fills the gap with zeros; a read there returns 0 bytes.
class MemoryStream final : public Stream {
 public:
  static Ref<MemoryStream> Create(std::vector<uint8_t> bytes = {});

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t position() const { return pos_; }
  void Rewind() { pos_ = 0; }

  // Each read returns at most `n` bytes (n > 0), as a stream that delivers data
  // in pieces does.
  void SetReadChunk(int32_t n) { readChunk_ = n; }
  // Writes that would grow the stream past `n` bytes are short: kResultOk with
  // fewer bytes written, as a full medium would answer.
  void SetCapacity(int64_t n) { capacity_ = n; }

 private:
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  vst3::tresult DoRead(void* buffer, int32_t n, int32_t* done) override;
  vst3::tresult DoWrite(const void* buffer, int32_t n, int32_t* done) override;
  vst3::tresult DoSeek(int64_t pos, int32_t mode, int64_t* result) override;
  vst3::tresult DoTell(int64_t* pos) override;

  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
  int32_t readChunk_ = 0;
  int64_t capacity_ = -1;
};

// A stream over a file descriptor of its own.
class FileStream final : public Stream {
 public:
  enum class Mode { Read, Write };  // Write creates or truncates
  static std::expected<Ref<FileStream>, Error> Open(const std::string& path, Mode mode);
  ~FileStream() override;

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  vst3::tresult DoRead(void* buffer, int32_t n, int32_t* done) override;
  vst3::tresult DoWrite(const void* buffer, int32_t n, int32_t* done) override;
  vst3::tresult DoSeek(int64_t pos, int32_t mode, int64_t* result) override;
  vst3::tresult DoTell(int64_t* pos) override;

  int fd_;
};

}  // namespace vexa::host
