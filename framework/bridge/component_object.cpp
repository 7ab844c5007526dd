// The multi-face object of one instance. Every face shares the reference count
// and the handle; the secondary faces reach the object through their back
// pointer. Thread: the host's UI thread, except IAudioProcessor process (audio
// thread) and the reference counts (any thread).
#include <cstring>
#include <new>

#include "framework/bridge/bridge.h"
#include "framework/plugin/core.h"

namespace vexa::bridge {

namespace {

using namespace vst3;
namespace core = vexa::plugin;

// Valid only while the IComponent table pointer is the first member of componentObject: the host's
// pointer is then also the object's address.
componentObject* fromComponent(IComponent* c) { return reinterpret_cast<componentObject*>(c); }
// Reads the back pointer stored right after the table pointer. Use it only for the faces declared
// as faceWithOwner; an IComponent pointer has another table pointer in that place, and IUnitInfo
// has its own struct and its own helper.
template <typename Face>
componentObject* fromFace(Face* f) {
  return reinterpret_cast<faceWithOwner*>(f)->owner;
}
componentObject* fromUnit(IUnitInfo* u) { return reinterpret_cast<unitInfoFace*>(u)->owner; }

// Hands out the address of a member that holds a table pointer, which is what the host sees as an
// interface. FUnknown resolves to the IComponent face from whichever face is asked, so a host can
// compare those pointers to tell whether two faces belong to one object. A null obj is refused
// before anything is counted.
tresult objQuery(componentObject* o, const char* iid, void** obj) {
  if (!obj) return kInvalidArgument;
  void* face = nullptr;
  if (IID_FUnknown.Matches(iid) || IID_IPluginBase.Matches(iid) ||
             IID_IComponent.Matches(iid)) {
    face = &o->component;
  } else if (IID_IAudioProcessor.Matches(iid)) {
    face = &o->audioProcessor;
  } else if (IID_IEditController.Matches(iid)) {
    face = &o->editController;
  } else if (IID_IUnitInfo.Matches(iid)) {
    // This face is offered only when the plug-in has a program list. Otherwise face stays null and
    // the query ends as for an unknown interface. MIDI mapping follows the same pattern.
    if (core::coreFactoryProgramListCount(o->handle) != 0) face = &o->unitInfo;
  } else if (IID_IMidiMapping.Matches(iid)) {
    if (core::coreHasMIDIControllerMapping(o->handle) != 0) face = &o->midiMapping;
  }
  if (!face) {
    *obj = nullptr;
    return kNoInterface;
  }
  // Counts the new reference before the pointer is handed over. The caller's own reference keeps
  // the object alive meanwhile.
  o->refCount.fetch_add(1);
  *obj = face;
  return kResultOk;
}

// fetch_add returns the old value, so 1 is added to report the new count.
uint32_t objAddRef(componentObject* o) { return static_cast<uint32_t>(o->refCount.fetch_add(1) + 1); }

// The count is shared by all faces, so the last release may come through any of them. With a count
// of 2, two threads releasing at once compute 1 and 0, and only the one that sees 0 destroys the
// object. After the delete only the local n is used, never o.
uint32_t objRelease(componentObject* o) {
  int32_t n = o->refCount.fetch_sub(1) - 1;
  if (n == 0) {
    // The core side goes first, so no core callback can reach a freed object.
    core::coreReleaseComponent(o->handle);
    delete o;
  }
  return static_cast<uint32_t>(n);
}

// ---- IComponent ----
tresult cQuery(IComponent* c, const char* iid, void** obj) { return objQuery(fromComponent(c), iid, obj); }
uint32_t cAddRef(IComponent* c) { return objAddRef(fromComponent(c)); }
uint32_t cRelease(IComponent* c) { return objRelease(fromComponent(c)); }
tresult cInitialize(IComponent* c, FUnknown* ctx) {
  return core::coreComponentInitialize(fromComponent(c)->handle, ctx);
}
tresult cTerminate(IComponent* c) { return core::coreComponentTerminate(fromComponent(c)->handle); }
// The controller is another face of this same object, reached through queryInterface, so there is
// no separate class to name.
tresult cGetControllerClassId(IComponent*, char*) { return kNotImplemented; }
tresult cSetIoMode(IComponent* c, int32_t mode) {
  return core::coreComponentSetIoMode(fromComponent(c)->handle, mode);
}
int32_t cGetBusCount(IComponent* c, int32_t type, int32_t dir) {
  return core::coreComponentGetBusCount(fromComponent(c)->handle, type, dir);
}
tresult cGetBusInfo(IComponent* c, int32_t type, int32_t dir, int32_t index, BusInfo* bus) {
  return core::coreComponentGetBusInfo(fromComponent(c)->handle, type, dir, index, bus);
}
tresult cGetRoutingInfo(IComponent*, RoutingInfo*, RoutingInfo*) { return kNotImplemented; }
// The host's flag is turned into a real bool here, so a value such as 2 counts as true and the
// core never sees the raw number.
tresult cActivateBus(IComponent* c, int32_t type, int32_t dir, int32_t index, TBool state) {
  return core::coreComponentActivateBus(fromComponent(c)->handle, type, dir, index, hostBool(state));
}
tresult cSetActive(IComponent* c, TBool state) {
  return core::coreComponentSetActive(fromComponent(c)->handle, hostBool(state));
}
tresult cSetState(IComponent* c, IBStream* s) {
  return core::coreComponentSetState(fromComponent(c)->handle, s);
}
tresult cGetState(IComponent* c, IBStream* s) {
  return core::coreComponentGetState(fromComponent(c)->handle, s);
}

// The entries are matched by position alone. cAddRef and cRelease have the same type, so swapping
// them would compile and then break reference counting at run time.
constexpr IComponentVtbl componentVtbl = {
    cQuery,      cAddRef,         cRelease,     cInitialize, cTerminate,
    cGetControllerClassId, cSetIoMode, cGetBusCount, cGetBusInfo, cGetRoutingInfo,
    cActivateBus, cSetActive,     cSetState,    cGetState,
};

// ---- IAudioProcessor ----
plugin::InstanceHandle ah(IAudioProcessor* a) { return fromFace(a)->handle; }
tresult aQuery(IAudioProcessor* a, const char* iid, void** obj) { return objQuery(fromFace(a), iid, obj); }
uint32_t aAddRef(IAudioProcessor* a) { return objAddRef(fromFace(a)); }
uint32_t aRelease(IAudioProcessor* a) { return objRelease(fromFace(a)); }
tresult aSetBusArrangements(IAudioProcessor* a, SpeakerArrangement* in, int32_t nIn,
                            SpeakerArrangement* out, int32_t nOut) {
  return core::coreAudioSetBusArrangements(ah(a), in, nIn, out, nOut);
}
tresult aGetBusArrangement(IAudioProcessor* a, int32_t dir, int32_t index, SpeakerArrangement* arr) {
  return core::coreAudioGetBusArrangement(ah(a), dir, index, arr);
}
tresult aCanProcessSampleSize(IAudioProcessor* a, int32_t size) {
  return core::coreAudioCanProcessSampleSize(ah(a), size);
}
// Returns the number itself rather than a result code, so the host cannot tell a failure from a
// real latency here.
uint32_t aGetLatencySamples(IAudioProcessor* a) { return core::coreAudioGetLatencySamples(ah(a)); }
tresult aSetupProcessing(IAudioProcessor* a, ProcessSetup* setup) {
  return core::coreAudioSetupProcessing(ah(a), setup);
}
tresult aSetProcessing(IAudioProcessor* a, TBool state) {
  return core::coreAudioSetProcessing(ah(a), hostBool(state));
}
// Audio thread.
tresult aProcess(IAudioProcessor* a, ProcessData* data) { return core::coreAudioProcess(ah(a), data); }
uint32_t aGetTailSamples(IAudioProcessor* a) { return core::coreAudioGetTailSamples(ah(a)); }

// Four entries here take only the face and return uint32_t, so the compiler cannot notice if they
// change places. Keep the order of IAudioProcessorVtbl.
constexpr IAudioProcessorVtbl audioProcessorVtbl = {
    aQuery,           aAddRef,          aRelease,       aSetBusArrangements,
    aGetBusArrangement, aCanProcessSampleSize, aGetLatencySamples, aSetupProcessing,
    aSetProcessing,   aProcess,         aGetTailSamples,
};

// ---- IEditController ----
plugin::InstanceHandle eh(IEditController* e) { return fromFace(e)->handle; }
tresult eQuery(IEditController* e, const char* iid, void** obj) { return objQuery(fromFace(e), iid, obj); }
uint32_t eAddRef(IEditController* e) { return objAddRef(fromFace(e)); }
uint32_t eRelease(IEditController* e) { return objRelease(fromFace(e)); }
// The IComponent calls do the work; the controller face only acknowledges.
tresult eInitialize(IEditController*, FUnknown*) { return kResultOk; }
// A host may terminate both the component and the controller. Answering here without calling the
// core leaves the real work to cTerminate.
tresult eTerminate(IEditController*) { return kResultOk; }
// The component state arrives here as well because the host treats the controller as a separate
// party. On this object both sides share one handle, so the call reaches the same instance as
// cSetState.
tresult eSetComponentState(IEditController* e, IBStream* s) {
  return core::coreEditControllerSetComponentState(eh(e), s);
}
tresult eSetState(IEditController* e, IBStream* s) { return core::coreEditControllerSetState(eh(e), s); }
tresult eGetState(IEditController* e, IBStream* s) { return core::coreEditControllerGetState(eh(e), s); }
int32_t eGetParameterCount(IEditController* e) { return core::coreEditControllerGetParameterCount(eh(e)); }
tresult eGetParameterInfo(IEditController* e, int32_t index, ParameterInfo* info) {
  return core::coreEditControllerGetParameterInfo(eh(e), index, info);
}
tresult eGetParamStringByValue(IEditController* e, ParamID id, ParamValue v, char16* s) {
  return core::coreEditControllerGetParamStringByValue(eh(e), id, v, s);
}
tresult eGetParamValueByString(IEditController* e, ParamID id, const char16* s, ParamValue* v) {
  return core::coreEditControllerGetParamValueByString(eh(e), id, s, v);
}
// Returns a value, not a result code. For a handle that no longer resolves, the core hands the
// input back: 0.25 in gives 0.25 out.
ParamValue eNormalizedParamToPlain(IEditController* e, ParamID id, ParamValue v) {
  return core::coreEditControllerNormalizedParamToPlain(eh(e), id, v);
}
ParamValue ePlainParamToNormalized(IEditController* e, ParamID id, ParamValue v) {
  return core::coreEditControllerPlainParamToNormalized(eh(e), id, v);
}
ParamValue eGetParamNormalized(IEditController* e, ParamID id) {
  return core::coreEditControllerGetParamNormalized(eh(e), id);
}
tresult eSetParamNormalized(IEditController* e, ParamID id, ParamValue v) {
  return core::coreEditControllerSetParamNormalized(eh(e), id, v);
}
// The reference on the handler is kept by the core, not by this object. It is given back when
// another handler replaces it or on the final release.
tresult eSetComponentHandler(IEditController* e, IComponentHandler* handler) {
  return core::coreEditControllerSetComponentHandler(eh(e), handler);
}
// UI thread. Only the view named "editor" exists.
IPlugView* eCreateView(IEditController* e, const char* name) {
  // The null test must come first, since strcmp may not be given a null pointer. The comparison is
  // exact, so "Editor" yields no view.
  if (!name || std::strcmp(name, "editor") != 0) return nullptr;
  // Passes this face along with the handle, because the view keeps a reference on its instance
  // through it.
  return createPlugView(e, eh(e));
}

// Order matters here too: the three state calls share one type, and so do the two conversions
// between plain and normalized values, so a swapped pair would go unnoticed until a host called
// it.
constexpr IEditControllerVtbl editControllerVtbl = {
    eQuery,          eAddRef,           eRelease,
    eInitialize,     eTerminate,        eSetComponentState,
    eSetState,       eGetState,         eGetParameterCount,
    eGetParameterInfo, eGetParamStringByValue, eGetParamValueByString,
    eNormalizedParamToPlain, ePlainParamToNormalized, eGetParamNormalized,
    eSetParamNormalized, eSetComponentHandler, eCreateView,
};

// ---- IMidiMapping ----
tresult mQuery(IMidiMapping* m, const char* iid, void** obj) { return objQuery(fromFace(m), iid, obj); }
uint32_t mAddRef(IMidiMapping* m) { return objAddRef(fromFace(m)); }
uint32_t mRelease(IMidiMapping* m) { return objRelease(fromFace(m)); }
tresult mGetMidiControllerAssignment(IMidiMapping* m, int32_t bus, int16_t channel, int16_t ctrl,
                                     ParamID* id) {
  // Only the output pointer is checked here; bus, channel and controller number go to the core as
  // the host sent them.
  if (!id) return kInvalidArgument;
  return core::coreGetMIDIControllerAssignment(fromFace(m)->handle, bus, channel, ctrl, id);
}

constexpr IMidiMappingVtbl midiMappingVtbl = {mQuery, mAddRef, mRelease,
                                              mGetMidiControllerAssignment};

// ---- IUnitInfo ----
tresult uQuery(IUnitInfo* u, const char* iid, void** obj) { return objQuery(fromUnit(u), iid, obj); }
uint32_t uAddRef(IUnitInfo* u) { return objAddRef(fromUnit(u)); }
uint32_t uRelease(IUnitInfo* u) { return objRelease(fromUnit(u)); }
// The face carries its own copy of the handle, so unit calls need no detour through the owner,
// which serves queries and reference counts.
plugin::InstanceHandle uh(IUnitInfo* u) { return reinterpret_cast<unitInfoFace*>(u)->handle; }
// There is one unit, the root. The answers below agree with this: only index 0 is described, unit
// 0 is the selected one, and selecting another is refused.
int32_t uGetUnitCount(IUnitInfo*) { return 1; }
// Describes the root unit by the program list: the unit takes over the list's name and id.
tresult uGetUnitInfo(IUnitInfo* u, int32_t index, UnitInfo* info) {
  if (index != 0 || !info) return kInvalidArgument;
  ProgramListInfo list;
  tresult r = core::coreFactoryProgramListInfo(uh(u), &list);
  // list is filled only on success, so it must not be read before this check. On failure info is
  // left as the host passed it.
  if (r != kResultOk) return r;
  // Clears the whole record first, so nothing the host had in it survives beside the fields set
  // below.
  std::memset(info, 0, sizeof *info);
  info->id = kRootUnitId;
  info->parentUnitId = kNoParentUnitId;
  // The size comes from the destination, so the name in ProgramListInfo must be at least as long
  // as the one in UnitInfo.
  std::memcpy(info->name, list.name, sizeof info->name);
  info->programListId = list.id;
  return kResultOk;
}
int32_t uGetProgramListCount(IUnitInfo* u) { return core::coreFactoryProgramListCount(uh(u)); }
tresult uGetProgramListInfo(IUnitInfo* u, int32_t index, ProgramListInfo* info) {
  // There is at most one program list, so index 0 is the only valid one.
  if (index != 0 || !info) return kInvalidArgument;
  return core::coreFactoryProgramListInfo(uh(u), info);
}
tresult uGetProgramName(IUnitInfo* u, int32_t listId, int32_t programIndex, char16* name) {
  if (!name) return kInvalidArgument;
  return core::coreFactoryProgramName(uh(u), listId, programIndex, name);
}
tresult uGetProgramInfo(IUnitInfo*, int32_t, int32_t, const char*, char16*) { return kResultFalse; }
tresult uHasProgramPitchNames(IUnitInfo*, int32_t, int32_t) { return kResultFalse; }
tresult uGetProgramPitchName(IUnitInfo*, int32_t, int32_t, int16_t, char16*) { return kResultFalse; }
int32_t uGetSelectedUnit(IUnitInfo*) { return 0; }
tresult uSelectUnit(IUnitInfo*, int32_t unit) { return unit == 0 ? kResultOk : kInvalidArgument; }
// The output unit is left unwritten, so a host must look at the result before using it.
tresult uGetUnitByBus(IUnitInfo*, int32_t, int32_t, int32_t, int32_t, int32_t*) { return kResultFalse; }
tresult uSetUnitProgramData(IUnitInfo*, int32_t, int32_t, IBStream*) { return kNotImplemented; }

// uGetUnitCount, uGetProgramListCount and uGetSelectedUnit share one type, so only their position
// here tells them apart.
constexpr IUnitInfoVtbl unitInfoVtbl = {
    uQuery,          uAddRef,           uRelease,           uGetUnitCount,
    uGetUnitInfo,    uGetProgramListCount, uGetProgramListInfo, uGetProgramName,
    uGetProgramInfo, uHasProgramPitchNames, uGetProgramPitchName, uGetSelectedUnit,
    uSelectUnit,     uGetUnitByBus,     uSetUnitProgramData,
};

}  // namespace

}  // namespace vexa::bridge

namespace vexa::plugin {

// Interface layer: the object for a newly registered instance, count 1.
void* createComponent(InstanceHandle handle) {
  using namespace vexa::bridge;
  // Without nothrow a failed allocation would throw; here the caller gets null instead. The
  // members are filled in one by one, and all of them must be set before the address leaves this
  // function.
  auto* o = new (std::nothrow) componentObject;
  if (!o) return nullptr;
  o->component = &componentVtbl;
  // Each secondary face stores the object's address, so the object must stay where it was
  // allocated; a copy would have faces pointing back to the original.
  o->audioProcessor = {&audioProcessorVtbl, o};
  o->editController = {&editControllerVtbl, o};
  o->midiMapping = {&midiMappingVtbl, o};
  // The handle is stored here and again in the object, and the two must stay equal: unit calls use
  // this one, while the final release uses the other.
  o->unitInfo = {&unitInfoVtbl, o, handle};
  o->refCount.store(1);
  o->handle = handle;
  // This address equals o itself, which is what fromComponent relies on. The count of 1 stored
  // above belongs to whoever receives it.
  return &o->component;
}

}  // namespace vexa::plugin
