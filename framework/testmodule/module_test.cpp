// The test module loaded the way a host loads it, driven only through its
// exported entry points and function tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/vst3/abi.h"

namespace vexa::vst3 {
namespace {

// Loads the module anew for each test and holds one factory reference for the test's duration.
// Helpers find a class by name, create an instance, ask it for further faces and read a reference
// count. Calls go through the vtbl with the object passed as first argument, as in the C form of
// the interfaces.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the symbols at load time, so an unresolved one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the module's symbols out of later lookups by other
    // libraries.
    lib_ = dlopen(VEXA_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    entry_ = reinterpret_cast<ModuleEntryProc>(dlsym(lib_, "ModuleEntry"));
    exit_ = reinterpret_cast<ModuleExitProc>(dlsym(lib_, "ModuleExit"));
    get_ = reinterpret_cast<GetPluginFactoryProc>(dlsym(lib_, "GetPluginFactory"));
    ASSERT_TRUE(entry_ && exit_ && get_);
    // The module is entered before the factory is requested, and left again only after the factory
    // is released.
    ASSERT_TRUE(entry_(lib_));
    factory_ = get_();
    ASSERT_NE(factory_, nullptr);
  }
  // Also runs when SetUp stopped at a failed assertion, hence the null checks. The order matters:
  // the factory's functions live in the library, so it must be released before dlclose unmaps
  // them.
  void TearDown() override {
    if (factory_) factory_->vtbl->release(factory_);
    if (exit_) exit_();
    if (lib_) dlclose(lib_);
  }

  // Returns -1 for an unknown name. create() passes that on to getClassInfo, whose kResultFalse
  // then fails the test there.
  int classIndex(const std::string& name) {
    for (int i = 0; i < factory_->vtbl->countClasses(factory_); ++i) {
      PClassInfo ci{};
      factory_->vtbl->getClassInfo(factory_, i, &ci);
      if (name == ci.name) return i;
    }
    return -1;
  }

  // A new instance's IComponent face (count 1), or null.
  IComponent* create(const std::string& name) {
    PClassInfo ci{};
    EXPECT_EQ(factory_->vtbl->getClassInfo(factory_, classIndex(name), &ci), kResultOk);
    void* obj = nullptr;
    EXPECT_EQ(factory_->vtbl->createInstance(factory_, ci.cid, IID_IComponent.data(), &obj),
              kResultOk);
    return static_cast<IComponent*>(obj);
  }

  // On success the caller owns one more reference and must release it through the returned face.
  // On failure it returns null.
  template <typename I>
  I* query(IComponent* c, const IID& iid) {
    // Starts non-null so that the check below proves a failed query clears the pointer instead of
    // leaving it alone.
    void* obj = reinterpret_cast<void*>(1);
    if (c->vtbl->queryInterface(c, iid.data(), &obj) != kResultOk) {
      EXPECT_EQ(obj, nullptr);
      return nullptr;
    }
    return static_cast<I*>(obj);
  }

  // addRef then release: the current count without changing it.
  template <typename I>
  static uint32_t count(I* face) {
    face->vtbl->addRef(face);
    return face->vtbl->release(face);
  }

