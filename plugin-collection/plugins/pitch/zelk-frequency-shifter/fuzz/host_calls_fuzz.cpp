// Fuzz target: the module as a host meets it. The input is a sequence of host
// calls (host_calls.h) on up to four instances of any edition, made through
// GetPluginFactory, the factory and the objects' function tables exactly as a
// host makes them: the whole IComponent, IAudioProcessor, IEditController,
// IUnitInfo, IMidiMapping and IPlugView surface, in any order, with any
// arguments, with host objects that answer as hostile hosts do (host_objects.h),
// and references released in any order. A sequence of editor events also goes
// straight into the knob logic of a host-free editor.
//
// Checked after every call: the result code is the one the interfaces
// document; every output sample the module writes is finite and nothing else
// of the host's buffers is touched; the module asks its host objects only what
// their interfaces allow; reference counts are exact; a failed call changes
// nothing. That last rule is checked with a twin: every instance has a twin of
// the same edition that gets each call the instance accepted, and the same
// process calls; their states and outputs must stay equal bit for bit. Parameter
// values, states and view sizes are also checked against a model of their own.
//
// No X server is used: the fuzzer clears DISPLAY, so attaching a view fails
// cleanly and still runs the view bridge's paths (the Xvfb tests cover servers).
//
// Threads: one, as libFuzzer calls it; process calls come from it too.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/editor/handles.h"
#include "framework/editor/view.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/registry.h"
#include "host/component_handler.h"
#include "host/host_application.h"
#include "host/run_loop.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/fuzz/host_calls.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/fuzz/host_objects.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

extern "C" {
// These three entry points are linked in directly and called by name. GetPluginFactory hands out
// the factory on which the rest of the fuzzed interface calls depend, while ModuleEntry and
// ModuleExit are only checked to return true.
vexa::vst3::IPluginFactory* GetPluginFactory();
bool ModuleEntry(void*);
bool ModuleExit();
}

