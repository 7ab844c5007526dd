// Test helper: a temporary directory tree that removes itself. For tests only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

namespace x11font::testing {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "x11font-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    // Readable by everyone, so that a test may look at it with lower privileges.
    chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    std::error_code ec;
    // Restore permissions first so that removal cannot fail on them.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // Creates rel's parent directories (mode 0755).
  void Dirs(std::string_view rel) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p);
    for (std::filesystem::path q = p; q.string().size() > root_.size(); q = q.parent_path()) {
      chmod(q.c_str(), 0755);
    }
  }
  void Write(std::string_view rel, std::string_view bytes) const {
    Dirs(std::filesystem::path(rel).parent_path().string());
    std::ofstream f(Path(rel), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("write failed: " + Path(rel));
  }
  void Copy(std::string_view from, std::string_view rel) const {
    Dirs(std::filesystem::path(rel).parent_path().string());
    std::filesystem::copy_file(std::string(from), Path(rel),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void Link(std::string_view target, std::string_view rel) const {
    Dirs(std::filesystem::path(rel).parent_path().string());
    std::filesystem::create_symlink(std::string(target), Path(rel));
  }
  void Fifo(std::string_view rel) const {
    Dirs(std::filesystem::path(rel).parent_path().string());
    if (mkfifo(Path(rel).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  }
  // A sparse file of the given size.
  void Sparse(std::string_view rel, off_t size) const {
    Write(rel, "");
    if (truncate(Path(rel).c_str(), size) != 0) throw std::runtime_error("truncate failed");
  }

 private:
  std::string root_;
};

// Runs body with the effective user id of nobody when the process is root (so
// that permission bits apply), then restores it.
template <typename F>
void AsUnprivileged(F&& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  if (seteuid(65534) != 0) throw std::runtime_error("seteuid failed");
  struct restore {
    ~restore() {
      if (seteuid(0) != 0) std::abort();
    }
  } r;
  body();
}

// Restores environment variables to what they were when it was made (unset
// ones are unset again).
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Liberation Sans, regular and bold, as Debian's fonts-liberation2 installs it
// (scripts/setup installs it): the files the embedded caption rasters were
// made from.
inline const std::vector<std::string> kLiberationSans(zelk::zelkCaptionFontFiles.begin(),
                                                      zelk::zelkCaptionFontFiles.end());
// No font at all: the caption search finds no candidate.
inline const std::vector<std::string> kNoFonts;

// Font folders for the caption search: home/ (no fonts), data/fonts/ (the data
// home's font folder: links to the given files under their own names) and
// system/fonts/ (empty). A missing font file is an error, never an empty folder.
class FontTree {
 public:
  explicit FontTree(const std::vector<std::string>& fonts) {
    tree.Dirs("home");
    tree.Dirs("data/fonts");
    tree.Dirs("system/fonts");
    for (const std::string& f : fonts) {
      if (access(f.c_str(), R_OK) != 0)
        throw std::runtime_error(f + " is missing: run scripts/setup");
      tree.Link(f, "data/fonts/" + std::filesystem::path(f).filename().string());
    }
  }
  // HOME, XDG_DATA_HOME and XDG_DATA_DIRS naming these folders, as NAME=value.
  std::vector<std::string> Environment() const {
    return {"HOME=" + tree.Path("home"), "XDG_DATA_HOME=" + tree.Path("data"),
            "XDG_DATA_DIRS=" + tree.Path("system")};
  }

  TempTree tree;
};

// Points this process's font search at a FontTree of the given files (none:
// no candidate anywhere) for its life, then restores the variables.
class FontEnvironment {
 public:
  explicit FontEnvironment(const std::vector<std::string>& fonts)
      : saved_({"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}), fonts_(fonts) {
    for (const std::string& line : fonts_.Environment()) {
      const size_t eq = line.find('=');
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }
  const FontTree& fonts() const { return fonts_; }

 private:
  ScopedEnvironment saved_;
  FontTree fonts_;
};

}  // namespace x11font::testing
