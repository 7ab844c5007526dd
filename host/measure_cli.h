// vexa-host measure: the command that runs the measurement (host/measure.h)
// over a VST 3 class and prints, writes and draws what it found.
#pragma once

#include <string>
#include <vector>

namespace vexa::host::cli {

// Returns the process exit code, as the other commands do (host/cli.h).
int Measure(const std::vector<std::string>& args);

}  // namespace vexa::host::cli
