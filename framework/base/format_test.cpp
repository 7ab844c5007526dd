/*
 * Checks Sprintf's output against fixed strings, and checks that an Error keeps its identity when
 * it is wrapped or joined. The first test formats its whole table before comparing; the second
 * nests errors and asks Is about the inner ones.
 */
#include "framework/base/format.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  const Error inner("stream failure");
  // The value 1.005 is stored slightly below its decimal form, so two places give 1.00 rather than
  // 1.01. A verb without an argument leaves a marker in the text.
  Case cases[] = {
      {Sprintf("register class %d: duplicate class ID for %q", 1, "a.b"),
       "register class 1: duplicate class ID for \"a.b\""},
      {Sprintf("vst3: stream %s failed with tresult 0x%08X", "read", uint32_t(1)),
       "vst3: stream read failed with tresult 0x00000001"},
      {Sprintf("%v|%v|%v|%v", 0.5, 1e6, 123456.0, 1e-5), "0.5|1e+06|123456|1e-05"},
      {Sprintf("%v|%v", 0.1 + 0.2, -2.0), "0.30000000000000004|-2"},
      {Sprintf("%.2f %.4g %g", 1.005, 1234.5678, 100.0), "1.00 1235 100"},
      {Sprintf("%w: %d", inner, -7), "stream failure: -7"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%q", "a\"b\\c\n\x01é"), "\"a\\\"b\\\\c\\n\\x01é\""},
      {Sprintf("100%% %s", std::string("done")), "100% done"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Error, IdentityThroughWrapAndJoin) {
  // other has the same text as a, so matching by text would fail the test.
  const Error a("a"), b("b"), other("a");
  Error wrapped = Errorf("ctx: %w", a);
  EXPECT_EQ(wrapped.Text(), "ctx: a");
  EXPECT_TRUE(Is(wrapped, a));
  EXPECT_FALSE(Is(wrapped, other));
  Error joined = Error::Join({wrapped, b});
  EXPECT_EQ(joined.Text(), "ctx: a\nb");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
  Error outer = Errorf("builder errors: %w", joined);
  EXPECT_TRUE(Is(outer, b));
  EXPECT_FALSE(Is(Errorf("%v", a), a));  // %v formats without wrapping
}

}  // namespace
}  // namespace vexa
