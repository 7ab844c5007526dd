// Core entry functions: handle lookup, fault boundary, result mapping. Every error
// becomes kResultFalse; an unknown or released handle gives kResultFalse, 0 or
// null. Faults answer kResultFalse, except initialize and process (kResultOk).
// coreAudioProcess runs on the audio thread: lookup is lock-free, and nothing
// here allocates on its success path.
#include <cstdio>
#include <cstring>

#include "framework/base/format.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/core.h"
#include "framework/plugin/info.h"
#include "framework/plugin/panic.h"
#include "framework/base/utf16.h"

namespace vexa::plugin {

// Builds the host-facing object for a registered handle; null means failure, and
// coreCreateInstance then undoes the registration.
void* createComponent(InstanceHandle handle);  // interface layer

namespace {

using vst3::kResultFalse;
using vst3::kResultOk;

// The error inside a failed Status is dropped here; the host learns only that the call failed.
tresult toResult(const Status& s) { return s ? kResultOk : kResultFalse; }

// Runs body(component) for a live handle; kResultFalse otherwise.
template <typename F>
tresult withComponent(const char* entry, InstanceHandle h, tresult onFault, F&& body) {
  // The lookup runs inside the guard as well, so a fault in either step is answered with onFault.
  // getComponent hands out a plain pointer without a reference, so the instance must stay alive
  // until body returns.
  return guard(entry, onFault, [&]() -> tresult {
    Component* c = getComponent(h);
    if (!c) return kResultFalse;
    return body(*c);
  });
}

}  // namespace

void coreGetFactoryInfo(char* vendor, char* url, char* email, int32_t* flags) {
  guardVoid("coreGetFactoryInfo", [&] {
    FactoryInfo info = globalFactoryInfo();
    // Each destination is optional; a null pointer skips that field. The capacities 64, 256 and
    // 128 are those of the vendor, url and email arrays in VST3's PFactoryInfo and must not exceed
    // what the caller provides.
    if (vendor) copyStringToChar8(vendor, 64, info.Vendor);
    if (url) copyStringToChar8(url, 256, info.URL);
    if (email) copyStringToChar8(email, 128, info.Email);
    if (flags) *flags = vst3::kFactoryUnicode;
  });
}

int32_t coreCountClasses() {
  return guard("coreCountClasses", int32_t{0}, [] {
    auto t = factoryClasses();
    // A missing class table counts as zero classes, which leaves the host no index to ask
    // coreGetClassInfo about.
    return t ? static_cast<int32_t>(t->size()) : 0;
  });
}

tresult coreGetClassInfo(int32_t index, char* cid, int32_t* cardinality, char* category,
                         char* name) {
  return guard("coreGetClassInfo", kResultFalse, [&]() -> tresult {
    auto t = factoryClasses();
    // Valid indexes are those coreCountClasses announces: with 3 classes, 2 is accepted and 3
    // refused. A refused index leaves the outputs untouched.
    if (!t || index < 0 || static_cast<size_t>(index) >= t->size()) return kResultFalse;
    const factoryClass& fc = (*t)[static_cast<size_t>(index)];
    // A class ID is 16 raw bytes that may contain zeros, so it is copied by length and not as a
    // string.
    if (cid) std::memcpy(cid, fc.cid.data(), 16);
    if (cardinality) *cardinality = vst3::kManyInstances;
    if (category) copyStringToChar8(category, 32, "Audio Module Class");
    if (name) copyStringToChar8(name, 64, fc.name);
    return kResultOk;
  });
}

// Builds an instance from the inside out: processor, component, factory programs, wrapper, handle,
// interface object. Until registration the local unique_ptrs own everything, so an early return
// frees it; afterwards the registry owns the wrapper, and a failure has to unregister it.
void* coreCreateInstance(const char* cid) {
  return guard("coreCreateInstance", static_cast<void*>(nullptr), [&]() -> void* {
    auto t = factoryClasses();
    if (!t || cid == nullptr) return nullptr;
    const factoryClass* found = nullptr;
    for (const auto& fc : *t) {
      // All 16 bytes must match; if two classes share an ID, the first one in the table wins.
      if (std::memcmp(fc.cid.data(), cid, 16) == 0) {
        found = &fc;
        break;
      }
    }
    if (!found) return nullptr;
    std::unique_ptr<Processor> processor = found->plugin->CreateProcessor();
    if (!processor) return nullptr;
    std::unique_ptr<componentImpl> component = newComponent(std::move(processor));
    if (!component) return nullptr;
    // Runs before registration, so an instance whose program list is refused never gets a handle.
    if (auto ok = component->setupFactoryPrograms(); !ok) {
      std::fprintf(stderr, "vexa: %s\n", ok.error().Text().c_str());
      return nullptr;
    }
    // Ownership moves into the wrapper and then into the registry, so plain pointers are kept for
    // the steps that come after each move.
    componentImpl* impl = component.get();
    auto wrapper = std::make_unique<componentWrapper>(std::move(component));
    componentWrapper* w = wrapper.get();
    // The link back to the wrapper is set before registration makes the component reachable by
    // handle.
    impl->setWrapper(w);
    InstanceHandle handle = registerComponent(std::move(wrapper));
    // Zero means the slot table has no room left. registerComponent took the wrapper by value, so
    // it is already destroyed and there is nothing to undo.
    if (handle == 0) return nullptr;
    void* object = createComponent(handle);
    if (!object) {
      // The returned unique_ptr is discarded, which destroys the wrapper and its component on the
      // spot. The handle number stays used up.
      unregisterComponent(handle);
      return nullptr;
    }
    w->handle = object;
    return object;
  });
}

void coreReleaseComponent(InstanceHandle handle) {
  guardVoid("coreReleaseComponent", [&] {
    if (handle == 0) return;
    // Unregistering first hides the instance from new lookups before teardown starts, and a second
    // release of the same handle finds nothing and returns. From here w is the sole owner, and the
    // instance is destroyed when it goes out of scope.
    std::unique_ptr<componentWrapper> w = unregisterComponent(handle);
    if (!w) return;
    // The handler is released on every way out, a fault in Terminate included.
    struct ReleaseHandler {
      componentWrapper* w;
      ~ReleaseHandler() { w->releaseComponentHandler(); }
    } releaser{w.get()};
    // The handler is still set while Terminate runs, and a failure is only logged because the
    // instance goes away regardless. releaser is declared after w and so is destroyed before it,
    // which keeps its plain pointer valid; the wrapper's destructor then finds a null handler and
    // releases nothing twice.
    if (auto ok = w->component()->Terminate(); !ok) {
      std::fprintf(stderr, "vexa: terminate component on final release: %s\n",
                   ok.error().Text().c_str());
    }
  });
}

// ---- IComponent ----

tresult coreComponentInitialize(InstanceHandle h, vst3::FUnknown* context) {
  // Only a fault is answered with kResultOk; an ordinary error from Initialize still gives
  // kResultFalse.
  return withComponent("coreComponentInitialize", h, kResultOk,
                       [&](Component& c) { return toResult(c.Initialize(context)); });
}

tresult coreComponentTerminate(InstanceHandle h) {
  return withComponent("coreComponentTerminate", h, kResultFalse,
                       [&](Component& c) { return toResult(c.Terminate()); });
}

tresult coreComponentSetIoMode(InstanceHandle h, int32_t mode) {
  return withComponent("coreComponentSetIoMode", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetIOMode(mode)); });
}

