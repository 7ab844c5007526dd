// For the exit-time hosts: every exit handler the process registers (the
// program's __cxa_atexit passes each through Record), and which of them a
// loaded module registered from its own code rather than from the C++ runtime
// it links statically. Plain statics without destructors, so nothing here
// runs in the wrong order at exit. Thread: one.
#pragma once

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace zelkexit {

struct registration {
  void (*func)(void*);
  void* arg;
};
inline registration registrations[4096];
inline int registrationCount = 0;

inline void Record(void (*func)(void*), void* arg) {
  if (registrationCount < static_cast<int>(std::size(registrations))) {
    registrations[registrationCount++] = {func, arg};
  }
}

// The name of the module's object at addr and whether the C++ runtime linked
// into the module defined it (its object files end in .o, ours in .cpp).
struct symbolName {
  char text[256];
  bool runtime;
};
inline symbolName nameOf(const char* path, uintptr_t base, uintptr_t addr) {
  symbolName out{"?", false};
  int fd = ::open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return out;
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return out;
  auto* bytes = static_cast<const unsigned char*>(map);
  auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes);
  auto* sh = reinterpret_cast<const Elf64_Shdr*>(bytes + eh->e_shoff);
  for (int s = 0; s < eh->e_shnum; ++s) {
    if (sh[s].sh_type != SHT_SYMTAB) continue;
    auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes + sh[s].sh_offset);
    const char* names = reinterpret_cast<const char*>(bytes + sh[sh[s].sh_link].sh_offset);
    const char* file = "";
    for (size_t i = 0; i < sh[s].sh_size / sizeof(Elf64_Sym); ++i) {
      if (ELF64_ST_TYPE(syms[i].st_info) == STT_FILE) file = names + syms[i].st_name;
      if (i >= sh[s].sh_info) file = "";  // globals belong to no file
      if (ELF64_ST_TYPE(syms[i].st_info) != STT_OBJECT || syms[i].st_shndx == SHN_UNDEF) continue;
      uintptr_t start = base + syms[i].st_value;
      if (addr < start || addr >= start + std::max<uint64_t>(syms[i].st_size, 1)) continue;
      const char* mangled = names + syms[i].st_name;
      int status = 0;
      char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
      std::snprintf(out.text, sizeof out.text, "%s", status == 0 ? plain : mangled);
      std::free(plain);
      const size_t n = std::strlen(file);
      out.runtime = (n > 2 && !std::strcmp(file + n - 2, ".o")) ||
                    (n > 2 && !std::strcmp(file + n - 2, ".c")) ||
                    (n > 3 && !std::strcmp(file + n - 3, ".cc")) ||
                    !std::strncmp(out.text, "std::", 5) ||
                    !std::strncmp(out.text, "__gnu_cxx::", 11);
      break;
    }
  }
  ::munmap(map, static_cast<size_t>(st.st_size));
  return out;
}

struct handlerCount {
  int own = 0, runtime = 0;
};

// The exit handlers registered from inside the module that holds `symbol`;
// each of the module's own is passed to `own` by name. False when the module
// cannot be found.
inline bool CountModuleHandlers(const void* symbol, handlerCount& count,
                                void (*own)(const char* name)) {
  Dl_info self{};
  if (!::dladdr(symbol, &self)) return false;
  for (int i = 0; i < registrationCount; ++i) {
    Dl_info where{};
    if (!::dladdr(reinterpret_cast<void*>(registrations[i].func), &where) ||
        where.dli_fbase != self.dli_fbase)
      continue;
    symbolName n = nameOf(self.dli_fname, reinterpret_cast<uintptr_t>(self.dli_fbase),
                          reinterpret_cast<uintptr_t>(registrations[i].arg));
    if (n.runtime) {
      ++count.runtime;
      continue;
    }
    ++count.own;
    own(n.text);
  }
  return true;
}

}  // namespace zelkexit
