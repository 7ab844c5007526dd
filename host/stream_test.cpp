/*
 * Exercises the memory and file streams through the interface table, as a module would, and uses
 * the C++ side to set up conditions and inspect the result. Small helpers make the table calls, so
 * a test reads as a sequence of reads, writes, seeks and tells on one shared position. The memory
 * tests cover limits, bad arguments, injected failures and reference counts. The file tests work
 * in a fresh temporary directory and check that both kinds answer alike at the end of data and
 * before the start.
 */
#include "host/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vexa::host {
namespace {

using namespace vst3;

// Takes the base class so that both stream kinds can use it, and passes the arguments on unchecked
// so that bad ones reach the stream.
tresult Read(Stream& s, void* buf, int32_t n, int32_t* got) {
  return s.ibstream()->vtbl->read(s.ibstream(), buf, n, got);
}
tresult Write(Stream& s, const void* buf, int32_t n, int32_t* put) {
  // The interface takes a non-const buffer for write, although the stream only reads from it.
  return s.ibstream()->vtbl->write(s.ibstream(), const_cast<void*>(buf), n, put);
}
tresult Seek(Stream& s, int64_t pos, int32_t mode, int64_t* at) {
  return s.ibstream()->vtbl->seek(s.ibstream(), pos, mode, at);
}
tresult Tell(Stream& s, int64_t* pos) {
  return s.ibstream()->vtbl->tell(s.ibstream(), pos);
}

TEST(HostMemoryStream, WriteSeekTellReadRoundTrip) {
  auto s = MemoryStream::Create();
  int32_t n = -1;
  ASSERT_EQ(Write(*s, "VEXAST", 6, &n), kResultOk);
  EXPECT_EQ(n, 6);
  int64_t at = -1;
  ASSERT_EQ(Tell(*s, &at), kResultOk);
  EXPECT_EQ(at, 6);
  // 4 back from the end at 6 is 2, and the relative step of 1 then gives 3.
  ASSERT_EQ(Seek(*s, -4, kIBSeekEnd, &at), kResultOk);
  EXPECT_EQ(at, 2);
  ASSERT_EQ(Seek(*s, 1, kIBSeekCur, &at), kResultOk);
  EXPECT_EQ(at, 3);
  // Zero-filled, so the 3 bytes read are followed by a terminator and can be compared as a string.
  char buf[8] = {};
  ASSERT_EQ(Read(*s, buf, 8, &n), kResultOk);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(buf, "AST");
  // At the end: success with 0 bytes, which the module reads as end of data.
  ASSERT_EQ(Read(*s, buf, 8, &n), kResultOk);
  EXPECT_EQ(n, 0);
  // The out pointers are optional.
  EXPECT_EQ(Read(*s, buf, 1, nullptr), kResultOk);
  EXPECT_EQ(Seek(*s, 0, kIBSeekSet, nullptr), kResultOk);
  EXPECT_EQ(s->position(), 0);
}

TEST(HostMemoryStream, WritePastTheEndFillsTheGapWithZeros) {
  auto s = MemoryStream::Create({1, 2});
  int64_t at = 0;
  // The seek alone does not grow the stream; only the write below does.
  ASSERT_EQ(Seek(*s, 4, kIBSeekSet, &at), kResultOk);
  char buf[1];
  int32_t n = -1;
  EXPECT_EQ(Read(*s, buf, 1, &n), kResultOk);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(Write(*s, "\x09", 1, &n), kResultOk);
  EXPECT_EQ(s->bytes(), (std::vector<uint8_t>{1, 2, 0, 0, 9}));
}

TEST(HostMemoryStream, RejectsBadArgumentsWithoutMoving) {
  auto s = MemoryStream::Create({1, 2, 3});
  char buf[4];
  // The marker value 7 tells the two rules apart: a count must be reset to 0, a position must keep
  // its old value.
  int32_t n = 7;
  int64_t at = 7;
  // The calls run in order while the array is built, all before the first check. The state checks
  // after the loop therefore hold for the whole series.
  struct Case {
    const char* what;
    tresult got;
  } cases[] = {
      {"read negative count", Read(*s, buf, -1, &n)},
      {"read into null", Read(*s, nullptr, 2, &n)},
      {"write negative count", Write(*s, buf, -1, &n)},
      {"write from null", Write(*s, nullptr, 2, &n)},
      {"seek bad mode", Seek(*s, 0, 3, &at)},
      {"seek before start", Seek(*s, -1, kIBSeekSet, &at)},
      {"seek overflow", Seek(*s, INT64_MAX, kIBSeekEnd, &at)},
      {"tell into null", Tell(*s, nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, kInvalidArgument) << c.what;
  EXPECT_EQ(n, 0);   // counts are zeroed on failure
  EXPECT_EQ(at, 7);  // a failed seek reports nothing
  EXPECT_EQ(s->position(), 0);
  EXPECT_EQ(s->bytes().size(), 3u);
  // Zero bytes from a null buffer is a valid no-op.
  EXPECT_EQ(Read(*s, nullptr, 0, &n), kResultOk);
}

TEST(HostMemoryStream, InjectedFailuresAnswerTheGivenResult) {
  auto s = MemoryStream::Create({1, 2, 3});
  // Each operation gets a different code, so an answer taken from the wrong slot would show.
  s->Fail(Stream::Op::Read, kResultFalse);
  s->Fail(Stream::Op::Write, kInternalError);
  s->Fail(Stream::Op::Seek, kOutOfMemory);
  s->Fail(Stream::Op::Tell, kNotInitialized);
  char buf[3];
  int32_t n = 9;
  int64_t at = 9;
  EXPECT_EQ(Read(*s, buf, 3, &n), kResultFalse);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Write(*s, buf, 3, &n), kInternalError);
  EXPECT_EQ(n, 0);
  // The target 1 is within the data, so only the injected code can stop this seek.
  EXPECT_EQ(Seek(*s, 1, kIBSeekSet, &at), kOutOfMemory);
  EXPECT_EQ(Tell(*s, &at), kNotInitialized);
  EXPECT_EQ(at, 9);
  EXPECT_EQ(s->position(), 0);
  EXPECT_EQ(s->bytes(), (std::vector<uint8_t>{1, 2, 3}));

  s->ClearFailures();
  EXPECT_EQ(Read(*s, buf, 3, &n), kResultOk);
  EXPECT_EQ(n, 3);
}

TEST(HostMemoryStream, NonSeekableStreamStillReadsSequentially) {
  auto s = MemoryStream::Create({1, 2, 3, 4, 5});
  s->SetSeekable(false);
  // With pieces of 2, the 5 bytes arrive as 2, 2 and 1, and a fourth read returns 0 and ends the
  // loop.
  s->SetReadChunk(2);
  int64_t at = 0;
  EXPECT_EQ(Seek(*s, 0, kIBSeekEnd, &at), kNotImplemented);
  EXPECT_EQ(Tell(*s, &at), kNotImplemented);
  std::vector<uint8_t> got;
  for (;;) {
    uint8_t buf[4096];
    int32_t n = 0;
    ASSERT_EQ(Read(*s, buf, 4096, &n), kResultOk);
    if (n == 0) break;
    EXPECT_LE(n, 2);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(s->calls().reads, 4);
  // The sizes recorded are those asked for, not the 2 bytes or fewer delivered.
  EXPECT_EQ(s->calls().readSizes, (std::vector<int32_t>{4096, 4096, 4096, 4096}));
  // The refused seek and tell are counted as well.
  EXPECT_EQ(s->calls().seeks, 1);
  EXPECT_EQ(s->calls().tells, 1);
}

TEST(HostMemoryStream, FullMediumGivesShortWrites) {
  auto s = MemoryStream::Create();
  s->SetCapacity(4);
  int32_t n = 0;
  EXPECT_EQ(Write(*s, "abc", 3, &n), kResultOk);
  EXPECT_EQ(n, 3);
  // One byte of room is left, so only the d is stored. The result is still kResultOk, so a caller
  // has to compare the count to notice.
  EXPECT_EQ(Write(*s, "def", 3, &n), kResultOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Write(*s, "g", 1, &n), kResultOk);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s->bytes().size(), 4u);
}

TEST(HostMemoryStream, ReferenceCountingAndInterfaceQueries) {
  auto s = MemoryStream::Create();
  IBStream* face = s->ibstream();
  void* obj = nullptr;
  EXPECT_EQ(face->vtbl->queryInterface(face, IID_IBStream.data(), &obj), kResultOk);
  EXPECT_EQ(obj, face);
  EXPECT_EQ(face->vtbl->queryInterface(face, IID_FUnknown.data(), &obj), kResultOk);
  // One reference from Create and one from each of the two successful queries.
  EXPECT_EQ(s->RefCount(), 3u);
  // Made non-null again, so the check below proves that a failed query clears it.
  obj = face;
  EXPECT_EQ(face->vtbl->queryInterface(face, IID_IComponent.data(), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(face->vtbl->queryInterface(face, IID_IBStream.data(), nullptr), kInvalidArgument);
  EXPECT_EQ(face->vtbl->queryInterface(face, nullptr, &obj), kInvalidArgument);
  EXPECT_EQ(face->vtbl->addRef(face), 4u);
  EXPECT_EQ(face->vtbl->release(face), 3u);
  EXPECT_EQ(face->vtbl->release(face), 2u);
  EXPECT_EQ(face->vtbl->release(face), 1u);
  // The last reference is the test's; dropping it frees the stream (ASan
  // builds report a leak or a double free here).
  face->vtbl->addRef(face);
  // The reference just added keeps the object alive after this, so face may still be used for the
  // final release.
  s.Reset();
  EXPECT_EQ(face->vtbl->release(face), 0u);
}

// Gives each test its own new directory and removes it with its contents afterwards, so no file is
// left over from another test.
class HostFileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vexa-host-stream-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(HostFileStream, WritesAndReadsBackThroughTheFile) {
  std::string path = dir_ + "/state.bin";
  {
    // The stream is dropped at the end of this block, which closes the descriptor before the file
    // is measured and opened again.
    auto w = FileStream::Open(path, FileStream::Mode::Write);
    ASSERT_TRUE(w) << w.error().Text();
    int32_t n = 0;
    ASSERT_EQ(Write(**w, "0123456789", 10, &n), kResultOk);
    EXPECT_EQ(n, 10);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 10u);
  auto r = FileStream::Open(path, FileStream::Mode::Read);
  ASSERT_TRUE(r) << r.error().Text();
  int64_t at = 0;
  ASSERT_EQ(Seek(**r, 0, kIBSeekEnd, &at), kResultOk);
  EXPECT_EQ(at, 10);
  ASSERT_EQ(Seek(**r, 7, kIBSeekSet, &at), kResultOk);
  char buf[8] = {};
  int32_t n = 0;
  // Only 3 of the 8 bytes asked for remain after offset 7; the short read is still a success.
  ASSERT_EQ(Read(**r, buf, 8, &n), kResultOk);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(buf, "789");
  ASSERT_EQ(Tell(**r, &at), kResultOk);
  EXPECT_EQ(at, 10);
  // lseek refuses the negative target, and the stream turns that into the same code as the memory
  // stream gives.
  EXPECT_EQ(Seek(**r, -1, kIBSeekSet, &at), kInvalidArgument);
}

TEST_F(HostFileStream, OpeningAMissingFileIsAnError) {
  // Read mode does not create the file, so the open fails.
  auto r = FileStream::Open(dir_ + "/missing", FileStream::Mode::Read);
  ASSERT_FALSE(r);
  // The message must name the path and carry the system's own text for the error, which comes from
  // strerror.
  EXPECT_NE(r.error().Text().find("missing"), std::string::npos);
  EXPECT_NE(r.error().Text().find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace vexa::host
