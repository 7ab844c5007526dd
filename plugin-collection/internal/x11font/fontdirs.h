// Where the user's and the system's font files live, and the careful file-system
// access the caption font search needs. Everything a font directory holds is
// outside input: walks never follow symbolic links into other directories, are
// bounded in depth and entries, and files are read only when they are regular,
// without blocking, and up to a size cap. Errors met on the way are skipped.
// Callable from any thread; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

namespace x11font {

// The font directories in search order: the XDG data home's "fonts", then
// home/.fonts, then "fonts" below each XDG data directory. Reads XDG_DATA_HOME,
// XDG_DATA_DIRS and HOME from the environment.
std::vector<std::string> FontDirs();

// The same from given values (null or empty = unset).
std::vector<std::string> FontDirsFrom(const char* dataHome, const char* home, const char* dataDirs);

// Bounds of one walk; a font tree deeper or larger than this is not a font tree.
struct WalkLimits {
  int MaxDepth = 32;           // directory levels below the walked directory
  size_t MaxEntries = 100000;  // directory entries read in one walk, all levels together
};

// Walks the tree below dir after resolving symbolic links in dir's own path.
// visit (directory fd, entry name) is called for every entry that is not a
// directory, in lexical order of names at each level, directories descended
// where they appear in that order. Entries that are symbolic links are visited,
// never descended. Unreadable directories are skipped. The directory fd is
// valid only during the call.
void WalkFiles(const std::string& dir,
               const std::function<void(int dirFd, std::string_view name)>& visit,
               const WalkLimits& limits = {});

// Reads a whole file named name in dirFd when, after following symbolic links,
// it is a regular file of at most maxBytes. Never blocks on special files: they
// are refused before they are opened, and the opened file is checked again.
std::expected<std::vector<uint8_t>, vexa::Error> ReadRegularFile(int dirFd, const char* name,
                                                                 size_t maxBytes);
// The same for a path, relative to the working directory unless absolute.
std::expected<std::vector<uint8_t>, vexa::Error> ReadRegularFile(const std::string& path,
                                                                 size_t maxBytes);

// Sixteen mebibytes: the largest font file the search reads.
inline constexpr size_t MaxFontFileBytes = 16u << 20;

}  // namespace x11font
