// vexa-host info: what a module's factory offers and what each class's
// instance reports about its buses, parameters and programs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/base/format.h"
#include "host/cli.h"
#include "host/instance.h"
#include "host/module.h"

namespace vexa::host::cli {

namespace {

using Rows = std::vector<std::vector<std::string>>;

size_t displayWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Cells padded to the widest of their column; the last column is not padded.
void printTable(const std::string& indent, const Rows& rows) {
  std::vector<size_t> width;
  for (const auto& r : rows) {
    if (width.size() < r.size()) width.resize(r.size(), 0);
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], displayWidth(r[i]));
  }
  for (const auto& r : rows) {
    std::string line = indent;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      if (i + 1 < r.size()) line += std::string(width[i] - displayWidth(r[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

std::string flagNames(uint32_t flags, const std::vector<std::pair<uint32_t, const char*>>& names) {
  std::string out;
  for (const auto& [bit, name] : names) {
    if ((flags & bit) != 0) {
      out += (out.empty() ? "" : ", ") + std::string(name);
      flags &= ~bit;
    }
  }
  if (flags != 0) out += (out.empty() ? "" : ", ") + Sprintf("0x%X", flags);
  return out.empty() ? "none" : out;
}

std::string orNone(const std::string& s) {
  return s.empty() ? "(none)" : s;
}

void printBuses(const Instance& in) {
  Rows rows{{"Media", "Direction", "Index", "Name", "Channels", "Type", "Flags"}};
  for (int32_t media : {vst3::kAudio, vst3::kEvent}) {
    for (int32_t dir : {vst3::kInput, vst3::kOutput}) {
      for (const auto& b : in.Buses(media, dir)) {
        rows.push_back({media == vst3::kAudio ? "audio" : "event",
                        dir == vst3::kInput ? "input" : "output", Sprintf("%d", b.index),
                        Quote(b.name), Sprintf("%d", b.channelCount),
                        b.busType == vst3::kMain  ? "main"
                        : b.busType == vst3::kAux ? "aux"
                                                  : Sprintf("%d", b.busType),
                        flagNames(b.flags, {{1, "default-active"}, {2, "control-voltage"}})});
      }
    }
  }
  std::printf("  Buses:\n");
  if (rows.size() == 1) {
    std::printf("    none\n");
    return;
  }
  printTable("    ", rows);
}

void printParameters(const Instance& in) {
  auto params = in.Parameters();
  std::printf("  Parameters: %zu\n", params.size());
  if (params.empty()) return;
  Rows rows{{"ID", "Title", "Short", "Units", "Steps", "Default", "Current", "Flags"}};
  for (const auto& p : params) {
    auto defText = in.ValueText(p.id, p.defaultValue);
    double now = in.Normalized(p.id);
    auto nowText = in.ValueText(p.id, now);
    rows.push_back({Sprintf("%d", p.id), p.title, p.shortTitle, p.units,
                    p.stepCount == 0 ? "continuous" : Sprintf("%d", p.stepCount),
                    Sprintf("%.6f", p.defaultValue) + (defText ? " = " + *defText : ""),
                    nowText ? *nowText : Sprintf("%.6f", now),
                    flagNames(static_cast<uint32_t>(p.flags), {{0x1, "automate"},
                                                               {0x2, "read-only"},
                                                               {0x4, "wrap-around"},
                                                               {0x8, "list"},
                                                               {0x10, "hidden"},
                                                               {0x8000, "program-change"},
                                                               {0x10000, "bypass"}})});
  }
  printTable("    ", rows);
}

void printPrograms(const Instance& in) {
  if (in.unitInfo() == nullptr) return;
  auto lists = in.ProgramLists();
  std::printf("  Program lists: %zu\n", lists.size());
  for (const auto& l : lists) {
    std::printf("    %d %s: %zu program%s\n", l.id, Quote(l.name).c_str(), l.programs.size(),
                l.programs.size() == 1 ? "" : "s");
    Rows rows;
    for (size_t i = 0; i < l.programs.size(); ++i)
      rows.push_back({Sprintf("%d", i), l.programs[i]});
    printTable("      ", rows);
  }
}

}  // namespace

int Info(const std::vector<std::string>& args) {
  if (args.size() != 1) return Report("info takes one argument: BUNDLE", kExitUsage);
  auto module = Module::Load(args[0]);
  if (!module) return Report(module.error().Text());
  auto factory = (*module)->GetFactoryInfo();
  if (!factory) return Report(factory.error().Text());
  auto classes = (*module)->Classes();
  if (!classes) return Report(classes.error().Text());

  std::printf("Module: %s\n\nFactory:\n", (*module)->binaryPath().c_str());
  printTable("  ", {{"Vendor", orNone(factory->vendor)},
                    {"URL", orNone(factory->url)},
                    {"E-mail", orNone(factory->email)},
                    {"Flags", Sprintf("0x%X", factory->flags) + " (" +
                                  flagNames(static_cast<uint32_t>(factory->flags),
                                            {{1, "classes-discardable"},
                                             {2, "license-check"},
                                             {8, "component-non-discardable"},
                                             {16, "unicode"}}) +
                                  ")"},
                    {"Classes", Sprintf("%d", classes->size())}});

  int status = 0;
  for (const auto& c : *classes) {
    std::printf("\nClass %d: %s\n", c.index, c.name.c_str());
    Rows rows{
        {"Class ID", ClassIDText(c.cid)},
        {"Category", c.category},
        {"Cardinality", c.cardinality == vst3::kManyInstances ? std::string("many instances")
                                                              : Sprintf("%d", c.cardinality)}};
    if (c.category != kAudioModuleClass) {
      printTable("  ", rows);
      continue;
    }
    auto instance = (*module)->CreateInstance(c);
    Status ready = instance ? (*instance)->Initialize() : Status(std::unexpected(instance.error()));
    if (!ready) {
      rows.push_back({"Instance", "none: " + ready.error().Text()});
      printTable("  ", rows);
      status = kExitFailure;
      continue;
    }
    const Instance& in = **instance;
    rows.push_back({"Controller", in.controller() == nullptr ? "none"
                                  : in.separateController()  ? "a class of its own"
                                                             : "the component itself"});
    rows.push_back({"Latency", Sprintf("%d samples", in.LatencySamples())});
    printTable("  ", rows);
    printBuses(in);
    printParameters(in);
    printPrograms(in);
  }
  std::fflush(stdout);
  return status;
}

int Report(const std::string& message, int code) {
  std::string line = message;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fflush(stdout);
  std::fprintf(stderr, "vexa-host: %s\n", line.c_str());
  return code;
}

}  // namespace vexa::host::cli
