/*
 * Loads small fake modules and checks the order of loading and unloading, class lookup and the
 * exact error texts. The fake counts its own entry calls, exit calls and factory references, so
 * the tests see the effects from inside the library. Reading those counts after an unload works
 * only while the test holds a handle of its own.
 */
#include "host/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/instance.h"

namespace vexa::host {
namespace {

const std::string kFakes = VEXA_HOST_FAKE_DIR;

std::string bundle(const std::string& name) {
  return kFakes + "/" + name + ".vst3";
}
// Spells out the layout that ModuleBinaryPath derives, so VEXA_HOST_ARCH must match the machine
// name that uname reports.
std::string binary(const std::string& name) {
  return bundle(name) + "/Contents/" VEXA_HOST_ARCH "-linux/" + name + ".so";
}

// entries, exits and factory references counted inside the fake module, read
// through a handle of the test's own (which also keeps the module mapped).
struct FakeCalls {
  int entries, exits, factoryRefs;
};
FakeCalls readCalls(void* handle) {
  auto fn = reinterpret_cast<void (*)(int*)>(::dlsym(handle, "fakeModuleCalls"));
  // If the symbol is not found, the counts stay at -1 and match none of the expected values.
  int out[3] = {-1, -1, -1};
  if (fn) fn(out);
  return {out[0], out[1], out[2]};
}

TEST(HostModule, LoadsABundleAndUnloadsInOrder) {
  // Opening the library directly does not run ModuleEntry, so the single entry counted below comes
  // from Load. The dynamic linker counts handles, and this one keeps the counters mapped after the
  // Module closes its own.
  void* own = ::dlopen(binary("FakeModule").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(own, nullptr);
  {
    auto m = Module::Load(bundle("FakeModule"));
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ((*m)->binaryPath(), binary("FakeModule"));
    FakeCalls c = readCalls(own);
    EXPECT_EQ(c.entries, 1);
    EXPECT_EQ(c.exits, 0);
    // One reference shows that Load adopted the factory without adding a second.
    EXPECT_EQ(c.factoryRefs, 1);

    auto info = (*m)->GetFactoryInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->vendor, "Fake Vendor");
    EXPECT_EQ(info->url, "https://fake.example");
    EXPECT_EQ(info->email, "");
    EXPECT_EQ(info->flags, 16);

    auto classes = (*m)->Classes();
    ASSERT_TRUE(classes);
    ASSERT_EQ(classes->size(), 2u);
    EXPECT_EQ((*classes)[1].name, "Fake Stereo");
    EXPECT_EQ((*classes)[1].category, "Audio Module Class");
    EXPECT_EQ(ClassIDText((*classes)[1].cid), "101112131415161718191A1B1C1D1E1F");

    auto made = (*m)->CreateInstance((*classes)[0]);
    ASSERT_FALSE(made);
    // The fake refuses to create objects, so this checks how the result code is carried into the
    // message.
    EXPECT_EQ(made.error().Text(), "create \"Fake Mono\": createInstance returned kNotImplemented");
  }
  // The block above has ended and with it the last owner of the module, so its destructor has
  // already run.
  FakeCalls c = readCalls(own);
  EXPECT_EQ(c.exits, 1);
  EXPECT_EQ(c.factoryRefs, 0);  // the factory was released before ModuleExit
  ::dlclose(own);
}

// With two classes the valid indexes are 0 and 1, so "2" is an error, and "Fake" shows that a mere
// prefix does not match.
TEST(HostModule, FindsClassesByNameCaseOrIndex) {
  auto m = Module::Load(binary("FakeModule"));  // a .so path works too
  ASSERT_TRUE(m) << m.error().Text();
  struct Case {
    std::string key;
    std::string want;  // class name, or the error text
    bool ok;
  } cases[] = {
      {"Fake Stereo", "Fake Stereo", true},
      {"fake mono", "Fake Mono", true},
      {"1", "Fake Stereo", true},
      {"2", "no class with index 2 (the module has 2)", false},
      {"Fake", "unknown class \"Fake\" (classes: \"Fake Mono\", \"Fake Stereo\")", false},
  };
  for (const auto& c : cases) {
    auto got = (*m)->FindClass(c.key);
    // Stops before the next line could read a name from an error or an error from a success.
    ASSERT_EQ(got.has_value(), c.ok) << c.key;
    EXPECT_EQ(c.ok ? got->name : got.error().Text(), c.want);
  }
}

TEST(HostModule, LoadFailuresAreErrors) {
  std::string noBinary = std::filesystem::temp_directory_path() / "vexa-host-empty.vst3";
  // An existing directory passes the first check in ModuleBinaryPath, so the failure comes from
  // the binary it lacks. A directory left by an earlier run does no harm.
  std::filesystem::create_directories(noBinary);
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"/nonexistent/X.vst3", "/nonexistent/X.vst3: No such file or directory"},
      {noBinary, noBinary + ": no module binary " + noBinary +
                     "/Contents/" VEXA_HOST_ARCH "-linux/vexa-host-empty.so"},
      {bundle("FakeModuleNoExit"), binary("FakeModuleNoExit") + " does not export ModuleExit"},
      {bundle("FakeModuleEntryFails"), binary("FakeModuleEntryFails") + ": ModuleEntry failed"},
  };
  // The cases fail at successive stages: the path, the binary inside the bundle, the exports and
  // the entry call.
  for (const auto& c : cases) {
    auto m = Module::Load(c.path);
    ASSERT_FALSE(m) << c.path;
    EXPECT_EQ(m.error().Text(), c.want);
  }
  std::filesystem::remove_all(noBinary);

  // A plain file is passed on as it is, so dlopen is what rejects this source file. Only the
  // prefix is compared because the rest is the system's own wording.
  auto notElf = Module::Load(std::string(VEXA_HOST_SOURCE_DIR) + "/testdata/fake_module.cpp");
  ASSERT_FALSE(notElf);
  EXPECT_TRUE(notElf.error().Text().starts_with("load ")) << notElf.error().Text();
}

}  // namespace
}  // namespace vexa::host
