// The bundle's moduleinfo.json, as a host reads it to list the module's classes
// without loading it: it must be strict JSON and describe exactly the classes,
// in the order, that loading the module shows, with the editions' own vendor,
// version and category.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/module.h"
#include "host/test_json.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"

namespace {

using vexa::host::ClassIDText;
using vexa::host::Module;
using vexa::host::testing::JSONValue;
using Kind = JSONValue::Kind;

// Failures here are non-fatal: an unreadable or malformed file is reported and a default JSONValue
// returned, so the caller has to check the kind before going on.
JSONValue readModuleInfo() {
  std::ifstream in(ZELK_MODULEINFO, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << ZELK_MODULEINFO;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = vexa::host::testing::ParseJSON(ss.str());
  // The streamed operands are evaluated only when the expectation fails, so error() is not called
  // on a document that parsed.
  EXPECT_TRUE(doc.has_value()) << ZELK_MODULEINFO << ": " << doc.error();
  return doc.value_or(JSONValue{});
}

// The member `key` of `v` when it exists and has the kind `kind`.
const JSONValue& member(const JSONValue& v, const char* key, Kind kind) {
  // Static, so the reference returned for a missing member outlives the call and the caller can
  // carry on after the recorded failure.
  static const JSONValue none;
  const JSONValue* m = v.Find(key);
  EXPECT_NE(m, nullptr) << "no \"" << key << "\"";
  if (m == nullptr) return none;
  // A member of the wrong kind is reported but still returned, so a caller's own comparison runs
  // as well.
  EXPECT_EQ(m->kind, kind) << "\"" << key << "\"";
  return *m;
}
// Returns a copy, so the result does not depend on the document's lifetime, unlike the reference
// from member().
std::string text(const JSONValue& v, const char* key) {
  return member(v, key, Kind::String).text;
}

TEST(ModuleInfo, DescribesWhatTheLoadedFactoryReports) {
  // Must stay alive for the whole test: fi, flags, list and c below are references into it.
  JSONValue doc = readModuleInfo();
  ASSERT_EQ(doc.kind, Kind::Object);
  auto loaded = Module::Load(ZELK_BUNDLE);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  auto factory = (*loaded)->GetFactoryInfo();
  auto classes = (*loaded)->Classes();
  ASSERT_TRUE(factory.has_value() && classes.has_value());

  // Whole key lists are compared, so an added, missing or reordered member fails even if no check
  // below reads it.
  EXPECT_EQ(doc.Keys(), (std::vector<std::string>{"Name", "Version", "Factory Info", "Classes"}));
  EXPECT_EQ(text(doc, "Name"), "ZelkFrequencyShifter");
  EXPECT_EQ(text(doc, "Version"), ZELK_VERSION);

  const JSONValue& fi = member(doc, "Factory Info", Kind::Object);
  EXPECT_EQ(fi.Keys(), (std::vector<std::string>{"Vendor", "URL", "E-Mail", "Flags"}));
  EXPECT_EQ(text(fi, "Vendor"), factory->vendor);
  EXPECT_EQ(text(fi, "URL"), factory->url);
  EXPECT_EQ(text(fi, "E-Mail"), factory->email);
  // The file spells the flags out as booleans, while the factory packs them into one integer; each
  // is compared with its own masked bit.
  const JSONValue& flags = member(fi, "Flags", Kind::Object);
  EXPECT_EQ(member(flags, "Unicode", Kind::Bool).boolean,
            (factory->flags & vexa::vst3::kFactoryUnicode) != 0);
  EXPECT_EQ(member(flags, "Classes Discardable", Kind::Bool).boolean,
            (factory->flags & vexa::vst3::kClassesDiscardable) != 0);
  EXPECT_EQ(member(flags, "Component Non Discardable", Kind::Bool).boolean,
            (factory->flags & vexa::vst3::kComponentNonDiscardable) != 0);

  const JSONValue& list = member(doc, "Classes", Kind::Array);
  // The loop uses one index for the JSON list, the loaded classes and the editions, so both size
  // checks are fatal to keep it in range for all three.
  ASSERT_EQ(list.items.size(), classes->size());
  const auto& editions = zelk::editions();
  ASSERT_EQ(classes->size(), editions.size());
  for (size_t i = 0; i < classes->size(); ++i) {
    SCOPED_TRACE("class " + std::to_string(i));
    const JSONValue& c = list.items[i];
    const auto& want = (*classes)[i];
    // Relies on editions() having the same order as the factory's classes, since entries are
    // paired by position and not by class ID.
    auto info = editions[i]->GetInfo();
    EXPECT_EQ(c.Keys(), (std::vector<std::string>{"CID", "Category", "Name", "Vendor", "Version",
                                                  "SDKVersion", "Sub Categories", "Class Flags",
                                                  "Cardinality", "Snapshots"}));
    EXPECT_EQ(text(c, "CID"), ClassIDText(want.cid));
    EXPECT_EQ(text(c, "Category"), want.category);
    EXPECT_EQ(text(c, "Name"), want.name);
    // Numbers are compared as text, so a cardinality of 0x7FFFFFFF has to be written as the plain
    // decimal 2147483647.
    EXPECT_EQ(member(c, "Cardinality", Kind::Number).text, std::to_string(want.cardinality));
    // What the base factory does not report comes from the module's declarations.
    EXPECT_EQ(text(c, "Vendor"), info.Vendor);
    EXPECT_EQ(text(c, "Version"), info.Version);
    EXPECT_EQ(text(c, "SDKVersion"), vexa::vst3::kSDKVersionString);
    const JSONValue& sub = member(c, "Sub Categories", Kind::Array);
    // Fatal, because the next line reads element 0; the edition's whole category string is
    // expected as that single element.
    ASSERT_EQ(sub.items.size(), 1u);
    EXPECT_EQ(sub.items[0].text, info.Category);
    EXPECT_EQ(member(c, "Class Flags", Kind::Number).text, "0");
    EXPECT_TRUE(member(c, "Snapshots", Kind::Array).items.empty());
  }
}

}  // namespace
