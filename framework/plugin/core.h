// The flat core entry functions the interface layer forwards to. Each takes the
// instance handle first, passes the host's pointers on unchanged, catches every
// fault at its boundary and answers with the agreed VST 3 result.
// Thread: any host thread; process on the audio thread (lock-free lookups).
#pragma once

#include <cstdint>

#include "framework/plugin/registry.h"
#include "framework/vst3/abi.h"

namespace vexa::plugin {

using vst3::tresult;

// Module-wide; registration must have run (ensured by the module's entry points).
void coreGetFactoryInfo(char* vendor, char* url, char* email, int32_t* flags);
// Valid indices for coreGetClassInfo run from 0 to this count minus one.
int32_t coreCountClasses();
tresult coreGetClassInfo(int32_t index, char* cid, int32_t* cardinality, char* category,
                         char* name);
// The new instance's interface-layer object (its IComponent face), or null.
void* coreCreateInstance(const char* cid);
void coreReleaseComponent(InstanceHandle handle);

// IComponent
tresult coreComponentInitialize(InstanceHandle h, vst3::FUnknown* context);
tresult coreComponentTerminate(InstanceHandle h);
tresult coreComponentSetIoMode(InstanceHandle h, int32_t mode);
// As in VST 3, type is 0 for audio and 1 for events, and dir is 0 for inputs and 1 for outputs.
// The plain count leaves no room for an error code.
int32_t coreComponentGetBusCount(InstanceHandle h, int32_t type, int32_t dir);
tresult coreComponentGetBusInfo(InstanceHandle h, int32_t type, int32_t dir, int32_t index,
                                vst3::BusInfo* bus);
// The index counts within one type and direction, so audio output 0 and event output 0 are
// different buses.
tresult coreComponentActivateBus(InstanceHandle h, int32_t type, int32_t dir, int32_t index,
                                 bool state);
tresult coreComponentSetActive(InstanceHandle h, bool state);
tresult coreComponentSetState(InstanceHandle h, vst3::IBStream* stream);
tresult coreComponentGetState(InstanceHandle h, vst3::IBStream* stream);

// IAudioProcessor
tresult coreAudioSetBusArrangements(InstanceHandle h, vst3::SpeakerArrangement* inputs,
                                    int32_t numIns, vst3::SpeakerArrangement* outputs,
                                    int32_t numOuts);
tresult coreAudioGetBusArrangement(InstanceHandle h, int32_t dir, int32_t index,
                                   vst3::SpeakerArrangement* arr);
// The size is the VST 3 symbolic constant, not a number of bits: 0 asks about 32-bit samples, 1
// about 64-bit ones.
tresult coreAudioCanProcessSampleSize(InstanceHandle h, int32_t size);
uint32_t coreAudioGetLatencySamples(InstanceHandle h);
// VST 3 reserves two answers: 0 for no tail and the largest uint32_t for an endless one. Other
// values are a length in samples.
uint32_t coreAudioGetTailSamples(InstanceHandle h);
tresult coreAudioSetupProcessing(InstanceHandle h, const vst3::ProcessSetup* setup);
tresult coreAudioSetProcessing(InstanceHandle h, bool state);
tresult coreAudioProcess(InstanceHandle h, vst3::ProcessData* data);

// IEditController
tresult coreEditControllerSetComponentState(InstanceHandle h, vst3::IBStream* stream);
// The controller's own state, kept apart from the processor state that
// coreEditControllerSetComponentState receives.
tresult coreEditControllerSetState(InstanceHandle h, vst3::IBStream* stream);
tresult coreEditControllerGetState(InstanceHandle h, vst3::IBStream* stream);
int32_t coreEditControllerGetParameterCount(InstanceHandle h);
tresult coreEditControllerGetParameterInfo(InstanceHandle h, int32_t index,
                                           vst3::ParameterInfo* info);
// No buffer length is passed. The host supplies a VST 3 String128, so the text and its terminating
// zero have to fit in 128 UTF-16 units.
tresult coreEditControllerGetParamStringByValue(InstanceHandle h, uint32_t id, double normalized,
                                                char16_t* string);
tresult coreEditControllerGetParamValueByString(InstanceHandle h, uint32_t id,
                                                const char16_t* string, double* normalized);
// A double cannot carry a tresult, so the caller can't tell a failed conversion from a real value.
// The same holds for the two functions below.
double coreEditControllerNormalizedParamToPlain(InstanceHandle h, uint32_t id, double normalized);
double coreEditControllerPlainParamToNormalized(InstanceHandle h, uint32_t id, double plain);
double coreEditControllerGetParamNormalized(InstanceHandle h, uint32_t id);
// Normalized values run from 0 to 1, whatever the parameter's plain range is.
tresult coreEditControllerSetParamNormalized(InstanceHandle h, uint32_t id, double normalized);
tresult coreEditControllerSetComponentHandler(InstanceHandle h, vst3::IComponentHandler* handler);

// IMidiMapping and IUnitInfo
int32_t coreHasMIDIControllerMapping(InstanceHandle h);
// Besides controllers 0 to 127, VST 3 uses 128 for channel aftertouch and 129 for pitch bend.
tresult coreGetMIDIControllerAssignment(InstanceHandle h, int32_t busIndex, int16_t channel,
                                        int16_t controller, uint32_t* id);
int32_t coreFactoryProgramListCount(InstanceHandle h);
tresult coreFactoryProgramListInfo(InstanceHandle h, vst3::ProgramListInfo* info);
tresult coreFactoryProgramName(InstanceHandle h, int32_t listId, int32_t programIndex,
                               char16_t* name);

}  // namespace vexa::plugin
