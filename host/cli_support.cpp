/*
 * Splits command lines into options and positionals, applies parameter settings to an instance,
 * and writes output through a temporary file. A PendingFile owns a descriptor and a temporary
 * name: Create makes both, Write or the holder of the released descriptor fills the file, and
 * Commit renames it. An empty temporary name tells the destructor that there is nothing to unlink.
 */
#include "host/cli_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/base/format.h"
#include "host/instance.h"

namespace vexa::host::cli {

std::expected<Args, Error> ParseArgs(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valueOptions) {
  Args out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // A single dash is enough to make an option, so "-o" and "-5" are both looked up in
    // valueOptions.
    if (!name.starts_with("-") || name == "-") {
      out.positional.push_back(name);
      continue;
    }
    std::string value;
    bool hasValue = false;
    // The first "=" splits, so "--set=Gain=0.5" gives the value "Gain=0.5"; "-o=f" is not split.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (std::find(valueOptions.begin(), valueOptions.end(), name) == valueOptions.end())
      return Fail(Errorf("unknown option %s", name));
    if (!hasValue) {
      // The next argument is the value even if it starts with a dash.
      if (i + 1 >= args.size()) return Fail(Errorf("%s needs a value", name));
      value = args[++i];
    }
    out.options.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::expected<Setting, Error> ParseSetting(const std::string& value) {
  auto eq = value.find('=');
  // An empty name is refused, but "Gain=" passes with an empty text.
  if (eq == std::string::npos || eq == 0)
    return Fail(Errorf("--set takes NAME=VALUE, not %q", value));
  return Setting{value.substr(0, eq), value.substr(eq + 1)};
}

// Stops at the first failure; settings before it stay applied to the instance.
std::expected<std::vector<std::pair<vst3::ParamID, double>>, Error> ApplySettings(
    Instance& inst, const std::vector<Setting>& settings) {
  std::vector<std::pair<vst3::ParamID, double>> set;
  for (const auto& [name, text] : settings) {
    auto p = inst.FindParameter(name);
    if (!p) return Fail(p.error());
    auto v = inst.ParseValue(p->id, text);
    if (!v) return Fail(Errorf("parameter %q does not accept %q", p->title, text));
    if (auto s = inst.SetNormalized(p->id, *v); !s) return Fail(s.error());
    set.emplace_back(p->id, *v);
  }
  return set;
}

std::expected<PendingFile, Error> PendingFile::Create(const std::string& path) {
  std::filesystem::path p(path);
  // The temporary file shares the final directory because rename cannot cross file systems; a bare
  // file name has no parent, hence ".".
  std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  std::string tmpl = (dir / ("." + p.filename().string() + ".XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return Fail(Errorf("cannot write %s: %s", path, std::strerror(errno)));
  return PendingFile(path, buf.data(), fd);
}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), fd_(std::exchange(o.fd_, -1)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Status PendingFile::Write(std::span<const uint8_t> bytes) {
  // write may take fewer bytes than asked, so the loop goes on with the rest.
  while (!bytes.empty()) {
    ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      return Fail(Errorf("cannot write %s: %s", path_, std::strerror(w < 0 ? errno : EIO)));
    bytes = bytes.subspan(static_cast<size_t>(w));
  }
  return {};
}

Status PendingFile::Commit() {
  // fd_ becomes -1 before the result is known, so the destructor does not close it twice. A failed
  // close returns before the rename and leaves the file at path_ as it was.
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
    return Fail(Errorf("cannot write %s: %s", path_, std::strerror(errno)));
  // mkstemp made it 0600; give it the permissions a new file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(tmp_.c_str(), 0666 & ~mask);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0)
    return Fail(Errorf("cannot write %s: %s", path_, std::strerror(errno)));
  tmp_.clear();
  return {};
}

}  // namespace vexa::host::cli
