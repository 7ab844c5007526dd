// Test helper: a temporary directory tree that removes itself. For tests only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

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

}  // namespace x11font::testing
