/*
 * Exercises StreamWrapper against an in-memory host stream, whose recorded read sizes show which
 * path ReadAll took. The stream can be made unseekable, piecewise, limited in capacity or failing,
 * so that each fallback and error is reached. The last test checks the error codes in both
 * directions.
 */
#include "framework/vst3/stream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "framework/vst3/errors.h"
#include "host/stream.h"

namespace vexa::vst3 {
namespace {

// Bytes count up from 0 and wrap after 255, so a value reveals its offset modulo 256.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

TEST(StreamWrapper, ReadAllSeekableReadsFromCurrentPositionInOneGo) {
  auto s = host::MemoryStream::Create(pattern(10000));
  StreamWrapper w(s->ibstream());
  ASSERT_TRUE(w.Seek(100, kIBSeekSet));
  auto all = w.ReadAll();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 9900u);
  // Byte 100 of the pattern holds 100, which proves the read began at the seek position and not at
  // the start.
  EXPECT_EQ((*all)[0], 100);
  EXPECT_EQ(s->calls().readSizes.front(), 9900) << "one read of the known length";
}

TEST(StreamWrapper, ReadAllWithoutSeekReadsChunks) {
  auto s = host::MemoryStream::Create(pattern(10000));
  s->SetSeekable(false);
  auto all = StreamWrapper(s->ibstream()).ReadAll();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, pattern(10000));
  // The 10000 bytes arrive as 4096, 4096 and 1808, yet each request asks for a full chunk.
  for (int32_t n : s->calls().readSizes) EXPECT_EQ(n, 4096);

  // A piecewise stream (short reads) still yields everything when seekable.
  auto p = host::MemoryStream::Create(pattern(5000));
  // At most 700 bytes per read means ReadAll must loop: seven full pieces and a last one of 100.
  p->SetReadChunk(700);
  auto got = StreamWrapper(p->ibstream()).ReadAll();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 5000u);
}

TEST(StreamWrapper, ReadAllEmptyAndOversized) {
  auto empty = host::MemoryStream::Create();
  auto none = StreamWrapper(empty->ibstream()).ReadAll();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A stream whose end lies more than 256 MiB past the position is refused
  // before anything is read.
  auto sparse = host::MemoryStream::Create();
  StreamWrapper sw(sparse->ibstream());
  uint8_t one = 1;
  // Writing one byte at this offset puts the end at 268435458, two bytes over the limit, without
  // filling the space before it.
  ASSERT_TRUE(sw.Seek(kMaxStateBytes + 1, kIBSeekSet));
  ASSERT_TRUE(sw.Write({&one, 1}));
  ASSERT_TRUE(sw.Seek(0, kIBSeekSet));
  auto refused = sw.ReadAll();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrInvalidLength));
}

TEST(StreamWrapper, HostFailuresBecomeStreamErrors) {
  auto s = host::MemoryStream::Create(pattern(16));
  s->Fail(host::Stream::Op::Read, kResultFalse);
  uint8_t buf[4];
  auto r = StreamWrapper(s->ibstream()).Read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vst3: stream read failed with tresult 0x00000001");
  EXPECT_TRUE(Is(r.error(), ErrStreamFailure));
  // The error only wraps ErrStreamFailure, so this also checks that ErrorCode looks through
  // wrapping.
  EXPECT_EQ(ErrorCode(r.error()), -6);

  s->ClearFailures();
  s->Fail(host::Stream::Op::Write, kInvalidArgument);
  auto w = StreamWrapper(s->ibstream()).Write(buf);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "vst3: stream write failed with tresult 0x00000002");

  auto full = host::MemoryStream::Create();
  // Only two of the four bytes fit, so the count differs from the request although the host
  // reports no failure.
  full->SetCapacity(2);
  auto shortWrite = StreamWrapper(full->ibstream()).Write(buf);
  ASSERT_FALSE(shortWrite);
  EXPECT_TRUE(Is(shortWrite.error(), ErrShortWrite));

  StreamWrapper nil(nullptr);
  EXPECT_TRUE(Is(nil.Read(buf).error(), ErrNilStream));
  EXPECT_TRUE(Is(nil.ReadAll().error(), ErrNilStream));
  EXPECT_EQ(StreamWrapper(s->ibstream()).Read({}).value(), 0u) << "empty buffer: no host call";
}

TEST(Errors, CodesAndTexts) {
  const char* texts[] = {"not implemented", "invalid argument", "nil stream", "short read",
                         "invalid length", "stream failure", "short write"};
  for (int code = -1; code >= -7; --code) {
    EXPECT_EQ(CodeError(code).Text(), texts[-code - 1]);
    EXPECT_EQ(ErrorCode(CodeError(code)), code);
  }
  EXPECT_EQ(CodeError(-8).Text(), "unknown error");
  // A positive code yields a fresh error that matches no sentinel, hence 0.
  EXPECT_EQ(ErrorCode(CodeError(5)), 0);
}

}  // namespace
}  // namespace vexa::vst3
