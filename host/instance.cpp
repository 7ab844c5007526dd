/*
 * Drives one plug-in object through its VST 3 function tables and turns result codes into Status
 * or expected values. Make collects the interfaces, and Initialize must succeed before the rest is
 * used; audio then needs SetupProcessing, SetActive and SetProcessing in that order. Flags record
 * how far the instance has come, and the destructor uses them to walk the same steps back.
 * Interfaces the plug-in lacks stay null, and the methods that need them return an error or an
 * empty answer.
 */
#include "host/instance.h"

#include <cstring>

#include "framework/base/format.h"
#include "host/host_application.h"
#include "host/stream.h"
#include "host/utf16.h"

namespace vexa::host {

// Never fails itself: a missing processor or controller is left null and noticed by the methods
// that use it. The component must not be null, as it is queried at once.
std::expected<std::unique_ptr<Instance>, Error> Instance::Make(std::shared_ptr<Module> module,
                                                               ClassInfo cls,
                                                               IPtr<vst3::IComponent> component) {
  std::unique_ptr<Instance> in(new Instance());
  in->module_ = std::move(module);
  in->class_ = std::move(cls);
  in->component_ = std::move(component);
  in->processor_ = Query<vst3::IAudioProcessor>(in->component_.get(), vst3::IID_IAudioProcessor);
  in->controller_ = Query<vst3::IEditController>(in->component_.get(), vst3::IID_IEditController);
  if (!in->controller_) {
    // A component with a controller class of its own names it.
    char cid[16] = {};
    // Reached only when the component doesn't offer the edit controller interface itself. If it
    // names no class, or the factory can't create it, the instance simply goes on without a
    // controller.
    if (in->component_->vtbl->getControllerClassId(in->component_.get(), cid) == vst3::kResultOk) {
      void* obj = nullptr;
      auto* f = in->module_->factory();
      if (f->vtbl->createInstance(f, cid, vst3::IID_IEditController.data(), &obj) ==
              vst3::kResultOk &&
          obj != nullptr) {
        in->controller_ =
            IPtr<vst3::IEditController>::Adopt(static_cast<vst3::IEditController*>(obj));
        // Marks the controller as a second object with a life cycle of its own. Initialize calls
        // the controller's initialize only when this is set; otherwise component and controller
        // are one object, which would be initialized twice.
        in->separate_ = true;
      }
    }
  }
  if (in->controller_) {
    in->unitInfo_ = Query<vst3::IUnitInfo>(in->controller_.get(), vst3::IID_IUnitInfo);
    in->midiMapping_ = Query<vst3::IMidiMapping>(in->controller_.get(), vst3::IID_IMidiMapping);
  }
  return in;
}

// Undoes the steps in reverse: processing stops before deactivation, and both come before
// terminate. The handler is taken away while the controller is still alive, so it isn't left with
// a pointer to it. Results are dropped because a destructor has nobody to report to, and a failed
// step doesn't stop the next.
Instance::~Instance() {
  if (processing_) (void)SetProcessing(false);
  if (active_) (void)SetActive(false);
  if (handlerSet_ && controller_)
    controller_->vtbl->setComponentHandler(controller_.get(), nullptr);
  (void)Terminate();
}

Status Instance::Initialize(vst3::FUnknown* context) {
  if (context != nullptr) {
    context_ = IPtr<vst3::FUnknown>::Share(context);
  } else {
    // Detach gives up the new object's reference and Adopt takes it over, so the count stays
    // balanced. A caller's context is shared instead, because the caller keeps its own reference.
    context_ = IPtr<vst3::FUnknown>::Adopt(HostApplication::Create().Detach()->iunknown());
  }
  if (auto s = Check(component_->vtbl->initialize(component_.get(), context_.get()),
                     "IComponent initialize");
      !s)
    return s;
  // Set before the controller's turn, so if that fails, Terminate still terminates the component.
  initialized_ = true;
  if (separate_) {
    if (auto s = Check(controller_->vtbl->initialize(controller_.get(), context_.get()),
                       "IEditController initialize");
        !s)
      return s;
    controllerInitialized_ = true;
    // A separate controller doesn't know the component's values, so the component's state is
    // copied to it once. This is best effort: if either call fails, Initialize still succeeds.
    auto state = GetState();
    if (state) {
      auto stream = MemoryStream::Create(std::move(*state));
      (void)controller_->vtbl->setComponentState(controller_.get(), stream->ibstream());
    }
  }
  return {};
}

// Each flag is cleared before its call, so calling this again does nothing and succeeds, as when
// the destructor follows an explicit Terminate. The controller goes first, and a failure there
// doesn't spare the component its own call. If both fail, the controller's error is returned.
Status Instance::Terminate() {
  Status result;
  if (controllerInitialized_) {
    controllerInitialized_ = false;
    result = Check(controller_->vtbl->terminate(controller_.get()), "IEditController terminate");
  }
  if (initialized_) {
    initialized_ = false;
    auto s = Check(component_->vtbl->terminate(component_.get()), "IComponent terminate");
    if (result && !s) result = s;
  }
  return result;
}

std::vector<BusDesc> Instance::Buses(int32_t mediaType, int32_t direction) const {
  std::vector<BusDesc> out;
  int32_t n = component_->vtbl->getBusCount(component_.get(), mediaType, direction);
  for (int32_t i = 0; i < n; ++i) {
    vst3::BusInfo bi;
    // Zeroed first, so fields the plug-in doesn't fill in read as 0 and not as stack garbage.
    std::memset(&bi, 0, sizeof bi);
    BusDesc d{.mediaType = mediaType, .direction = direction, .index = i};
    // A bus that gives no information still gets an entry, which keeps the position in the result
    // equal to the bus index. With 3 buses where index 1 fails, the middle entry carries only its
    // media type, direction and index.
    if (component_->vtbl->getBusInfo(component_.get(), mediaType, direction, i, &bi) ==
        vst3::kResultOk) {
      d.channelCount = bi.channelCount;
      d.busType = bi.busType;
      d.flags = bi.flags;
      d.name = TakeString128(bi.name);
    }
    out.push_back(std::move(d));
  }
  return out;
}

Status Instance::ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool on) {
  return Check(
      component_->vtbl->activateBus(component_.get(), mediaType, direction, index, on ? 1 : 0),
      Sprintf("activateBus(%d, %d, %d)", mediaType, direction, index));
}

