/*
 * Holds the parts of the plug-in layer that do not depend on a format: choosing a loader from the
 * path, finding classes and parameters by name, running an editor for a time, applying settings
 * and printing tables. The lookups and loops are built on the virtual calls each format supplies,
 * such as Classes, Params, Parse, Set and Step. Failures come back as error values and are passed
 * up to the caller.
 */
#include "host/plugin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/base/format.h"
#include "host/class_lookup.h"
#include "host/utf16.h"

namespace vexa::host::plugin {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as 1. Padding by byte length would misalign such cells.
size_t displayWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void PrintTable(const std::string& indent, const Rows& rows) {
  std::vector<size_t> width;
  for (const auto& r : rows) {
    // Rows may differ in length; the width list grows to the longest.
    if (width.size() < r.size()) width.resize(r.size(), 0);
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], displayWidth(r[i]));
  }
  for (const auto& r : rows) {
    std::string line = indent;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // With a column width of 6, a cell of 4 gets 6 - 4 + 2 = 4 spaces, so at least two separate
      // the columns.
      if (i + 1 < r.size()) line += std::string(width[i] - displayWidth(r[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::VST3:
      return "VST 3";
    case Format::CLAP:
      return "CLAP";
    case Format::LV2:
      return "LV2";
  }
  return "?";
}

std::expected<std::unique_ptr<Library>, Error> Library::Load(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  // Tested on the path without trailing slashes, so "x.lv2/" still counts as LV2; the loader
  // receives the path as given.
  const bool clap = p.ends_with(".clap"), lv2 = p.ends_with(".lv2");
  if (!clap && !lv2) return LoadVST3(path);
  struct stat st {};
  // Reports a missing or unreadable path with the system's reason before a CLAP or LV2 loader sees
  // it.
  if (::stat(path.c_str(), &st) != 0) return Fail(Errorf("%s: %s", path, std::strerror(errno)));
  return clap ? LoadCLAP(path) : LoadLV2(path);
}

std::expected<ClassDesc, Error> Library::FindClass(std::string_view key) const {
  auto classes = Classes();
  if (!classes) return Fail(classes.error());
  std::vector<std::string> names, ids;
  for (const auto& c : *classes) {
    names.push_back(c.name);
    ids.push_back(c.id);
  }
  auto i = FindClassIndex(key, names, ids);
  if (!i) return Fail(i.error());
  return (*classes)[*i];
}

std::expected<ParamDesc, Error> Instance::FindParam(std::string_view name) const {
  auto params = Params();
  // The exact pass runs over all parameters first, so with "gain" and "Gain" both present, each is
  // found by its own spelling.
  for (const auto& p : params)
    if (p.name == name) return p;
  for (const auto& p : params)
    if (EqualFoldASCII(p.name, name)) return p;
  std::string names;
  for (const auto& p : params) names += (names.empty() ? "" : ", ") + Quote(p.name);
  return Fail(Errorf("unknown parameter %q (parameters of %q: %s)", name, classDesc().name,
                     names.empty() ? std::string("none") : names));
}

bool Editor::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Steps are capped at 10 ms so that done is asked often: a 25 ms timeout waits at most 10, 10
    // and then what remains.
    Step(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                  std::chrono::milliseconds(10)));
  }
  return true;
}

void Editor::RunFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now())
    Step(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                  std::chrono::milliseconds(10)));
}

Status ApplySettings(Instance& inst, const std::vector<Setting>& settings) {
  for (const auto& [name, text] : settings) {
    auto p = inst.FindParam(name);
    if (!p) return Fail(p.error());
    auto v = inst.Parse(p->id, text);
    if (!v) return Fail(Errorf("parameter %q does not accept %q", p->name, text));
    // The first failure ends the loop; settings applied before it stay in effect.
    if (auto s = inst.Set(p->id, *v); !s) return Fail(s.error());
  }
  return {};
}

}  // namespace vexa::host::plugin
