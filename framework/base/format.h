// printf-style formatting with the verbs the system's texts are written with:
//   %v natural form (shortest round-trip for doubles), %s, %d, %q quoted string,
//   %w an error's text (Errorf records it as wrapped), %g %e %f with precision,
//   %x %X with width and zero padding, %c, %%.
// Formatting allocates: never call it on the audio thread in steady state.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/base/error.h"

namespace vexa {

class FmtArg {
 public:
  enum class Kind { Int, Uint, Double, Str, Err, Bool, Char };

  template <std::signed_integral T>
    requires(!std::same_as<T, char>)
  FmtArg(T v) : kind_(Kind::Int), i_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FmtArg(T v) : kind_(Kind::Uint), u_(v) {}
  FmtArg(char c) : kind_(Kind::Char), i_(static_cast<unsigned char>(c)) {}
  FmtArg(bool b) : kind_(Kind::Bool), i_(b ? 1 : 0) {}
  FmtArg(float v) : kind_(Kind::Double), d_(v) {}
  FmtArg(double v) : kind_(Kind::Double), d_(v) {}
  FmtArg(const char* s) : kind_(Kind::Str), s_(s ? s : "") {}
  FmtArg(std::string_view s) : kind_(Kind::Str), s_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Str), s_(s) {}
  FmtArg(const Error& e) : kind_(Kind::Err), s_(e.Text()), e_(&e) {}

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  std::string_view s() const { return s_; }
  const Error* err() const { return e_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string_view s_;
  const Error* e_ = nullptr;
};

std::string FormatArgs(std::string_view format, std::initializer_list<FmtArg> args);
Error ErrorfArgs(std::string_view format, std::initializer_list<FmtArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return FormatArgs(format, {FmtArg(args)...});
}

// A new error with the formatted text; every %w argument becomes a wrapped error.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfArgs(format, {FmtArg(args)...});
}

// Shortest text that reads back as the same double, laid out as %v does
// (exponent form below 1e-4 and from 1e6 on, two-digit exponents at least).
std::string FormatShortest(double v);
// A Go-style quoted string: printable UTF-8 kept, the rest escaped.
std::string Quote(std::string_view s);

}  // namespace vexa