int32_t coreComponentGetBusCount(InstanceHandle h, int32_t type, int32_t dir) {
  return guard("coreComponentGetBusCount", int32_t{0}, [&]() -> int32_t {
    Component* c = getComponent(h);
    // A count has no room for an error code, so an unknown handle reads as zero buses.
    return c ? c->GetBusCount(type, dir) : 0;
  });
}

tresult coreComponentGetBusInfo(InstanceHandle h, int32_t type, int32_t dir, int32_t index,
                                vst3::BusInfo* bus) {
  return withComponent("coreComponentGetBusInfo", h, kResultFalse, [&](Component& c) {
    if (!bus) return kResultFalse;
    return toResult(c.GetBusInfo(type, dir, index, bus));
  });
}

tresult coreComponentActivateBus(InstanceHandle h, int32_t type, int32_t dir, int32_t index,
                                 bool state) {
  return withComponent("coreComponentActivateBus", h, kResultFalse, [&](Component& c) {
    return toResult(c.ActivateBus(type, dir, index, state));
  });
}

tresult coreComponentSetActive(InstanceHandle h, bool state) {
  return withComponent("coreComponentSetActive", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetActive(state)); });
}

// State of the processing side. The controller side has its own pair, coreEditControllerSetState
// and coreEditControllerGetState, which reach different methods of the same Component; mixing them
// up would feed one side the other's stream.
tresult coreComponentSetState(InstanceHandle h, vst3::IBStream* stream) {
  return withComponent("coreComponentSetState", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetState(stream)); });
}

