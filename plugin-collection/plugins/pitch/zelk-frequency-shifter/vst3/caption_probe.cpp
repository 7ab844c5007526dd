// A shared object linked like the module that draws captions, as the module
// will once its editor uses the caption renderer: its needed libraries and
// exports are checked now, while the module itself still leaves the renderer
// out.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

extern "C" bool zelkCaptionProbe(uint32_t* pixels, int width, int height) {
  auto renderer = zelk::openZelkCaptionRenderer(0xFF0000, 0xFF00, 0xFF);
  return renderer && renderer->paint({pixels, static_cast<size_t>(width) * height}, width, height,
                                     false, "1Hz", "2%");
}