namespace zelk::fuzz {
namespace {

using vexa::host::ComponentHandler;
using vexa::host::HostApplication;
using vexa::host::RunLoop;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxDouble = std::numeric_limits<double>::max();

// ---- what the module is ----

constexpr int kEditions = 4;
// Indexed by edition, which is also the class index the factory counts from: classID(e) asks
// getClassInfo for e. The one number covers both buses, since setBusArrangements is expected to
// accept only the same arrangement on input and output.
constexpr int32_t kChannels[kEditions] = {1, 2, 1, 1};
// The last edition is the one for which createView must give null even for the name "editor".
constexpr bool kHasEditor[kEditions] = {true, true, true, false};
// Parameter IDs are expected to equal their indices, 0 to 4: paramQuery compares info.id with the
// index, and values() reads the parameters by counting up to this number.
constexpr int kParams = 5;  // Frequency, Mix, Coefficients, Transition Bandwidth, Program
// Magic, version, record count, then one record of a 4-byte ID and an 8-byte double per parameter,
// then the end marker: 6 + 4 + 4 + 5 * 12 + 4 = 78 bytes. getState holds each state to exactly
// this size, so a new parameter changes it through kParams.
constexpr uint32_t kStateBytes = 6 + 4 + 4 + kParams * 12 + 4;
// The largest custom block length readState takes, 67108864 bytes. setState writes this plus one
// to make a length that is just too large.
constexpr uint32_t kCustomLimit = 64u << 20;

// The order must follow IIDChoice in host_calls.h, because the decoded byte indexes this table
// directly. Entry 12, kNullIID, is a real null pointer, so callers test the entry before calling
// data() on it.
const IID* const kIIDs[kIIDChoices] = {
    &IID_FUnknown,
    &IID_IPluginBase,
    &IID_IComponent,
    &IID_IAudioProcessor,
    &IID_IEditController,
    &IID_IUnitInfo,
    &IID_IMidiMapping,
    &IID_IPluginFactory,
    &IID_IPlugView,
    &IID_IConnectionPoint,
    &IID_IEditController2,
    &IID_IProcessContextRequirements,
    nullptr,
    &IID_IAudioPresentationLatency,
};

// The face a query for an IID gives, or -1 where the instance offers none
// (the editions offer factory programs, so IUnitInfo, but map no MIDI controller).
int faceFor(int iid) {
  // Three IDs share the component face, so an instance created or queried through FUnknown or
  // IPluginBase counts its reference under kComponent, and query() expects the same pointer for
  // all three.
  switch (iid) {
    case kFUnknownIID:
    case kPluginBaseIID:
    case kComponentIID:
      return kComponent;
    case kProcessorIID:
      return kProcessor;
    case kControllerIID:
      return kController;
    case kUnitInfoIID:
      return kUnitInfo;
    default:
      return -1;
  }
}

// The last entry only fills the table up to kValueChoices: value() reads eight raw bytes for that
// index and does not look here.
const double kValues[kValueChoices] = {
    0,    1,     0.5,  0.25,       0.75,        1e-9,   1 - 1e-9, -0.5, 1.5,         kNaN,
    kInf, -kInf, -0.0, kMaxDouble, -kMaxDouble, 5e-324, 0.7,      0.3,  0.999999999, 0};

// Takes one byte, or nine when the index is 19. Byte 9 gives NaN, while bytes 19 and 39 both give
// the index 19 and so read a raw double from the next eight bytes.
double value(Reader& in) {
  const int i = in.u8() % kValueChoices;
  return i == kRawValue ? in.f64() : kValues[i];
}

// One byte picks the rate. Indices 13 to 15 are the values that are not finite. Very small
// positive rates such as 5e-324 are in the table too, and setup() expects them to be accepted,
// since its rule is only finite and above zero.
double rate(Reader& in) {
  static const double rates[kRateChoices] = {48000,  44100,  96000,  8000,  192000,     1,
                                             0.5,    1e-300, 5e-324, 1e9,   kMaxDouble, 0,
                                             -48000, kNaN,   kInf,   -kInf, -0.0,       22050};
  return in.pick(rates);
}

// Compares bits, not values: == would let -0 pass for 0 and would call a NaN different from
// itself. The twin comparison needs the stricter test.
bool same(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A parameter's value for a finite x given to it: clamped to 0..1, with
// -0 stored as 0.
double clampValue(double x) {
  // 1.5 becomes 1, -0.5 becomes 0, and -0.0 takes the first branch and comes back as plain 0. A
  // NaN fails both comparisons and would come back as it is, so callers test isfinite before they
  // call this.
  return x <= 0 ? 0.0 : x >= 1 ? 1.0 : x;
}

// A String128 whose 128 units are all `fill`, with a guard unit after it that
// the module must not touch.
struct String128Buffer {
  // 128 units of text and one guard unit. The checks below compare with the literal 0xAAAA, so
  // they only mean something for a buffer built with the default fill.
  std::unique_ptr<char16_t[]> units{new char16_t[129]};
  explicit String128Buffer(char16_t fill = 0xAAAA) { std::fill_n(units.get(), 129, fill); }
  char16_t* get() { return units.get(); }
  // The module wrote a terminated text within the field and nothing after it.
  void checkWritten(const char* what) const {
    // The guard is tested first, as a text that ran over the field is a worse failure than a
    // missing terminator, and the search for the terminator below covers only the field itself.
    FUZZ_REQUIRE(units[128] == 0xAAAA, "%s wrote past the 128 units", what);
    bool terminated = false;
    for (int i = 0; i < 128; ++i) terminated |= units[i] == 0;
    FUZZ_REQUIRE(terminated, "%s left the field unterminated", what);
  }
  // Includes the guard unit, so it holds only when the module wrote nothing whatever. It is used
  // for calls that are expected to fail without output.
  bool untouched() const {
    for (int i = 0; i < 129; ++i)
      if (units[i] != 0xAAAA) return false;
    return true;
  }
};

// Stops at the first zero or after 128 units, so an unterminated field cannot lead the read past
// its end.
std::u16string toUnits(const char16_t* s) {
  std::u16string out;
  for (int i = 0; i < 128 && s[i] != 0; ++i) out.push_back(s[i]);
  return out;
}

// ---- the state format, read independently of the module ----

struct stateVerdict {
  enum { invalid, complete, withCustom } kind = invalid;  // withCustom: applied, then refused
  std::vector<std::pair<uint32_t, double>> records;
};

// Parses the bytes the way the module is expected to, as a second opinion for setState. Records
// read before a fault stay in the verdict, but setState applies them only when the kind is
// complete or withCustom.
stateVerdict readState(const std::vector<uint8_t>& b) {
  stateVerdict v;
  size_t at = 0;
  auto take = [&](size_t n, void* out) {
    // `at` grows only after this test has passed, so it stays at or below b.size() and the
    // subtraction cannot wrap. Comparing the remainder with n also avoids an overflow that at + n
    // could have.
    if (b.size() - at < n) return false;
    std::memcpy(out, b.data() + at, n);
    at += n;
    return true;
  };
  char magic[6];
  uint32_t version;
  int32_t count;
  if (!take(6, magic) || std::memcmp(magic, "VEXAST", 6) != 0) return v;
  if (!take(4, &version) || (version != 1 && version != 2)) return v;
  if (!take(4, &count) || count < 0) return v;
  // The count is not trusted for an allocation: a claim of two billion records with twenty bytes
  // behind it ends at the first record that cannot be read, and the verdict is then invalid.
  for (int32_t i = 0; i < count; ++i) {
    uint32_t id;
    double value;
    if (!take(4, &id) || !take(8, &value)) return v;
    v.records.push_back({id, value});
  }
  uint32_t marker;
  if (!take(4, &marker)) return v;
  // A zero marker ends the state. Bytes after it are not looked at, so a complete state followed
  // by others still counts as complete.
  if (marker == 0) {
    v.kind = stateVerdict::complete;
    return v;
  }
  // Version 2 puts a length before the custom block, which must be within the limit and present in
  // full, otherwise the state is invalid. For version 1 no length is read, so a nonzero marker is
  // enough to make it withCustom.
  if (version == 2) {
    uint64_t length;
    if (!take(8, &length) || length > kCustomLimit || b.size() - at < length) return v;
  }
  v.kind = stateVerdict::withCustom;
  return v;
}

// ---- host objects the fuzzer keeps ----

struct hostObjects {
  // Shared by the instances and views of one world. This Ref is the one reference teardown expects
  // to be left, so a reference the module forgets to release shows as a count above 1.
  Ref<HostApplication> app = HostApplication::Create();
  Ref<RunLoop> loop = RunLoop::Create();
};

// ---- one instance, its model and its twin ----

struct instanceModel {
  // Set by a successful initialize or setupProcessing and not cleared by terminate. Until then
  // activateBus is expected to refuse even a bus that exists.
  bool configured = false;  // the bus layout is taken (initialize, or a setup)
  bool setUp = false;       // a setup succeeded: buffers are mapped from now on
  bool processing = false;
  // Indexed by the bus direction, as activateBus stores it. outputMapped needs the output entry to
  // decide whether process may write.
  bool busActive[2] = {true, true};  // audio input, output
};

// One reference is held through each of the three pointers, so dropSlot must release all three,
// and the last release has to report zero.
struct twinInstance {
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
};

// What the host holds on one instance. A pointer in `faces` stays after its count in `refs` has
// dropped to zero, which lets query() check that a face asked for again is still at the same
// address; calls go through face(), which looks at `refs` first.
struct instance {
  int edition = 0;
  void* faces[kFaces] = {};
  int refs[kFaces] = {};
  int views = 0;  // live views, each holding one reference
  instanceModel model;
  twinInstance twin;

  // The count the module must report. With one reference on each of component, processor and
  // controller and one open view this is 4, so an addRef is expected to answer 5.
  int total() const {
    int n = views;
    for (int r : refs) n += r;
    return n;
  }
  template <class I>
  I* face(int f) const {
    // A face without a reference gives null even if its pointer is known. Operations then skip,
    // because a host may only call through an interface it holds a reference on.
    return refs[f] > 0 ? static_cast<I*>(faces[f]) : nullptr;
  }
  IComponent* component() const { return face<IComponent>(kComponent); }
  IAudioProcessor* processor() const { return face<IAudioProcessor>(kProcessor); }
  IEditController* controller() const { return face<IEditController>(kController); }
  IUnitInfo* unitInfo() const { return face<IUnitInfo>(kUnitInfo); }
};

// Keeps three sizes apart: `rect` is what getSize must report, `size` is the size last accepted,
// and `target` is the size onSize will accept next. A new scale factor moves `target` alone, until
// onSize or a refused request from attached brings the two together again.
struct viewModel {
  int slot = -1;  // the instance it belongs to
  IPlugView* view = nullptr;
  int refs = 0;
  // Queried on first use by viewCall and kept. viewRelease can release through it or through
  // `view`, as both act on the one count in `refs`.
  IPlugViewContentScaleSupport* scale = nullptr;  // a face, counted in refs
  ViewRect rect{0, 0, 223, 129};
  EditorSize size{223, 129};    // the editor's
  EditorSize target{223, 129};  // the only size it accepts
  Ref<FuzzFrame> frame;
};

class world {
 public:
  // Only a reference to the reader is kept, so the reader has to outlive the world, whose
  // destructor still runs the final checks.
  explicit world(Reader& in) : in_(in) {}
  ~world() { teardown(); }

  void run() {
    // HOST_CALLS_TRACE=1 lists the operations as they are decoded (for writing seeds).
    static const bool trace = std::getenv("HOST_CALLS_TRACE") != nullptr;
    // Ends at 1024 operations or at the end of the input. An operation that runs out of bytes
    // part-way still runs, with zeros for its remaining arguments.
    for (int n = 0; n < kMaxOps && !in_.done(); ++n) {
      // Modulo Count, so any byte names an operation: with 30 of them, byte 4 and byte 34 both
      // mean Create.
      const auto op = static_cast<Op>(in_.u8() % static_cast<int>(Op::Count));
      if (trace) std::fprintf(stderr, "op %d\n", static_cast<int>(op));
      step(op);
    }
  }

 private:
  // ---- factory ----

  IPluginFactory* factory() {
    // Takes a factory when the host holds none, so an input can begin with Create and need no
    // GetFactory before it.
    if (factories_.empty()) getFactory();
    return factories_.empty() ? nullptr : factories_.back();
  }

  void getFactory() {
    IPluginFactory* f = GetPluginFactory();
    FUZZ_REQUIRE(f != nullptr, "GetPluginFactory gave no factory");
    if (!factories_.empty()) FUZZ_REQUIRE(f == factories_[0], "a second factory while one is held");
    factories_.push_back(f);
    // The count is the references this host holds.
    const uint32_t n = f->vtbl->addRef(f);
    // The new reference is already in factories_, so the probing addRef must answer one more than
    // its size: 2 for the first factory. The release after it puts the count back.
    FUZZ_REQUIRE(n == factories_.size() + 1, "factory count %u with %zu held", n,
                 factories_.size());
    f->vtbl->release(f);
  }

  // The entry is erased before the release, so the list size is already the expected answer. It
  // counts only the references this host took, so live instances are expected not to add to the
  // factory's count.
  void releaseFactory(size_t i) {
    if (factories_.empty()) return;
    i %= factories_.size();
    IPluginFactory* f = factories_[i];
    factories_.erase(factories_.begin() + static_cast<long>(i));
    const uint32_t n = f->vtbl->release(f);
    FUZZ_REQUIRE(n == factories_.size(), "factory release gave %u with %zu held", n,
                 factories_.size());
  }

  void factoryCall() {
    // The arguments are read before the factory is fetched and before the switch. Operations here
    // decode their bytes first and only then decide to skip, so a skipped call takes the same
    // bytes as one that is made and the operations after it do not shift.
    const int what = in_.u8() % 5;
    const int index = in_.u8();
    const int iid = in_.u8() % kIIDChoices;
    IPluginFactory* f = factory();
    if (!f) return;
    switch (what) {
      case 0: {
        PFactoryInfo info;
        // Filled with a pattern first, so that a field the module fails to write holds 0x5A bytes
        // and not a plausible zero. The other record queries here do the same.
        std::memset(&info, 0x5A, sizeof info);
        FUZZ_REQUIRE(f->vtbl->getFactoryInfo(f, &info) == kResultOk, "getFactoryInfo");
        FUZZ_REQUIRE(std::strcmp(info.vendor, "Tevlin Project") == 0, "vendor %.64s", info.vendor);
        FUZZ_REQUIRE(info.flags == kFactoryUnicode, "factory flags %d", info.flags);
        break;
      }
      case 1:
        FUZZ_REQUIRE(f->vtbl->countClasses(f) == kEditions, "countClasses");
        break;
      case 2: {
        // Bytes 0 to 7 give -2 to 5, byte 8 gives 1000, and larger bytes wrap into 0 to 5: byte 1
        // asks for -1, byte 2 for the first class, byte 9 for index 3. Only 0 to 3 exist.
        const int32_t i = index < 8    ? index - 2
                          : index == 8 ? 1000
                                       : index % 6;  // -2 .. 5 and more
        PClassInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const tresult r = f->vtbl->getClassInfo(f, i, &info);
        if (i >= 0 && i < kEditions) {
          FUZZ_REQUIRE(r == kResultOk, "getClassInfo(%d) = %d", i, r);
          FUZZ_REQUIRE(std::memchr(info.name, 0, sizeof info.name) != nullptr, "unterminated name");
          FUZZ_REQUIRE(std::strcmp(info.category, "Audio Module Class") == 0, "category");
          FUZZ_REQUIRE(info.cardinality == kManyInstances, "cardinality");
          std::memcpy(classIDs_[i], info.cid, 16);
        } else {
          FUZZ_REQUIRE(r == kResultFalse, "getClassInfo(%d) = %d", i, r);
          // A refused index must leave the whole record zero, so neither the 0x5A fill nor part of
          // another class may remain in it.
          const PClassInfo zero{};
          FUZZ_REQUIRE(std::memcmp(&info, &zero, sizeof info) == 0,
                       "getClassInfo(%d) left the record unzeroed", i);
        }
        break;
      }
      case 3:
        FUZZ_REQUIRE(f->vtbl->getClassInfo(f, index % 4, nullptr) == kInvalidArgument,
                     "getClassInfo(null)");
        break;
      case 4: {
        // Starts as a non-null value, so the null expected after a refused query proves that the
        // module wrote it.
        void* obj = reinterpret_cast<void*>(1);
        const IID* id = kIIDs[iid];
        const tresult r = f->vtbl->queryInterface(f, id ? id->data() : nullptr, &obj);
        if (iid == kFUnknownIID || iid == kFactoryIID) {
          FUZZ_REQUIRE(r == kResultOk && obj == f, "factory query %d", iid);
          // A successful query adds a reference that this host does not keep. Releasing it must
          // bring the count back to the number of factories held.
          FUZZ_REQUIRE(f->vtbl->release(f) == factories_.size(), "factory count after a query");
        } else {
          FUZZ_REQUIRE(r != kResultOk && obj == nullptr, "factory query %d = %d", iid, r);
        }
        break;
      }
    }
  }

  // The class ID of edition e, as getClassInfo gives it.
  const char* classID(int e) {
    // Asked once per edition and kept. This also ties the fuzzer's edition numbers to the
    // factory's order, on which the tables kChannels and kHasEditor rely.
    if (!known_[e]) {
      IPluginFactory* f = factory();
      PClassInfo info{};
      FUZZ_REQUIRE(f->vtbl->getClassInfo(f, e, &info) == kResultOk, "getClassInfo(%d)", e);
      std::memcpy(classIDs_[e], info.cid, 16);
      known_[e] = true;
    }
    return classIDs_[e];
  }

  // ---- instances ----

  void create() {
    const int s = in_.u8() % kSlots;
    const int cls = in_.u8() % kClassChoices;
    const int iid = in_.u8() % kIIDChoices;
    const int form = in_.u8() % 4;
    IPluginFactory* f = factory();
    // An occupied slot is left alone: replacing the instance would lose references the host still
    // has to release.
    if (!f || slots_[s]) return;
    static const char unknown[16] = {'n', 'o', ' ', 's', 'u', 'c', 'h',
                                     ' ', 'c', 'l', 'a', 's', 's'};
    const char* cid = cls < kEditions ? classID(cls) : cls == kUnknownClass ? unknown : nullptr;
    const IID* id = kIIDs[iid];
    void* obj = reinterpret_cast<void*>(1);
    // Form 1 passes no output pointer and form 2 no interface ID; forms 0 and 3 are ordinary
    // calls. Form 1 is answered here, before an instance could exist, and must be an invalid
    // argument whatever the class and interface are.
    if (form == 1) {
      FUZZ_REQUIRE(
          f->vtbl->createInstance(f, cid, id ? id->data() : nullptr, nullptr) == kInvalidArgument,
          "createInstance with no output");
      return;
    }
    const tresult r = f->vtbl->createInstance(f, cid,
                                              form == 2 ? nullptr
                                              : id      ? id->data()
                                                        : nullptr,
                                              &obj);
    const int face = form == 2 ? -1 : faceFor(iid);
    // Null arguments are judged before unknown ones: a null class ID with an interface the
    // editions do not offer must still give kInvalidArgument, and kNoInterface is expected only
    // when both pointers are real.
    if (!cid || !id || form == 2) {
      FUZZ_REQUIRE(r == kInvalidArgument && obj == nullptr,
                   "createInstance with null arguments = %d", r);
      return;
    }
    if (cls >= kEditions || face < 0) {
      FUZZ_REQUIRE(r == kNoInterface && obj == nullptr, "createInstance(class %d, iid %d) = %d",
                   cls, iid, r);
      return;
    }
    // The registry holds 16 million handles over the life of the module.
    if (r != kResultOk && vexa::plugin::peekNextID() >= (uint64_t{1} << 24) - 8) return;
    FUZZ_REQUIRE(r == kResultOk && obj != nullptr, "createInstance(edition %d, iid %d) = %d", cls,
                 iid, r);
    // The reference createInstance returned is booked under the face it was asked for. The loop
    // adds one for each usual face still missing, so a creation through IComponent ends with three
    // references and one through IUnitInfo with four.
    auto in = std::make_unique<instance>();
    in->edition = cls;
    in->faces[face] = obj;
    in->refs[face] = 1;
    // The host's usual faces, as hosts ask for them at once.
    for (int want : {kComponent, kProcessor, kController}) {
      if (want == face) continue;
      void* other = nullptr;
      auto* u = static_cast<FUnknown*>(obj);
      const IID& w = want == kComponent   ? IID_IComponent
                     : want == kProcessor ? IID_IAudioProcessor
                                          : IID_IEditController;
      FUZZ_REQUIRE(u->vtbl->queryInterface(u, w.data(), &other) == kResultOk && other,
                   "query face %d", want);
      in->faces[want] = other;
      in->refs[want] = 1;
    }
    // The twin: a plain instance of the same edition.
    void* t = nullptr;
    // Created through IComponent whatever the input asked for, as the twin only needs its
    // component, processor and controller. It starts with default values, like the instance, so
    // the two can be compared from the first call on.
    FUZZ_REQUIRE(f->vtbl->createInstance(f, cid, IID_IComponent.data(), &t) == kResultOk && t,
                 "twin");
    in->twin.component = static_cast<IComponent*>(t);
    void* tp = nullptr;
    void* tc = nullptr;
    in->twin.component->vtbl->queryInterface(in->twin.component, IID_IAudioProcessor.data(), &tp);
    in->twin.component->vtbl->queryInterface(in->twin.component, IID_IEditController.data(), &tc);
    FUZZ_REQUIRE(tp && tc, "twin faces");
    in->twin.processor = static_cast<IAudioProcessor*>(tp);
    in->twin.controller = static_cast<IEditController*>(tc);
    // Stored before the count check, because expectCount finds the instance through its slot.
    slots_[s] = std::move(in);
    expectCount(s);
  }

  // The instance's count as the module reports it equals what the host holds.
  void expectCount(int s) {
    // One probe is enough: the first held face answers with total() + 1 on addRef and total() on
    // release. If only views keep the instance alive, no face is held and nothing is checked.
    instance& in = *slots_[s];
    for (int f = 0; f < kFaces; ++f) {
      if (in.refs[f] == 0) continue;
      auto* u = static_cast<FUnknown*>(in.faces[f]);
      const uint32_t n = u->vtbl->addRef(u);
      FUZZ_REQUIRE(n == static_cast<uint32_t>(in.total() + 1), "count %u, expected %d", n,
                   in.total() + 1);
      FUZZ_REQUIRE(u->vtbl->release(u) == static_cast<uint32_t>(in.total()), "count after release");
      return;
    }
  }

  instance* slot(int s) { return slots_[s % kSlots].get(); }

  // Any face the host holds on the instance in slot s, or null.
  FUnknown* anyFace(instance& in, int preferred) {
    // Falls back to the first held face, so that a query byte rarely goes to waste. The result is
    // null when views alone keep the instance alive.
    if (in.refs[preferred % kFaces] > 0)
      return static_cast<FUnknown*>(in.faces[preferred % kFaces]);
    for (int f = 0; f < kFaces; ++f)
      if (in.refs[f] > 0) return static_cast<FUnknown*>(in.faces[f]);
    return nullptr;
  }

  void query() {
    const int s = in_.u8() % kSlots;
    const int from = in_.u8();
    const int iid = in_.u8() % kIIDChoices;
    instance* in = slot(s);
    if (!in) return;
    FUnknown* u = anyFace(*in, from);
    if (!u) return;
    const IID* id = kIIDs[iid];
    void* obj = reinterpret_cast<void*>(1);
    const tresult r = u->vtbl->queryInterface(u, id ? id->data() : nullptr, &obj);
    const int face = faceFor(iid);
    // Covers the null ID too, for which faceFor also gives -1. The refusal code is left open here,
    // but the output pointer has to be nulled.
    if (face < 0) {
      FUZZ_REQUIRE(r != kResultOk && obj == nullptr, "query of iid %d = %d", iid, r);
      return;
    }
    FUZZ_REQUIRE(r == kResultOk && obj != nullptr, "query of iid %d = %d", iid, r);
    // The same interface must come back at the same address for the life of the instance, also
    // after the host gave up its earlier references on that face.
    if (in->faces[face]) FUZZ_REQUIRE(obj == in->faces[face], "face %d moved", face);
    in->faces[face] = obj;
    ++in->refs[face];
    expectCount(s);
  }

  void addRef() {
    const int s = in_.u8() % kSlots;
    const int f = in_.u8() % kFaces;
    instance* in = slot(s);
    // Without a reference on this face the host may not call through it, even when other faces
    // keep the object alive.
    if (!in || in->refs[f] == 0) return;
    auto* u = static_cast<FUnknown*>(in->faces[f]);
    const uint32_t n = u->vtbl->addRef(u);
    ++in->refs[f];
    FUZZ_REQUIRE(n == static_cast<uint32_t>(in->total()), "addRef gave %u, expected %d", n,
                 in->total());
  }

  void release() {
    const int s = in_.u8() % kSlots;
    const int f = in_.u8() % kFaces;
    instance* in = slot(s);
    if (!in || in->refs[f] == 0) return;
    auto* u = static_cast<FUnknown*>(in->faces[f]);
    // Counted down before the call, so total() is already the answer expected. Once that answer is
    // 0 the object may be gone, and nothing after the release touches it.
    --in->refs[f];
    const int expected = in->total();
    // A view's last reference may go here too: nothing else is left to check.
    const uint32_t n = u->vtbl->release(u);
    FUZZ_REQUIRE(n == static_cast<uint32_t>(expected), "release gave %u, expected %d", n, expected);
    // With a view still open, total() is above zero here even after the last face is released. The
    // slot then stays until dropView takes the view's reference away.
    if (expected == 0) dropSlot(s % kSlots);
  }

  // The instance is gone (its last reference was released): its twin goes too.
  void dropSlot(int s) {
    // The slot is emptied first, so it can be used again. The component goes last of the twin's
    // three references, and its release must report 0: a higher count means a call leaked a
    // reference on the twin.
    std::unique_ptr<instance> in = std::move(slots_[s]);
    if (!in) return;
    in->twin.processor->vtbl->release(in->twin.processor);
    in->twin.controller->vtbl->release(in->twin.controller);
    FUZZ_REQUIRE(in->twin.component->vtbl->release(in->twin.component) == 0, "twin survived");
  }

  // ---- IComponent ----

  void lifecycle() {
    const int s = in_.u8();
    const int what = in_.u8() % 4;
    // The context is null, the host application, or the run loop passed as a plain FUnknown, which
    // is a context that is not a host application. initialize must succeed with any of them.
    const int ctx = in_.u8() % 3;
    instance* in = slot(s);
    if (!in) return;
    FUnknown* context = ctx == 0   ? nullptr
                        : ctx == 1 ? host_.app->iunknown()
                                   : reinterpret_cast<FUnknown*>(host_.loop->irunloop());
    if (what < 2) {
      IComponent* c = in->component();
      if (!c) return;
      if (what == 0) {
        FUZZ_REQUIRE(c->vtbl->initialize(c, context) == kResultOk, "initialize");
        // Later terminate calls leave this set, so a bus can still be activated after them as far
        // as the model goes.
        in->model.configured = true;
        FUZZ_REQUIRE(in->twin.component->vtbl->initialize(in->twin.component, context) == kResultOk,
                     "twin initialize");
      } else {
        FUZZ_REQUIRE(c->vtbl->terminate(c) == kResultOk, "terminate");
        FUZZ_REQUIRE(in->twin.component->vtbl->terminate(in->twin.component) == kResultOk,
                     "twin terminate");
      }
    } else {
      // These two calls go to the instance alone and leave the model as it is. If they altered a
      // parameter or the sound, the next comparison with the twin would show it.
      IEditController* e = in->controller();
      if (!e) return;
      const tresult r = what == 2 ? e->vtbl->initialize(e, context) : e->vtbl->terminate(e);
      FUZZ_REQUIRE(r == kResultOk, "controller initialize or terminate = %d", r);
    }
  }

  void busCall() {
    const int s = in_.u8();
    const int what = in_.u8() % 5;
    // Sign-extended from one byte, so the three arguments cover -128 to 127 and include many media
    // types, directions and indices that do not exist.
    const int32_t type = static_cast<int8_t>(in_.u8());
    const int32_t dir = static_cast<int8_t>(in_.u8());
    const int32_t index = static_cast<int8_t>(in_.u8());
    instance* in = slot(s);
    if (!in || !in->component()) return;
    IComponent* c = in->component();
    // Each edition has one audio bus per direction. The calls in this function are expected to
    // change nothing, so the twin does not get them.
    const bool exists = type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
    switch (what) {
      case 0: {
        const int32_t n = c->vtbl->getBusCount(c, type, dir);
        FUZZ_REQUIRE(n == (type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0),
                     "getBusCount(%d, %d) = %d", type, dir, n);
        break;
      }
      case 1: {
        BusInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const tresult r = c->vtbl->getBusInfo(c, type, dir, index, &info);
        if (!exists) {
          FUZZ_REQUIRE(r == kResultFalse, "getBusInfo(%d, %d, %d) = %d", type, dir, index, r);
          break;
        }
        FUZZ_REQUIRE(r == kResultOk, "getBusInfo = %d", r);
        FUZZ_REQUIRE(info.mediaType == kAudio && info.direction == dir && info.busType == kMain &&
                         info.flags == kDefaultActive &&
                         info.channelCount == kChannels[in->edition],
                     "bus info");
        FUZZ_REQUIRE(toUnits(info.name) == (dir == kInput ? u"Input" : u"Output"), "bus name");
        break;
      }
      // With no record to fill, the answer is kResultFalse even for a bus that exists, not
      // kInvalidArgument as the factory gives.
      case 2:
        FUZZ_REQUIRE(c->vtbl->getBusInfo(c, type, dir, index, nullptr) == kResultFalse,
                     "getBusInfo(null)");
        break;
      case 3: {
        RoutingInfo a{}, b{};
        FUZZ_REQUIRE(c->vtbl->getRoutingInfo(c, &a, &b) == kNotImplemented, "getRoutingInfo");
        char cid[16] = {};
        FUZZ_REQUIRE(c->vtbl->getControllerClassId(c, cid) == kNotImplemented,
                     "getControllerClassId");
        break;
      }
      // The media type byte serves as the I/O mode here, and any mode is expected to be accepted.
      case 4:
        FUZZ_REQUIRE(c->vtbl->setIoMode(c, type) == kResultOk, "setIoMode");
        break;
    }
  }

  void activateBus() {
    const int s = in_.u8();
    // The arguments are -1 to 2, a narrower range than in busCall, so that existing buses come up
    // often.
    const int32_t type = static_cast<int8_t>(in_.u8() % 4 - 1);
    const int32_t dir = static_cast<int8_t>(in_.u8() % 4 - 1);
    const int32_t index = static_cast<int8_t>(in_.u8() % 4 - 1);
    const TBool state = in_.u8();
    instance* in = slot(s);
    if (!in || !in->component()) return;
    IComponent* c = in->component();
    const bool exists = type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
    const tresult r = c->vtbl->activateBus(c, type, dir, index, state);
    // A bus that exists is still refused before the layout is taken by initialize or a setup. The
    // twin does not get a refused call, so a module that changed something anyway differs from it.
    if (!in->model.configured || !exists) {
      FUZZ_REQUIRE(r == kResultFalse, "activateBus(%d, %d, %d) = %d", type, dir, index, r);
      return;
    }
    FUZZ_REQUIRE(r == kResultOk, "activateBus = %d", r);
    // `exists` has confirmed that dir is input or output, so the index is in range. Any nonzero
    // state byte means active.
    in->model.busActive[dir] = state != 0;
    FUZZ_REQUIRE(in->twin.component->vtbl->activateBus(in->twin.component, type, dir, index,
                                                       state) == kResultOk,
                 "twin activateBus");
  }

  void setActive() {
    const int s = in_.u8();
    const TBool state = in_.u8();
    instance* in = slot(s);
    if (!in || !in->component()) return;
    IComponent* c = in->component();
    // The model keeps no active flag: process() expects the same answers and the same writes
    // whether or not the component was set active.
    FUZZ_REQUIRE(c->vtbl->setActive(c, state) == kResultOk, "setActive");
    FUZZ_REQUIRE(in->twin.component->vtbl->setActive(in->twin.component, state) == kResultOk,
                 "twin setActive");
  }

  // ---- IAudioProcessor ----

  void arrangements() {
    const int s = in_.u8();
    const int what = in_.u8() % 3;
    // Counts from -1 to 3, within the four arrangements decoded below. For getBusArrangement the
    // same two numbers serve as direction and index.
    const int32_t nIn = static_cast<int8_t>(in_.u8() % 5 - 1);
    const int32_t nOut = static_cast<int8_t>(in_.u8() % 5 - 1);
    static const SpeakerArrangement choices[] = {kSpeakerMono, kSpeakerStereo,        0, 1, 0x7,
                                                 0x3F,         ~SpeakerArrangement{0}};
    SpeakerArrangement ins[4], outs[4];
    for (auto& a : ins) a = in_.pick(choices);
    for (auto& a : outs) a = in_.pick(choices);
    const bool nullIns = in_.u8() % 4 == 0, nullOuts = in_.u8() % 4 == 0;
    instance* in = slot(s);
    if (!in || !in->processor()) return;
    IAudioProcessor* p = in->processor();
    const SpeakerArrangement mine = kChannels[in->edition] == 1 ? kSpeakerMono : kSpeakerStereo;
    if (what == 0) {
      const tresult r = p->vtbl->setBusArrangements(p, nullIns ? nullptr : ins, nIn,
                                                    nullOuts ? nullptr : outs, nOut);
      // Accepted only for one bus each way, both with the edition's own arrangement. Such a call
      // restates the layout the edition has, so neither the model nor the twin is updated.
      const bool ok =
          nIn == 1 && nOut == 1 && !nullIns && !nullOuts && ins[0] == mine && outs[0] == mine;
      FUZZ_REQUIRE(r == (ok ? kResultOk : kResultFalse), "setBusArrangements = %d", r);
    } else {
      SpeakerArrangement a = 0x5A5A;
      const tresult r = p->vtbl->getBusArrangement(p, nIn, nOut, what == 2 ? nullptr : &a);
      // `what` 2 is the same query without an output pointer, which must fail. The fill 0x5A5A
      // shows that a failed query wrote nothing.
      const bool exists = (nIn == kInput || nIn == kOutput) && nOut == 0 && what == 1;
      FUZZ_REQUIRE(r == (exists ? kResultOk : kResultFalse), "getBusArrangement(%d, %d) = %d", nIn,
                   nOut, r);
      FUZZ_REQUIRE(exists ? a == mine : a == 0x5A5A, "getBusArrangement wrote %llx",
                   static_cast<unsigned long long>(a));
    }
  }

  void audioQuery() {
    const int s = in_.u8();
    const int what = in_.u8() % 3;
    const int32_t size = static_cast<int8_t>(in_.u8() % 4 - 1);
    instance* in = slot(s);
    if (!in || !in->processor()) return;
    IAudioProcessor* p = in->processor();
    switch (what) {
      case 0:
        // Only 32-bit samples are supported. The sizes asked run from -1 to 2, so there are
        // unknown sizes on both sides of the known ones.
        FUZZ_REQUIRE(p->vtbl->canProcessSampleSize(p, size) ==
                         (size == kSample32 ? kResultOk : kResultFalse),
                     "canProcessSampleSize(%d)", size);
        break;
      case 1:
        FUZZ_REQUIRE(p->vtbl->getLatencySamples(p) == 0, "latency");
        break;
      case 2:
        FUZZ_REQUIRE(p->vtbl->getTailSamples(p) == 0, "tail");
        break;
    }
  }

  void setup() {
    const int s = in_.u8();
    ProcessSetup setup{};
    setup.processMode = in_.u8() % 4;
    setup.symbolicSampleSize = in_.u8() % 3;
    setup.maxSamplesPerBlock = in_.pick(kBlockSizes);
    setup.sampleRate = rate(in_);
    const bool null = in_.u8() % 16 == 0;
    instance* in = slot(s);
    if (!in || !in->processor()) return;
    IAudioProcessor* p = in->processor();
    const tresult r = p->vtbl->setupProcessing(p, null ? nullptr : &setup);
    // The rate must be finite and above zero and the block at most 4194304 samples. Zero and
    // negative block sizes pass, as do unusual modes and sample sizes: 1 << 22 and -1 are
    // accepted, (1 << 22) + 1 is not.
    const bool ok = !null && std::isfinite(setup.sampleRate) && setup.sampleRate > 0 &&
                    setup.maxSamplesPerBlock <= (1 << 22);
    FUZZ_REQUIRE(r == (ok ? kResultOk : kResultFalse), "setupProcessing(%d, %g) = %d",
                 setup.maxSamplesPerBlock, setup.sampleRate, r);
    // A refused setup reaches neither the model nor the twin, so an earlier good setup stays in
    // force and any change the refusal made would show in the comparisons.
    if (!ok) return;
    in->model.configured = in->model.setUp = true;
    FUZZ_REQUIRE(in->twin.processor->vtbl->setupProcessing(in->twin.processor, &setup) == kResultOk,
                 "twin setup");
  }

  void setProcessing() {
    const int s = in_.u8();
    const TBool state = in_.u8();
    instance* in = slot(s);
    if (!in || !in->processor()) return;
    IAudioProcessor* p = in->processor();
    FUZZ_REQUIRE(p->vtbl->setProcessing(p, state) == kResultOk, "setProcessing");
    // Switching processing on is accepted without a setup. outputMapped therefore asks for `setUp`
    // as well before it expects any output.
    in->model.processing = state != 0;
    FUZZ_REQUIRE(in->twin.processor->vtbl->setProcessing(in->twin.processor, state) == kResultOk,
                 "twin");
  }

  // ---- process ----

  // What one process call hands the module, made twice alike (instance and twin).
  struct blockPlan {
    // The plan holds values and buffer indices but no pointers, so make() can build two separate
    // blocks with the same contents from it.
    int32_t frames = 0;
    int32_t sampleSize = 0;
    bool nullData = false;
    bool withBuffers = true;
    int32_t numBuses[2] = {1, 1};
    bool nullBusArray[2] = {false, false};
    struct bus {
      int32_t numChannels = 0;
      bool nullChannels = false;
      std::vector<int> buffers;  // per channel: a buffer index, or -1 for a null pointer
    };
    std::vector<bus> buses[2];
    int bufferCount = 0;
    std::vector<int> signal;  // per buffer: what it holds (see fill)
    std::vector<uint8_t> spice;
    bool context = false;
    std::vector<uint8_t> contextBytes;
    // Parameter changes, events.
    int changesForm = 0;  // 0 none, 1 list
    // `claimed` is the point count the queue will report, which may differ from points.size() or
    // be negative. The same goes for claimedQueues and claimedEvents below.
    struct queue {
      uint32_t id;
      int32_t claimed;
      int table;
      bool null;
      std::vector<FuzzChanges::Point> points;
    };
    std::vector<queue> queues;
    int32_t claimedQueues = 0;
    int changesTable = 0;
    int eventsForm = 0;
    std::vector<Event> events;
    std::vector<tresult> eventResults;
    int32_t claimedEvents = 0;
    int eventsTable = 0;
    bool outputEvents = false;
  };

  blockPlan decodeBlock() {
    blockPlan b;
    // The table has 22 counts. The last two, 1048576 and 2147483647, come without buffers, so
    // make() does not allocate memory for blocks of that length.
    const int fi = in_.u8() % std::size(kFrameCounts);
    b.frames = kFrameCounts[fi];
    b.withBuffers = fi < static_cast<int>(std::size(kFrameCounts)) - kFramesWithoutBuffers;
    const uint8_t flags = in_.u8();
    // Bit 7 chooses a wrong sample size and bit 6 which one: 0x80 gives -1, 0xC0 gives 1, and
    // without bit 7 the size is 0, the supported one.
    b.sampleSize = flags & 0x80 ? (flags & 0x40 ? 1 : -1) : 0;
    // Null data needs the low six bits all set, which also sets the bits for context, changes and
    // events. Their bytes are therefore still decoded, though the module gets no block. Flags 0x0D
    // mean context, parameter changes and input events, but no output list.
    b.nullData = (flags & 0x3F) == 0x3F;
    b.context = flags & 0x01;
    b.outputEvents = flags & 0x02;
    b.changesForm = (flags >> 2) & 1;
    b.eventsForm = (flags >> 3) & 1;
    const uint8_t layout = in_.u8();
    b.bufferCount = 1 + in_.u8() % 6;
    for (int i = 0; i < b.bufferCount; ++i) b.signal.push_back(in_.u8());
    for (int d = 0; d < 2; ++d) {
      // The low half of `layout` describes the inputs and the high half the outputs. 0xB0 gives
      // one input bus and two output buses; 13 to 15 give three, and 15 hides them behind a null
      // array.
      const int form = (layout >> (d * 4)) & 0xF;
      // Mostly the one bus the edition has.
      b.numBuses[d] = form < 10 ? 1 : form == 10 ? 0 : form == 11 ? 2 : form == 12 ? -1 : 3;
      b.nullBusArray[d] = form == 15;
      const int n = std::clamp(b.numBuses[d], 0, 3);
      for (int i = 0; i < n; ++i) {
        blockPlan::bus bus;
        const uint8_t c = in_.u8();
        static const int32_t counts[] = {1, 2, 0, 3, -1, 32, 2147483647};
        // Below 200 the bus gets the edition's own channel count, stored as 0 until make() fills
        // it in. Above, byte 200 gives -1 (200 % 7 is 4), 201 gives 32 and 202 gives 2147483647.
        bus.numChannels = c < 200 ? 0 : counts[c % std::size(counts)];  // 0: the right count
        bus.nullChannels = (c & 0x1F) == 0x1F;
        // The number of pointers really present: two when the count is right, which is enough for
        // stereo, otherwise at most four. A claim of 32 channels has only four pointers behind it,
        // so the module must reject the count before it walks the array.
        const int real = bus.numChannels == 0 ? 2 : std::clamp(bus.numChannels, 0, 4);
        for (int k = 0; k < real; ++k) {
          // Buffers are shared by index, so one may serve as input and output at once or stand
          // behind two output channels. 0xFF is a null channel pointer.
          const uint8_t ref = in_.u8();
          bus.buffers.push_back(ref == 0xFF ? -1 : ref % b.bufferCount);
        }
        b.buses[d].push_back(std::move(bus));
      }
    }
    b.spice = in_.bytes(in_.u8() % 16);
    if (b.context) b.contextBytes = in_.bytes(sizeof(ProcessContext));
    if (b.changesForm) {
      const uint8_t c = in_.u8();
      b.changesTable = c >> 6;
      const int nq = c % 8;
      for (int i = 0; i < nq; ++i) {
        blockPlan::queue q;
        q.id = in_.pick(kParamIDs);
        const uint8_t qf = in_.u8();
        // Only bytes of 224 and above pick another table, so most queues have the usual one. 0xFF
        // makes the whole queue null instead.
        q.table = qf >> 5 == 7 ? qf % 5 : 0;
        q.null = qf == 0xFF;
        const int np = qf % 6;
        // Bits 3 and 4 decide the claim. Byte 0x18 has no points (24 % 6) and claims 3, byte 0x14
        // has two points and claims -1, and with bit 4 clear the claim is true.
        q.claimed = (qf & 0x18) == 0x18 ? np + 3 : (qf & 0x18) == 0x10 ? -1 : np;
        for (int k = 0; k < np; ++k) {
          static const int32_t offsets[] = {
              0, 1, 10, 63, 64, 100, 255, 256, 257, -1, 2147483647, -2147483647 - 1, 4096, 1023};
          const int32_t off = in_.pick(offsets);
          const double v = value(in_);
          const tresult res = in_.u8() % 8 == 0 ? kResultFalse : kResultOk;
          q.points.push_back({off, v, res});
        }
        b.queues.push_back(std::move(q));
      }
      // Below 200 the list tells its true length. Above, the claim runs from -2 to 9: byte 200
      // claims 6, whatever the list holds.
      const uint8_t claim = in_.u8();
      b.claimedQueues = claim < 200 ? nq : claim % 12 - 2;
    }
    if (b.eventsForm) {
      const uint8_t c = in_.u8();
      b.eventsTable = c >> 6;
      const int ne = c % 8;
      for (int i = 0; i < ne; ++i) {
        Event e;
        std::vector<uint8_t> raw = in_.bytes(sizeof(Event));
        // An event cut off by the end of the input is filled up with zeros, so the record is fully
        // set before it is copied.
        raw.resize(sizeof(Event));
        std::memcpy(&e, raw.data(), sizeof e);
        // Mostly notes; pointers in the records are the host's, so valid or null.
        if (e.flags & 0x100) e.type = e.type % 2;
        switch (e.type) {
          // Bytes of the input must not become pointers: the module may follow a data pointer, and
          // a wild one would crash through the fuzzer's own doing. The types below have their
          // payload cleared for the same reason.
          case kDataEvent:
            e.data.bytes = nullptr;
            e.data.size = 0;
            break;
          case 5:  // note expression text
          case 6:  // chord
          case 7:  // scale
            std::memset(e.raw, 0, sizeof e.raw);
            break;
          default:
            break;
        }
        b.events.push_back(e);
        b.eventResults.push_back(in_.u8() % 8 == 0 ? kResultFalse : kResultOk);
      }
      const uint8_t claim = in_.u8();
      b.claimedEvents = claim < 200 ? ne : claim % 12 - 2;
    }
    return b;
  }

  // One made process call: the buffers and the host objects.
  struct madeBlock {
    // Points into the other members of this struct, so the block must stay alive and its vectors
    // unchanged until process has returned and the results are compared.
    ProcessData data{};
    std::vector<std::vector<float>> buffers;
    // A copy taken before the call. process() compares against it to show that buffers not mapped
    // to an output were left alone.
    std::vector<std::vector<float>> before;
    std::vector<std::vector<float*>> channels[2];
    std::vector<AudioBusBuffers> buses[2];
    ProcessContext context{};
    Ref<FuzzChanges> changes;
    Ref<FuzzEvents> events;
    Ref<FuzzEvents> out;
  };

  static float sample(int kind, const std::vector<uint8_t>& spice, int i, int n) {
    // The kind picks the wave, and case 0 also uses the full byte as its phase, so kinds 0 and 8
    // are different sines. Kinds 6 and 7 fall to the default, the only one that reads `spice`.
    switch (kind % 8) {
      case 0:
        return static_cast<float>(0.9 * std::sin(0.0573 * i + kind));
      case 1:
        return 0.0f;
      case 2:
        return 7.0f;  // what an output buffer holds before
      case 3:
        // The multiplication is unsigned and wraps, which scatters the samples over -1 to just
        // under 1 in a fixed order. A fixed order matters, since both blocks must hold the same
        // signal.
        return static_cast<float>(((i * 2654435761u) >> 8) & 0xFFFF) / 32768.0f - 1.0f;
      case 4:
        // The sign flips every second sample: samples 0 and 1 are the lowest float, 2 and 3 the
        // highest. Sums and products of these overflow, yet the output still has to be finite.
        return (i / 2) % 2 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
      case 5:
        return 1e-40f;  // denormal
      default: {
        // A sine with the odd value: NaN, infinities, huge, denormal at spiced places.
        float v = static_cast<float>(0.5 * std::sin(0.01 * i));
        // Spice bytes come in pairs of place and value. With 256 samples a place byte of 3 gives 3
        // * 257 % 256 = 3, so sample 3 is replaced. If two pairs hit one sample, the later pair
        // wins.
        for (size_t k = 0; k + 1 < spice.size(); k += 2) {
          if (n > 0 && static_cast<int>(spice[k] * 257u % static_cast<unsigned>(n)) == i) {
            static const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        3e38f,
                                        -3e38f,
                                        1e-45f};
            v = odd[spice[k + 1] % std::size(odd)];
          }
        }
        return v;
      }
    }
  }

  std::unique_ptr<madeBlock> make(const blockPlan& b) {
    auto m = std::make_unique<madeBlock>();
    // At least one sample, so a count of zero or below still gets buffers with real addresses, and
    // writing through them in such a call can be noticed.
    const int n = b.withBuffers ? std::max(b.frames, 1) : 0;
    if (b.withBuffers) {
      for (int i = 0; i < b.bufferCount; ++i) {
        std::vector<float> buf(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
          buf[static_cast<size_t>(k)] = sample(b.signal[static_cast<size_t>(i)], b.spice, k, n);
        m->buffers.push_back(std::move(buf));
      }
      m->before = m->buffers;
    }
    for (int d = 0; d < 2; ++d) {
      for (const auto& bus : b.buses[d]) {
        std::vector<float*> ch;
        for (int ref : bus.buffers)
          ch.push_back(ref < 0 || !b.withBuffers ? nullptr
                                                 : m->buffers[static_cast<size_t>(ref)].data());
        m->channels[d].push_back(std::move(ch));
      }
      for (size_t i = 0; i < b.buses[d].size(); ++i) {
        AudioBusBuffers a{};
        // A stored 0 becomes the edition's channel count, which process() must have put into
        // kChannelsOf before it calls make().
        a.numChannels = b.buses[d][i].numChannels == 0 ? kChannelsOf : b.buses[d][i].numChannels;
        a.channelBuffers32 =
            b.buses[d][i].nullChannels || !b.withBuffers ? nullptr : m->channels[d][i].data();
        m->buses[d].push_back(a);
      }
    }
    ProcessData& data = m->data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = b.sampleSize;
    data.numSamples = b.frames;
    data.numInputs = b.numBuses[0];
    data.numOutputs = b.numBuses[1];
    // The bus count is passed on as planned even when the array is null, so the module sees, for
    // example, three buses announced with no array behind them.
    data.inputs = b.nullBusArray[0] || m->buses[0].empty() ? nullptr : m->buses[0].data();
    data.outputs = b.nullBusArray[1] || m->buses[1].empty() ? nullptr : m->buses[1].data();
    if (b.context) {
      std::vector<uint8_t> raw = b.contextBytes;
      // Missing context bytes become zeros. Those present are arbitrary, so flags, tempo and
      // positions in the context may be any bit pattern.
      raw.resize(sizeof(ProcessContext));
      std::memcpy(&m->context, raw.data(), sizeof m->context);
      data.processContext = &m->context;
    }
    if (b.changesForm) {
      m->changes = FuzzChanges::Create();
      for (const auto& q : b.queues) {
        if (q.null) {
          m->changes->addNull();
          continue;
        }
        FuzzChanges::Queue& fq = m->changes->add();
        fq.id = q.id;
        fq.claimedPoints = q.claimed;
        fq.points = q.points;
        fq.table = q.table;
      }
      m->changes->claimedCount = b.claimedQueues;
      m->changes->table = b.changesTable;
      m->changes->finish();
      data.inputParameterChanges = m->changes->ichanges();
    }
    if (b.eventsForm) {
      m->events = FuzzEvents::Create();
      m->events->events = b.events;
      m->events->results = b.eventResults;
      m->events->claimedCount = b.claimedEvents;
      m->events->table = b.eventsTable;
      m->events->finish();
      data.inputEvents = m->events->ievents();
    }
    // An empty list for the module to add to. process() requires it to be empty afterwards, since
    // these editions send no notes.
    if (b.outputEvents) {
      m->out = FuzzEvents::Create();
      m->out->finish();
      data.outputEvents = m->out->ievents();
    }
    return m;
  }

  int32_t kChannelsOf = 1;  // the edition's channel count while a block is made

  // Whether the module must map the output bus: processing is on, the call
  // is valid and bus 0 is given as the setup configured it.
  static bool outputMapped(const instance& in, const blockPlan& b, const madeBlock& m) {
    // If any of these conditions fails, process() requires all of the host's buffers to stay as
    // they were. The inputs have no say: a missing or malformed input bus does not excuse the
    // module from writing the output.
    if (!in.model.processing || b.nullData || b.sampleSize != 0 || !in.model.setUp) return false;
    if (!in.model.busActive[1] || !m.data.outputs || m.data.numOutputs < 1) return false;
    const AudioBusBuffers& o = m.data.outputs[0];
    // The channel count must match exactly and each pointer be present. One null channel makes the
    // whole bus unmapped, so the channels beside it must not be written either.
    if (o.numChannels != kChannels[in.edition] || !o.channelBuffers32) return false;
    for (int c = 0; c < o.numChannels; ++c)
      if (!o.channelBuffers32[c]) return false;
    return true;
  }

  void process() {
    const int s = in_.u8();
    blockPlan b = decodeBlock();
    instance* in = slot(s);
    if (!in || !in->processor()) return;
    // Set before the two blocks are made, as make() reads it for buses that use the edition's own
    // channel count.
    kChannelsOf = kChannels[in->edition];
    std::unique_ptr<madeBlock> m = make(b);
    // The twin gets its own copy with the same contents, so the two calls cannot see each other's
    // output and the buffers can be compared afterwards.
    std::unique_ptr<madeBlock> t = make(b);
    IAudioProcessor* p = in->processor();
    const tresult r = p->vtbl->process(p, b.nullData ? nullptr : &m->data);
    const tresult rt =
        in->twin.processor->vtbl->process(in->twin.processor, b.nullData ? nullptr : &t->data);
    FUZZ_REQUIRE(r == rt, "the twin answered process with %d, the instance with %d", rt, r);
    // A wrong sample size counts only while processing is on. With processing off, any block that
    // is not null is answered with kResultOk and nothing in it is used.
    const bool valid = !b.nullData && (!in->model.processing || b.sampleSize == 0);
    FUZZ_REQUIRE(r == (b.nullData ? kResultFalse
                       : valid    ? kResultOk
                                  : kResultFalse),
                 "process = %d", r);

    // What the module may have read and written.
    const bool ran = in->model.processing && !b.nullData && b.sampleSize == 0;
    if (!ran) {
      // The lists count the calls made to them, so this catches a module that merely looks at them
      // outside processing, even if it does nothing with what it finds.
      if (m->changes)
        FUZZ_REQUIRE(m->changes->calls == 0, "parameter changes read outside processing");
      if (m->events) FUZZ_REQUIRE(m->events->calls == 0, "events read outside processing");
    }
    if (m->out) FUZZ_REQUIRE(m->out->added.empty(), "notes from an edition without a note output");
    const bool mapped = ran && outputMapped(*in, b, *m);
    // Marked by address, because several output channels, and inputs too, may refer to the same
    // buffer.
    std::vector<bool> written(m->buffers.size(), false);
    if (mapped) {
      const AudioBusBuffers& o = m->data.outputs[0];
      for (int c = 0; c < o.numChannels; ++c)
        for (size_t i = 0; i < m->buffers.size(); ++i)
          if (o.channelBuffers32[c] == m->buffers[i].data()) written[i] = true;
    }
    // A negative frame count is treated as none, so no sample is then expected to have been
    // written.
    const size_t frames = static_cast<size_t>(std::max(b.frames, 0));
    for (size_t i = 0; i < m->buffers.size(); ++i) {
      if (written[i]) {
        // Finite for any input, including the NaN, infinite and largest-float samples that
        // sample() produces, and for any parameter value the block carried.
        for (size_t k = 0; k < frames; ++k)
          FUZZ_REQUIRE(std::isfinite(m->buffers[i][k]), "output sample %zu of buffer %zu is %g", k,
                       i, static_cast<double>(m->buffers[i][k]));
      } else {
        // Compared as bytes, because an untouched buffer may hold NaN, which would not equal
        // itself as a float.
        FUZZ_REQUIRE(std::memcmp(m->buffers[i].data(), m->before[i].data(),
                                 m->buffers[i].size() * sizeof(float)) == 0,
                     "buffer %zu changed though no output was mapped onto it", i);
      }
      // Checked for each buffer, written or not. Instance and twin have taken the same calls, so
      // even their rounding has to agree.
      FUZZ_REQUIRE(std::memcmp(m->buffers[i].data(), t->buffers[i].data(),
                               m->buffers[i].size() * sizeof(float)) == 0,
                   "buffer %zu differs from the twin's", i);
    }
    // Parameter changes in the block may have moved values, which must have happened alike in
    // both.
    checkValues(*in);
  }

  // ---- state ----

  // A stream as the input describes it, over `bytes`.
  Ref<FuzzStream> stream(std::vector<uint8_t> bytes) {
    const uint8_t form = in_.u8();
    FuzzStream::Behaviour b;
    // Half of the form bytes give a plain stream and take no further input. The others read two
    // more bytes and choose one kind of trouble by form % 8, such as form 132 for a limited
    // capacity.
    if (form < 128) return FuzzStream::Create(std::move(bytes), b);  // well behaved
    const uint8_t a = in_.u8(), c = in_.u8();
    switch (form % 8) {
      case 0:
        b.seekable = false;
        b.seekCode = a % 2 ? kNotImplemented : kResultFalse;
        b.readChunk = c % 5 == 0 ? 0 : c;
        break;
      case 1: {
        static const int64_t lies[] = {-1,
                                       1,
                                       4096,
                                       -4096,
                                       1 << 20,
                                       (int64_t{1} << 28) + 1,
                                       std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min(),
                                       -(int64_t{1} << 40)};
        // A false end position, negative or far beyond the real one. A module that sizes a buffer
        // by what the stream tells it would allocate far too much or compute a negative size.
        b.endLie = lies[a % std::size(lies)];
        b.start = c % 3;
        break;
      }
      case 2:
        b.readsBeforeFailure = a % 4;
        b.readCode = c % 2 ? kResultFalse : kInternalError;
        b.negativeCount = c % 3 == 0;
        break;
      case 3:
        b.overclaim = true;
        b.readChunk = a % 3 == 0 ? 0 : a;
        break;
      case 4:
        // A state takes 78 bytes, so any smaller capacity must make getState fail, while 78 and
        // more leave room for it.
        b.capacity = a;
        break;
      case 5:
        b.writeCode = a % 2 ? kResultFalse : kOutOfMemory;
        break;
      case 6:
        b.start = a % 16;
        break;
      case 7:
        b.readChunk = 1 + a % 7;
        break;
    }
    return FuzzStream::Create(std::move(bytes), b);
  }

  // The instance's values, through its controller (or the twin's, which must agree).
  std::array<double, kParams> values(IEditController* e) {
    // IDs and indices are the same here, so counting to kParams reads each parameter once. The
    // array is compared as a whole before and after calls.
    std::array<double, kParams> v;
    for (int i = 0; i < kParams; ++i)
      v[static_cast<size_t>(i)] = e->vtbl->getParamNormalized(e, static_cast<uint32_t>(i));
    return v;
  }

  std::vector<uint8_t> stateOf(IComponent* c) {
    // Written to a plain stream, so a failure here is the module's fault and not one the input
    // asked for.
    Ref<FuzzStream> s = FuzzStream::Create({}, {});
    FUZZ_REQUIRE(c->vtbl->getState(c, s->ibstream()) == kResultOk, "getState");
    return s->bytes();
  }

  void checkValues(instance& in) {
    // The twin's controller is always held, so its values are range-checked even when the host has
    // no controller face on the instance. The comparison itself waits until it has one.
    const auto twin = values(in.twin.controller);
    for (double v : twin) FUZZ_REQUIRE(std::isfinite(v) && v >= 0 && v <= 1, "a value of %g", v);
    if (IEditController* e = in.controller()) {
      const auto mine = values(e);
      for (int i = 0; i < kParams; ++i)
        FUZZ_REQUIRE(same(mine[static_cast<size_t>(i)], twin[static_cast<size_t>(i)]),
                     "parameter %d is %g, the twin's %g", i, mine[static_cast<size_t>(i)],
                     twin[static_cast<size_t>(i)]);
    }
  }

  void getState() {
    const int s = in_.u8();
    const int face = in_.u8() % 3;  // IComponent, IEditController, IComponent with no stream
    // Decoded before the slot is looked up, so the bytes are used up even if no call follows.
    Ref<FuzzStream> st = stream({});
    instance* in = slot(s);
    if (!in) return;
    IComponent* c = in->component();
    IEditController* e = in->controller();
    if ((face != 1 && !c) || (face == 1 && !e)) return;
    const tresult r = face == 0   ? c->vtbl->getState(c, st->ibstream())
                      : face == 1 ? e->vtbl->getState(e, st->ibstream())
                                  : c->vtbl->getState(c, nullptr);
    if (face == 2) {
      FUZZ_REQUIRE(r == kResultFalse, "getState(null) = %d", r);
      return;
    }
    // The reference is the twin's state, not the instance's own, so this also catches a parameter
    // that drifted unnoticed or a state written differently from one instance to the next.
    const std::vector<uint8_t> want = stateOf(in->twin.component);
    FUZZ_REQUIRE(want.size() == kStateBytes, "a state of %zu bytes", want.size());
    const FuzzStream::Behaviour& b = st->behaviour();
    const int64_t start = std::max<int64_t>(b.start, 0);
    // Success needs working writes and room for the full state after the start position. A
    // negative capacity means no limit.
    const bool fits =
        b.writeCode == kResultOk && (b.capacity < 0 || b.capacity - start >= kStateBytes);
    FUZZ_REQUIRE(r == (fits ? kResultOk : kResultFalse), "getState = %d", r);
    if (r != kResultOk) return;
    // The stream keeps the bytes before its start position, so the state begins there and the
    // length is the sum of both. A longer stream means the module wrote more than the state.
    FUZZ_REQUIRE(st->bytes().size() == start + want.size(), "getState wrote %zu bytes",
                 st->bytes().size());
    FUZZ_REQUIRE(std::equal(want.begin(), want.end(), st->bytes().begin() + start),
                 "the state differs from the twin's");
    // Up to four real states are kept as raw material for setState, which changes or shortens
    // them. Inputs reach deeper into the parser this way than with random bytes.
    if (saved_.size() < 4) saved_.push_back(want);
  }

  void setState() {
    const int s = in_.u8();
    const int entry = in_.u8() % 3;  // setState, setComponentState, controller setState
    const uint8_t source = in_.u8();
    std::vector<uint8_t> bytes;
    // Below 100 a saved state is used, below 160 or with nothing saved yet a made one, and
    // otherwise up to 255 raw bytes.
    if (source < 100 && !saved_.empty()) {
      bytes = saved_[source % saved_.size()];
      // A few bytes of it changed.
      const int changes = source % 4;
      for (int i = 0; i < changes && !bytes.empty(); ++i) {
        const uint8_t at = in_.u8();
        bytes[at % bytes.size()] = in_.u8();
      }
      // Cuts the state to any length from nothing to its full size. Source 3 does both: it changes
      // three bytes (3 % 4) and then cuts (3 % 7).
      if (source % 7 == 3) bytes.resize(in_.u8() % (bytes.size() + 1));
    } else if (source < 160) {
      // A made state: records of any ID and value, then a custom block.
      auto put = [&](const void* p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p),
                     static_cast<const uint8_t*>(p) + n);
      };
      put("VEXAST", 6);
      // Versions 0 to 3, of which readState accepts 1 and 2.
      const uint32_t version = in_.u8() % 4;
      put(&version, 4);
      // From -1 to 6 records. For -1 the count is written as it is but no records follow, which
      // readState takes as invalid.
      const int32_t count = in_.u8() % 8 - 1;
      put(&count, 4);
      for (int i = 0; i < std::max(count, 0); ++i) {
        const uint32_t id = in_.pick(kParamIDs);
        const double v = value(in_);
        put(&id, 4);
        put(&v, 8);
      }
      const uint32_t marker = in_.u8() % 3 == 0 ? 1 : 0;
      put(&marker, 4);
      if (marker) {
        // Either the true length of "abcd" or one byte over the limit. The length is written for
        // each version, though readState looks at it only for version 2.
        const uint64_t length = in_.u8() % 2 ? 4 : kCustomLimit + 1;
        put(&length, 8);
        put("abcd", 4);
      }
      if (in_.u8() % 4 == 0) bytes.resize(in_.u8() % (bytes.size() + 1));
    } else {
      bytes = in_.bytes(in_.u8());
    }
    Ref<FuzzStream> st = stream(bytes);
    const bool null = in_.u8() % 16 == 0;
    instance* in = slot(s);
    if (!in) return;
    IComponent* c = in->component();
    IEditController* e = in->controller();
    if ((entry == 0 && !c) || (entry > 0 && !e)) return;
    // Read from the twin, since the host may have no controller face here. The two agree before
    // the call, so these are the instance's values as well.
    const std::array<double, kParams> before = values(in->twin.controller);
    IBStream* is = null ? nullptr : st->ibstream();
    const tresult r = entry == 0   ? c->vtbl->setState(c, is)
                      : entry == 1 ? e->vtbl->setComponentState(e, is)
                                   : e->vtbl->setState(e, is);
    if (null) {
      FUZZ_REQUIRE(r == kResultFalse, "setState(null) = %d", r);
      checkValues(*in);
      return;
    }
    FUZZ_REQUIRE(r == kResultOk || r == kResultFalse, "setState = %d", r);
    // Without a controller face this falls back to the twin's unchanged values, and the checks on
    // the result are skipped below. The instance's state is then compared through its component.
    const auto after = values(e ? e : in->twin.controller);
    std::optional<std::array<double, kParams>> expected;
    // Judged by the bytes the stream really handed over, not by those it was made from: a stream
    // that fails or stops early gives the module a shorter state.
    const stateVerdict v = readState(st->delivered());
    if (st->exact()) {
      // Records apply in order, so a later one for the same ID wins. Unknown IDs and values that
      // are not finite are passed over: records of 1.5 and then NaN for parameter 0 leave it at 1.
      std::array<double, kParams> applied = before;
      for (auto [id, x] : v.records)
        if (id < kParams && std::isfinite(x)) applied[id] = clampValue(x);
      if (r == kResultOk) {
        FUZZ_REQUIRE(v.kind == stateVerdict::complete,
                     "setState accepted what is no complete state");
        expected = applied;
      } else if (v.kind == stateVerdict::withCustom && after != before) {
        expected = applied;  // applied, then refused for the custom block it cannot load
      } else {
        // A refused state must leave the values as they were. The one exception is the branch
        // above, where the records were complete and only the custom block was refused.
        expected = before;
      }
      // Once a good stream has handed over the whole input, the verdict on the delivered bytes is
      // the verdict on the input. The answer must then match it both ways, so refusing a complete
      // state is a finding too.
      if (st->wellBehaved() && st->delivered().size() == bytes.size())
        FUZZ_REQUIRE((r == kResultOk) == (v.kind == stateVerdict::complete),
                     "setState = %d on a good stream", r);
    }
    if (e) {
      for (double x : after) FUZZ_REQUIRE(std::isfinite(x) && x >= 0 && x <= 1, "a value of %g", x);
      // With no exact record of what was delivered there is nothing to predict, and only the range
      // check above applies.
      if (expected) {
        for (int i = 0; i < kParams; ++i)
          FUZZ_REQUIRE(same(after[static_cast<size_t>(i)], (*expected)[static_cast<size_t>(i)]),
                       "after setState = %d parameter %d is %g, expected %g", r, i,
                       after[static_cast<size_t>(i)], (*expected)[static_cast<size_t>(i)]);
      }
    }
    // The twin follows whatever the instance took.
    if (!c && !e) return;
    IComponent* any = c ? c : nullptr;
    std::vector<uint8_t> now;
    if (any) {
      now = stateOf(any);
    } else {
      Ref<FuzzStream> out = FuzzStream::Create({}, {});
      FUZZ_REQUIRE(e->vtbl->getState(e, out->ibstream()) == kResultOk, "controller getState");
      now = out->bytes();
    }
    // The twin gets the state read back from the instance, not the input, whose stream may have
    // misled the module. This also covers a refused state whose records were applied. If the call
    // was refused and the states agree, the twin is left alone.
    if (r == kResultOk || now != stateOf(in->twin.component)) {
      Ref<FuzzStream> copy = FuzzStream::Create(now, {});
      FUZZ_REQUIRE(
          in->twin.component->vtbl->setState(in->twin.component, copy->ibstream()) == kResultOk,
          "twin setState of the instance's state");
    }
    checkValues(*in);
  }

