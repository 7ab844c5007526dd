// componentImpl's controller side: parameter queries and conversions, values set
// by the host, the MIDI controller mapping and the factory program list. UI
// thread; values are atomic cells, so the audio thread may run meanwhile.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/base/utf16.h"
#include "framework/plugin/component_impl.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

int32_t componentImpl::GetParameterCount() {
  report("IEditController.getParameterCount");
  // A processor may offer no registry, leaving params_ null. The queries in this file test for
  // that and answer as if the parameter did not exist.
  return params_ ? params_->Count() : 0;
}

// The index is a position in the registry, not a parameter ID. With four parameters, -1 and 4 both
// find nothing and give ErrInvalidArgument.
std::expected<ParameterInfo, Error> componentImpl::GetParameterInfo(int32_t index) {
  report("IEditController.getParameterInfo", index);
  const param::Parameter* p = params_ ? params_->GetByIndex(index) : nullptr;
  if (!p) return std::unexpected(vst3::ErrInvalidArgument);
  ParameterInfo info;
  info.ID = p->ID;
  info.Title = p->Name;
  info.ShortTitle = p->ShortName;
  info.Units = p->Unit;
  info.StepCount = p->StepCount;
  // Handed on as stored, which is the normalized form the host expects; a plain value such as 440
  // Hz would be wrong here.
  info.DefaultValue = p->DefaultValue;
  info.UnitID = p->UnitID;
  info.Flags = static_cast<int32_t>(p->Flags);
  return info;
}

std::expected<std::string, Error> componentImpl::GetParamStringByValue(uint32_t id,
                                                                       double normalized) {
  report("IEditController.getParamStringByValue", id, 0, 0, normalized);
  const param::Parameter* p = params_ ? params_->Get(id) : nullptr;
  if (!p) return std::unexpected(vst3::ErrInvalidArgument);
  return p->FormatValue(normalized);
}

// The result is normalized, not plain: for a frequency parameter "1.5 kHz" gives the same number
// as converting 1500 with PlainParamToNormalized. Text that cannot be parsed comes back as
// ParseValue's error.
std::expected<double, Error> componentImpl::GetParamValueByString(uint32_t id,
                                                                  std::string_view text) {
  report("IEditController.getParamValueByString", id);
  const param::Parameter* p = params_ ? params_->Get(id) : nullptr;
  if (!p) return std::unexpected(vst3::ErrInvalidArgument);
  return p->ParseValue(text);
}

double componentImpl::NormalizedParamToPlain(uint32_t id, double normalized) {
  report("IEditController.normalizedParamToPlain", id, 0, 0, normalized);
  const param::Parameter* p = params_ ? params_->Get(id) : nullptr;
  // A bare double cannot carry an error, so an unknown ID returns its input unchanged: 0.3 stays
  // 0.3.
  return p ? p->Denormalize(normalized) : normalized;
}

double componentImpl::PlainParamToNormalized(uint32_t id, double plain) {
  report("IEditController.plainParamToNormalized", id, 0, 0, plain);
  const param::Parameter* p = params_ ? params_->Get(id) : nullptr;
  // The same fallback applies here, so for an unknown ID the result may lie outside 0 to 1: 42
  // comes back as 42.
  return p ? p->Normalize(plain) : plain;
}

double componentImpl::GetParamNormalized(uint32_t id) {
  double value = 0;
  if (params_) value = params_->GetNormalized(id).first;
  // Reported after the read, unlike in the other calls, so that the observer receives the value
  // being returned. An unknown ID reads as 0.
  report("IEditController.getParamNormalized", id, 0, 0, value);
  return value;
}

Status componentImpl::SetParamNormalized(uint32_t id, double normalized) {
  // The observer gets the host's raw value, before any clamping: 1.5 is reported although 1.0 is
  // stored. The report stays out of applyControllerValue so that the editor's own edits do not
  // look like host calls.
  report("IEditController.setParamNormalized", id, 0, 0, normalized);
  return applyControllerValue(id, normalized);
}

