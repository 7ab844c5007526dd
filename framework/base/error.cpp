/*
 * Builds the immutable nodes that errors share, and searches the tree of wrapped errors by node
 * identity, never by text.
 */
#include "framework/base/error.h"

namespace vexa {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error Error::Wrap(std::string text, std::vector<Error> wrapped) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(wrapped)}));
}

Error Error::Join(const std::vector<Error>& errs) {
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) text += '\n';
    text += errs[i].Text();
  }
  return Wrap(std::move(text), errs);
}

bool Is(const Error& err, const Error& target) {
  if (err == target) return true;
  // Depth-first search; a joined error matches through its wrapped list, not its combined text.
  for (const Error& inner : err.Unwrapped()) {
    if (Is(inner, target)) return true;
  }
  return false;
}

}  // namespace vexa
