// Which editor an edition offers.
#pragma once

#include <cstdint>

namespace zelk {

enum editorEdition : uint8_t {
  editorNone = 0,      // no editor of its own; the host shows its generic panel
  editorStandard = 1,  // the module's own editor window
  editorRetained = 2,  // the same window in its retained variant
};

}  // namespace zelk
