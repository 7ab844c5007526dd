/*
 * Reads a JSON text by recursive descent into a tree of JSONValue and looks members up in that
 * tree. ParseJSON makes one Parser and calls Document, where value chooses a branch by the next
 * byte, and object and array call value again one level deeper. The steps share a cursor, i_, that
 * only moves forward, and error_, which holds the first failure. Helpers report failure as false,
 * and Document turns that into the unexpected string.
 */
#include "host/test_json.h"

#include <cstdlib>
#include <initializer_list>
#include <tuple>

namespace vexa::host::testing {

const JSONValue* JSONValue::Find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

// The fallback is one static Null value, so the reference stays valid and lookups chain:
// At("a").At("b") on a document without "a" searches the empty value and gives Null again.
const JSONValue& JSONValue::At(std::string_view key) const {
  static const JSONValue none;
  const JSONValue* v = Find(key);
  return v != nullptr ? *v : none;
}

std::vector<std::string> JSONValue::Keys() const {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.first);
  return out;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::expected<JSONValue, std::string> Document() {
    JSONValue v;
    if (!value(v, 0)) return std::unexpected(error_);
    space();
    if (i_ != s_.size()) return fail("text after the document");
    return v;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // The first message wins, and its offset is the byte the cursor stood on. For [1,] the array
  // asks for a value after the comma and the result is "3: value expected".
  std::unexpected<std::string> fail(const std::string& what) {
    if (error_.empty()) error_ = std::to_string(i_) + ": " + what;
    return std::unexpected(error_);
  }
  bool bad(const std::string& what) {
    fail(what);
    return false;
  }
  bool more() const { return i_ < s_.size(); }
  // At the end this gives NUL, which equals none of the characters callers compare with, so they
  // need no bounds check of their own.
  char peek() const { return more() ? s_[i_] : '\0'; }
  void space() {
    while (more() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool digit() const { return more() && s_[i_] >= '0' && s_[i_] <= '9'; }

  bool value(JSONValue& v, int depth) {
    // Bounds the recursion and with it the stack. The outermost value has depth 0, so 65 nested
    // arrays pass and a 66th fails.
    if (depth > kMaxDepth) return bad("nested too deeply");
    space();
    if (!more()) return bad("value expected");
    char c = s_[i_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = JSONValue::Kind::String;
      return string(v.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(v);
    // A word matches as a prefix and what follows is left to the caller: truex reads as true, then
    // Document fails at offset 4.
    for (auto [word, kind, b] : {std::tuple{"true", JSONValue::Kind::Bool, true},
                                 std::tuple{"false", JSONValue::Kind::Bool, false},
                                 std::tuple{"null", JSONValue::Kind::Null, false}}) {
      std::string_view w(word);
      if (s_.substr(i_, w.size()) == w) {
        i_ += w.size();
        v.kind = kind;
        v.boolean = b;
        return true;
      }
    }
    return bad("value expected");
  }

  bool object(JSONValue& v, int depth) {
    v.kind = JSONValue::Kind::Object;
    ++i_;
    space();
    if (peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      space();
      if (peek() != '"') return bad("member name expected");
      std::string key;
      if (!string(key)) return false;
      if (v.Find(key) != nullptr) return bad("duplicate member \"" + key + "\"");
      space();
      if (peek() != ':') return bad("':' expected");
      ++i_;
      JSONValue member;
      if (!value(member, depth + 1)) return false;
      v.members.emplace_back(std::move(key), std::move(member));
      space();
      // A comma leads back to the top, which insists on a name; {"a":1,} therefore fails at offset
      // 7.
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return bad("',' or '}' expected");
    }
  }

  bool array(JSONValue& v, int depth) {
    v.kind = JSONValue::Kind::Array;
    ++i_;
    space();
    // An empty array must be caught before the loop, because value rejects a closing bracket.
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      JSONValue item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      space();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      return bad("',' or ']' expected");
    }
  }

  // Walks the number's grammar first and converts afterwards, so strtod sees only text already
  // accepted. The spelling stays in text, which lets a test tell 1.0 from 1; 1e999 is accepted and
  // its number becomes infinity.
  bool number(JSONValue& v) {
    size_t start = i_;
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (digit()) {
      while (digit()) ++i_;
    } else {
      return bad("digit expected");
    }
    if (peek() == '.') {
      ++i_;
      if (!digit()) return bad("digit expected after '.'");
      while (digit()) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digit()) return bad("digit expected in exponent");
      while (digit()) ++i_;
    }
    // A leading 0 ends the integer part at once, so in 012 the cursor stands on the 1 here. The
    // digit loops above leave no digit behind.
    if (digit()) return bad("leading zero");
    v.kind = JSONValue::Kind::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    v.number = std::strtod(v.text.c_str(), nullptr);
    return true;
  }

  // Reads exactly four digits, the length being checked before any is read. 20AC grows as 0x2,
  // 0x20, 0x20A, 0x20AC; 16 marks a character that is no hex digit.
  bool hex4(unsigned& out) {
    if (i_ + 4 > s_.size()) return bad("four hex digits expected");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                   : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                   : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                          : 16u;
      if (d == 16) return bad("hex digit expected");
      out = out * 16 + d;
    }
    return true;
  }

  // Encodes cp as UTF-8: 0x20AC becomes E2 82 AC. The caller has already ruled out lone
  // surrogates.
  static void append(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // One raw UTF-8 sequence at i_, copied to out; false when it is not valid UTF-8.
  bool utf8(std::string& out) {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    int len = c < 0x80             ? 1
              : (c & 0xE0) == 0xC0 ? 2
              : (c & 0xF0) == 0xE0 ? 3
              : (c & 0xF8) == 0xF0 ? 4
                                   : 0;
    // Length 0 means a byte that cannot start a sequence, such as 0x80. The second test keeps the
    // reads below inside the text.
    if (len == 0 || i_ + len > s_.size()) return bad("invalid UTF-8");
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s_[i_ + k]);
      if ((cc & 0xC0) != 0x80) return bad("invalid UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point for each length, indexed by len. It refuses overlong forms: C0 AF
    // decodes to 0x2F, which is below 0x80.
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return bad("invalid UTF-8");
    out.append(s_.substr(i_, len));
    i_ += len;
    return true;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. Decoded text is
  // appended, so callers pass an empty string.
  bool string(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (!more()) return bad("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Tested before utf8, which would take a control character as a plain one-byte sequence.
      if (c < 0x20) return bad("raw control character in string");
      if (c != '\\') {
        if (!utf8(out)) return false;
        continue;
      }
      ++i_;
      if (!more()) return bad("unterminated escape");
      char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return bad("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (s_.substr(i_, 2) != "\\u") return bad("lone high surrogate");
            i_ += 2;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return bad("lone high surrogate");
            // Each half carries ten bits: D834 DD1E gives 0x10000 + 0xD000 + 0x11E = 0x1D11E.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append(out, cp);
          break;
        }
        default:
          return bad("unknown escape");
      }
    }
  }

  // A view, so the text must outlive the Parser.
  std::string_view s_;
  size_t i_ = 0;
  std::string error_;
};

}  // namespace

// The returned tree owns copies of its strings, so text may go away after the call.
std::expected<JSONValue, std::string> ParseJSON(std::string_view text) {
  return Parser(text).Document();
}

}  // namespace vexa::host::testing
