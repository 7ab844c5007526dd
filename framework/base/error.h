// Errors are values. An Error carries its text and the errors it wraps; identity
// is the node it was created with, so a sentinel declared once can be recognised
// through any number of wraps and joins with Is(). Exceptions are kept for faults.
//
// A sentinel is declared `extern const Error& ErrX;` and defined
// `const Error& ErrX = Immortal<Error>("text");`: host calls made from exit
// handlers still copy and compare it, so it is never destroyed.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/immortal.h"

namespace vexa {

class Error {
 public:
  // A new error with its own identity (use for sentinels and one-off errors).
  explicit Error(std::string text);

  // An error with the given text that wraps `wrapped` (Is() looks through it).
  static Error Wrap(std::string text, std::vector<Error> wrapped);
  // One error whose text is the texts of `errs` joined by newlines and that
  // matches each of them.
  static Error Join(const std::vector<Error>& errs);

  const std::string& Text() const { return node_->text; }
  const std::vector<Error>& Unwrapped() const { return node_->wrapped; }

  // Identity, not text: two errors with equal texts made separately differ.
  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> wrapped;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// True when err is target or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// Operations without a result value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

}  // namespace vexa