  // ---- IEditController ----

  void paramQuery() {
    const int s = in_.u8();
    const int what = in_.u8() % 8;
    const uint32_t id = in_.pick(kParamIDs);
    const double v = value(in_);
    const uint8_t textForm = in_.u8();  // the text's form (bits 6, 7) and length
    const uint8_t nulls = in_.u8();     // which pointer is null, if any
    std::vector<uint8_t> text = in_.bytes(textForm % 48);
    instance* in = slot(s);
    if (!in || !in->controller()) return;
    IEditController* e = in->controller();
    const bool known = id < kParams;
    switch (what) {
      case 0:
        FUZZ_REQUIRE(e->vtbl->getParameterCount(e) == kParams, "getParameterCount");
        break;
      case 1: {
        // 0x80000000 is turned into -1 here, and 0xFFFFFFFF becomes -1 by the cast, so negative
        // indices are asked for as well as those past the end.
        const int32_t index = static_cast<int32_t>(id == 0x80000000 ? -1 : id);
        ParameterInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const bool null = nulls % 8 == 0;
        const tresult r = e->vtbl->getParameterInfo(e, index, null ? nullptr : &info);
        const bool ok = index >= 0 && index < kParams && !null;
        FUZZ_REQUIRE(r == (ok ? kResultOk : kResultFalse), "getParameterInfo(%d) = %d", index, r);
        if (ok) {
          FUZZ_REQUIRE(info.id == static_cast<uint32_t>(index), "parameter info id");
          for (const char16_t* f : {info.title, info.shortTitle, info.units}) {
            bool terminated = false;
            for (int i = 0; i < 128; ++i) terminated |= f[i] == 0;
            FUZZ_REQUIRE(terminated, "an unterminated parameter text");
          }
          FUZZ_REQUIRE(info.defaultNormalizedValue >= 0 && info.defaultNormalizedValue <= 1,
                       "default");
        }
        break;
      }
      case 2: {
        String128Buffer out;
        const tresult r =
            e->vtbl->getParamStringByValue(e, id, v, nulls % 8 == 0 ? nullptr : out.get());
        // A null text pointer does not change the expected code: a known ID still answers
        // kResultOk and has nowhere to write.
        FUZZ_REQUIRE(r == (known ? kResultOk : kResultFalse), "getParamStringByValue(%u) = %d", id,
                     r);
        if (known && nulls % 8 != 0) out.checkWritten("getParamStringByValue");
        if (!known) FUZZ_REQUIRE(out.untouched(), "getParamStringByValue wrote for an unknown ID");
        break;
      }
      case 3: {
        // Host text: exactly 128 units, terminated or not, from the input.
        std::unique_ptr<char16_t[]> units(new char16_t[128]);
        // The top two bits choose the text: 0 takes one unit per byte, 1 takes the parameter's own
        // text, 2 and 3 take two bytes per unit. Form 3 also leaves the field without a terminator
        // and fills it with the digit 7.
        const int form = textForm >> 6;
        std::u16string made;
        if (form == 0) {
          for (uint8_t b : text) made.push_back(static_cast<char16_t>(b));
        } else if (form == 1) {
          // A value text the parameter itself wrote, maybe changed.
          String128Buffer t;
          (void)e->vtbl->getParamStringByValue(e, id % kParams, v, t.get());
          made = toUnits(t.get());
          // Flips bits in one unit of a text the parameter wrote, which gives input that is nearly
          // valid and gets further into the parser than random text.
          if (!text.empty() && !made.empty()) made[text[0] % made.size()] ^= text.back();
        } else {
          for (size_t i = 0; i + 1 < text.size(); i += 2)
            made.push_back(static_cast<char16_t>(text[i] | (text[i + 1] << 8)));
        }
        const bool terminate = form != 3;
        for (int i = 0; i < 128; ++i)
          units[static_cast<size_t>(i)] =
              i < static_cast<int>(made.size())
                  ? (made[static_cast<size_t>(i)] ? made[static_cast<size_t>(i)] : u'x')
              : terminate ? 0
                          : u'7';
        // The module's text can be changed but still fill the field, so the last unit is forced to
        // zero for the forms that promise a terminator.
        if (terminate) units[127] = 0;
        // Outside 0 to 1, so a failed call that wrote a value would be noticed, and a successful
        // one that wrote nothing fails the range check.
        double out = 12345;
        const bool nullOut = nulls % 16 == 9;
        const tresult r = e->vtbl->getParamValueByString(
            e, id, nulls % 16 == 10 ? nullptr : units.get(), nullOut ? nullptr : &out);
        if (!known || nullOut) {
          FUZZ_REQUIRE(r == kResultFalse, "getParamValueByString(%u) = %d", id, r);
        } else {
          FUZZ_REQUIRE(r == kResultOk || r == kResultFalse, "getParamValueByString = %d", r);
        }
        if (r == kResultOk) {
          FUZZ_REQUIRE(std::isfinite(out) && out >= 0 && out <= 1, "a parsed value of %g", out);
        } else {
          FUZZ_REQUIRE(out == 12345, "getParamValueByString wrote though it failed");
        }
        break;
      }
      case 4: {
        const double plain = e->vtbl->normalizedParamToPlain(e, id, v);
        // An unknown ID hands the value back unchanged, bit for bit, NaN and -0 included. For a
        // known ID the result is only checked when the value itself was finite.
        if (!known)
          FUZZ_REQUIRE(same(plain, v), "normalizedParamToPlain of an unknown ID");
        else if (std::isfinite(v))
          FUZZ_REQUIRE(std::isfinite(plain), "normalizedParamToPlain(%g) = %g", v, plain);
        break;
      }
      case 5: {
        // Here any input must give a normalized value for a known ID, even NaN or an infinity,
        // unlike normalizedParamToPlain above.
        const double n = e->vtbl->plainParamToNormalized(e, id, v);
        if (!known)
          FUZZ_REQUIRE(same(n, v), "plainParamToNormalized of an unknown ID");
        else
          FUZZ_REQUIRE(std::isfinite(n) && n >= 0 && n <= 1, "plainParamToNormalized(%g) = %g", v,
                       n);
        break;
      }
      case 6: {
        const double n = e->vtbl->getParamNormalized(e, id);
        if (!known)
          FUZZ_REQUIRE(n == 0, "getParamNormalized of an unknown ID = %g", n);
        else
          FUZZ_REQUIRE(std::isfinite(n) && n >= 0 && n <= 1, "getParamNormalized = %g", n);
        break;
      }
      case 7: {
        // A text round trip: what the parameter writes, it reads back.
        if (!known || !std::isfinite(v)) break;
        String128Buffer t;
        FUZZ_REQUIRE(e->vtbl->getParamStringByValue(e, id, v, t.get()) == kResultOk, "string");
        double back = -1;
        const tresult r = e->vtbl->getParamValueByString(e, id, t.get(), &back);
        // Parameters 0 to 2 have to understand any text they write. Parameters 3 and 4 may refuse
        // theirs, but a value they do return must be in range.
        FUZZ_REQUIRE(r == kResultOk || id > 2, "parameter %u cannot read its own text", id);
        if (r == kResultOk)
          FUZZ_REQUIRE(std::isfinite(back) && back >= 0 && back <= 1, "read back %g", back);
        break;
      }
    }
  }

