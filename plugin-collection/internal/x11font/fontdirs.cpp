/*
 * Builds the list of font directories from environment values, walks a directory tree within
 * limits, and reads single files up to a size cap. A walk passes its visitor a directory
 * descriptor and an entry name, which is the pair the descriptor form of ReadRegularFile accepts,
 * so a found file can be read without rebuilding its path. The walk skips what it cannot open,
 * while the reader reports its failures to the caller.
 */
#include "plugin-collection/internal/x11font/fontdirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/base/format.h"

namespace x11font {
namespace {

bool absolute(std::string_view p) {
  return !p.empty() && p.front() == '/';
}

// Joins with exactly one slash: "/b/" and "fonts" give "/b/fonts", while "/" keeps its slash and
// gives "/fonts".
std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// State of one walk. The entry count is shared by every level of the recursion, so the limit
// covers the whole tree and not each directory.
struct walker {
  const std::function<void(int, std::string_view)>& visit;
  const WalkLimits& limits;
  size_t entries = 0;

  struct entry {
    std::string name;
    unsigned char type;
  };

  // Takes ownership of fd, an open directory.
  void walk(int fd, int depth) {
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
      close(fd);
      return;
    }
    // The directory is read completely before anything is visited, because sorting needs the full
    // list. When the entry limit cuts the reading short, the names kept are the first ones readdir
    // returned, not the lowest in order.
    std::vector<entry> list;
    while (entries < limits.MaxEntries) {
      const dirent* e = readdir(d);
      if (e == nullptr) break;  // the end, or an error: keep what was read
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ++entries;
      list.push_back({e->d_name, e->d_type});
    }
    std::sort(list.begin(), list.end(),
              [](const entry& a, const entry& b) { return a.name < b.name; });
    // This descriptor belongs to d and stays valid until closedir, which therefore comes after the
    // visits and the recursion.
    const int dfd = dirfd(d);
    for (entry& e : list) {
      unsigned char type = e.type;
      // Some file systems do not report a type. Only the directory distinction matters here, so
      // everything else, links included, is treated as a file.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type != DT_DIR) {
        visit(dfd, e.name);
        continue;
      }
      // The walked directory has depth 0, so MaxDepth 2 still lists directories two levels down.
      // Each level keeps its descriptor open while a deeper one is walked, so the depth limit also
      // bounds the open descriptors.
      if (depth >= limits.MaxDepth || entries >= limits.MaxEntries) continue;
      // O_NOFOLLOW: an entry replaced by a link since it was read is not descended.
      int sub =
          openat(dfd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (sub >= 0) walk(sub, depth + 1);
    }
    closedir(d);
  }
};

}  // namespace

std::vector<std::string> FontDirsFrom(const char* dataHome, const char* home,
                                      const char* dataDirs) {
  std::vector<std::string> dirs;
  const bool haveHome = home != nullptr && absolute(home);
  std::string dh;
  if (dataHome != nullptr && absolute(dataHome)) {
    dh = dataHome;
  } else if (haveHome) {
    dh = join(join(home, ".local"), "share");
  }
  // dh is still empty when neither variable gave an absolute path, and then no data home entry is
  // added.
  if (absolute(dh)) dirs.push_back(join(dh, "fonts"));
  if (haveHome) dirs.push_back(join(home, ".fonts"));
  std::string_view list = (dataDirs != nullptr && *dataDirs != 0) ? std::string_view(dataDirs)
                                                                  : "/usr/local/share:/usr/share";
  // Splits at colons; the last item has no colon after it, and substr with npos takes the whole
  // rest. Empty and relative items are dropped.
  while (true) {
    size_t colon = list.find(':');
    std::string_view item = list.substr(0, colon);
    if (absolute(item)) dirs.push_back(join(item, "fonts"));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<std::string> FontDirs() {
  return FontDirsFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                      std::getenv("XDG_DATA_DIRS"));
}

void WalkFiles(const std::string& dir, const std::function<void(int, std::string_view)>& visit,
               const WalkLimits& limits) {
  char* resolved = realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return;
  int fd = open(resolved, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  // realpath allocated this string because it was given a null buffer.
  std::free(resolved);
  if (fd < 0) return;
  walker w{visit, limits};
  w.walk(fd, 0);
}

std::expected<std::vector<uint8_t>, vexa::Error> ReadRegularFile(int dirFd, const char* name,
                                                                 size_t maxBytes) {
  auto refuse = [&](const char* why) { return vexa::Fail(vexa::Errorf("file %q: %s", name, why)); };
  auto sysFail = [&](const char* op) {
    return vexa::Fail(vexa::Errorf("file %q: %s: %s", name, op, std::strerror(errno)));
  };
  // Special files are refused before open, so that a FIFO or a device is never
  // opened at all; the fd is checked again in case the entry was replaced.
  struct stat st;
  // Flags of 0 follow links, so a link is judged by its target and a dangling one fails here.
  if (fstatat(dirFd, name, &st, 0) != 0) return sysFail("stat");
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) return refuse("too large");
  int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return sysFail("open");
  // Closes the descriptor on every return below. The error text is built before the destructor
  // runs, so close cannot disturb the errno it reports.
  struct closer {
    int fd;
    ~closer() { close(fd); }
  } guard{fd};
  if (fstat(fd, &st) != 0) return sysFail("stat");
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) return refuse("too large");
  // The file may grow while it is read: read at most one byte past the cap.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  while (true) {
    // The spare byte lets an unchanged file reach its end without growing the buffer. A file that
    // grows doubles it up to one byte past the cap: with a cap of 1000 and 400 bytes at first, the
    // sizes are 401, 802 and 1001. Filling the last proves the file too large.
    if (got == bytes.size()) {
      if (bytes.size() > maxBytes) return refuse("too large");
      bytes.resize(std::min(maxBytes + 1, bytes.size() * 2));
    }
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysFail("read");
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > maxBytes) return refuse("too large");
  bytes.resize(got);
  return bytes;
}

std::expected<std::vector<uint8_t>, vexa::Error> ReadRegularFile(const std::string& path,
                                                                 size_t maxBytes) {
  return ReadRegularFile(AT_FDCWD, path.c_str(), maxBytes);
}

}  // namespace x11font