Status componentImpl::SetComponentHandler(vst3::IComponentHandler* handler) {
  // Tells the observer only whether a handler was given. No pointer is stored and no reference is
  // taken here.
  report("IEditController.setComponentHandler", handler ? 1 : 0);
  return {};
}

// ---- IMidiMapping ----

bool componentImpl::HasMIDIControllerMapping() {
  // Mapping is an optional interface of the processor, so its presence is found by a cast and
  // needs no flag.
  return dynamic_cast<MIDIControllerMapper*>(&processor()) != nullptr;
}

std::expected<uint32_t, Error> componentImpl::GetMIDIControllerAssignment(int32_t busIndex,
                                                                          int16_t channel,
                                                                          int16_t controller) {
  auto* mapper = dynamic_cast<MIDIControllerMapper*>(&processor());
  // A missing mapper means the feature is absent, hence ErrNotImplemented; the failures after this
  // point concern the arguments or the answer and use ErrInvalidArgument.
  if (!mapper) return std::unexpected(vst3::ErrNotImplemented);
  auto config = engine_.Buses();
  if (!config) return std::unexpected(vst3::ErrInvalidArgument);
  // busIndex counts event inputs alone, so with one such bus only index 0 passes, however many
  // audio buses there are.
  const int32_t eventInputs = config->BusCount(static_cast<int32_t>(bus::MediaType::Event),
                                               static_cast<int32_t>(bus::Direction::Input));
  // Controllers 0..127, then the after-touch (128) and pitch-bend (129) pseudo-controllers.
  if (busIndex < 0 || busIndex >= eventInputs || channel < 0 || channel >= 16 || controller < 0 ||
      controller >= 130) {
    return std::unexpected(vst3::ErrInvalidArgument);
  }
  // Asked only after the range check, so the mapper sees channels 0 to 15 and controllers 0 to
  // 129.
  std::optional<uint32_t> id = mapper->MIDIControllerAssignment(busIndex, channel, controller);
  // The answer is checked against the registry so that the host is not given an ID it cannot find
  // among the parameters. The test of id must come first, as the later ones dereference it.
  if (!id || !params_ || *id == vst3::kNoParamId || !params_->Get(*id)) {
    return std::unexpected(vst3::ErrInvalidArgument);
  }
  return *id;
}

// ---- IUnitInfo ----

int32_t componentImpl::FactoryProgramListCount() {
  // An instance has at most one program list, and none when the processor offers no programs or
  // their setup failed.
  return engine_.programs() ? 1 : 0;
}

Status componentImpl::FactoryProgramListInfo(vst3::ProgramListInfo* info) {
  factoryPrograms* programs = engine_.programs();
  if (!programs || !info) return Fail(vst3::ErrInvalidArgument);
  // Clears the whole record first, so that nothing from the host's memory remains behind the end
  // of a short name.
  std::memset(info, 0, sizeof(*info));
  info->id = programs->list().ID;
  info->programCount = static_cast<int32_t>(programs->list().Names.size());
  putUTF16(info->name, programs->list().Name);
  return {};
}

Status componentImpl::FactoryProgramName(int32_t listId, int32_t programIndex, char16_t* name) {
  factoryPrograms* programs = engine_.programs();
  if (!programs || !name) return Fail(vst3::ErrInvalidArgument);
  const FactoryProgramList& list = programs->list();
  // The sign is tested before the cast, so that only non-negative indexes are converted to size_t.
  if (listId != list.ID || programIndex < 0 ||
      static_cast<size_t>(programIndex) >= list.Names.size()) {
    return Fail(vst3::ErrInvalidArgument);
  }
  // No length comes with the pointer; by the VST 3 convention the caller provides room for 128
  // UTF-16 units.
  putUTF16(name, list.Names[static_cast<size_t>(programIndex)]);
  return {};
}

}  // namespace vexa::plugin
