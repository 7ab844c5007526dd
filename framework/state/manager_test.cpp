/*
 * Drives the state manager through in-memory sinks and sources and checks the bytes it writes, the
 * errors it reports and the values it leaves in the parameters. Writer builds input streams by
 * hand, so the expected layout is spelled out apart from the code under test. Fixture supplies a
 * registry with four known values, and its load() runs a new manager over given bytes. The cases
 * cover plain round trips, rejected input, record handling, and custom blocks in both stream
 * versions. The failing sink and source at the end show that I/O errors come back with the name of
 * the step that hit them.
 */
#include "framework/state/manager.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/vst3/errors.h"

namespace vexa::state {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// State bytes written field by field.
struct Writer {
  Bytes b;
  Writer& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  template <typename T>
  Writer& le(T v) {
    // Least significant byte first, whatever the byte order of the machine: u32(2) gives 02 00 00
    // 00.
    for (size_t i = 0; i < sizeof(T); ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& u32(uint32_t v) { return le(v); }
  // The cast keeps the two's complement bits, so a count of -1 is written as FF FF FF FF.
  Writer& i32(int32_t v) { return le(static_cast<uint32_t>(v)); }
  Writer& u64(uint64_t v) { return le(v); }
  // Writes the bit pattern of the double rather than a rounded form, so the layout test can
  // compare values byte for byte.
  Writer& f64(double v) { return le(std::bit_cast<uint64_t>(v)); }
  // 14 bytes: six of magic without a terminator, four of version, four of count. The count is
  // taken as given and not checked against the records that follow, which lets the tests write
  // streams whose count is wrong.
  Writer& header(uint32_t version, int32_t count) { return raw("VEXAST").u32(version).i32(count); }
  Writer& record(uint32_t id, double v) { return u32(id).f64(v); }
  Writer& fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
};

// Parameters 0..3, each at a value of its own.
struct Fixture {
  param::Registry reg;
  std::vector<std::shared_ptr<param::Parameter>> params;
  Fixture() {
    for (uint32_t id = 0; id < 4; ++id) {
      // The pointers are kept beside the registry so that tests can set and read values without a
      // lookup; the index in params equals the ID.
      params.push_back(param::New(id, "p" + std::to_string(id)).Build());
      params.back()->SetNormalized(0.1 * (id + 1));
    }
    EXPECT_TRUE(reg.Add(params).has_value());
  }
  std::vector<double> values() const {
    std::vector<double> v;
    for (const auto& p : params) v.push_back(p->GetNormalized());
    return v;
  }
  // A null custom function stands for a manager without a loader. The source reads from the
  // caller's bytes, which outlive the call.
  Status load(const Bytes& bytes, CustomLoadFunc custom = nullptr) {
    Manager m = NewManager(&reg);
    m.SetCustomLoadFunc(std::move(custom));
    MemorySource src(bytes);
    return m.Load(src);
  }
};

TEST(Manager, SavesTheDocumentedLayoutAndLoadsItBack) {
  Fixture f;
  // One third has no exact binary form, so a layout that lost precision would fail the exact
  // comparisons below.
  f.params[2]->SetNormalized(1.0 / 3.0);
  MemorySink sink;
  ASSERT_TRUE(NewManager(&f.reg).Save(sink).has_value());
  const Bytes& b = sink.Bytes();
  // 14 header bytes, 4 records of 4 + 8 bytes and a 4-byte marker: 14 + 48 + 4 = 66.
  ASSERT_EQ(b.size(), 66u);
  Writer want;
  want.header(2, 4);
  for (const auto& p : f.params) want.record(p->ID, p->GetNormalized());
  want.u32(0);
  EXPECT_EQ(b, want.b);
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), Bytes(4, 0));