  void setParam() {
    const int s = in_.u8();
    const uint32_t id = in_.pick(kParamIDs);
    const double v = value(in_);
    instance* in = slot(s);
    if (!in || !in->controller()) return;
    IEditController* e = in->controller();
    const auto before = values(e);
    const tresult r = e->vtbl->setParamNormalized(e, id, v);
    // IDs 0 to 3 accept any value, but one that is not finite changes nothing: NaN for ID 1 gives
    // kResultOk and leaves the parameter alone, while 1.5 sets it to 1. kProgram refuses values
    // that are not finite.
    const bool ok = id < 4 || (id == kProgram && std::isfinite(v));
    FUZZ_REQUIRE(r == (ok ? kResultOk : kResultFalse), "setParamNormalized(%u, %g) = %d", id, v, r);
    auto expected = before;
    if (id < 4 && std::isfinite(v)) expected[id] = clampValue(v);
    const auto after = values(e);
    // All the parameters are compared, so setting one must not move another. Choosing the program
    // is expected to leave each value as it was too, its own included.
    for (int i = 0; i < kParams; ++i)
      FUZZ_REQUIRE(same(after[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]),
                   "after setParamNormalized(%u, %g) parameter %d is %g", id, v, i,
                   after[static_cast<size_t>(i)]);
    if (ok)
      FUZZ_REQUIRE(
          in->twin.controller->vtbl->setParamNormalized(in->twin.controller, id, v) == kResultOk,
          "twin");
  }

