// The bundle's data, generated from what the registered product declares:
// manifest.ttl (each plug-in and UI with its binary) and one .ttl per plug-in
// (names, ports with ranges, defaults, units and properties, the features the
// binaries use, and the UI where the class offers an editor). A build tool
// writes them next to the binaries; nothing in the bundle is written by hand.
//
// Threads: any one thread; pure functions of the product record.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "framework/base/error.h"
#include "framework/lv2/product.h"

namespace vexa::lv2 {

struct TurtleFile {
  std::string Name;  // file name inside the bundle
  std::string Text;
};

// manifest.ttl first, then one file per plug-in in product order, named after
// the last segment of its URI ("…/mono" → mono.ttl).
std::expected<std::vector<TurtleFile>, Error> MakeTurtle(const Product& product);

// A number as Turtle reads it back into the same single-precision value: the
// shortest such decimal, with a point or an exponent (100.0, 0.01, 1e-05).
std::string TurtleFloat(float value);

}  // namespace vexa::lv2
