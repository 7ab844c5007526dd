/*
 * Answers the stream interface through one table of functions, which find their object, count the
 * call, check the arguments and apply a refusal or injected failure before they hand over to the
 * virtual Do functions. The memory stream works on a byte vector and its own position, the file
 * stream on a descriptor whose offset the kernel keeps. Because the table has done the checks, the
 * Do functions count on a length of at least 0, a valid seek mode and a non-null out pointer.
 */
#include "host/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/base/format.h"

namespace vexa::host {

using vst3::kInvalidArgument;
using vst3::kNotImplemented;
using vst3::kResultFalse;
using vst3::kResultOk;
using vst3::tresult;

// The IBStream table; every entry is called by the module on its calling thread.
struct StreamTable {
  static Stream* self(vst3::IBStream* s) { return OwnerOf<Stream, vst3::IBStreamVtbl>(s); }

  static tresult queryInterface(vst3::IBStream* s, const char* iid, void** obj) {
    return AnswerQuery(self(s), s, vst3::IID_IBStream, iid, obj);
  }
  static uint32_t addRef(vst3::IBStream* s) { return self(s)->AddRef(); }
  static uint32_t release(vst3::IBStream* s) { return self(s)->Release(); }

  static tresult read(vst3::IBStream* s, void* buffer, int32_t n, int32_t* done) {
    Stream* st = self(s);
    // Counted before the checks, so refused and failed calls show up in the counters too.
    st->calls_.reads++;
    st->calls_.readSizes.push_back(n);
    if (done) *done = 0;
    if (n < 0 || (buffer == nullptr && n > 0)) return kInvalidArgument;
    // Tests whether a code is set, not its value, so an injected kResultOk also stops here, with 0
    // bytes moved.
    if (auto& f = st->fail_[int(Stream::Op::Read)]) return *f;
    // DoRead writes its count unconditionally, so it gets a local and the caller's pointer may be
    // null. The count is passed on even when the read fails part way.
    int32_t got = 0;
    tresult r = st->DoRead(buffer, n, &got);
    if (done) *done = got;
    return r;
  }
  static tresult write(vst3::IBStream* s, void* buffer, int32_t n, int32_t* done) {
    Stream* st = self(s);
    st->calls_.writes++;
    if (done) *done = 0;
    if (n < 0 || (buffer == nullptr && n > 0)) return kInvalidArgument;
    if (auto& f = st->fail_[int(Stream::Op::Write)]) return *f;
    int32_t put = 0;
    tresult r = st->DoWrite(buffer, n, &put);
    if (done) *done = put;
    return r;
  }
  static tresult seek(vst3::IBStream* s, int64_t pos, int32_t mode, int64_t* result) {
    Stream* st = self(s);
    st->calls_.seeks++;
    if (mode < vst3::kIBSeekSet || mode > vst3::kIBSeekEnd) return kInvalidArgument;
    // Comes before the injected failure, so a non-seekable stream answers kNotImplemented even
    // when Fail was set for seek.
    if (!st->seekable_) return kNotImplemented;
    if (auto& f = st->fail_[int(Stream::Op::Seek)]) return *f;
    int64_t at = 0;
    tresult r = st->DoSeek(pos, mode, &at);
    // Unlike the byte counts, the position is left untouched on failure.
    if (r == kResultOk && result) *result = at;
    return r;
  }
  static tresult tell(vst3::IBStream* s, int64_t* pos) {
    Stream* st = self(s);
    st->calls_.tells++;
    if (pos == nullptr) return kInvalidArgument;
    if (!st->seekable_) return kNotImplemented;
    if (auto& f = st->fail_[int(Stream::Op::Tell)]) return *f;
    return st->DoTell(pos);
  }

