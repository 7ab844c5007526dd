// One plug-in instance driven through its function tables: the component and
// the interfaces it offers (IAudioProcessor, IEditController, IUnitInfo,
// IMidiMapping), or a separate controller made from the class the component
// names. The wrapper tracks what it switched on and tears down in the host's
// order when destroyed: processing off, inactive, handler cleared, terminated,
// references released, module unloaded last. UI thread only, except Process.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "host/module.h"
#include "host/ref.h"

namespace vexa::host {

struct BusDesc {
  int32_t mediaType = 0, direction = 0, index = 0;
  int32_t channelCount = 0, busType = 0;
  uint32_t flags = 0;
  std::string name{};
};

struct ParamDesc {
  vst3::ParamID id = 0;
  std::string title, shortTitle, units;
  int32_t stepCount = 0;
  double defaultValue = 0;
  int32_t unitId = 0;
  int32_t flags = 0;
};

struct ProgramListDesc {
  int32_t id = 0;
  std::string name{};
  std::vector<std::string> programs;
};

class Instance {
 public:
  static std::expected<std::unique_ptr<Instance>, Error> Make(std::shared_ptr<Module> module,
                                                              ClassInfo cls,
                                                              IPtr<vst3::IComponent> component);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const ClassInfo& classInfo() const { return class_; }
  vst3::IComponent* component() const { return component_.get(); }
  vst3::IAudioProcessor* processor() const { return processor_.get(); }    // may be null
  vst3::IEditController* controller() const { return controller_.get(); }  // may be null
  vst3::IUnitInfo* unitInfo() const { return unitInfo_.get(); }            // may be null
  vst3::IMidiMapping* midiMapping() const { return midiMapping_.get(); }   // may be null
  bool separateController() const { return separate_; }

  // initialize on the component (and on a separate controller, which then gets
  // the component's state). The context defaults to a host application object.
  Status Initialize(vst3::FUnknown* context = nullptr);
  Status Terminate();

  std::vector<BusDesc> Buses(int32_t mediaType, int32_t direction) const;
  Status ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool on);

  std::vector<ParamDesc> Parameters() const;
  // The parameter whose title is `title` (exactly, else ignoring ASCII case).
  std::expected<ParamDesc, Error> FindParameter(std::string_view title) const;
  std::expected<std::string, Error> ValueText(vst3::ParamID id, double normalized) const;
  // The plug-in's own parse of `text`.
  std::expected<double, Error> ParseValue(vst3::ParamID id, std::string_view text) const;
  double Normalized(vst3::ParamID id) const;
  Status SetNormalized(vst3::ParamID id, double normalized);

  std::vector<ProgramListDesc> ProgramLists() const;

  // setComponentHandler on the controller; the instance clears it again at teardown.
  Status SetComponentHandler(vst3::IComponentHandler* handler);

  // IEditController createView(name): the view with the reference createView
  // handed over, or an error when the controller offers none. Release the view
  // before the Instance goes: it calls into the module.
  std::expected<IPtr<vst3::IPlugView>, Error> CreateView(std::string_view name = "editor") const;

  // IComponent getState into memory.
  std::expected<std::vector<uint8_t>, Error> GetState() const;
  // IComponent setState, then IEditController setComponentState with the same bytes.
  Status SetState(std::span<const uint8_t> bytes);

  Status SetupProcessing(double sampleRate, int32_t maxBlock,
                         int32_t processMode = vst3::kRealtime);
  Status SetActive(bool on);
  Status SetProcessing(bool on);
  // IAudioProcessor process; for the audio thread.
  vst3::tresult Process(vst3::ProcessData& data) {
    return processor_ ? processor_->vtbl->process(processor_.get(), &data) : vst3::kNotImplemented;
  }
  uint32_t LatencySamples() const;

 private:
  Instance() = default;
  Status requireController() const;

  std::shared_ptr<Module> module_;  // first member: destroyed last
  ClassInfo class_;
  IPtr<vst3::IComponent> component_;
  IPtr<vst3::IAudioProcessor> processor_;
  IPtr<vst3::IEditController> controller_;
  IPtr<vst3::IUnitInfo> unitInfo_;
  IPtr<vst3::IMidiMapping> midiMapping_;
  IPtr<vst3::FUnknown> context_;
  bool separate_ = false;
  bool initialized_ = false, controllerInitialized_ = false;
  bool active_ = false, processing_ = false, handlerSet_ = false;
};

}  // namespace vexa::host