  Fixture g;  // same IDs, other values
  // 0.9 differs from all the values saved from f, so a parameter that the load missed would show
  // up.
  for (const auto& p : g.params) p->SetNormalized(0.9);
  ASSERT_TRUE(g.load(b).has_value());
  EXPECT_EQ(g.values(), f.values());
}

// Loading is all or nothing for these errors: even when valid records come before the fault, no
// parameter may move. The record used here sets parameter 0 to 0.5, while the fixture holds 0.1,
// so an early write would be seen.
TEST(Manager, RejectedStatesChangeNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
    // The sentinel that Is must find in the error, whatever text has been put in front of it.
    const Error* is;
  };
  const Error loaderFailed("broken custom data");
  // A read that gets no bytes reports EOF, and one that gets some but not enough reports
  // unexpected EOF: "VEX" holds 3 of 6 magic bytes, while a stream ending right after the magic
  // has none of the version. The huge count must fail at the second record's ID, as the data runs
  // out there. The length 67108865 is one over the limit and has no bytes after it, so the limit
  // has to be tested before the block is read.
  Case cases[] = {
      {"empty", {}, "read state header: EOF", &ErrEOF},
      {"short header", Writer().raw("VEX").b, "read state header: unexpected EOF",
       &ErrUnexpectedEOF},
      {"other magic", Writer().raw("VEXAS!").u32(2).i32(0).u32(0).b,
       "invalid state format: bad magic header", &ErrInvalidFormat},
      {"no version", Writer().raw("VEXAST").b, "read state version: EOF", &ErrEOF},
      {"version 0", Writer().header(0, 0).u32(0).b,
       "unsupported state version: 0 (supported: 1..2)", &ErrUnsupportedVersion},
      {"version 3", Writer().header(3, 0).u32(0).b,
       "unsupported state version: 3 (supported: 1..2)", &ErrUnsupportedVersion},
      {"no count", Writer().raw("VEXAST").u32(2).b, "read parameter count: EOF", &ErrEOF},
      {"negative count", Writer().header(2, -1).u32(0).b,
       "invalid state format: negative parameter count -1", &ErrInvalidFormat},
      {"cut inside an id", Writer().header(2, 2).record(0, 0.5).fill(2, 1).b,
       "read parameter id: unexpected EOF", &ErrUnexpectedEOF},
      {"cut inside a value", Writer().header(2, 2).record(0, 0.5).u32(1).fill(5, 0).b,
       "read parameter 1 value: unexpected EOF", &ErrUnexpectedEOF},
      {"fewer records than counted", Writer().header(2, 2).record(0, 0.5).b,
       "read parameter id: EOF", &ErrEOF},
      {"huge count in a short state", Writer().header(2, 0x7FFFFFFF).record(0, 0.5).b,
       "read parameter id: EOF", &ErrEOF},
      {"no marker", Writer().header(2, 1).record(0, 0.5).b, "read custom state marker: EOF",
       &ErrEOF},
      {"no custom length", Writer().header(2, 1).record(0, 0.5).u32(1).b,
       "read custom state length: EOF", &ErrEOF},
      {"custom length over the limit", Writer().header(2, 1).record(0, 0.5).u32(1).u64(67108865).b,
       "invalid state format: custom state length 67108865 exceeds limit 67108864",
       &ErrInvalidFormat},
      {"custom bytes cut short", Writer().header(2, 1).record(0, 0.5).u32(1).u64(8).fill(3, 7).b,
       "skip custom state: unexpected EOF", &ErrUnexpectedEOF},
      {"custom bytes missing", Writer().header(2, 1).record(0, 0.5).u32(1).u64(8).b,
       "skip custom state: EOF", &ErrEOF},
  };
  for (const Case& c : cases) {
    Fixture f;
    const auto before = f.values();
    auto st = f.load(c.bytes);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().Text(), c.text) << c.name;
    EXPECT_TRUE(Is(st.error(), *c.is)) << c.name;
    // No loader is set here, so a damaged custom block could be mistaken for a merely unhandled
    // one. That error means the values were applied, which must not be reported for a rejected
    // state.
    EXPECT_FALSE(Is(st.error(), ErrNoCustomLoader)) << c.name;
    EXPECT_EQ(f.values(), before) << c.name;
  }

  // A failing custom loader rejects the values too, in both versions.
  for (uint32_t version : {1u, 2u}) {
    Fixture f;
    const auto before = f.values();
    Writer w;
    w.header(version, 1).record(0, 0.5).u32(1);
    // Version 2 puts a 64-bit length before the custom bytes; in version 1 they follow the marker
    // directly.
    if (version == 2) w.u64(2);
    w.raw("ab");
    auto st = f.load(w.b, [&](ByteSource&) -> Status { return Fail(loaderFailed); });
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "load custom state: broken custom data");
    EXPECT_TRUE(Is(st.error(), loaderFailed));
    EXPECT_EQ(f.values(), before);
  }
}

