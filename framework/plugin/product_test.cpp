/*
 * Checks how plug-in IDs become class IDs, how registration fails or publishes its table, and how
 * text is cut to fit fixed-size fields. The two registration tests share process-wide state and
 * depend on running in the order written: the first expects no table and the default vendor, and
 * the second then replaces both. The string tests stand alone and aim at characters that straddle
 * the end of a field.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/base/format.h"
#include "framework/plugin/info.h"
#include "framework/plugin/processor.h"
#include "framework/base/utf16.h"

namespace vexa::plugin {
namespace {

std::string hex(const ClassID& id) {
  std::string s;
  for (uint8_t b : id) s += Sprintf("%02X", b);
  return s;
}

TEST(ClassID, MD5WithVersionAndVariantBits) {
  // Expected values from md5sum, with byte 6 = (b & 0x0F) | 0x40 and
  // byte 8 = (b & 0x3F) | 0x80 applied by hand.
  struct {
    const char* id;
    const char* want;
  } cases[] = {
      {"abc", "900150983CD24FB096963F7D28E17F72"},
      {"", "D41D8CD98F004204A9800998ECF8427E"},
      {"org.tevlinproject.zelk-frequency-shifter.mono", "2AB2CA007CD24B629FFA1A1C0E118E0B"},
  };
  for (const auto& c : cases) {
    ClassID id = generateDeterministicUID(c.id);
    EXPECT_EQ(hex(id), c.want) << c.id;
    EXPECT_EQ(id[6] >> 4, 4);
    // The top two bits are 10 in binary, which is 2.
    EXPECT_EQ(id[8] >> 6, 2);
  }
}

// Registration reads just the info, so the null processor is never asked for here.
class namedPlugin : public Plugin {
 public:
  explicit namedPlugin(std::string id) : id_(std::move(id)) {}
  Info GetInfo() const override { return {id_, "Name " + id_, "1.0", "V", "Fx"}; }
  std::unique_ptr<Processor> CreateProcessor() const override { return nullptr; }

 private:
  std::string id_;
};

std::shared_ptr<const Plugin> named(std::string id) {
  return std::make_shared<namedPlugin>(std::move(id));
}

TEST(RegisterClasses, Errors) {
  auto empty = RegisterClasses({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "register classes: at least one plugin is required");

  // The reported index counts from 0, and a good first entry doesn't save the list.
  auto nil = RegisterClasses({named("a"), nullptr});
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Text(), "register class 1: plugin is nil");

  auto noID = RegisterClasses({named("")});
  ASSERT_FALSE(noID);
  EXPECT_EQ(noID.error().Text(), "register class 0: plugin ID cannot be empty");
  EXPECT_TRUE(Is(noID.error(), ErrEmptyPluginID));

  auto dup = RegisterClasses({named("x.y"), named("x.y")});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "register class 1: duplicate class ID for \"x.y\"");
  EXPECT_EQ(factoryClasses(), nullptr) << "a failed registration publishes nothing";

  // The braces leave all three factory fields empty, so Register skips SetFactoryInfo before the
  // duplicate makes it fail.
  Product p{"Prod", {}, {named("a"), named("a")}};
  auto wrapped = p.Register();
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().Text(), "Prod: register class 1: duplicate class ID for \"a\"");
  EXPECT_EQ(globalFactoryInfo().Vendor, kDefaultVendor) << "factory info untouched by empty fields";
}

TEST(RegisterClasses, PublishesTableAndFactoryInfo) {
  Product p{"Prod", {"Tevlin", "", ""}, {named("one"), named("two")}};
  ASSERT_TRUE(p.Register());
  auto table = factoryClasses();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[1].name, "Name two");
  EXPECT_EQ((*table)[1].cid, generateDeterministicUID("two"));
  FactoryInfo fi = globalFactoryInfo();
  EXPECT_EQ(fi.Vendor, "Tevlin");
  EXPECT_EQ(fi.URL, "") << "an empty field stays empty once a product sets any";
}

TEST(CopyStringToChar8, NeverSplitsUTF8) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  copyStringToChar8(field, sizeof field, "abc");
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(field[7], 0) << "zero-filled";

  // 63 bytes fit in 64; "é" is two bytes starting at index 62: cut before it.
  std::string vendor(62, 'a');
  vendor += "\xC3\xA9tail";
  char v[64];
  copyStringToChar8(v, sizeof v, vendor);
  // The cut starts at 63, where the second byte of the two-byte character lies, and backs up to
  // its first byte at 62.
  EXPECT_EQ(std::strlen(v), 62u);
  // Three-byte character straddling the limit.
  std::string s = std::string(5, 'b') + "\xE2\x82\xAC";  // 8 bytes into an 8-byte field
  copyStringToChar8(field, sizeof field, s);
  EXPECT_STREQ(field, "bbbbb");
}

TEST(UTF16, PutCutsAt127UnitsWithoutLoneHighSurrogate) {
  char16_t buf[128];
  std::fill(std::begin(buf), std::end(buf), u'#');
  // The 128th unit is kept for the terminator.
  putUTF16(buf, std::string(200, 'n'));
  EXPECT_EQ(std::char_traits<char16_t>::length(buf), 127u);

  // 126 ASCII units then a four-byte character: its pair would end at unit 128,
  // so the high half is dropped as well and 126 units remain.
  std::fill(std::begin(buf), std::end(buf), u'#');
  putUTF16(buf, std::string(126, 'n') + "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(std::char_traits<char16_t>::length(buf), 126u);
  EXPECT_EQ(buf[127], u'#') << "units after the terminator are untouched";

  // The byte 0xFF can't occur in UTF-8, so it becomes the replacement character U+FFFD, which
  // reads back as three bytes. The literal is split because "\xFFb" would take the b as another
  // hex digit.
  putUTF16(buf, "a\xFF" "b");
  EXPECT_EQ(buf[1], 0xFFFD);
  EXPECT_EQ(takeUTF16(buf), "a\xEF\xBF\xBD" "b");
}

TEST(UTF16, TakeDecodesPairsAndReplacesLoneSurrogates) {
  // The pair 0xD83C, 0xDFB5 joins to U+1F3B5, four bytes in UTF-8.
  const char16_t pair[] = {u'x', 0xD83C, 0xDFB5, 0};
  EXPECT_EQ(takeUTF16(pair), "x\xF0\x9F\x8E\xB5");
  // 0xDC00 is the second half of a pair with no first half before it.
  const char16_t lone[] = {0xDC00, u'y', 0};
  EXPECT_EQ(takeUTF16(lone), "\xEF\xBF\xBDy");
  char16_t full[128];
  std::fill(std::begin(full), std::end(full), u'z');
  EXPECT_EQ(takeUTF16(full).size(), 128u) << "no terminator: 128 units";
  // Null reads as an empty string.
  EXPECT_EQ(takeUTF16(nullptr), "");
}

}  // namespace
}  // namespace vexa::plugin
