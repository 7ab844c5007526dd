/*
 * Builds indented JSON text by appending to one string. A stack with one flag per open container
 * decides, before each key, value or opening bracket, whether a comma and a new line are due. A
 * pending key suppresses both, so its value stays on the key's line. Callers must balance opens
 * and closes, as nothing here checks them.
 */
#include "host/json.h"

#include "framework/base/format.h"
#include "framework/base/utf16.h"

namespace vexa::host {

std::string JSONQuote(std::string_view s) {
  std::string text = FromUTF16(ToUTF16(s));  // invalid sequences become U+FFFD
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += Sprintf("\\u%04X", static_cast<unsigned>(c));
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void JSONWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ",";
    empty_.back() = false;
    out_ += "\n" + std::string(2 * empty_.size(), ' ');
  }
}

void JSONWriter::Key(std::string_view key) {
  separate();
  out_ += JSONQuote(key) + ": ";
  afterKey_ = true;
}

void JSONWriter::value(const std::string& text) {
  separate();
  out_ += text;
}

void JSONWriter::open(char bracket) {
  separate();
  out_ += bracket;
  empty_.push_back(true);
}

void JSONWriter::close(char bracket) {
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  // An empty container closes on its own line as {} or []; otherwise the bracket lines up with the
  // line that opened it.
  if (!wasEmpty) out_ += "\n" + std::string(2 * empty_.size(), ' ');
  out_ += bracket;
}

}  // namespace vexa::host