tresult coreComponentGetState(InstanceHandle h, vst3::IBStream* stream) {
  return withComponent("coreComponentGetState", h, kResultFalse,
                       [&](Component& c) { return toResult(c.GetState(stream)); });
}

// ---- IAudioProcessor ----

tresult coreAudioSetBusArrangements(InstanceHandle h, vst3::SpeakerArrangement* inputs,
                                    int32_t numIns, vst3::SpeakerArrangement* outputs,
                                    int32_t numOuts) {
  return withComponent("coreAudioSetBusArrangements", h, kResultFalse, [&](Component& c) {
    // A null array is accepted only with a count of 0: inputs null with numIns 0 passes, with
    // numIns 1 it is refused. Negative counts are stopped before they can serve as lengths.
    if (numIns < 0 || numOuts < 0 || (inputs == nullptr && numIns > 0) ||
        (outputs == nullptr && numOuts > 0)) {
      return kResultFalse;
    }
    return toResult(c.SetBusArrangements(inputs, numIns, outputs, numOuts));
  });
}

tresult coreAudioGetBusArrangement(InstanceHandle h, int32_t dir, int32_t index,
                                   vst3::SpeakerArrangement* arr) {
  return withComponent("coreAudioGetBusArrangement", h, kResultFalse, [&](Component& c) {
    if (!arr) return kResultFalse;
    return toResult(c.GetBusArrangement(dir, index, arr));
  });
}

tresult coreAudioCanProcessSampleSize(InstanceHandle h, int32_t size) {
  return withComponent("coreAudioCanProcessSampleSize", h, kResultFalse,
                       [&](Component& c) { return toResult(c.CanProcessSampleSize(size)); });
}

uint32_t coreAudioGetLatencySamples(InstanceHandle h) {
  // Zero stands for no latency, an unknown handle and a fault alike; the caller cannot tell them
  // apart.
  return guard("coreAudioGetLatencySamples", uint32_t{0}, [&]() -> uint32_t {
    Component* c = getComponent(h);
    return c ? static_cast<uint32_t>(c->GetLatencySamples()) : 0;
  });
}

uint32_t coreAudioGetTailSamples(InstanceHandle h) {
  return guard("coreAudioGetTailSamples", uint32_t{0}, [&]() -> uint32_t {
    Component* c = getComponent(h);
    return c ? static_cast<uint32_t>(c->GetTailSamples()) : 0;
  });
}

tresult coreAudioSetupProcessing(InstanceHandle h, const vst3::ProcessSetup* setup) {
  return withComponent("coreAudioSetupProcessing", h, kResultFalse, [&](Component& c) {
    if (!setup) return kResultFalse;
    // The component works on a copy, so the host's const struct is not written through and need
    // not outlive the call.
    vst3::ProcessSetup copy = *setup;
    return toResult(c.SetupProcessing(copy));
  });
}

tresult coreAudioSetProcessing(InstanceHandle h, bool state) {
  return withComponent("coreAudioSetProcessing", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetProcessing(state)); });
}

