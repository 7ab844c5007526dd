// What the vexa-host commands share: option parsing, parameter settings given
// as display texts, and files that appear only once they are complete.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/error.h"
#include "framework/vst3/abi.h"

namespace vexa::host {
class Instance;
}

namespace vexa::host::cli {

struct Args {
  std::vector<std::pair<std::string, std::string>> options;  // (name, value), in order
  std::vector<std::string> positional;
};

// Splits a command's arguments. Each of valueOptions takes a value, given as
// "--name value" or "--name=value"; any other argument starting with "--" is an
// unknown option. "-" alone is positional.
std::expected<Args, Error> ParseArgs(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valueOptions);

// One --set NAME=VALUE.
struct Setting {
  std::string name, text;
};
std::expected<Setting, Error> ParseSetting(const std::string& value);

// Sets each parameter, found by its title, to the plug-in's own reading of the
// text; the normalized values set, in order.
std::expected<std::vector<std::pair<vst3::ParamID, double>>, Error> ApplySettings(
    Instance& inst, const std::vector<Setting>& settings);

// A file written under a hidden temporary name beside its final path and
// renamed into place by Commit: a run that stops half-way leaves no torn file.
// Removed unless committed.
class PendingFile {
 public:
  static std::expected<PendingFile, Error> Create(const std::string& path);
  PendingFile(PendingFile&& o) noexcept;
  ~PendingFile();

  Status Write(std::span<const uint8_t> bytes);
  // Hands the descriptor over (to libsndfile, which closes it).
  int ReleaseFd() { return std::exchange(fd_, -1); }
  // Closes the file (unless handed over), gives it the permissions a new file
  // would get and renames it into place.
  Status Commit();

 private:
  PendingFile(std::string path, std::string tmp, int fd)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  std::string path_, tmp_;
  int fd_;
};

}  // namespace vexa::host::cli