  void setHandler() {
    const int s = in_.u8();
    const int form = in_.u8() % 6;
    instance* in = slot(s);
    if (!in || !in->controller()) return;
    IEditController* e = in->controller();
    IComponentHandler* h = nullptr;
    switch (form) {
      case 0:
        break;
      case 1:
        h = handler_->ihandler();
        break;
      case 2:
        h = refusing_->ihandler();
        break;
      case 3:
        h = noHandler2_->ihandler();
        break;
      case 4:
        h = sparse_->ihandler();
        break;
      case 5:
        h = noTable_->ihandler();
        break;
    }
    // Any handler is accepted, null included, whatever it will answer later. The handlers belong
    // to the world, and teardown checks that the module has given back its references on them.
    FUZZ_REQUIRE(e->vtbl->setComponentHandler(e, h) == kResultOk, "setComponentHandler");
  }

  // ---- IUnitInfo, IMidiMapping ----

  void unitCall() {
    const int s = in_.u8();
    const int what = in_.u8() % 12;
    // From -1 to 3, so the one unit, list and program with index 0 comes up often, beside a
    // negative index and some past the end.
    const int32_t a = static_cast<int8_t>(in_.u8() % 5 - 1);
    const int32_t b = static_cast<int8_t>(in_.u8() % 5 - 1);
    const bool null = in_.u8() % 8 == 0;
    instance* in = slot(s);
    if (!in) return;
    if (what == 11) {
      // IMidiMapping: the editions map no controller, so no instance offers it.
      FUnknown* u = anyFace(*in, 0);
      if (!u) return;
      void* obj = reinterpret_cast<void*>(1);
      FUZZ_REQUIRE(
          u->vtbl->queryInterface(u, IID_IMidiMapping.data(), &obj) == kNoInterface && !obj,
          "IMidiMapping offered");
      return;
    }
    // create() does not ask for this face unless it is the one the instance is created through, so
    // an input normally needs a Query for IUnitInfo first.
    IUnitInfo* u = in->unitInfo();
    if (!u) return;
    String128Buffer name;
    switch (what) {
      case 0:
        FUZZ_REQUIRE(u->vtbl->getUnitCount(u) == 1, "getUnitCount");
        break;
      case 1: {
        UnitInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const tresult r = u->vtbl->getUnitInfo(u, a, null ? nullptr : &info);
        // Only unit 0 exists. A bad index and a null record give the same kInvalidArgument here,
        // whereas getParameterInfo answers kResultFalse for both.
        const bool ok = a == 0 && !null;
        FUZZ_REQUIRE(r == (ok ? kResultOk : kInvalidArgument), "getUnitInfo(%d) = %d", a, r);
        if (ok)
          FUZZ_REQUIRE(info.id == kRootUnitId && info.parentUnitId == kNoParentUnitId &&
                           info.programListId == 0 &&
                           toUnits(info.name) == u"Zelk Frequency Shifter",
                       "unit info");
        break;
      }
      case 2:
        FUZZ_REQUIRE(u->vtbl->getProgramListCount(u) == 1, "getProgramListCount");
        break;
      case 3: {
        ProgramListInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const tresult r = u->vtbl->getProgramListInfo(u, a, null ? nullptr : &info);
        const bool ok = a == 0 && !null;
        FUZZ_REQUIRE(r == (ok ? kResultOk : kInvalidArgument), "getProgramListInfo(%d) = %d", a, r);
        if (ok) FUZZ_REQUIRE(info.id == 0 && info.programCount == 1, "program list info");
        break;
      }
      case 4: {
        const tresult r = u->vtbl->getProgramName(u, a, b, null ? nullptr : name.get());
        // The null pointer is judged first: getProgramName without an output gives
        // kInvalidArgument even for indices that do not exist, which otherwise give kResultFalse.
        const bool ok = a == 0 && b == 0;
        FUZZ_REQUIRE(r == (null ? kInvalidArgument
                           : ok ? kResultOk
                                : kResultFalse),
                     "getProgramName(%d, %d) = %d", a, b, r);
        if (ok && !null) FUZZ_REQUIRE(toUnits(name.get()) == u"Default", "program name");
        if (!ok && !null) FUZZ_REQUIRE(name.untouched(), "getProgramName wrote though it failed");
        break;
      }
      case 5:
        FUZZ_REQUIRE(u->vtbl->getProgramInfo(u, a, b, "name", name.get()) == kResultFalse,
                     "getProgramInfo");
        break;
      case 6:
        FUZZ_REQUIRE(u->vtbl->hasProgramPitchNames(u, a, b) == kResultFalse,
                     "hasProgramPitchNames");
        break;
      case 7:
        FUZZ_REQUIRE(u->vtbl->getProgramPitchName(u, a, b, 60, name.get()) == kResultFalse,
                     "getProgramPitchName");
        break;
      case 8:
        FUZZ_REQUIRE(u->vtbl->getSelectedUnit(u) == 0, "getSelectedUnit");
        // Only the root unit can be selected, so the selection reported above stays 0 throughout.
        FUZZ_REQUIRE(u->vtbl->selectUnit(u, a) == (a == 0 ? kResultOk : kInvalidArgument),
                     "selectUnit(%d)", a);
        break;
      case 9: {
        int32_t unit = 77;
        FUZZ_REQUIRE(u->vtbl->getUnitByBus(u, a, b, 0, -1, &unit) == kResultFalse, "getUnitByBus");
        break;
      }
      case 10: {
        Ref<FuzzStream> st = FuzzStream::Create({1, 2, 3}, {});
        FUZZ_REQUIRE(u->vtbl->setUnitProgramData(u, a, b, st->ibstream()) == kNotImplemented,
                     "setUnitProgramData");
        break;
      }
    }
  }