tresult coreAudioProcess(InstanceHandle h, vst3::ProcessData* data) {
  // A fault inside Process is reported as success, while null data, an unknown handle and an
  // ordinary error give kResultFalse. withComponent takes the lambda as a template parameter, so
  // handing it over needs no heap allocation.
  return withComponent("coreAudioProcess", h, kResultOk, [&](Component& c) {
    if (!data) return kResultFalse;
    return toResult(c.Process(data));
  });
}

// ---- IEditController ----

tresult coreEditControllerSetComponentState(InstanceHandle h, vst3::IBStream* stream) {
  // Controller entries use the same handle and Component as the processor entries, but this stream
  // goes to SetComponentState, separate from both SetState and SetControllerState.
  return withComponent("coreEditControllerSetComponentState", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetComponentState(stream)); });
}

tresult coreEditControllerSetState(InstanceHandle h, vst3::IBStream* stream) {
  return withComponent("coreEditControllerSetState", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetControllerState(stream)); });
}

tresult coreEditControllerGetState(InstanceHandle h, vst3::IBStream* stream) {
  return withComponent("coreEditControllerGetState", h, kResultFalse,
                       [&](Component& c) { return toResult(c.GetControllerState(stream)); });
}

int32_t coreEditControllerGetParameterCount(InstanceHandle h) {
  return guard("coreEditControllerGetParameterCount", int32_t{0}, [&]() -> int32_t {
    Component* c = getComponent(h);
    return c ? c->GetParameterCount() : 0;
  });
}

tresult coreEditControllerGetParameterInfo(InstanceHandle h, int32_t index,
                                           vst3::ParameterInfo* info) {
  return withComponent("coreEditControllerGetParameterInfo", h, kResultFalse, [&](Component& c) {
    if (!info) return kResultFalse;
    // The component returns its own record, which is then converted field by field. Nothing is
    // written to info before the lookup has succeeded, so a bad index leaves the host's struct as
    // it was.
    auto pi = c.GetParameterInfo(index);
    if (!pi) return kResultFalse;
    info->id = pi->ID;
    // Each text is cut to 127 UTF-16 units plus a terminator, so the arrays must hold 128 units,
    // the size of VST3's String128.
    putUTF16(info->title, pi->Title);
    putUTF16(info->shortTitle, pi->ShortTitle);
    putUTF16(info->units, pi->Units);
    info->stepCount = pi->StepCount;
    info->defaultNormalizedValue = pi->DefaultValue;
    info->unitId = pi->UnitID;
    info->flags = pi->Flags;
    return kResultOk;
  });
}

tresult coreEditControllerGetParamStringByValue(InstanceHandle h, uint32_t id, double normalized,
                                                char16_t* string) {
  return withComponent("coreEditControllerGetParamStringByValue", h, kResultFalse,
                       [&](Component& c) {
                         auto text = c.GetParamStringByValue(id, normalized);
                         if (!text) return kResultFalse;
                         // With a null string the conversion still runs, and the result tells
                         // whether the value could be formatted.
                         if (string) putUTF16(string, *text);
                         return kResultOk;
                       });
}

tresult coreEditControllerGetParamValueByString(InstanceHandle h, uint32_t id,
                                                const char16_t* string, double* normalized) {
  return withComponent("coreEditControllerGetParamValueByString", h, kResultFalse,
                       [&](Component& c) {
                         if (!normalized) return kResultFalse;
                         // takeUTF16 turns a null string into empty text and reads at most 128
                         // units, so a missing terminator cannot make it run on. The output is
                         // written only when parsing succeeds.
                         auto value = c.GetParamValueByString(id, takeUTF16(string));
                         if (!value) return kResultFalse;
                         *normalized = *value;
                         return kResultOk;
                       });
}

double coreEditControllerNormalizedParamToPlain(InstanceHandle h, uint32_t id, double normalized) {
  return guard("coreEditControllerNormalizedParamToPlain", 0.0, [&] {
    Component* c = getComponent(h);
    // An unknown handle gets its input back unchanged, unlike a fault, which gives 0.0.
    return c ? c->NormalizedParamToPlain(id, normalized) : normalized;
  });
}