  // The entries are matched by position, so their order must be that of the members of
  // IBStreamVtbl.
  static constexpr vst3::IBStreamVtbl vtbl{queryInterface, addRef, release, read,
                                           write,          seek,   tell};
};

Stream::Stream() : face_{&StreamTable::vtbl, this} {}

// ---- MemoryStream ----

Ref<MemoryStream> MemoryStream::Create(std::vector<uint8_t> bytes) {
  return Ref<MemoryStream>::Adopt(new MemoryStream(std::move(bytes)));
}

tresult MemoryStream::DoRead(void* buffer, int32_t n, int32_t* done) {
  int64_t size = static_cast<int64_t>(bytes_.size());
  // A position past the end leaves 0 bytes, not a negative number. With 6 bytes, position 3 and n
  // = 8, k becomes 3.
  int64_t avail = pos_ < size ? size - pos_ : 0;
  int64_t k = n < avail ? n : avail;
  if (readChunk_ > 0 && k > readChunk_) k = readChunk_;
  if (k > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(k));
  pos_ += k;
  *done = static_cast<int32_t>(k);
  return kResultOk;
}

tresult MemoryStream::DoWrite(const void* buffer, int32_t n, int32_t* done) {
  int64_t k = n;
  if (capacity_ >= 0) {
    // Room is measured from the position, not from the size: with capacity 4 and position 3, a
    // write of 3 bytes is cut to 1.
    int64_t room = capacity_ > pos_ ? capacity_ - pos_ : 0;
    if (k > room) k = room;
  }
  if (k > 0) {
    // Grows only when the write passes the end, so overwriting in the middle keeps the tail. The
    // resize also zeroes the gap a seek left: size 2, position 4 and k = 1 give 5 bytes, with
    // zeros at 2 and 3.
    if (static_cast<int64_t>(bytes_.size()) < pos_ + k)
      bytes_.resize(static_cast<size_t>(pos_ + k));
    std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(k));
    pos_ += k;
  }
  *done = static_cast<int32_t>(k);
  return kResultOk;
}

tresult MemoryStream::DoSeek(int64_t pos, int32_t mode, int64_t* result) {
  int64_t base = mode == vst3::kIBSeekSet   ? 0
                 : mode == vst3::kIBSeekCur ? pos_
                                            : static_cast<int64_t>(bytes_.size());
  int64_t at = 0;
  // pos_ is assigned only after this check, so a refused seek does not move the stream.
  if (__builtin_add_overflow(base, pos, &at) || at < 0) return kInvalidArgument;
  pos_ = at;
  *result = at;
  return kResultOk;
}

tresult MemoryStream::DoTell(int64_t* pos) {
  *pos = pos_;
  return kResultOk;
}

// ---- FileStream ----

std::expected<Ref<FileStream>, Error> FileStream::Open(const std::string& path, Mode mode) {
  // Write mode also opens for reading, so the same stream can read back what it wrote.
  int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT | O_TRUNC);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return vexa::Fail(Errorf("open %s: %s", path, std::strerror(errno)));
  return Ref<FileStream>::Adopt(new FileStream(fd));
}

FileStream::~FileStream() {
  ::close(fd_);
}

tresult FileStream::DoRead(void* buffer, int32_t n, int32_t* done) {
  auto* p = static_cast<char*>(buffer);
  int32_t got = 0;
  // read() may deliver less than asked, so it is repeated; a short count with kResultOk then means
  // end of file. With n = 0 the buffer is never touched.
  while (got < n) {
    ssize_t r = ::read(fd_, p + got, static_cast<size_t>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *done = got;
      return kResultFalse;
    }
    if (r == 0) break;
    got += static_cast<int32_t>(r);
  }
  *done = got;
  return kResultOk;
}

tresult FileStream::DoWrite(const void* buffer, int32_t n, int32_t* done) {
  auto* p = static_cast<const char*>(buffer);
  int32_t put = 0;
  while (put < n) {
    ssize_t r = ::write(fd_, p + put, static_cast<size_t>(n - put));
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since retrying it could loop forever.
    if (r <= 0) {
      *done = put;
      return kResultFalse;
    }
    put += static_cast<int32_t>(r);
  }
  *done = put;
  return kResultOk;
}

tresult FileStream::DoSeek(int64_t pos, int32_t mode, int64_t* result) {
  int whence = mode == vst3::kIBSeekSet ? SEEK_SET : mode == vst3::kIBSeekCur ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(fd_, pos, whence);
  // EINVAL covers a target before the start of the file, giving the same answer as the memory
  // stream.
  if (at < 0) return errno == EINVAL ? kInvalidArgument : kResultFalse;
  *result = at;
  return kResultOk;
}

tresult FileStream::DoTell(int64_t* pos) {
  // Moving by 0 from the current offset reports it without changing it.
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return kResultFalse;
  *pos = at;
  return kResultOk;
}

}  // namespace vexa::host