  void* lib_ = nullptr;
  ModuleEntryProc entry_ = nullptr;
  ModuleExitProc exit_ = nullptr;
  GetPluginFactoryProc get_ = nullptr;
  IPluginFactory* factory_ = nullptr;
};

TEST_F(Module, FactoryIsSharedAndRecreatedAfterLastRelease) {
  IPluginFactory* a = get_();
  IPluginFactory* b = get_();
  EXPECT_EQ(a, factory_);
  EXPECT_EQ(b, factory_);
  // One reference from SetUp and one from each of the two calls above.
  EXPECT_EQ(count(factory_), 3u);
  a->vtbl->release(a);
  b->vtbl->release(b);
  EXPECT_EQ(factory_->vtbl->release(factory_), 0u) << "the third release destroys it";
  // The old pointer is dead after the count reached 0. A new factory is stored because TearDown
  // releases whatever factory_ holds.
  factory_ = get_();
  ASSERT_NE(factory_, nullptr);
  EXPECT_EQ(count(factory_), 1u) << "a fresh factory";

  void* obj = nullptr;
  EXPECT_EQ(factory_->vtbl->queryInterface(factory_, IID_IPluginFactory.data(), &obj), kResultOk);
  EXPECT_EQ(obj, factory_);
  // Gives back the reference that the successful query added; obj is the same pointer as factory_.
  factory_->vtbl->release(factory_);
  EXPECT_EQ(factory_->vtbl->queryInterface(factory_, IID_IPluginFactory3.data(), &obj),
            kNoInterface);
  EXPECT_EQ(obj, nullptr);
}

TEST_F(Module, FactoryInfoAndClasses) {
  PFactoryInfo fi;
  // Filled with a pattern so that a string left without its terminator, or a field never written,
  // does not pass as zero.
  std::memset(&fi, 0x55, sizeof fi);
  ASSERT_EQ(factory_->vtbl->getFactoryInfo(factory_, &fi), kResultOk);
  EXPECT_STREQ(fi.vendor, "Vexa Test");
  EXPECT_STREQ(fi.url, "https://vexa.tevlinproject.org/test");
  EXPECT_EQ(fi.flags, 16);

  int n = factory_->vtbl->countClasses(factory_);
  ASSERT_EQ(n, 8);
  for (int i = 0; i < n; ++i) {
    PClassInfo ci{};
    ASSERT_EQ(factory_->vtbl->getClassInfo(factory_, i, &ci), kResultOk);
    EXPECT_STREQ(ci.category, "Audio Module Class");
    EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(ci.cid[6] & 0xF0, 0x40);
  }
  PClassInfo past;
  std::memset(&past, 0x55, sizeof past);
  // n is one past the last valid index. The record is cleared even though the call fails, so a
  // host that ignores the result reads no leftovers.
  EXPECT_EQ(factory_->vtbl->getClassInfo(factory_, n, &past), kResultFalse);
  PClassInfo zero{};
  EXPECT_EQ(std::memcmp(&past, &zero, sizeof past), 0) << "record zeroed";
  EXPECT_EQ(factory_->vtbl->getClassInfo(factory_, -1, &past), kResultFalse);
  EXPECT_EQ(factory_->vtbl->getClassInfo(factory_, 0, nullptr), kInvalidArgument);
}

TEST_F(Module, CreateInstanceRejections) {
  PClassInfo ci{};
  factory_->vtbl->getClassInfo(factory_, 0, &ci);
  void* obj = reinterpret_cast<void*>(1);
  // The remaining 13 bytes are zero; no class has this ID.
  char unknown[16] = {1, 2, 3};
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, unknown, IID_IComponent.data(), &obj),
            kNoInterface);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, ci.cid, IID_IComponent.data(), nullptr),
            kInvalidArgument);
  // Set to non-null again before the next rejection, since the previous one cleared it.
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, nullptr, IID_IComponent.data(), &obj),
            kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, ci.cid, nullptr, &obj), kInvalidArgument);
  // An interface the object does not offer: created, then destroyed at once.
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, ci.cid, IID_IPlugView.data(), &obj),
            kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // Any of the object's faces may be asked for directly.
  ASSERT_EQ(factory_->vtbl->createInstance(factory_, ci.cid, IID_IEditController.data(), &obj),
            kResultOk);
  auto* ec = static_cast<IEditController*>(obj);
  // A count of 0 shows that the creating call gave out a single reference, although the face asked
  // for was not IComponent.
  EXPECT_EQ(ec->vtbl->release(ec), 0u);
}