  // ---- views ----

  void createView() {
    const int s = in_.u8();
    const int v = in_.u8() % kViews;
    const int nameForm = in_.u8() % 4;
    instance* in = slot(s);
    // A view slot in use is skipped, as overwriting it would lose the view's references.
    if (!in || !in->controller() || views_[v].view) return;
    IEditController* e = in->controller();
    static const char* const names[] = {"editor", "Editor", "", nullptr};
    IPlugView* view = e->vtbl->createView(e, names[nameForm]);
    // Only the exact name "editor" gives a view, and only on an edition that has one. Capitals, an
    // empty name and a null pointer must give null and not fail in another way.
    if (nameForm != 0 || !kHasEditor[in->edition]) {
      FUZZ_REQUIRE(view == nullptr, "createView(%s) on edition %d gave a view",
                   names[nameForm] ? names[nameForm] : "null", in->edition);
      return;
    }
    FUZZ_REQUIRE(view != nullptr, "createView(\"editor\") on edition %d gave none", in->edition);
    viewModel& m = views_[v];
    m = viewModel{};
    m.slot = s % kSlots;
    m.view = view;
    m.refs = 1;
    // The view keeps its instance alive, so the instance's count rises by one, and expectCount
    // confirms this through a face.
    ++in->views;
    expectCount(s % kSlots);
    ViewRect r{};
    FUZZ_REQUIRE(view->vtbl->getSize(view, &r) == kResultOk && r.left == 0 && r.top == 0 &&
                     r.right == 223 && r.bottom == 129,
                 "initial view size");
  }

