// Writes the bundle's .ttl files for the product this tool was linked with.
//   TOOL OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "framework/lv2/product.h"
#include "framework/lv2/ttl.h"

// Exit status is 2 for a wrong argument count, 1 when there is no product, generation fails or a
// file can't be written, and 0 once the files are flushed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const vexa::lv2::Product* product = vexa::lv2::Registered();
  if (product == nullptr) {
    std::fprintf(stderr, "%s: no product registered\n", argv[0]);
    return 1;
  }
  auto files = vexa::lv2::MakeTurtle(*product);
  if (!files) {
    std::fprintf(stderr, "%s: %s\n", argv[0], files.error().Text().c_str());
    return 1;
  }
  for (const vexa::lv2::TurtleFile& f : *files) {
    const std::string path = std::string(argv[1]) + "/" + f.Name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << f.Text;
    // A failed open or write leaves the stream in a failed state, so this one test after flushing
    // catches both. Files already written stay.
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
