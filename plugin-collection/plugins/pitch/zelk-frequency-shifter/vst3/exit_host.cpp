// A host that tears its plug-in objects down while the process exits, as hosts
// built on application frameworks do from their singletons: the objects live in
// this program's own static holder (or an atexit handler registered before the
// module was loaded), so every call below the "exit" phase reaches the module
// after the module's own exit handlers have run.
//
//   zelk_exit_host MODULE EDITION KIND MODE
//     EDITION  mono | stereo | retained | host-panel
//     KIND     factory | component | controller | view | attached-view | timer
//     MODE     static (teardown in a static destructor) | module-exit (the same,
//              after ModuleExit) | atexit (teardown in an atexit handler)
//
// Every answer is printed as "PHASE key=value" (PHASE main or exit); the test
// compares the exit answers with the main ones and with what a host expects.
// The program also records every exit handler the module registers and reports
// those of the module's own code ("runtime" ones belong to the C++ runtime the
// module links statically).
//
// Only the VST 3 declarations and libxcb are used: no harness object of ours has
// a destructor that could run in the wrong order. Thread: one.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_host.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "framework/vst3/abi.h"

using namespace vexa::vst3;

namespace {

using zelkexit::fail;
using zelkexit::phase;
using zelkexit::say;

// ---- the host's objects: plain statics without destructors ----

const char* modulePath = nullptr;
// Nothing here closes the handle with dlclose, because teardown still calls into the module after
// main has returned.
void* library = nullptr;
// Index into kEditions, used unchanged as the factory's class index, so the table's order must
// match the order of the module's classes. It stays -1 until a name matches.
int editionIndex = -1;
const char* kind = "";

IPluginFactory* factory = nullptr;
char classID[16];
IComponent* component = nullptr;
// Held past setup for the component kind alone. The other kinds give this reference back in main
// and leave the pointer null.
IAudioProcessor* processor = nullptr;
IEditController* controller = nullptr;
IPlugView* view = nullptr;
// Stays null unless main opened a window for an attached or timer view, and teardown tests it
// before taking window digests.
xcb_connection_t* display = nullptr;
uint32_t parentWindow = 0;

template <typename T>
T* query(void* object, const IID& iid) {
  auto* u = static_cast<FUnknown*>(object);
  void* out = nullptr;
  if (!u || u->vtbl->queryInterface(u, iid.data(), &out) != kResultOk) return nullptr;
  return static_cast<T*>(out);
}

uint32_t release(void* object) {
  auto* u = static_cast<FUnknown*>(object);
  return u->vtbl->release(u);
}

// Copies up to size - 1 characters and terminates them, with '?' for code units of 128 and up. The
// view points into out, so out must outlive it, and callers may pass data() to %s because of the
// terminator.
std::string_view ascii(const char16* s, char* out, size_t size) {
  size_t n = 0;
  for (; n + 1 < size && s[n]; ++n) out[n] = s[n] < 128 ? static_cast<char>(s[n]) : '?';
  out[n] = 0;
  return {out, n};
}

// Writes at most 127 units and the terminator, which exactly fills a String128. Longer input is
// cut off.
void utf16(const char* s, char16* out) {
  size_t n = 0;
  for (; s[n] && n < 127; ++n) out[n] = static_cast<unsigned char>(s[n]);
  out[n] = 0;
}

// A memory stream of fixed capacity.
struct memoryStream {
  // Must stay the first member: the module holds a pointer to face, and streamOf casts that
  // pointer back to the whole stream.
  IBStream face;
  unsigned char bytes[8192];
  int64_t size = 0, pos = 0;
};
memoryStream* streamOf(IBStream* s) {
  return reinterpret_cast<memoryStream*>(s);
}
tresult streamQuery(IBStream* s, const char* iid, void** obj) {
  if (IID_FUnknown.Matches(iid) || IID_IBStream.Matches(iid)) {
    *obj = s;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
// Serves as both addRef and release. The streams are static, so the count never changes and a
// release by the module cannot free them.
uint32_t one(IBStream*) {
  return 1;
}
tresult streamRead(IBStream* s, void* buffer, int32_t n, int32_t* got) {
  memoryStream* m = streamOf(s);
  // A short read is a success with a smaller count: with size 9 and pos 0, a request for 16 bytes
  // gives 9. The clamp to zero covers a negative n and a position beyond the end, where size - pos
  // is negative and would turn into a huge memcpy length.
  int64_t k = std::max<int64_t>(0, std::min<int64_t>(n, m->size - m->pos));
  std::memcpy(buffer, m->bytes + m->pos, static_cast<size_t>(k));
  m->pos += k;
  if (got) *got = static_cast<int32_t>(k);
  return kResultOk;
}
tresult streamWrite(IBStream* s, void* buffer, int32_t n, int32_t* put) {
  memoryStream* m = streamOf(s);
  // A write that does not fit in the 8192 bytes is refused whole, leaving pos, size and *put
  // untouched.
  if (n < 0 || m->pos + n > static_cast<int64_t>(sizeof m->bytes)) return kResultFalse;
  std::memcpy(m->bytes + m->pos, buffer, static_cast<size_t>(n));
  m->pos += n;
  // Overwriting earlier bytes must not shrink the stream, so size grows only when pos passes it.
  m->size = std::max(m->size, m->pos);
  if (put) *put = n;
  return kResultOk;
}
tresult streamSeek(IBStream* s, int64_t pos, int32_t mode, int64_t* result) {
  memoryStream* m = streamOf(s);
  // Modes other than set and current count from the end. A target beyond size is accepted: reads
  // there return 0 bytes, and a write there extends size over the gap.
  int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? m->pos : m->size;
  if (base + pos < 0) return kResultFalse;
  m->pos = base + pos;
  if (result) *result = m->pos;
  return kResultOk;
}
tresult streamTell(IBStream* s, int64_t* pos) {
  if (pos) *pos = streamOf(s)->pos;
  return kResultOk;
}
constexpr IBStreamVtbl streamVtbl = {streamQuery, one,        one,       streamRead,
                                     streamWrite, streamSeek, streamTell};

// FNV-1a of a stream's bytes, to compare states across phases.
uint32_t digest(const memoryStream& m) {
  uint32_t h = 2166136261u;
  // FNV-1a xors the byte in first and multiplies after, wrapping modulo 2^32. An empty stream
  // returns the start value, printed as 811c9dc5.
  for (int64_t i = 0; i < m.size; ++i) h = (h ^ m.bytes[i]) * 16777619u;
  return h;
}

// The run loop and frame: timers are kept with one reference each.
struct runLoop {
  IRunLoop face;
  ITimerHandler* timers[8];
  int timerCount;
  int registered, unregistered;
} loop;
struct plugFrame {
  IPlugFrame face;
} frame;

tresult loopQuery(IRunLoop* l, const char* iid, void** obj) {
  if (IID_FUnknown.Matches(iid) || IID_IRunLoop.Matches(iid)) {
    *obj = l;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
uint32_t loopRef(IRunLoop*) {
  return 1;
}
// Accepts the handler without keeping it or taking a reference, so this loop never delivers file
// descriptor events to the editor.
tresult loopRegisterHandler(IRunLoop*, IEventHandler*, int) {
  return kResultOk;
}
tresult loopUnregisterHandler(IRunLoop*, IEventHandler*) {
  return kResultOk;
}
// The interval is ignored: timers fire when teardown calls onTimer itself, not by the clock. A
// null handler or a ninth entry is refused. The same handler registered twice takes two slots and
// two references, and each unregister call undoes one.
tresult loopRegisterTimer(IRunLoop*, ITimerHandler* t, uint64_t) {
  if (!t || loop.timerCount == 8) return kResultFalse;
  t->vtbl->addRef(t);
  loop.timers[loop.timerCount++] = t;
  ++loop.registered;
  return kResultOk;
}
tresult loopUnregisterTimer(IRunLoop*, ITimerHandler* t) {
  for (int i = 0; i < loop.timerCount; ++i) {
    if (loop.timers[i] != t) continue;
    // Fills the hole with the last entry, so the order of timers may change. With three timers,
    // removing slot 0 moves slot 2 there and leaves a count of 2.
    loop.timers[i] = loop.timers[--loop.timerCount];
    ++loop.unregistered;
    // The release comes after the entry is gone, since it may destroy the handler and the list
    // must not point to it by then.
    t->vtbl->release(t);
    return kResultOk;
  }
  return kInvalidArgument;
}
constexpr IRunLoopVtbl loopVtbl = {loopQuery,
                                   loopRef,
                                   loopRef,
                                   loopRegisterHandler,
                                   loopUnregisterHandler,
                                   loopRegisterTimer,
                                   loopUnregisterTimer};

tresult frameQuery(IPlugFrame* f, const char* iid, void** obj) {
  if (IID_FUnknown.Matches(iid) || IID_IPlugFrame.Matches(iid)) {
    *obj = f;
    return kResultOk;
  }
  // An editor on Linux finds the host's run loop by querying its frame, so this branch is what
  // lets it register timers. The answer is a different object from the frame, and neither needs an
  // addRef because their counts are constant.
  if (IID_IRunLoop.Matches(iid)) {
    *obj = &loop.face;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
uint32_t frameRef(IPlugFrame*) {
  return 1;
}
// Refuses any resize the editor asks for, so the parent window keeps the size main gave it.
tresult frameResize(IPlugFrame*, IPlugView*, ViewRect*) {
  return kResultFalse;
}
constexpr IPlugFrameVtbl frameVtbl = {frameQuery, frameRef, frameRef, frameResize};

// A component handler that only counts.
struct handler {
  IComponentHandler face;
  int edits;
} componentHandler;
tresult handlerQuery(IComponentHandler* h, const char* iid, void** obj) {
  if (IID_FUnknown.Matches(iid) || IID_IComponentHandler.Matches(iid)) {
    *obj = h;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
uint32_t handlerRef(IComponentHandler*) {
  return 1;
}
tresult handlerEdit(IComponentHandler*, ParamID) {
  return kResultOk;
}
tresult handlerPerform(IComponentHandler*, ParamID, ParamValue) {
  ++componentHandler.edits;
  return kResultOk;
}
tresult handlerRestart(IComponentHandler*, int32_t) {
  return kResultOk;
}
// handlerEdit fills two slots, beginEdit and endEdit, which have the same signature and need no
// action here.
constexpr IComponentHandlerVtbl handlerVtbl = {
    handlerQuery, handlerRef, handlerRef, handlerEdit, handlerPerform, handlerEdit, handlerRestart};

// ---- what each object kind answers ----

void factoryAnswers() {
  say("countClasses", "%d", factory->vtbl->countClasses(factory));
  PFactoryInfo fi{};
  say("getFactoryInfo", "%d %s %s", factory->vtbl->getFactoryInfo(factory, &fi), fi.vendor, fi.url);
  PClassInfo ci{};
  say("getClassInfo", "%d %s %s", factory->vtbl->getClassInfo(factory, editionIndex, &ci), ci.name,
      ci.category);
  // The four editions occupy indexes 0 to 3, so 4 is the first invalid one.
  say("getClassInfoPastEnd", "%d", factory->vtbl->getClassInfo(factory, 4, &ci));
  void* obj = nullptr;
  char unknown[16] = {1, 2, 3};
  say("createInstanceUnknown", "%d %d",
      factory->vtbl->createInstance(factory, unknown, IID_IComponent.data(), &obj), obj != nullptr);
  tresult r = factory->vtbl->createInstance(factory, classID, IID_IComponent.data(), &obj);
  say("createInstance", "%d", r);
  if (r != kResultOk) return;
  auto* c = static_cast<IComponent*>(obj);
  say("initialize", "%d", c->vtbl->initialize(c, nullptr));
  auto* ec = query<IEditController>(c, IID_IEditController);
  say("parameterCount", "%d", ec ? ec->vtbl->getParameterCount(ec) : -1);
  // The extra reference from query goes back before terminate, so the count printed by the last
  // release shows whether the module kept one of its own.
  if (ec) release(ec);
  say("terminate", "%d", c->vtbl->terminate(c));
  say("release", "%u", release(c));
}

// Runs one block through the active component and reports whether the output is finite and not
// silent. It needs the setup calls made in main for the component kind, and its 256 frames stay
// below the 512 announced there.
void processBlock(const char* key) {
  constexpr int kFrames = 256;
  static float in[2][kFrames], out[2][kFrames];
  // Half-scale sine, the same in both channels. A step of 0.05 radians at 48000 Hz is about 382
  // Hz, so the block holds roughly two periods.
  for (int i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = 0.5f * std::sin(0.05f * i);
  float* ins[2] = {in[0], in[1]};
  float* outs[2] = {out[0], out[1]};
  BusInfo bus{};
  component->vtbl->getBusInfo(component, kAudio, kOutput, 0, &bus);
  // The output bus's channel count is used for the input as well. It must not exceed 2, because
  // the sample arrays and pointer tables have two rows.
  AudioBusBuffers inBus{bus.channelCount, 0, {ins}}, outBus{bus.channelCount, 0, {outs}};
  ProcessData d{};
  d.processMode = kRealtime;
  d.symbolicSampleSize = kSample32;
  d.numSamples = kFrames;
  d.numInputs = d.numOutputs = 1;
  d.inputs = &inBus;
  d.outputs = &outBus;
  tresult r = processor->vtbl->process(processor, &d);
  bool finite = true, sound = false;
  for (int c = 0; c < bus.channelCount; ++c) {
    for (float v : out[c]) {
      finite = finite && std::isfinite(v);
      sound = sound || v != 0.0f;
    }
  }
  say(key, "%d finite=%d sound=%d", r, finite, sound);
}

void componentAnswers() {
  say("getBusCount", "%d %d", component->vtbl->getBusCount(component, kAudio, kInput),
      component->vtbl->getBusCount(component, kAudio, kOutput));
  BusInfo bus{};
  char name[130];
  // The result is stored before printing because bus.channelCount is passed by value, and the
  // order in which arguments of one call are evaluated is unspecified.
  tresult r = component->vtbl->getBusInfo(component, kAudio, kOutput, 0, &bus);
  say("getBusInfo", "%d %d %s", r, bus.channelCount, ascii(bus.name, name, sizeof name).data());
  say("getBusInfoUnknown", "%d", component->vtbl->getBusInfo(component, kAudio, kOutput, 7, &bus));
  say("canProcessSampleSize", "%d %d", processor->vtbl->canProcessSampleSize(processor, kSample32),
      processor->vtbl->canProcessSampleSize(processor, kSample64));
  say("latencyAndTail", "%u %u", processor->vtbl->getLatencySamples(processor),
      processor->vtbl->getTailSamples(processor));
  processBlock("process");
  static memoryStream state;
  // The static stream survives from the main phase into the exit phase, so it is emptied and
  // rewound here. Otherwise the second state would be appended to the first and the digests would
  // differ.
  state = memoryStream{{&streamVtbl}, {}, 0, 0};
  r = component->vtbl->getState(component, &state.face);
  say("getState", "%d %lld %08x", r, static_cast<long long>(state.size), digest(state));
  static memoryStream garbage;
  // Filled directly instead of through streamWrite: 9 bytes of text with the position at the
  // start.
  garbage = memoryStream{{&streamVtbl}, {'n', 'o', 't', ' ', 's', 't', 'a', 't', 'e'}, 9, 0};
  say("setStateGarbage", "%d", component->vtbl->setState(component, &garbage.face));
  // getState left the position behind the bytes it wrote, and without rewinding setState would
  // read nothing. Restoring the saved state after the garbage also gives the component its own
  // state back before the exit phase asks again.
  state.pos = 0;
  say("setState", "%d", component->vtbl->setState(component, &state.face));
}

void controllerAnswers() {
  const int32_t count = controller->vtbl->getParameterCount(controller);
  say("getParameterCount", "%d", count);
  ParamID ids[8] = {};
  // Details are printed for at most eight parameters, the size of ids, while the full count is
  // printed above. Unfilled entries of ids stay 0.
  for (int32_t i = 0; i < count && i < 8; ++i) {
    ParameterInfo info{};
    char title[130], units[130];
    tresult r = controller->vtbl->getParameterInfo(controller, i, &info);
    ids[i] = info.id;
    char key[32];
    std::snprintf(key, sizeof key, "getParameterInfo%d", i);
    say(key, "%d %u %s [%s] %d", r, info.id, ascii(info.title, title, sizeof title).data(),
        ascii(info.units, units, sizeof units).data(), info.stepCount);
  }
  ParameterInfo info{};
  say("getParameterInfoPastEnd", "%d",
      controller->vtbl->getParameterInfo(controller, count, &info));
  String128 text{};
  char shown[130];
  tresult r = controller->vtbl->getParamStringByValue(controller, ids[0], 0.5, text);
  say("getParamStringByValue", "%d %s", r, ascii(text, shown, sizeof shown).data());
  // Starts outside the normalized range of 0 to 1, so a failed parse that leaves v alone shows as
  // -1.000000. The text parsed is the one just produced for 0.5, which makes this a round trip.
  ParamValue v = -1;
  r = controller->vtbl->getParamValueByString(controller, ids[0], text, &v);
  say("getParamValueByString", "%d %.6f", r, v);
  String128 bad{};
  utf16("not a number", bad);
  say("getParamValueByStringBad", "%d",
      controller->vtbl->getParamValueByString(controller, ids[0], bad, &v));
  say("normalizedParamToPlain", "%.6f",
      controller->vtbl->normalizedParamToPlain(controller, ids[0], 0.5));
  say("plainParamToNormalized", "%.6f",
      controller->vtbl->plainParamToNormalized(controller, ids[0], 100.0));
  // Happens before getState in both phases, so the two saved states are taken with this parameter
  // set to the same 0.25.
  say("setParamNormalized", "%d", controller->vtbl->setParamNormalized(controller, ids[1], 0.25));
  say("getParamNormalized", "%.6f", controller->vtbl->getParamNormalized(controller, ids[1]));
  say("setParamNormalizedUnknown", "%d",
      controller->vtbl->setParamNormalized(controller, 0xABCDEF, 0.5));
  say("setComponentHandler", "%d",
      controller->vtbl->setComponentHandler(controller, &componentHandler.face));
  static memoryStream state;
  state = memoryStream{{&streamVtbl}, {}, 0, 0};
  r = controller->vtbl->getState(controller, &state.face);
  say("getState", "%d %lld %08x", r, static_cast<long long>(state.size), digest(state));
  static memoryStream garbage;
  garbage = memoryStream{{&streamVtbl}, {'x', 'y'}, 2, 0};
  say("setComponentStateGarbage", "%d",
      controller->vtbl->setComponentState(controller, &garbage.face));
  if (auto* units = query<IUnitInfo>(controller, IID_IUnitInfo)) {
    ProgramListInfo list{};
    tresult lr = units->vtbl->getProgramListInfo(units, 0, &list);
    String128 program{};
    char programName[130];
    // Uses the id reported by the list query. Storing lr and pr first makes sure list.programCount
    // is filled in before it is passed by value below.
    tresult pr = units->vtbl->getProgramName(units, list.id, 0, program);
    say("programs", "%d %d %d %d %s", units->vtbl->getProgramListCount(units), lr,
        list.programCount, pr, ascii(program, programName, sizeof programName).data());
    // Valid program indexes end at programCount - 1, so programCount itself is the first one past
    // the end.
    say("getProgramNamePastEnd", "%d",
        units->vtbl->getProgramName(units, list.id, list.programCount, program));
    release(units);
  } else {
    say("programs", "none");
  }
}

void viewAnswers() {
  // A null view means createView gave none in main. The question is then repeated in each phase,
  // and a view that does appear is released at once because teardown would not know of it.
  if (!view) {
    IPlugView* again = controller->vtbl->createView(controller, "editor");
    say("createView", "%s", again ? "view" : "null");
    if (again) release(again);
    return;
  }
  say("isPlatformTypeSupported", "%d %d",
      view->vtbl->isPlatformTypeSupported(view, kPlatformTypeX11EmbedWindowID),
      view->vtbl->isPlatformTypeSupported(view, "HWND"));
  ViewRect rect{};
  tresult r = view->vtbl->getSize(view, &rect);
  say("getSize", "%d %d %d %d %d", r, rect.left, rect.top, rect.right, rect.bottom);
  say("canResize", "%d", view->vtbl->canResize(view));
  ViewRect wanted = rect;
  say("checkSizeConstraint", "%d", view->vtbl->checkSizeConstraint(view, &wanted));
  // Right lies left of left, giving a width of -5, to see how the view answers an impossible size.
  ViewRect inverted{0, 0, -5, 10};
  say("onSizeInvalid", "%d", view->vtbl->onSize(view, &inverted));
  say("onKeyDown", "%d", view->vtbl->onKeyDown(view, 'a', 0, 0));
  auto* scale = query<IPlugViewContentScaleSupport>(view, IID_IPlugViewContentScaleSupport);
  if (scale) {
    say("setContentScaleFactor", "%d %d", scale->vtbl->setContentScaleFactor(scale, 0.0f),
        scale->vtbl->setContentScaleFactor(scale, std::nanf("")));
    release(scale);
  } else {
    say("setContentScaleFactor", "none");
  }
}

bool needsView() {
  return !std::strcmp(kind, "view") || !std::strcmp(kind, "attached-view") ||
         !std::strcmp(kind, "timer");
}
bool needsWindow() {
  return !std::strcmp(kind, "attached-view") || !std::strcmp(kind, "timer");
}

// Both phases ask the same questions.
void answers() {
  if (!std::strcmp(kind, "factory")) factoryAnswers();
  if (!std::strcmp(kind, "component")) componentAnswers();
  if (!std::strcmp(kind, "controller")) controllerAnswers();
  if (needsView()) viewAnswers();
}

// ---- the teardown a host does while the process exits ----

void teardown() {
  // Set before the first say, since the phase is what separates these lines from the main ones.
  phase = "exit";
  say("started", "1");
  answers();
  // The other kinds released the factory in main and set it to null, so releasing it here for them
  // would be a call through a null pointer.
  if (!std::strcmp(kind, "factory")) {
    say("releaseFactory", "%u", release(factory));
  }
  if (!std::strcmp(kind, "component")) {
    // Undoes the setup in main in reverse: processing off, inactive, terminate, then the
    // references. The component's release is the last one and prints the count that remains.
    say("setProcessingOff", "%d", processor->vtbl->setProcessing(processor, 0));
    say("setActiveOff", "%d", component->vtbl->setActive(component, 0));
    say("terminate", "%d", component->vtbl->terminate(component));
    release(processor);
    say("release", "%u", release(component));
  }
  if (!std::strcmp(kind, "controller")) {
    // The controller was queried from the component, so these are two faces of one object and
    // terminate reaches it through both.
    say("controllerTerminate", "%d", controller->vtbl->terminate(controller));
    say("terminate", "%d", component->vtbl->terminate(component));
    release(controller);
    say("release", "%u", release(component));
  }
  if (needsView()) {
    if (!std::strcmp(kind, "timer")) {
      int ticks = 0;
      uint32_t before = 0;
      // Three ticks, the last after a parameter change the editor must show.
      for (int t = 0; t < 3; ++t) {
        if (t == 2) {
          ParameterInfo first{};
          controller->vtbl->getParameterInfo(controller, 0, &first);
          controller->vtbl->setParamNormalized(controller, first.id, 0.75);
          // Taken after the parameter change but before the third round of timers, so a difference
          // found later comes from what the timers drew. With one timer, ticks ends at 3.
          if (display) before = zelkexit::WindowDigest(display, parentWindow);
        }
        for (int i = 0; i < loop.timerCount; ++i) {
          loop.timers[i]->vtbl->onTimer(loop.timers[i]);
          ++ticks;
        }
      }
      say("ticks", "%d", ticks);
      if (display) say("redrawn", "%d", zelkexit::WindowDigest(display, parentWindow) != before);
    }
    if (view) {
      // For the plain view kind this call arrives without an earlier attached, as no window was
      // made for it.
      say("removed", "%d", view->vtbl->removed(view));
      // Read after removed and before the view's release, so it shows whether detaching alone
      // unregistered the editor's timers.
      say("timersLeft", "%d", loop.timerCount);
      say("releaseView", "%u", release(view));
    } else {
      say("removed", "noview");
      say("timersLeft", "%d", loop.timerCount);
      say("releaseView", "noview");
    }
    // The view goes first, then the controller it was created from, and the component last.
    release(controller);
    say("terminate", "%d", component->vtbl->terminate(component));
    say("release", "%u", release(component));
  }
  // The address of an exported function serves to identify the module whose exit handlers are to
  // be reported.
  zelkexit::ReportModuleHandlers(::dlsym(library, "GetPluginFactory"), "dladdr of the module");
  say("done", "1");
}

const char* const kEditions[] = {"mono", "stereo", "retained", "host-panel"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MODULE EDITION KIND static|module-exit|atexit\n", argv[0]);
    return 2;
  }
  modulePath = argv[1];
  for (int i = 0; i < 4; ++i) {
    if (!std::strcmp(argv[2], kEditions[i])) editionIndex = i;
  }
  kind = argv[3];
  const char* mode = argv[4];
  if (editionIndex < 0) fail("unknown edition");
  // Must come before dlopen. Exit handlers run in reverse order of registration, so one registered
  // here runs after those the module adds later. The module-exit mode is set up like static and
  // differs only in the call near the end of main.
  zelkexit::TearDownAtExit(teardown, !std::strcmp(mode, "atexit"));
  // These tables must be in place before the module receives a pointer to the loop, frame or
  // handler, since it calls straight through them.
  loop.face.vtbl = &loopVtbl;
  frame.face.vtbl = &frameVtbl;
  componentHandler.face.vtbl = &handlerVtbl;

  library = ::dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  if (!library) fail(::dlerror());
  auto entry = reinterpret_cast<ModuleEntryProc>(::dlsym(library, "ModuleEntry"));
  auto exitModule = reinterpret_cast<ModuleExitProc>(::dlsym(library, "ModuleExit"));
  auto getFactory = reinterpret_cast<GetPluginFactoryProc>(::dlsym(library, "GetPluginFactory"));
  if (!entry || !exitModule || !getFactory) fail("entry points");
  // The VST 3 rules for Linux want ModuleEntry, with the library handle, before the factory is
  // requested.
  say("ModuleEntry", "%d", entry(library));
  factory = getFactory();
  if (!factory) fail("GetPluginFactory");
  PClassInfo ci{};
  if (factory->vtbl->getClassInfo(factory, editionIndex, &ci) != kResultOk) fail("getClassInfo");
  // A class id is 16 raw bytes that may contain zeros, so it is copied by length. The static copy
  // outlives ci and is used again when the factory creates an instance during exit.
  std::memcpy(classID, ci.cid, 16);
  say("edition", "%s", ci.name);

  if (std::strcmp(kind, "factory") != 0) {
    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, classID, IID_IComponent.data(), &obj) != kResultOk)
      fail("createInstance");
    component = static_cast<IComponent*>(obj);
    say("initialize", "%d", component->vtbl->initialize(component, nullptr));
    processor = query<IAudioProcessor>(component, IID_IAudioProcessor);
    controller = query<IEditController>(component, IID_IEditController);
    if (!processor || !controller) fail("faces");
    if (std::strcmp(kind, "component") != 0) {
      release(processor);
      processor = nullptr;
    }
    if (!std::strcmp(kind, "component")) {
      release(controller);
      controller = nullptr;
      ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
      say("setupProcessing", "%d", processor->vtbl->setupProcessing(processor, &setup));
      say("setActive", "%d", component->vtbl->setActive(component, 1));
      say("setProcessing", "%d", processor->vtbl->setProcessing(processor, 1));
    }
    // The component must live on without the host's factory reference from here on.
    say("releaseFactory", "%u", release(factory));
    factory = nullptr;
  }
  if (needsView()) {
    view = controller->vtbl->createView(controller, "editor");
    say("createView", "%s", view ? "view" : "null");
    if (view && needsWindow()) {
      display = xcb_connect(nullptr, nullptr);
      // xcb_connect returns a non-null object even when it fails, so the error has to be asked for
      // separately.
      if (xcb_connection_has_error(display)) fail("no X display");
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(display)).data;
      parentWindow = xcb_generate_id(display);
      xcb_create_window(display, XCB_COPY_FROM_PARENT, parentWindow, screen->root, 0, 0, 640, 480,
                        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
      xcb_map_window(display, parentWindow);
      xcb_flush(display);
      // The frame comes before attached, so that the editor can reach the run loop and register
      // its timers while it attaches.
      say("setFrame", "%d", view->vtbl->setFrame(view, &frame.face));
      // The X11 window id travels as the pointer's value, not as the address of a variable.
      tresult r = view->vtbl->attached(view, reinterpret_cast<void*>(uintptr_t{parentWindow}),
                                       kPlatformTypeX11EmbedWindowID);
      say("attached", "%d timers=%d", r, loop.timerCount);
    }
  }
  zelkexit::AnswerInMain(answers);
  // Called while the plug-in objects are still alive, so teardown later uses and releases them in
  // a module that has already been told to exit.
  if (!std::strcmp(mode, "module-exit")) say("ModuleExit", "%d", exitModule());
  // The host quits: everything above is torn down by the holder or the atexit handler.
  return 0;
}
