// A small JSON writer for the documents vexa-host produces: objects and arrays
// indented by two spaces, keys in the order written. Strings are UTF-8; bytes
// that are not valid UTF-8 become U+FFFD, so the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::host {

// `s` as a JSON string literal, quotes included.
std::string JSONQuote(std::string_view s);

class JSONWriter {
 public:
  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  // The key of the next value inside an object.
  void Key(std::string_view key);
  void String(std::string_view s) { value(JSONQuote(s)); }
  void Int(int64_t v) { value(std::to_string(v)); }
  void Bool(bool v) { value(v ? "true" : "false"); }

  // The document with a final newline.
  std::string Take() { return std::move(out_) + "\n"; }

 private:
  void open(char bracket);
  void close(char bracket);
  void value(const std::string& text);
  void separate();

  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written into it yet
  bool afterKey_ = false;
};

}  // namespace vexa::host
