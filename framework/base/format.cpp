/*
 * Turns a printf-style format and a list of tagged arguments into text. formatImpl walks the
 * format, parses each directive into a verbSpec and takes arguments in order; formatOne picks the
 * conversion by the argument's own kind first and the verb second, and pad applies the width last.
 * A missing verb, a missing argument or leftover arguments become %! markers in the text instead
 * of failing the call. ErrorfArgs uses the same walk to collect the errors given to %w.
 */
#include "framework/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vexa {
namespace {

// -1 means not given, which differs from 0: %f falls back to 6 decimals, %.0f prints none.
struct verbSpec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

// Width counts bytes, and a longer body is never cut. Left alignment wins over zero fill.
void pad(std::string& out, std::string_view body, const verbSpec& sp) {
  if (sp.width < 0 || static_cast<int>(body.size()) >= sp.width) {
    out += body;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width) - body.size();
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && sp.verb != 's' && sp.verb != 'q' && sp.verb != 'v') {
    // Zeros go between sign and digits: -42 at width 6 becomes -00042.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string cformat(const verbSpec& sp, char verb, double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? (sp.plus ? "+Inf" : "+Inf") : "-Inf";
  char fmt[16];
  int n = 0;
  fmt[n++] = '%';
  if (sp.plus) fmt[n++] = '+';
  if (sp.space) fmt[n++] = ' ';
  if (sp.sharp) fmt[n++] = '#';
  fmt[n++] = '.';
  fmt[n++] = '*';
  fmt[n++] = verb;
  fmt[n] = 0;
  int prec = sp.prec < 0 ? 6 : sp.prec;
  char buf[512];
  // snprintf returns the full length even when the text does not fit, so a long result such as
  // %.600f is made again in a buffer of exactly that size, plus one byte for the terminator that
  // resize then drops.
  int len = std::snprintf(buf, sizeof buf, fmt, prec, v);
  if (len < 0) return {};
  if (static_cast<size_t>(len) < sizeof buf) return std::string(buf, static_cast<size_t>(len));
  std::string big(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, prec, v);
  big.resize(static_cast<size_t>(len));
  return big;
}

// The sign comes apart from the magnitude, so the whole int64 and uint64 range passes through one
// path; 72 bytes hold the 64 digits of the longest binary number. Precision is a minimum digit
// count: 7 with precision 3 gives 007.
std::string integer(const verbSpec& sp, bool neg, uint64_t mag, int base, bool upper) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) {
    digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
  }
  std::string prefix;
  if (neg) prefix = "-";
  else if (sp.plus) prefix = "+";
  else if (sp.space) prefix = " ";
  if (sp.sharp && base == 16) prefix += upper ? "0X" : "0x";
  return prefix + digits;
}

void formatOne(std::string& out, const verbSpec& sp, const FmtArg& a) {
  using K = FmtArg::Kind;
  char verb = sp.verb;
  std::string body;
  switch (a.kind()) {
    case K::Err:
    case K::Str:
      if (verb == 'q') body = Quote(a.s());
      else body = std::string(a.s());
      // For text the precision is a maximum length in bytes; quoted text is left whole so that its
      // closing quote stays.
      if (sp.prec >= 0 && verb != 'q' && body.size() > static_cast<size_t>(sp.prec)) {
        body.resize(static_cast<size_t>(sp.prec));
      }
      break;
    case K::Bool:
      body = a.i() ? "true" : "false";
      break;
    case K::Char:
      if (verb == 'd' || verb == 'x' || verb == 'X') {
        body = integer(sp, false, static_cast<uint64_t>(a.i()), verb == 'd' ? 10 : 16, verb == 'X');
      } else if (verb == 'q') {
        body = "'" + std::string(1, static_cast<char>(a.i())) + "'";
      } else {
        body = std::string(1, static_cast<char>(a.i()));
      }
      break;
    case K::Int:
    case K::Uint: {
      bool neg = a.kind() == K::Int && a.i() < 0;
      // Negating in unsigned arithmetic avoids signed overflow at the lowest int64: for -5 the
      // complement is 4, plus 1 is 5, and -2^63 gives 2^63.
      uint64_t mag = a.kind() == K::Uint ? a.u()
                     : neg              ? (~static_cast<uint64_t>(a.i()) + 1)
                                        : static_cast<uint64_t>(a.i());
      switch (verb) {
        case 'x': body = integer(sp, neg, mag, 16, false); break;
        case 'X': body = integer(sp, neg, mag, 16, true); break;
        case 'o': body = integer(sp, neg, mag, 8, false); break;
        case 'b': body = integer(sp, neg, mag, 2, false); break;
        case 'c': body = std::string(1, static_cast<char>(mag)); break;
        case 'g': case 'e': case 'f': {
          double d = neg ? -static_cast<double>(mag) : static_cast<double>(mag);
          body = cformat(sp, verb, d);
          break;
        }
        default: body = integer(sp, neg, mag, 10, false); break;
      }
      break;
    }
    case K::Double:
      // %g without a precision takes the shortest round-trip form here, not C's 6 significant
      // digits; %.3g goes through cformat.
      if (verb == 'v' || (verb == 'g' && sp.prec < 0)) {
        body = FormatShortest(a.d());
        if (sp.plus && a.d() >= 0) body.insert(0, "+");
      } else if (verb == 'e' || verb == 'f' || verb == 'g' || verb == 'E' || verb == 'G') {
        body = cformat(sp, verb, a.d());
      } else {
        body = FormatShortest(a.d());
      }
      break;
  }
  pad(out, body, sp);
}