Status Instance::requireController() const {
  if (controller_) return {};
  return Fail(Errorf("class %q has no edit controller", class_.name));
}

std::vector<ParamDesc> Instance::Parameters() const {
  std::vector<ParamDesc> out;
  if (!controller_) return out;
  int32_t n = controller_->vtbl->getParameterCount(controller_.get());
  for (int32_t i = 0; i < n; ++i) {
    vst3::ParameterInfo pi;
    std::memset(&pi, 0, sizeof pi);
    // Failing entries are left out here, unlike in Buses. If index 1 of 3 fails, the result holds
    // indexes 0 and 2, so refer to a parameter by its id and not by its position.
    if (controller_->vtbl->getParameterInfo(controller_.get(), i, &pi) != vst3::kResultOk) continue;
    out.push_back({pi.id, TakeString128(pi.title), TakeString128(pi.shortTitle),
                   TakeString128(pi.units), pi.stepCount, pi.defaultNormalizedValue, pi.unitId,
                   pi.flags});
  }
  return out;
}

// The whole list is searched for an exact title before case is ignored. With "gain" listed ahead
// of "Gain", asking for "Gain" finds the second. Among equal titles the first wins, and the error
// lists the known titles to help the user.
std::expected<ParamDesc, Error> Instance::FindParameter(std::string_view title) const {
  auto params = Parameters();
  for (const auto& p : params)
    if (p.title == title) return p;
  for (const auto& p : params)
    if (EqualFoldASCII(p.title, title)) return p;
  std::string names;
  for (const auto& p : params) names += (names.empty() ? "" : ", ") + Quote(p.title);
  return Fail(Errorf("unknown parameter %q (parameters of %q: %s)", title, class_.name,
                     names.empty() ? std::string("none") : names));
}

std::expected<std::string, Error> Instance::ValueText(vst3::ParamID id, double normalized) const {
  if (auto s = requireController(); !s) return Fail(s.error());
  vst3::String128 text = {};
  if (auto s =
          Check(controller_->vtbl->getParamStringByValue(controller_.get(), id, normalized, text),
                Sprintf("getParamStringByValue(%d)", id));
      !s)
    return Fail(s.error());
  return TakeString128(text);
}

std::expected<double, Error> Instance::ParseValue(vst3::ParamID id, std::string_view text) const {
  if (auto s = requireController(); !s) return Fail(s.error());
  // Kept in a local because the controller receives a bare pointer, which must stay valid and
  // zero-terminated during the call.
  std::u16string units = ToUTF16(text);
  double value = 0;
  if (controller_->vtbl->getParamValueByString(controller_.get(), id, units.c_str(), &value) !=
      vst3::kResultOk)
    return Fail(Errorf("%q is not a value the parameter accepts", text));
  return value;
}

double Instance::Normalized(vst3::ParamID id) const {
  return controller_ ? controller_->vtbl->getParamNormalized(controller_.get(), id) : 0;
}

// Calls the controller only; this method sends nothing to the processor.
Status Instance::SetNormalized(vst3::ParamID id, double normalized) {
  if (auto s = requireController(); !s) return s;
  return Check(controller_->vtbl->setParamNormalized(controller_.get(), id, normalized),
               Sprintf("setParamNormalized(%d)", id));
}

