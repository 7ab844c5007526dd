/*
 * Keeps the fixed table of editions and builds the product record from it. An entry holds an id, a
 * name, a channel count and an editor choice; the first two describe the class to the host, the
 * last two configure each processor it creates. Product walks the table, so a new class needs an
 * entry here and a larger array size.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"

#include "framework/base/immortal.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace zelk {

edition::edition(std::string id_, std::string name_, int32_t channels_, editorEdition editor_)
    : id(std::move(id_)), name(std::move(name_)), channels(channels_), editor(editor_) {}

vexa::plugin::Info edition::GetInfo() const {
  return {.ID = id, .Name = name, .Version = ZELK_VERSION, .Vendor = kVendor, .Category = "Fx"};
}

// The editor choice is set before the processor is handed out, because the editor's layout, knob
// steps and resets depend on it.
std::unique_ptr<vexa::plugin::Processor> edition::CreateProcessor() const {
  auto p = newProcessor(channels);
  p->editorEdition = editor;
  return p;
}

const std::array<std::shared_ptr<const edition>, 4>& editions() {
  // Built once, on the first call; later calls return the same edition objects.
  static const auto& table = vexa::Immortal<const std::array<std::shared_ptr<const edition>, 4>>(
      std::array<std::shared_ptr<const edition>, 4>{
          std::make_shared<const edition>("org.tevlinproject.zelk-frequency-shifter.mono",
                                          "Zelk Frequency Shifter Mono", 1, editorStandard),
          std::make_shared<const edition>("org.tevlinproject.zelk-frequency-shifter.stereo",
                                          "Zelk Frequency Shifter Stereo", 2, editorStandard),
          std::make_shared<const edition>("org.tevlinproject.zelk-frequency-shifter.retained",
                                          "Zelk Frequency Shifter (Retained Editor)", 1,
                                          editorRetained),
          std::make_shared<const edition>("org.tevlinproject.zelk-frequency-shifter.host-panel",
                                          "Zelk Frequency Shifter (Host Panel)", 1, editorNone),
      });
  return table;
}

vexa::plugin::Product Product() {
  vexa::plugin::Product product{
      .Name = "Zelk Frequency Shifter",
      .Factory = {.Vendor = kVendor, .URL = kVendorURL, .Email = ""},
      .Classes = {},
  };
  // Copies the shared pointers, not the editions, and keeps the table's order.
  for (const auto& e : editions()) product.Classes.push_back(e);
  return product;
}

}  // namespace zelk
