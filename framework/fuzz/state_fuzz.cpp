// Fuzz target: arbitrary bytes handed to the state loader, as a host's setState
// would. A rejected state must leave every value as it was; an accepted one must
// save and load back to the same values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/param/parameter.h"
#include "framework/param/registry.h"
#include "framework/state/io.h"
#include "framework/state/manager.h"

using namespace vexa;

namespace {

std::shared_ptr<param::Registry> makeRegistry() {
  auto reg = param::NewRegistry();
  (void)reg->Add(param::New(0, "Frequency").Range(0.01, 1000).Logarithmic(100000).Default(100).Build(),
                 param::New(1, "Mix").Range(-100, 100).Default(100).Build(),
                 param::New(2, "Coefficients").Range(1, 32).Default(12).Build(),
                 param::New(3, "Transition Bandwidth").Range(1e-5, 0.2).Default(0.1).Build());
  return reg;
}

void values(param::Registry& reg, double out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = reg.GetNormalized(static_cast<uint32_t>(i)).first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reg = makeRegistry();
  // The first byte chooses whether a custom loader is present.
  bool withLoader = size > 0 && (data[0] & 1);
  state::Manager m(reg.get());
  if (withLoader) {
    m.SetCustomLoadFunc([](state::ByteSource& src) -> Status {
      uint8_t buf[64];
      for (;;) {
        auto n = src.Read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
      }
    });
  }
  double before[4], after[4];
  values(*reg, before);
  state::MemorySource src({data, size});
  auto ok = m.Load(src);
  values(*reg, after);
  for (int i = 0; i < 4; ++i) {
    if (!(after[i] >= 0 && after[i] <= 1)) std::abort();  // values stay normalized
  }
  if (!ok && !Is(ok.error(), state::ErrNoCustomLoader)) {
    if (std::memcmp(before, after, sizeof before) != 0) std::abort();  // all or nothing
    return 0;
  }
  state::MemorySink sink;
  if (!m.Save(sink)) std::abort();
  auto again = makeRegistry();
  state::Manager m2(again.get());
  state::MemorySource back(sink.Bytes());
  if (!m2.Load(back)) std::abort();
  double restored[4];
  values(*again, restored);
  if (std::memcmp(after, restored, sizeof after) != 0) std::abort();
  return 0;
}