TEST(Manager, AppliesRecordsInStreamOrder) {
  Fixture f;
  Bytes b = Writer()
                .header(1, 6)
                .record(99, 0.25)  // unknown: skipped
                .record(0, 0.5)
                .record(1, 1.5)   // clamped
                .record(2, kNaN)  // ignored
                .record(3, 0.2)
                .record(3, 0.7)  // a repeated ID ends at its last value
                .u32(0)
                .raw("anything after the marker")
                .b;
  // Read from the parameter before loading, so the check compares with exactly what it held. A NaN
  // that got stored would fail too, as NaN equals nothing.
  const double v2 = f.params[2]->GetNormalized();
  ASSERT_TRUE(f.load(b).has_value());
  EXPECT_EQ(f.values(), (std::vector<double>{0.5, 1, v2, 0.7}));
}

TEST(Manager, CustomBlockWithoutLoaderAppliesValues) {
  Bytes v2 = Writer().header(2, 1).record(1, 0.75).u32(1).u64(4).raw("abcd").b;
  // The marker 7 shows that a custom block is recognised by a non-zero marker, not just by 1.
  Bytes v1 = Writer().header(1, 1).record(1, 0.75).u32(7).raw("rest of the data").b;
  for (const Bytes& b : {v2, v1}) {
    Fixture f;
    auto st = f.load(b);
    ASSERT_FALSE(st.has_value());
    // This error comes with the values applied, unlike the rejections above, so a caller can tell
    // a state with unhandled custom data from a broken one.
    EXPECT_EQ(st.error(), ErrNoCustomLoader);
    EXPECT_EQ(f.params[1]->GetNormalized(), 0.75);
  }
}

TEST(Manager, CustomLoaderSeesItsBytes) {
  // Makes a loader that appends what it reads to `into`. The limit is tested before each read of
  // up to 3 bytes, so it can be passed: with max 2 the first read already brings in "hel". A read
  // of 0 bytes ends the loop.
  auto collect = [](Bytes& into, size_t max) {
    return [&into, max](ByteSource& src) -> Status {
      uint8_t buf[3];
      while (into.size() < max) {
        auto n = src.Read(buf);
        if (!n) return Fail(n.error());
        if (*n == 0) break;
        into.insert(into.end(), buf, buf + *n);
      }
      return {};
    };
  };
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };

  // Version 2: exactly the framed bytes; what the loader leaves is skipped.
  std::pair<size_t, std::string_view> reads[] = {{100, "hello"}, {2, "hel"}};
  for (auto [max, want] : reads) {
    Fixture f;
    Bytes seen;
    // "tail" lies behind the 5 framed bytes. With max 100 the loader reads 3 bytes, then 2, then
    // 0, and must never see it.
    Bytes b = Writer().header(2, 1).record(0, 0.5).u32(1).u64(5).raw("hello").raw("tail").b;
    ASSERT_TRUE(f.load(b, collect(seen, max)).has_value()) << max;
    EXPECT_EQ(seen, bytes(want)) << max;
    EXPECT_EQ(f.params[0]->GetNormalized(), 0.5);
  }
  // Version 1: everything up to the end of the data.
  Fixture f;
  Bytes seen;
  Bytes b = Writer().header(1, 1).record(0, 0.5).u32(1).raw("all the rest").b;
  ASSERT_TRUE(f.load(b, collect(seen, 100)).has_value());
  EXPECT_EQ(seen, bytes("all the rest"));
}