TEST_F(Module, FacesShareIdentityAndCount) {
  IComponent* c = create("Vexa Test Gain");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count(c), 1u);
  auto* ap = query<IAudioProcessor>(c, IID_IAudioProcessor);
  auto* ec = query<IEditController>(c, IID_IEditController);
  ASSERT_TRUE(ap && ec);
  // Three faces with one reference each, all counted on the same object.
  EXPECT_EQ(count(c), 3u);

  void* obj = nullptr;
  ASSERT_EQ(ap->vtbl->queryInterface(ap, IID_IEditController.data(), &obj), kResultOk);
  // Asking from a different face leads to the same pointer as before; the extra reference is
  // dropped at once.
  EXPECT_EQ(obj, ec);
  ec->vtbl->release(ec);
  // The base interfaces resolve to the component face from wherever they are asked. Hosts compare
  // FUnknown pointers to tell whether two faces belong to one object.
  for (const IID* id : {&IID_FUnknown, &IID_IPluginBase, &IID_IComponent}) {
    ASSERT_EQ(ec->vtbl->queryInterface(ec, id->data(), &obj), kResultOk);
    EXPECT_EQ(obj, c);
    c->vtbl->release(c);
  }
  // Not offered by a processor without programs or MIDI mapping, nor ever these.
  for (const IID* id : {&IID_IUnitInfo, &IID_IMidiMapping, &IID_IConnectionPoint,
                        &IID_IEditController2, &IID_IProcessContextRequirements}) {
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->vtbl->queryInterface(c, id->data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
  }
  EXPECT_EQ(count(c), 3u) << "failed queries leave the count alone";

  char cid[16];
  EXPECT_EQ(c->vtbl->getControllerClassId(c, cid), kNotImplemented);
  RoutingInfo in{}, out{};
  EXPECT_EQ(c->vtbl->getRoutingInfo(c, &in, &out), kNotImplemented);
  EXPECT_EQ(ec->vtbl->createView(ec, "other"), nullptr);
  EXPECT_EQ(ec->vtbl->createView(ec, nullptr), nullptr);

  // The component goes before the controller, so the object must stay alive as long as any face is
  // held: 3 falls to 2, 1 and 0.
  EXPECT_EQ(ap->vtbl->release(ap), 2u);
  EXPECT_EQ(c->vtbl->release(c), 1u);
  EXPECT_EQ(ec->vtbl->release(ec), 0u);
}

TEST_F(Module, ProgramsAndMidiMappingFacesWhenOffered) {
  IComponent* c = create("Vexa Test Programs");
  ASSERT_NE(c, nullptr);
  auto* unit = query<IUnitInfo>(c, IID_IUnitInfo);
  auto* midi = query<IMidiMapping>(c, IID_IMidiMapping);
  ASSERT_TRUE(unit && midi);
  EXPECT_EQ(unit->vtbl->getUnitCount(unit), 1);
  EXPECT_EQ(unit->vtbl->getProgramListCount(unit), 1);
  ProgramListInfo pli{};
  ASSERT_EQ(unit->vtbl->getProgramListInfo(unit, 0, &pli), kResultOk);
  EXPECT_EQ(pli.programCount, 3);
  // There is one program list, so index 1 is already out of range.
  EXPECT_EQ(unit->vtbl->getProgramListInfo(unit, 1, &pli), kInvalidArgument);
  UnitInfo ui{};
  ASSERT_EQ(unit->vtbl->getUnitInfo(unit, 0, &ui), kResultOk);
  // The root unit has no parent, which is expressed as -1.
  EXPECT_EQ(ui.parentUnitId, -1);
  EXPECT_EQ(ui.programListId, pli.id);
  // Compares the whole arrays, so the characters after the terminator have to match as well.
  EXPECT_EQ(std::memcmp(ui.name, pli.name, sizeof ui.name), 0);
  EXPECT_EQ(unit->vtbl->selectUnit(unit, 0), kResultOk);
  EXPECT_EQ(unit->vtbl->selectUnit(unit, 1), kInvalidArgument);
  EXPECT_EQ(unit->vtbl->setUnitProgramData(unit, 0, 0, nullptr), kNotImplemented);
  // A null output pointer is refused even though the list ID and program index are valid.
  EXPECT_EQ(unit->vtbl->getProgramName(unit, pli.id, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(midi->vtbl->getMidiControllerAssignment(midi, 0, 0, 1, nullptr), kInvalidArgument);

  // The IUnitInfo face counts on the shared object: releasing the last reference
  // through a secondary face tears the instance down.
  EXPECT_EQ(c->vtbl->release(c), 2u);
  EXPECT_EQ(unit->vtbl->release(unit), 1u);
  EXPECT_EQ(midi->vtbl->release(midi), 0u);
}

}  // namespace
}  // namespace vexa::vst3
