// The vexa-host commands. Each returns the process exit code: 0 success,
// 1 failure (one line "vexa-host: ..." on standard error), 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace vexa::host::cli {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int Info(const std::vector<std::string>& args);
int Process(const std::vector<std::string>& args);
int ModuleInfo(const std::vector<std::string>& args);
int Editor(const std::vector<std::string>& args);

// Writes "vexa-host: <message>\n" to standard error and returns `code`.
int Report(const std::string& message, int code = kExitFailure);

}  // namespace vexa::host::cli
