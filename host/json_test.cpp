// The JSON writer's output read back by the strict test reader, and the reader
// itself held to what a strict reader must reject (it is the oracle of the
// moduleinfo.json tests).
#include "host/json.h"

#include <gtest/gtest.h>

#include "host/test_json.h"

namespace {

using vexa::host::JSONQuote;
using vexa::host::JSONWriter;
using vexa::host::testing::JSONValue;
using vexa::host::testing::ParseJSON;

// The table checks only the kind of the top-level value; the two checks after the loop look at
// decoded content.
TEST(JSONReader, AcceptsValidDocuments) {
  struct Case {
    const char* text;
    JSONValue::Kind kind;
  };
  const Case cases[] = {
      {"{}", JSONValue::Kind::Object},
      {" [ ] ", JSONValue::Kind::Array},
      {"\"a\\u00e9\\ud83d\\ude00\\/\"", JSONValue::Kind::String},
      {"-0.5e+3", JSONValue::Kind::Number},
      {"0", JSONValue::Kind::Number},
      {"2147483647", JSONValue::Kind::Number},
      {"true", JSONValue::Kind::Bool},
      {"null", JSONValue::Kind::Null},
      {"{\"a\": [1, {\"b\": false}], \"c\": \"\xC3\xA9\"}\n", JSONValue::Kind::Object},
  };
  for (const auto& c : cases) {
    auto v = ParseJSON(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind, c.kind) << c.text;
  }
  EXPECT_EQ(ParseJSON("\"a\\u00e9\\ud83d\\ude00\\/\"")->text, "a\xC3\xA9\xF0\x9F\x98\x80/");
  EXPECT_EQ(ParseJSON("2147483647")->number, 2147483647.0);
}

TEST(JSONReader, RejectsWhatIsNotJSON) {
  const char* cases[] = {
      "",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "tru",
      "NaN",
      "'a'",
      "[1] x",
      "[1] [2]",
      "{\"a\" 1}",
      "{a: 1}",
      "\"\x01\"",
      "\"\\x41\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"abc",
      "{\"a\":1,\"a\":2}",
      "[1 2]",
      "// c\n{}",
  };
  for (const char* c : cases) EXPECT_FALSE(ParseJSON(c).has_value()) << c;
}

TEST(JSONWriter, StringsReadBackAsWritten) {
  // The string with a NUL is given its length, 3 + 1 + 4 = 8, because construction from a bare
  // literal would stop at the NUL.
  const std::string cases[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      "line\nfeed\ttab\rreturn",
      std::string("nul\0byte", 8),
      "\x01\x1F\x7F",
      "caf\xC3\xA9 \xF0\x9F\x8E\xB5",
  };
  for (const auto& s : cases) {
    auto v = ParseJSON(JSONQuote(s));
    ASSERT_TRUE(v.has_value()) << JSONQuote(s) << ": " << v.error();
    EXPECT_EQ(v->text, s);
  }
  // Bytes that are not UTF-8 cannot be written as they are.
  auto v =
      ParseJSON(JSONQuote("a\xFF"
                          "b\xC3"));
  ASSERT_TRUE(v.has_value());
  // Each bad byte turns into one U+FFFD, written EF BF BD, also the lead byte C3 that has nothing
  // after it. The literals are split because a "b" directly after \xBD would be read as another
  // hex digit.
  EXPECT_EQ(v->text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(JSONWriter, NestedContainersKeepOrderAndIndent) {
  JSONWriter w;
  w.BeginObject();
  // "b" is written before "a" so that sorted keys would fail the test.
  w.Key("b");
  w.Int(-3);
  w.Key("a");
  w.BeginArray();
  w.String("x");
  // Empty containers in the middle of an array check that they stay on one line and that the next
  // element still gets its comma.
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Bool(true);
  w.EndArray();
  w.EndObject();
  std::string text = w.Take();
  EXPECT_EQ(text,
            "{\n"
            "  \"b\": -3,\n"
            "  \"a\": [\n"
            "    \"x\",\n"
            "    {},\n"
            "    [],\n"
            "    true\n"
            "  ]\n"
            "}\n");
  auto v = ParseJSON(text);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->Keys(), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