TEST(Manager, CustomSaveRoundTrip) {
  Fixture f;
  Manager m(&f.reg);
  m.SetCustomSaveFunc([](ByteSink& sink) { return WriteFull(sink, Bytes{1, 2, 3}); });
  MemorySink sink;
  ASSERT_TRUE(m.Save(sink).has_value());
  // 4 bytes of marker, 8 of length and 3 of data make the last 15.
  Bytes tail(sink.Bytes().end() - 15, sink.Bytes().end());
  EXPECT_EQ(tail, Writer().u32(1).u64(3).raw("\x01\x02\x03").b);

  Fixture g;
  Bytes seen;
  ASSERT_TRUE(g.load(sink.Bytes(), [&](ByteSource& src) {
                 seen.resize(3);
                 return ReadFull(src, seen);
               }).has_value());
  EXPECT_EQ(seen, (Bytes{1, 2, 3}));
  EXPECT_EQ(g.values(), f.values());

  // A failing custom writer leaves the marker unwritten.
  const Error refused("refused");
  // The writer puts out one byte before it fails. That byte must not reach the sink either, so
  // custom output has to be collected before the marker is written.
  m.SetCustomSaveFunc([&](ByteSink& sink) -> Status {
    (void)WriteFull(sink, Bytes{9});
    return Fail(refused);
  });
  MemorySink partial;
  auto st = m.Save(partial);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "save custom state: refused");
  EXPECT_TRUE(Is(st.error(), refused));
  // 14 header bytes and 4 records of 12; neither the marker nor the stray 9 follows.
  EXPECT_EQ(partial.Bytes().size(), 62u);
}

// Fails the k-th write (0-based) with `err`, or takes one byte less when short.
class failingSink final : public ByteSink {
 public:
  failingSink(int k, Error err, bool shortWrite)
      : k_(k), err_(std::move(err)), short_(shortWrite) {}
  std::expected<size_t, Error> Write(std::span<const uint8_t> buf) override {
    // Calls other than the k-th claim to have taken the whole buffer, and the data is dropped.
    if (calls_++ != k_) return buf.size();
    // Reports success with a smaller count, so the caller has to compare counts to notice. The
    // buffer must not be empty, or the subtraction would wrap.
    if (short_) return buf.size() - 1;
    return std::unexpected(err_);
  }

 private:
  int k_, calls_ = 0;
  Error err_;
  bool short_;
};

TEST(Manager, SaveStopsAtTheFirstFailingWrite) {
  param::Registry reg;
  ASSERT_TRUE(reg.Add(param::New(7, "a").Build()).has_value());
  const Error broken("sink broken");
  const char* texts[] = {
      "write state header: sink broken",      "write state version: sink broken",
      "write parameter count: sink broken",   "write parameter 7 id: sink broken",
      "write parameter 7 value: sink broken", "write custom state marker: sink broken"};
  // With one parameter a save makes six writes: magic, version, count, ID, value and marker. k
  // therefore picks the matching text; merging or splitting writes in the manager would shift this
  // table.
  for (int k = 0; k < 6; ++k) {
    failingSink sink(k, broken, false);
    auto st = NewManager(&reg).Save(sink);
    ASSERT_FALSE(st.has_value()) << k;
    EXPECT_EQ(st.error().Text(), texts[k]);
    EXPECT_TRUE(Is(st.error(), broken));
  }
  // Write 3 is the parameter ID, of which 3 of 4 bytes are accepted.
  failingSink shortSink(3, broken, true);
  auto st = NewManager(&reg).Save(shortSink);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), vst3::ErrShortWrite));
}

class failingSource final : public ByteSource {
 public:
  explicit failingSource(Error err) : err_(std::move(err)) {}
  std::expected<size_t, Error> Read(std::span<uint8_t>) override { return std::unexpected(err_); }

 private:
  Error err_;
};

TEST(Manager, SourceErrorsAndMissingRegistry) {
  Fixture f;
  // The result code 1 must survive into the final text, printed as eight hex digits behind the
  // step that failed.
  failingSource src(vst3::StreamError("read", 1));
  auto st = NewManager(&f.reg).Load(src);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "read state header: vst3: stream read failed with tresult 0x00000001");
  EXPECT_TRUE(Is(st.error(), vst3::ErrStreamFailure));

  MemorySink sink;
  MemorySource empty({});
  EXPECT_EQ(NewManager(nullptr).Save(sink).error(), ErrNilRegistry);
  // The source is empty, yet the error is not EOF: the registry is checked before anything is
  // read. Likewise the save leaves its sink empty.
  EXPECT_EQ(NewManager(nullptr).Load(empty).error(), ErrNilRegistry);
  EXPECT_TRUE(sink.Bytes().empty());
}

}  // namespace
}  // namespace vexa::state
