// The plug-in state format and the manager that writes and reads it.
//
// Layout (little-endian): "VEXAST", version u32 (2 written, 1 and 2 read),
// parameter count i32, per parameter its ID u32 and normalized value f64, then a
// custom marker u32 (0 = none); version 2 follows a non-zero marker with the
// custom length u64 (at most 64 MiB) and the custom bytes, version 1 with custom
// bytes up to the end of the data.
//
// A fresh Manager serves one state call on the host's calling thread. Loading
// sets parameter values with atomic stores, so the audio thread may run; the
// values of one load are applied one by one, not as a whole.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/base/error.h"
#include "framework/param/registry.h"
#include "framework/state/io.h"

namespace vexa::state {

extern const Error& ErrNilRegistry;         // "state manager requires a parameter registry"
extern const Error& ErrInvalidFormat;       // "invalid state format"
extern const Error& ErrUnsupportedVersion;  // "unsupported state version"
extern const Error&
    ErrNoCustomLoader;  // "state contains custom data but no custom load function is registered"

inline constexpr uint32_t kStateVersion = 2;
inline constexpr uint64_t kMaxCustomLength = 64ull << 20;

// Writes the processor's own bytes of a state.
using CustomSaveFunc = std::function<Status(ByteSink& sink)>;
// Reads them back; the source ends where the custom bytes end.
using CustomLoadFunc = std::function<Status(ByteSource& source)>;

class Manager {
 public:
  // registry is borrowed for the manager's life; null makes Save and Load fail.
  explicit Manager(param::Registry* registry) : registry_(registry) {}

  void SetCustomSaveFunc(CustomSaveFunc save) { customSave_ = std::move(save); }
  void SetCustomLoadFunc(CustomLoadFunc load) { customLoad_ = std::move(load); }

  // Writes one complete state; stops at the first failing write.
  Status Save(ByteSink& sink) const;
  // Reads one state and applies it. A rejected state changes no parameter. A
  // state whose custom bytes nobody can read still has its values applied and
  // gives ErrNoCustomLoader.
  Status Load(ByteSource& source) const;

 private:
  param::Registry* registry_;
  CustomSaveFunc customSave_;
  CustomLoadFunc customLoad_;
};

inline Manager NewManager(param::Registry* registry) {
  return Manager(registry);
}

}  // namespace vexa::state
