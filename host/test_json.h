// A strict JSON reader (RFC 8259) for tests that check documents vexa-host
// writes. It rejects what a strict reader must: trailing commas, leading zeros,
// raw control characters, lone surrogates, invalid UTF-8, trailing text,
// duplicate keys. Object members keep their order.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::host::testing {

struct JSONValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, or a number as written
  std::vector<JSONValue> items;
  std::vector<std::pair<std::string, JSONValue>> members;

  // The member `key` of an object, or null when there is none.
  const JSONValue* Find(std::string_view key) const;
  // The member `key` of an object, or a null value when there is none.
  const JSONValue& At(std::string_view key) const;
  // The member names of an object, in order.
  std::vector<std::string> Keys() const;
};

// The document, or "<offset>: <what is wrong>".
std::expected<JSONValue, std::string> ParseJSON(std::string_view text);

}  // namespace vexa::host::testing