  // The view's rectangle is the last one onSize accepted.
  void expectSize(viewModel& m) {
    // Starts with odd numbers, so a getSize that answers kResultOk without writing would not pass
    // for a correct one.
    ViewRect r{1, 2, 3, 4};
    FUZZ_REQUIRE(m.view->vtbl->getSize(m.view, &r) == kResultOk, "getSize");
    FUZZ_REQUIRE(r.left == m.rect.left && r.top == m.rect.top && r.right == m.rect.right &&
                     r.bottom == m.rect.bottom,
                 "getSize gave %d %d %d %d, expected %d %d %d %d", r.left, r.top, r.right, r.bottom,
                 m.rect.left, m.rect.top, m.rect.right, m.rect.bottom);
  }

  // onSize's answer as the editor's fixed size decides it.
  static tresult expectedOnSize(const viewModel& m, const ViewRect& r) {
    // Computed in 64 bits, as the edges reach both ends of the int32 range: from -2147483648 to
    // 2147483647 the width is 4294967295, which is too large and so an invalid argument, not a
    // small negative number.
    const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
    if (w <= 0 || h <= 0 || w > std::numeric_limits<int32_t>::max() ||
        h > std::numeric_limits<int32_t>::max())
      return kInvalidArgument;
    return w == m.target.Width && h == m.target.Height ? kResultOk : kResultFalse;
  }

  static void sized(viewModel& m, const ViewRect& r, tresult got) {
    // Serves both viewCall's own onSize and the callback setFrame gives to the frame, so the model
    // follows a resize by either way. The rectangle and size move only when the module accepted
    // them.
    const tresult want = expectedOnSize(m, r);
    FUZZ_REQUIRE(got == want, "onSize(%d %d %d %d) = %d, expected %d", r.left, r.top, r.right,
                 r.bottom, got, want);
    if (got == kResultOk) {
      m.rect = r;
      m.size = {r.right - r.left, r.bottom - r.top};
    }
  }

  ViewRect rect() {
    static const int32_t edges[] = {
        0, 1, 223, 129, 446, 258, -1, 100, 2147483647, -2147483647 - 1, 335, 194, 112, 65};
    ViewRect r;
    r.left = in_.pick(edges);
    r.top = in_.pick(edges);
    if (in_.u8() % 2) {
      // A rectangle of the editor's size somewhere.
      // Wrapping as the host's own arithmetic would.
      const bool large = in_.u8() % 2;
      // Added as unsigned, because signed overflow would be undefined in the fuzzer itself. A left
      // edge of 2147483647 plus 223 wraps to -2147483426, which expectedOnSize sees as a negative
      // width and so as an invalid argument.
      r.right = static_cast<int32_t>(static_cast<uint32_t>(r.left) + (large ? 446u : 223u));
      r.bottom = static_cast<int32_t>(static_cast<uint32_t>(r.top) + (large ? 258u : 129u));
    } else {
      r.right = in_.pick(edges);
      r.bottom = in_.pick(edges);
    }
    return r;
  }

  void viewCall() {
    const int v = in_.u8() % kViews;
    const int what = in_.u8() % 12;
    const uint8_t arg = in_.u8();
    ViewRect r = rect();
    viewModel& m = views_[v];
    if (!m.view) return;
    IPlugView* view = m.view;
    static const char* const platforms[] = {kPlatformTypeX11EmbedWindowID, "HWND", "NSView", "",
                                            "X11EmbedWindowIDx",           nullptr};
    const char* platform = platforms[arg % std::size(platforms)];
    switch (what) {
      case 0: {
        const tresult got = view->vtbl->isPlatformTypeSupported(view, platform);
        FUZZ_REQUIRE(got == (platform && std::strcmp(platform, kPlatformTypeX11EmbedWindowID) == 0
                                 ? kResultOk
                                 : kResultFalse),
                     "isPlatformTypeSupported = %d", got);
        break;
      }
      case 1: {
        // A window that does not exist (there is no X server at all).
        static const uintptr_t parents[] = {0, 1, 0x1234567, 0xFFFFFFFF, uintptr_t{1} << 40};
        // The high half of `arg` picks the parent window, while the platform above came from arg
        // modulo the table's length. One byte thus covers both.
        const uintptr_t parent = parents[(arg >> 4) % std::size(parents)];
        // Saved before the call, since attached may ask the frame for a new size, and the frame's
        // callback then changes the model while the call is still running.
        const EditorSize sizeBefore = m.size, targetBefore = m.target;
        const ViewRect rectBefore = m.rect;
        const tresult got = view->vtbl->attached(view, reinterpret_cast<void*>(parent), platform);
        if (!parent || !platform) {
          FUZZ_REQUIRE(got == kInvalidArgument, "attached with null arguments = %d", got);
          break;
        }
        FUZZ_REQUIRE(got == kResultFalse, "attached without an X server = %d", got);
        // Asking the host for the scaled size first: a refusal leaves the editor at its size.
        if (std::strcmp(platform, kPlatformTypeX11EmbedWindowID) == 0 && parent <= 0xFFFFFFFF &&
            targetBefore != sizeBefore) {
          const bool fits =
              int64_t{rectBefore.left} + targetBefore.Width <=
                  std::numeric_limits<int32_t>::max() &&
              int64_t{rectBefore.top} + targetBefore.Height <= std::numeric_limits<int32_t>::max();
          // The host agrees only if there is a frame, its result is kResultOk and the scaled
          // rectangle fits into 32 bits. Otherwise the editor goes back to the size it had, so the
          // model drops the scaled target. Parents above 32 bits do not get as far as asking.
          const bool granted = fits && m.frame && m.frame->result == kResultOk;
          if (!granted) m.target = sizeBefore;
        }
        break;
      }
      case 2:
        FUZZ_REQUIRE(view->vtbl->removed(view) == kResultFalse, "removed while detached");
        break;
      case 3:
        FUZZ_REQUIRE(
            view->vtbl->onWheel(view, static_cast<float>(static_cast<int8_t>(arg))) == kResultFalse,
            "onWheel");
        break;
      case 4:
        FUZZ_REQUIRE(view->vtbl->onKeyDown(view, arg, arg, arg) == kResultFalse, "onKeyDown");
        FUZZ_REQUIRE(view->vtbl->onKeyUp(view, arg, arg, arg) == kResultFalse, "onKeyUp");
        break;
      case 5:
        FUZZ_REQUIRE(view->vtbl->onFocus(view, arg) == kResultFalse, "onFocus");
        break;
      case 6:
        FUZZ_REQUIRE(view->vtbl->getSize(view, nullptr) == kInvalidArgument, "getSize(null)");
        break;
      case 7: {
        const tresult want = expectedOnSize(m, r);
        const tresult got = view->vtbl->onSize(view, arg % 16 == 0 ? nullptr : &r);
        if (arg % 16 == 0) {
          FUZZ_REQUIRE(got == kInvalidArgument, "onSize(null)");
          break;
        }
        FUZZ_REQUIRE(got == want, "onSize = %d, expected %d", got, want);
        sized(m, r, got);
        break;
      }
      case 8:
        FUZZ_REQUIRE(view->vtbl->canResize(view) == kResultFalse, "canResize");
        break;
      case 9: {
        const ViewRect asked = r;
        const tresult got = view->vtbl->checkSizeConstraint(view, arg % 16 == 0 ? nullptr : &r);
        // Unlike onSize, this counts zero and negative sizes as valid as long as they fit into 32
        // bits, so they give kResultFalse. Even the editor's exact size gives kResultFalse, and
        // the rectangle must come back unchanged.
        const int64_t w = int64_t{asked.right} - asked.left, h = int64_t{asked.bottom} - asked.top;
        const bool fits =
            w >= std::numeric_limits<int32_t>::min() && w <= std::numeric_limits<int32_t>::max() &&
            h >= std::numeric_limits<int32_t>::min() && h <= std::numeric_limits<int32_t>::max();
        FUZZ_REQUIRE(got == (arg % 16 == 0 || !fits ? kInvalidArgument : kResultFalse),
                     "checkSizeConstraint = %d", got);
        FUZZ_REQUIRE(std::memcmp(&asked, &r, sizeof r) == 0,
                     "checkSizeConstraint changed the rectangle");
        break;
      }
      case 10: {
        static const float factors[] = {1,
                                        2,
                                        1.5f,
                                        0.5f,
                                        8,
                                        0.25f,
                                        9,
                                        0,
                                        -1,
                                        1.25f,
                                        3,
                                        std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        0.49999997f,
                                        8.000001f};
        const float f = factors[arg % std::size(factors)];
        // The scale interface is queried once and its reference kept in the count of the view.
        // viewRelease or teardown gives it back.
        if (!m.scale) {
          void* obj = nullptr;
          FUZZ_REQUIRE(view->vtbl->queryInterface(view, IID_IPlugViewContentScaleSupport.data(),
                                                  &obj) == kResultOk &&
                           obj,
                       "the editor scales");
          m.scale = static_cast<IPlugViewContentScaleSupport*>(obj);
          ++m.refs;
        }
        const tresult got = m.scale->vtbl->setContentScaleFactor(m.scale, f);
        // The first test is written as !(f > 0) so that NaN fails it along with zero and negative
        // factors. 0.5 and 8 are still accepted, while 0.49999997 and 8.000001 are valid numbers
        // outside the range and give kResultFalse.
        const tresult want = !(f > 0) || !std::isfinite(f) ? kInvalidArgument
                             : f >= 0.5f && f <= 8.0f      ? kResultOk
                                                           : kResultFalse;
        FUZZ_REQUIRE(got == want, "setContentScaleFactor(%g) = %d", static_cast<double>(f), got);
        // Changes only the size onSize will accept. getSize must still report the old rectangle,
        // which the check at the end of this function confirms.
        if (got == kResultOk) m.target = zelkScaledSize(f);
        break;
      }
      case 11:
        break;
    }
    // Runs after each of these calls, so one that failed but moved the rectangle is caught at
    // once.
    expectSize(m);
  }

  void viewRelease() {
    const int v = in_.u8() % kViews;
    const int what = in_.u8() % 4;
    viewModel& m = views_[v];
    if (!m.view) return;
    switch (what) {
      case 0:
      case 1: {
        // Through the view or its scale face: one object, one count.
        FUnknown* u = what == 1 && m.scale ? reinterpret_cast<FUnknown*>(m.scale)
                                           : reinterpret_cast<FUnknown*>(m.view);
        // m.scale may stay set after its reference is given back: any remaining reference keeps
        // the one object alive, and dropView clears both pointers together.
        --m.refs;
        const uint32_t n = u->vtbl->release(u);
        FUZZ_REQUIRE(n == static_cast<uint32_t>(m.refs), "view release gave %u, expected %d", n,
                     m.refs);
        if (m.refs == 0) dropView(v);
        break;
      }
      case 2: {
        const uint32_t n = m.view->vtbl->addRef(m.view);
        FUZZ_REQUIRE(n == static_cast<uint32_t>(m.refs + 1), "view addRef");
        m.view->vtbl->release(m.view);
        break;
      }
      case 3: {
        void* obj = reinterpret_cast<void*>(1);
        FUZZ_REQUIRE(
            m.view->vtbl->queryInterface(m.view, IID_IPlugFrame.data(), &obj) == kNoInterface &&
                !obj,
            "view query");
        FUZZ_REQUIRE(m.view->vtbl->queryInterface(m.view, nullptr, &obj) == kInvalidArgument,
                     "view query(null)");
        FUZZ_REQUIRE(
            m.view->vtbl->queryInterface(m.view, IID_IPlugView.data(), nullptr) == kInvalidArgument,
            "query out");
        break;
      }
    }
  }

