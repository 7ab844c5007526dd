// The fault boundary of every core entry function: nothing thrown below it
// reaches the host. A fault is written to standard error with the entry's name
// and a stack trace, and the entry answers its agreed fallback.
#pragma once

#include <exception>
#include <utility>

namespace vexa::plugin {

// Writes "vexa: panic in <entry>: <fault>\n<stack trace>\n" to standard error.
void reportPanic(const char* entry, const char* what);

template <typename R, typename F>
R guard(const char* entry, R onFault, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    reportPanic(entry, e.what());
  } catch (...) {
    reportPanic(entry, "unknown fault");
  }
  return onFault;
}

template <typename F>
void guardVoid(const char* entry, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    reportPanic(entry, e.what());
  } catch (...) {
    reportPanic(entry, "unknown fault");
  }
}

}  // namespace vexa::plugin