std::string formatImpl(std::string_view format, std::initializer_list<FmtArg> args,
                       std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16);
  const FmtArg* next = args.begin();
  const FmtArg* end = args.end();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    verbSpec sp;
    // A leading 0 is taken as a flag, so in %08d the width read afterwards is 8.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') sp.minus = true;
      else if (f == '+') sp.plus = true;
      else if (f == '0') sp.zero = true;
      else if (f == ' ') sp.space = true;
      else if (f == '#') sp.sharp = true;
      else break;
    }
    // Reads digits or a * and leaves dst alone when there is neither, which keeps width at -1. A *
    // uses up an argument, so %*d takes the width first and then the value.
    auto number = [&](int& dst) {
      if (i < format.size() && format[i] == '*') {
        dst = (next != end) ? static_cast<int>(next->i()) : 0;
        if (next != end) ++next;
        ++i;
        return;
      }
      int v = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        v = v * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) dst = v;
    };
    number(sp.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      sp.prec = 0;
      number(sp.prec);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = format[i];
    if (next == end) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = *next++;
    // Errors are collected only when the caller passes a vector; otherwise %w just prints the
    // text.
    if (sp.verb == 'w' && wrapped != nullptr && a.err() != nullptr) wrapped->push_back(*a.err());
    formatOne(out, sp, a);
  }
  // One marker stands for all leftover arguments, however many.
  if (next != end) {
    out += "%!(EXTRA)";
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::initializer_list<FmtArg> args) {
  return formatImpl(format, args, nullptr);
}

Error ErrorfArgs(std::string_view format, std::initializer_list<FmtArg> args) {
  std::vector<Error> wrapped;
  std::string text = formatImpl(format, args, &wrapped);
  return Error::Wrap(std::move(text), std::move(wrapped));
}

std::string FormatShortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Shortest digits in scientific form tell the decimal exponent.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<size_t>(r.ptr - sci));
  size_t epos = s.find('e');
  int exp = std::atoi(std::string(s.substr(epos + 1)).c_str());
  // The exponent picks the layout: 0.0001 (-4) and 999999 (5) stay in fixed form, 0.00001 becomes
  // 1e-05 and 1000000 becomes 1e+06.
  if (exp < -4 || exp >= 6) {
    std::string mant(s.substr(0, epos));
    char buf[16];
    std::snprintf(buf, sizeof buf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return mant + buf;
  }
  char fixed[400];
  auto rf = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, rf.ptr);
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // The loop header has no step, since a UTF-8 sequence advances i by its whole length.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n"; ++i;
    } else if (c == '\t') {
      out += "\\t"; ++i;
    } else if (c == '\r') {
      out += "\\r"; ++i;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Keep well-formed UTF-8 sequences; escape stray bytes.
      int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      // The lead byte gives the length, and each following byte must have the form 10xxxxxx. A
      // sequence cut off by the end of the text fails: bytes E2 82 alone are escaped one by one.
      bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
      for (int k = 1; ok && k < len; ++k) {
        ok = (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
      }
      if (ok) {
        out.append(s.substr(i, static_cast<size_t>(len)));
        i += static_cast<size_t>(len);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
        ++i;
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace vexa