double coreEditControllerPlainParamToNormalized(InstanceHandle h, uint32_t id, double plain) {
  return guard("coreEditControllerPlainParamToNormalized", 0.0, [&] {
    Component* c = getComponent(h);
    // The same fallback as in the opposite direction: for an unknown handle a plain 440.0 comes
    // back as 440.0, so the result is not bound to the range 0 to 1 then.
    return c ? c->PlainParamToNormalized(id, plain) : plain;
  });
}

double coreEditControllerGetParamNormalized(InstanceHandle h, uint32_t id) {
  return guard("coreEditControllerGetParamNormalized", 0.0, [&] {
    Component* c = getComponent(h);
    // The 0.0 for an unknown handle looks the same as a parameter at its minimum.
    return c ? c->GetParamNormalized(id) : 0.0;
  });
}

tresult coreEditControllerSetParamNormalized(InstanceHandle h, uint32_t id, double normalized) {
  return withComponent("coreEditControllerSetParamNormalized", h, kResultFalse,
                       [&](Component& c) { return toResult(c.SetParamNormalized(id, normalized)); });
}

tresult coreEditControllerSetComponentHandler(InstanceHandle h, vst3::IComponentHandler* handler) {
  return guard("coreEditControllerSetComponentHandler", kResultFalse, [&]() -> tresult {
    // This entry needs the wrapper and not just the component, because the counted reference on
    // the handler is kept there.
    componentWrapper* w = getWrapper(h);
    if (!w) return kResultFalse;
    (void)w->component()->SetComponentHandler(handler);
    // Takes the wrapper's own reference on the new handler and drops the one on the previous; null
    // clears it. The component's status is ignored, so the handler is stored and kResultOk
    // returned even if the component reports an error.
    w->setComponentHandler(handler);
    return kResultOk;
  });
}

// ---- IMidiMapping, IUnitInfo ----

int32_t coreHasMIDIControllerMapping(InstanceHandle h) {
  return guard("coreHasMIDIControllerMapping", int32_t{0}, [&]() -> int32_t {
    Component* c = getComponent(h);
    // && binds tighter than ?:, so a null component gives 0 without being dereferenced.
    return c && c->HasMIDIControllerMapping() ? 1 : 0;
  });
}

tresult coreGetMIDIControllerAssignment(InstanceHandle h, int32_t busIndex, int16_t channel,
                                        int16_t controller, uint32_t* id) {
  return withComponent("coreGetMIDIControllerAssignment", h, kResultFalse, [&](Component& c) {
    if (!id) return kResultFalse;
    auto found = c.GetMIDIControllerAssignment(busIndex, channel, controller);
    // A controller without a mapping is a normal answer: kResultFalse, with *id left as it was.
    if (!found) return kResultFalse;
    *id = *found;
    return kResultOk;
  });
}

int32_t coreFactoryProgramListCount(InstanceHandle h) {
  return guard("coreFactoryProgramListCount", int32_t{0}, [&]() -> int32_t {
    Component* c = getComponent(h);
    // An unknown handle reports no program lists, the same answer as a component that has none.
    return c ? c->FactoryProgramListCount() : 0;
  });
}

tresult coreFactoryProgramListInfo(InstanceHandle h, vst3::ProgramListInfo* info) {
  return withComponent("coreFactoryProgramListInfo", h, kResultFalse, [&](Component& c) {
    if (!info) return kResultFalse;
    return toResult(c.FactoryProgramListInfo(info));
  });
}

tresult coreFactoryProgramName(InstanceHandle h, int32_t listId, int32_t programIndex,
                               char16_t* name) {
  return withComponent("coreFactoryProgramName", h, kResultFalse, [&](Component& c) {
    if (!name) return kResultFalse;
    // No length travels with name, so the host's buffer must have the 128 units of a String128.
    return toResult(c.FactoryProgramName(listId, programIndex, name));
  });
}

}  // namespace vexa::plugin
