/*
 * Checks the UTF-8 and UTF-16 conversions, the fixed-field rules and the printed form of a class
 * ID against written-out values. The String128 tests first fill the field with a marker, so units
 * left unwritten show.
 */
#include "host/utf16.h"

#include <gtest/gtest.h>

#include "host/module.h"

namespace vexa::host {
namespace {

TEST(HostUTF16, RoundTripsEveryPlane) {
  std::string text = "Freq. \xC2\xB5s \xE2\x82\xAC \xF0\x9D\x84\x9E";  // µ € 𝄞
  std::u16string units = ToUTF16(text);
  EXPECT_EQ(units, u"Freq. µs € 𝄞");
  EXPECT_EQ(FromUTF16(units), text);
}

// The counts pin one U+FFFD for each bad byte, not one for the whole sequence: E2 82, a three-byte
// form cut short, gives two.
TEST(HostUTF16, MalformedInputBecomesReplacementCharacter) {
  struct Case {
    std::string utf8;
    std::u16string want;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},            // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(ToUTF16(c.utf8), c.want) << c.utf8;
  // An unpaired high surrogate must not swallow the unit after it, so the y survives.
  EXPECT_EQ(FromUTF16(u"x\xD800y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(FromUTF16(u"\xDC00"), "\xEF\xBF\xBD");
}

TEST(HostString128, KeepsAtMost127UnitsAndNeverHalfAPair) {
  vst3::String128 field;
  std::fill(std::begin(field), std::end(field), u'#');
  PutString128(field, std::string(200, 'x'));
  // The zero takes one of the 128 units, so 127 of the 200 letters remain.
  EXPECT_EQ(field[126], u'x');
  EXPECT_EQ(field[127], 0);
  EXPECT_EQ(TakeString128(field), std::string(127, 'x'));

  // 126 ASCII units, then a pair whose first half would be unit 127.
  std::fill(std::begin(field), std::end(field), u'#');
  PutString128(field, std::string(126, 'a') + "\xF0\x9D\x84\x9E");
  EXPECT_EQ(field[126], 0);
  EXPECT_EQ(TakeString128(field), std::string(126, 'a'));

  // Short text leaves the units after the terminator alone.
  std::fill(std::begin(field), std::end(field), u'#');
  PutString128(field, "Mix");
  EXPECT_EQ(field[3], 0);
  EXPECT_EQ(field[4], u'#');
}

TEST(HostString128, ReadsAFieldWithoutTerminator) {
  vst3::String128 field;
  std::fill(std::begin(field), std::end(field), u'z');
  EXPECT_EQ(TakeString128(field), std::string(128, 'z'));
}

TEST(HostChar8, StopsAtNulOrFieldEnd) {
  char field[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(TakeChar8(field, 4), "abcd");
  field[2] = 0;
  EXPECT_EQ(TakeChar8(field, 4), "ab");
}

TEST(HostClassID, PrintsThirtyTwoUpperCaseDigitsInMemoryOrder) {
  // The bytes all differ, so swapped groups would show, and 0x01 checks that small values keep
  // their leading zero.
  ClassID cid{0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x40, 0x7F,
              0x80, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0xFF};
  EXPECT_EQ(ClassIDText(cid), "0001ABCDEF10407F809ABCDEF01234FF");
}

}  // namespace
}  // namespace vexa::host
