// vexa-host info: what a plug-in file offers (a VST 3 module's factory, a CLAP
// entry, an LV2 bundle) and what each class's instance reports about its
// buses, parameters and (VST 3) programs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/base/format.h"
#include "host/cli.h"
#include "host/plugin.h"

namespace vexa::host::cli {

using plugin::PrintTable;
using plugin::Rows;

// Anything that fails before the first print ends the command with nothing on stdout. After that,
// a class that can't be instantiated only sets the exit status, and the remaining classes are
// still shown.
int Info(const std::vector<std::string>& args) {
  if (args.size() != 1) return Report("info takes one argument: BUNDLE", kExitUsage);
  auto library = plugin::Library::Load(args[0]);
  if (!library) return Report(library.error().Text());
  auto table = (*library)->TableRows();
  if (!table) return Report(table.error().Text());
  auto classes = (*library)->Classes();
  if (!classes) return Report(classes.error().Text());

  std::printf("%s\n\n%s:\n", (*library)->Heading().c_str(), (*library)->TableTitle().c_str());
  PrintTable("  ", *table);

  int status = 0;
  for (const auto& c : *classes) {
    std::printf("\nClass %d: %s\n", c.index, c.name.c_str());
    Rows rows = c.rows;
    // Classes that aren't effects are described from their listed rows alone; no instance is
    // created for them.
    if (!c.effect) {
      PrintTable("  ", rows);
      continue;
    }
    auto instance = (*library)->Create(c);
    if (!instance) {
      rows.push_back({"Instance", "none: " + instance.error().Text()});
      PrintTable("  ", rows);
      status = kExitFailure;
      continue;
    }
    const plugin::Instance& in = **instance;
    for (auto& r : in.InfoRows()) rows.push_back(std::move(r));
    PrintTable("  ", rows);
    std::printf("  Buses:\n");
    if (Rows buses = in.BusRows(); buses.empty()) {
      std::printf("    none\n");
    } else {
      PrintTable("    ", buses);
    }
    Rows params = in.ParamRows();
    // One row is a heading, so 5 rows print as 4 parameters. The test for empty keeps 0 - 1 from
    // wrapping round to a huge size_t.
    std::printf("  Parameters: %zu\n", params.empty() ? size_t{0} : params.size() - 1);
    if (params.size() > 1) PrintTable("    ", params);
    in.PrintExtra();
  }
  std::fflush(stdout);
  return status;
}

// Returns the code it is given, so callers can report and leave in one statement. Newlines become
// spaces to keep each message on one line, and flushing stdout first keeps earlier output ahead of
// the error.
int Report(const std::string& message, int code) {
  std::string line = message;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fflush(stdout);
  std::fprintf(stderr, "vexa-host: %s\n", line.c_str());
  return code;
}

}  // namespace vexa::host::cli