  // The view's last reference is gone, and with it its reference on the instance.
  void dropView(int v) {
    // The view's reference kept the instance in its slot, so slots_[s] is still filled here. If
    // the host had already released the faces, the total falls from 1 to 0 and the instance goes
    // with its view.
    viewModel& m = views_[v];
    // The frame's callback points at this entry of views_, which is reset next and may later hold
    // another view. It is cut off first in case something still holds the frame.
    if (m.frame) m.frame->onSized = nullptr;
    const int s = m.slot;
    m = viewModel{};
    instance& in = *slots_[s];
    --in.views;
    if (in.total() == 0) dropSlot(s);
  }

  void setFrame() {
    const int v = in_.u8() % kViews;
    const uint8_t form = in_.u8();
    viewModel& m = views_[v];
    if (!m.view) return;
    Ref<FuzzFrame> frame;
    // A quarter of the forms clear the frame, a quarter set one without a run loop, and the others
    // set one with the shared loop.
    if (form % 4 != 0) {
      frame = FuzzFrame::Create(form % 4 == 1 ? nullptr : host_.loop->irunloop());
      static const tresult results[] = {kResultOk, kResultFalse, kInvalidArgument, kNotImplemented,
                                        kNoInterface};
      frame->result = results[(form >> 2) % std::size(results)];
      frame->callOnSize = form & 0x40;
      // Points into the views_ array of the world, whose entries do not move, so the pointer holds
      // until the callback is cleared here or in dropView.
      viewModel* model = &m;
      frame->onSized = [model](const ViewRect& r, tresult got) { sized(*model, r, got); };
    }
    if (m.frame) m.frame->onSized = nullptr;
    FUZZ_REQUIRE(m.view->vtbl->setFrame(m.view, frame ? frame->iframe() : nullptr) == kResultOk,
                 "setFrame");
    // Kept so that attached can look up how this frame answers a request for a new size.
    m.frame = frame;
  }

  void fireTimers() { host_.loop->FireTimers(); }

  // ---- the knob logic, host-free ----

  struct recordingGrab : zelkPointerGrab {
    // When false, capture refuses as if the pointer could not be grabbed, and `held` stays false.
    // checkEdits then requires that the controls do not drag without the pointer.
    bool allow = true;
    bool held = false;
    bool capture() override {
      FUZZ_REQUIRE(!held, "a second capture while the pointer is held");
      held = allow;
      return allow;
    }
    void ungrab() override {
      FUZZ_REQUIRE(held, "an ungrab without a capture");
      held = false;
    }
  };

  void knobs() {
    const int edition = in_.u8() % 2;
    static const EditorSize sizes[] = {{223, 129}, {446, 258}, {335, 194},  {112, 65},
                                       {1, 1},     {0, 0},     {1784, 1032}};
    const EditorSize size = in_.pick(sizes);
    const int count = in_.u8() % 48;
    auto p = newProcessor(1);
    p->editorEdition = edition == 1 ? editorRetained : editorStandard;
    // Plain pointers are taken before ownership moves on: the component takes the processor and
    // the wrapper takes the component. Both pointers are good for as long as the wrapper lives,
    // which is to the end of this function.
    processor* proc = p.get();
    auto c = vexa::plugin::newComponent(std::move(p));
    vexa::plugin::componentImpl* impl = c.get();
    FUZZ_REQUIRE(c->setupFactoryPrograms(), "programs");
    auto wrapper = std::make_unique<vexa::plugin::componentWrapper>(std::move(c));
    impl->setWrapper(wrapper.get());
    Ref<ComponentHandler> handler = ComponentHandler::Create();
    wrapper->setComponentHandler(handler->ihandler());
    EditorContext ctx;
    ctx.Parameters = vexa::plugin::componentEditorParameters(wrapper.get());
    recordingGrab grab;
    grab.allow = in_.u8() % 8 != 0;
    zelkControls controls(*proc, ctx);
    controls.size = size;
    controls.grab = &grab;

    size_t seen = 0;
    bool open = false;
    uint32_t openID = 0;
    // The edits the host has been sent follow the protocol: one edit open at a
    // time, performs only inside it, finite normalized values.
    auto checkEdits = [&] {
      // `seen` carries on from the last check, so each call to the handler is judged once and in
      // order, even when one event causes several.
      const auto calls = handler->calls();
      for (; seen < calls.size(); ++seen) {
        const ComponentHandler::Call& k = calls[seen];
        FUZZ_REQUIRE(k.id == kFrequency || k.id == kMix, "an edit of parameter %u", k.id);
        switch (k.kind) {
          case ComponentHandler::Kind::BeginEdit:
            FUZZ_REQUIRE(!open, "beginEdit(%u) while %u is open", k.id, openID);
            open = true;
            openID = k.id;
            break;
          case ComponentHandler::Kind::PerformEdit:
            FUZZ_REQUIRE(open && openID == k.id, "performEdit(%u) outside its edit", k.id);
            FUZZ_REQUIRE(std::isfinite(k.value) && k.value >= 0 && k.value <= 1,
                         "performEdit value %g", k.value);
            break;
          case ComponentHandler::Kind::EndEdit:
            FUZZ_REQUIRE(open && openID == k.id, "endEdit(%u) of no open edit", k.id);
            open = false;
            break;
          default:
            finding("the knobs sent host call %d", static_cast<int>(k.kind));
        }
      }
      // What the host was told and what the controls believe must agree after each event, or the
      // next gesture would open a second edit or leave one open for good.
      FUZZ_REQUIRE(open == controls.editing, "the controls think an edit is %s",
                   controls.editing ? "open" : "closed");
      FUZZ_REQUIRE(controls.dragging() == grab.held, "a drag %s the pointer",
                   controls.dragging() ? "without" : "keeping");
      for (uint32_t id : {kFrequency, kMix}) {
        const double v = proc->controls[id]->GetNormalized();
        FUZZ_REQUIRE(std::isfinite(v) && v >= 0 && v <= 1, "a knob value of %g", v);
      }
    };
    for (int i = 0; i < count; ++i) {
      editorEvent e;
      const uint8_t k = in_.u8();
      e.kind = static_cast<editorEventKind>(k % 5);
      e.button = static_cast<editorButton>((k >> 3) % 3);
      e.shift = k & 0x20;
      e.control = k & 0x40;
      // With bit 7 set, the held buttons agree with the button of the event. Otherwise they come
      // from bits 3 and 4 and may contradict it, as when a release was lost.
      e.leftDown = k & 0x80 ? e.button == editorButton::left : (k & 0x10) != 0;
      e.rightDown = k & 0x80 ? e.button == editorButton::right : (k & 0x08) != 0;
      // Positions near the knobs, anywhere on the panel, or no position at all.
      static const double places[] = {64, 80,  168, 50, 40,  87.9, 88,   39.9, 116,    192,
                                      0,  223, 129, -1, 1e6, kNaN, kInf, 64.5, 167.25, 1 << 20};
      const uint8_t xi = in_.u8(), yi = in_.u8();
      // Bytes below 200 spread over the panel, so 100 lands at 111.5 across and 64.5 down. The
      // others pick from the table: 200 gives 64 and 215 gives NaN.
      e.x = xi < 200 ? xi * 223.0 / 200 : places[xi % std::size(places)];
      e.y = yi < 200 ? yi * 129.0 / 200 : places[yi % std::size(places)];
      static const double ticks[] = {1, -1, 2, 0, 0.5, -3, kNaN, kInf, 1e300, 120};
      e.ticks = in_.pick(ticks);
      controls.handle(e);
      checkEdits();
      if (e.kind == editorEventKind::cancel)
        FUZZ_REQUIRE(!controls.editing && !controls.dragging(), "a cancel left the gesture open");
    }
    // The events may stop in the middle of a drag, so a last cancel must close whatever edit and
    // capture are left.
    controls.handle({.kind = editorEventKind::cancel});
    checkEdits();
    FUZZ_REQUIRE(!open && !grab.held, "the gesture outlived its cancel");
    // Locals go in reverse order, so the handler's own Ref is dropped before the wrapper. The
    // wrapper therefore gives up its reference here and does not touch the handler again while
    // being destroyed.
    wrapper->releaseComponentHandler();
  }

  // ---- checks ----

  void check() {
    const int s = in_.u8();
    instance* in = slot(s);
    if (!in) return;
    checkValues(*in);
    if (IComponent* c = in->component())
      FUZZ_REQUIRE(stateOf(c) == stateOf(in->twin.component), "the state differs from the twin's");
  }

  void step(Op op) {
    switch (op) {
      case Op::GetFactory:
        // At most four factory references are taken, which keeps the list short. Operations that
        // need a factory take one themselves through factory().
        if (factories_.size() < 4) getFactory();
        break;
      case Op::ReleaseFactory:
        releaseFactory(in_.u8());
        break;
      case Op::FactoryCall:
        factoryCall();
        break;
      case Op::ModuleEntry:
        // Either may come at any point, also with instances and views alive, and must report
        // success. Nothing in the model changes, so a ModuleExit that disturbed live objects would
        // show in later checks.
        FUZZ_REQUIRE(in_.u8() % 2 ? ModuleExit() : ModuleEntry(nullptr),
                     "ModuleEntry or ModuleExit");
        break;
      case Op::Create:
        create();
        break;
      case Op::Query:
        query();
        break;
      case Op::AddRef:
        addRef();
        break;
      case Op::Release:
        release();
        break;
      case Op::Lifecycle:
        lifecycle();
        break;
      case Op::BusCall:
        busCall();
        break;
      case Op::ActivateBus:
        activateBus();
        break;
      case Op::SetActive:
        setActive();
        break;
      case Op::Arrangements:
        arrangements();
        break;
      case Op::AudioQuery:
        audioQuery();
        break;
      case Op::Setup:
        setup();
        break;
      case Op::SetProcessing:
        setProcessing();
        break;
      case Op::Process:
        process();
        break;
      case Op::GetState:
        getState();
        break;
      case Op::SetState:
        setState();
        break;
      case Op::ParamQuery:
        paramQuery();
        break;
      case Op::SetParam:
        setParam();
        break;
      case Op::SetHandler:
        setHandler();
        break;
      case Op::UnitCall:
        unitCall();
        break;
      case Op::CreateView:
        createView();
        break;
      case Op::ViewCall:
        viewCall();
        break;
      case Op::ViewRelease:
        viewRelease();
        break;
      case Op::SetFrame:
        setFrame();
        break;
      case Op::FireTimers:
        fireTimers();
        break;
      case Op::Knobs:
        knobs();
        break;
      case Op::Check:
        check();
        break;
      // Not reached, as run() takes the byte modulo Count. It is listed so that the switch names
      // each value of the enum.
      case Op::Count:
        break;
    }
  }

  // Everything the host still holds goes, views first, then instances face by
  // face; nothing of ours may stay referenced by the module.
  void teardown() {
    for (int v = 0; v < kViews; ++v) {
      viewModel& m = views_[v];
      // Releases one reference per pass. dropView resets the entry, which ends the loop, and may
      // take the instance with it if no face was held any more.
      while (m.view) {
        --m.refs;
        m.view->vtbl->release(m.view);
        if (m.refs == 0) dropView(v);
      }
    }
    for (int s = 0; s < kSlots; ++s) {
      while (slots_[s]) {
        instance& in = *slots_[s];
        // Releases one reference and starts over, because dropSlot may have destroyed the instance
        // that `in` refers to.
        for (int f = 0; f < kFaces; ++f) {
          if (in.refs[f] == 0) continue;
          --in.refs[f];
          // Worked out before the release, after which the object may no longer exist. With the
          // views gone, the total is the number of references on faces.
          const bool last = in.total() == 0;
          static_cast<FUnknown*>(in.faces[f])->vtbl->release(static_cast<FUnknown*>(in.faces[f]));
          if (last) dropSlot(s);
          break;
        }
      }
    }
    while (!factories_.empty()) releaseFactory(0);
    // Asked only after the views, instances and factories are gone, as until then live handles are
    // normal.
    FUZZ_REQUIRE(vexa::plugin::liveHandles() == 0, "%zu view or timer handles outlive their views",
                 vexa::plugin::liveHandles());
    // Each of these objects should be down to the single reference this world holds. The handlers
    // were given to instances, and the application and run loop to initialize and the frames, so a
    // higher count means the module kept one.
    for (auto count :
         {handler_->RefCount(), refusing_->RefCount(), noHandler2_->RefCount(), sparse_->RefCount(),
          noTable_->RefCount(), host_.app->RefCount(), host_.loop->RefCount()})
      FUZZ_REQUIRE(count == 1, "the module keeps %u references on a host object", count - 1);
    FUZZ_REQUIRE(host_.loop->timers().empty(), "a timer outlives its view");
  }

  Reader& in_;
  // Members are destroyed after the destructor's body, so these objects and the handlers below are
  // still alive while teardown releases the module's objects and reads their counts.
  hostObjects host_;
  // One entry per reference held. Entries repeat the same pointer, because the module has to give
  // the same factory while one is held.
  std::vector<IPluginFactory*> factories_;
  char classIDs_[kEditions][16] = {};
  // Set only by classID() once it has fetched the ID itself, so a wrong ID cannot slip in from an
  // edition that was not asked for yet.
  bool known_[kEditions] = {};
  std::unique_ptr<instance> slots_[kSlots];
  viewModel views_[kViews];
  std::vector<std::vector<uint8_t>> saved_;
  Ref<ComponentHandler> handler_ = ComponentHandler::Create();
  Ref<ComponentHandler> refusing_ =
      ComponentHandler::Create({.handler2 = true, .result = kResultFalse});
  Ref<ComponentHandler> noHandler2_ = ComponentHandler::Create({.handler2 = false});
  Ref<SparseHandler> sparse_ = SparseHandler::Create(false);
  Ref<SparseHandler> noTable_ = SparseHandler::Create(true);
};

}  // namespace
}  // namespace zelk::fuzz

// libFuzzer calls this once, before the first input, so the variable is gone before the module can
// look for a display.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No X server: attaching fails at once, the same on every machine.
  unsetenv("DISPLAY");
  return 0;
}

// Each input gets a fresh world, so only what the module keeps itself, such as its handle
// numbering, carries over. The reader is declared first because the world refers to it, and the
// world's destructor runs the leak checks after the last operation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelk::fuzz::Reader in(data, size);
  zelk::fuzz::world w(in);
  w.run();
  return 0;
}