std::vector<ProgramListDesc> Instance::ProgramLists() const {
  std::vector<ProgramListDesc> out;
  if (!unitInfo_) return out;
  int32_t n = unitInfo_->vtbl->getProgramListCount(unitInfo_.get());
  for (int32_t i = 0; i < n; ++i) {
    vst3::ProgramListInfo li;
    std::memset(&li, 0, sizeof li);
    if (unitInfo_->vtbl->getProgramListInfo(unitInfo_.get(), i, &li) != vst3::kResultOk) continue;
    ProgramListDesc d{li.id, TakeString128(li.name), {}};
    // A program whose name can't be read becomes an empty string, so positions in programs still
    // match the program index. A list that can't be read is dropped whole.
    for (int32_t p = 0; p < li.programCount; ++p) {
      vst3::String128 name = {};
      if (unitInfo_->vtbl->getProgramName(unitInfo_.get(), li.id, p, name) == vst3::kResultOk)
        d.programs.push_back(TakeString128(name));
      else
        d.programs.emplace_back();
    }
    out.push_back(std::move(d));
  }
  return out;
}

Status Instance::SetComponentHandler(vst3::IComponentHandler* handler) {
  if (auto s = requireController(); !s) return s;
  auto s = Check(controller_->vtbl->setComponentHandler(controller_.get(), handler),
                 "setComponentHandler");
  // Changes only when the controller accepted the call. A refused call leaves the earlier record,
  // so the destructor still clears a handler that was set before.
  if (s) handlerSet_ = handler != nullptr;
  return s;
}

std::expected<IPtr<vst3::IPlugView>, Error> Instance::CreateView(std::string_view name) const {
  if (auto s = requireController(); !s) return Fail(s.error());
  // A string_view need not end in a zero, but createView takes a C string, hence the copy.
  const std::string n(name);
  vst3::IPlugView* view = controller_->vtbl->createView(controller_.get(), n.c_str());
  if (!view) return Fail(Errorf("createView(%q) returned no view", n));
  return IPtr<vst3::IPlugView>::Adopt(view);
}

std::expected<std::vector<uint8_t>, Error> Instance::GetState() const {
  auto stream = MemoryStream::Create();
  if (auto s = Check(component_->vtbl->getState(component_.get(), stream->ibstream()),
                     "IComponent getState");
      !s)
    return Fail(s.error());
  return stream->bytes();
}

Status Instance::SetState(std::span<const uint8_t> bytes) {
  auto stream = MemoryStream::Create({bytes.begin(), bytes.end()});
  if (auto s = Check(component_->vtbl->setState(component_.get(), stream->ibstream()),
                     "IComponent setState");
      !s)
    return s;
  if (!controller_) return {};
  // Reading the state moved the stream's position. Without going back to the start, the controller
  // would begin where the component stopped.
  stream->Rewind();
  return Check(controller_->vtbl->setComponentState(controller_.get(), stream->ibstream()),
               "IEditController setComponentState");
}

// Asks for 32-bit support before setting anything up, since the setup below always requests that
// sample size.
Status Instance::SetupProcessing(double sampleRate, int32_t maxBlock, int32_t processMode) {
  if (!processor_) return Fail(Errorf("class %q has no audio processor", class_.name));
  if (auto s = Check(processor_->vtbl->canProcessSampleSize(processor_.get(), vst3::kSample32),
                     "canProcessSampleSize(kSample32)");
      !s)
    return s;
  vst3::ProcessSetup setup{processMode, vst3::kSample32, maxBlock, sampleRate};
  return Check(processor_->vtbl->setupProcessing(processor_.get(), &setup), "setupProcessing");
}

Status Instance::SetActive(bool on) {
  auto s = Check(component_->vtbl->setActive(component_.get(), on ? 1 : 0),
                 on ? "setActive(true)" : "setActive(false)");
  // Switching off clears the flag even if the call fails, so the destructor doesn't try again. A
  // failed switch on leaves the flag as it was.
  if (s || !on) active_ = on;
  return s;
}

Status Instance::SetProcessing(bool on) {
  if (!processor_) return Fail(Errorf("class %q has no audio processor", class_.name));
  auto s = Check(processor_->vtbl->setProcessing(processor_.get(), on ? 1 : 0),
                 on ? "setProcessing(true)" : "setProcessing(false)");
  // Follows the same rule as active_ in SetActive.
  if (s || !on) processing_ = on;
  return s;
}

uint32_t Instance::LatencySamples() const {
  return processor_ ? processor_->vtbl->getLatencySamples(processor_.get()) : 0;
}

}  // namespace vexa::host
