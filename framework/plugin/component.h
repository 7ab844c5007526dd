// The per-instance core object the registry holds. componentImpl is its only
// implementation; the core entry functions reach an instance only through this
// interface. Host records are passed through as the host gave them (pointers may
// be null: each operation checks what it dereferences).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/base/error.h"
#include "framework/vst3/abi.h"

namespace vexa::plugin {

// The core's copy of one parameter's description, handed to the host record.
struct ParameterInfo {
  uint32_t ID = 0;
  std::string Title;
  std::string ShortTitle;
  std::string Units;
  int32_t StepCount = 0;
  double DefaultValue = 0;
  int32_t UnitID = 0;
  int32_t Flags = 0;
};

class Component {
 public:
  virtual ~Component() = default;

  // IComponent
  virtual Status Initialize(vst3::FUnknown* context) = 0;
  virtual Status Terminate() = 0;
  virtual Status SetIOMode(int32_t mode) = 0;
  virtual int32_t GetBusCount(int32_t mediaType, int32_t direction) = 0;
  virtual Status GetBusInfo(int32_t mediaType, int32_t direction, int32_t index,
                            vst3::BusInfo* info) = 0;
  virtual Status GetRoutingInfo(vst3::RoutingInfo* in, vst3::RoutingInfo* out) = 0;
  virtual Status ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state) = 0;
  virtual Status SetActive(bool state) = 0;
  virtual Status SetState(vst3::IBStream* stream) = 0;
  virtual Status GetState(vst3::IBStream* stream) = 0;
  virtual Status GetControllerClassID(char* classID) = 0;

  // IAudioProcessor
  virtual Status SetBusArrangements(const vst3::SpeakerArrangement* inputs, int32_t numIns,
                                    const vst3::SpeakerArrangement* outputs, int32_t numOuts) = 0;
  virtual Status GetBusArrangement(int32_t direction, int32_t index,
                                   vst3::SpeakerArrangement* arrangement) = 0;
  virtual Status CanProcessSampleSize(int32_t symbolicSampleSize) = 0;
  virtual int32_t GetLatencySamples() = 0;
  virtual int32_t GetTailSamples() = 0;
  virtual Status SetupProcessing(const vst3::ProcessSetup& setup) = 0;
  virtual Status SetProcessing(bool state) = 0;
  virtual Status Process(vst3::ProcessData* data) = 0;

  // IEditController
  virtual Status SetComponentState(vst3::IBStream* stream) = 0;
  virtual int32_t GetParameterCount() = 0;
  virtual std::expected<ParameterInfo, Error> GetParameterInfo(int32_t index) = 0;
  virtual std::expected<std::string, Error> GetParamStringByValue(uint32_t id,
                                                                  double normalized) = 0;
  virtual std::expected<double, Error> GetParamValueByString(uint32_t id,
                                                             std::string_view text) = 0;
  virtual double NormalizedParamToPlain(uint32_t id, double normalized) = 0;
  virtual double PlainParamToNormalized(uint32_t id, double plain) = 0;
  virtual double GetParamNormalized(uint32_t id) = 0;
  virtual Status SetParamNormalized(uint32_t id, double normalized) = 0;
  // Only reports the call to the observer; the handler itself is kept by the wrapper.
  virtual Status SetComponentHandler(vst3::IComponentHandler* handler) = 0;
  // The controller's own state (IEditController setState/getState).
  virtual Status SetControllerState(vst3::IBStream* stream) = 0;
  virtual Status GetControllerState(vst3::IBStream* stream) = 0;

  // IMidiMapping
  virtual bool HasMIDIControllerMapping() = 0;
  // The parameter mapped to (bus, channel, controller) after every check of the
  // mapping rules, or an error.
  virtual std::expected<uint32_t, Error> GetMIDIControllerAssignment(int32_t busIndex,
                                                                     int16_t channel,
                                                                     int16_t controller) = 0;

  // IUnitInfo: the factory program list, if the processor offers one.
  virtual int32_t FactoryProgramListCount() = 0;
  virtual Status FactoryProgramListInfo(vst3::ProgramListInfo* info) = 0;
  virtual Status FactoryProgramName(int32_t listId, int32_t programIndex, char16_t* name) = 0;
};

}  // namespace vexa::plugin
