// The component's and the controller's state calls: the host's stream is read
// or written whole, and a fresh state manager frames the parameter values and
// the processor's custom bytes. Runs on whatever thread the host uses for state
// calls; parameter values are stored atomically, so the audio thread may run.
#include <vector>

#include "framework/base/format.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/registry.h"
#include "framework/state/io.h"
#include "framework/state/manager.h"
#include "framework/vst3/errors.h"
#include "framework/vst3/stream.h"

namespace vexa::plugin {

namespace {

std::expected<state::Manager, Error> stateManager(Processor* processor,
                                                  param::Registry* registry) {
  if (!processor) return Fail(Error("component has no processor"));
  if (!registry) return Fail(Error("processor has no parameter registry"));
  state::Manager m(registry);
  if (auto* stateful = dynamic_cast<StatefulProcessor*>(processor)) {
    m.SetCustomLoadFunc([stateful](state::ByteSource& src) { return stateful->LoadCustomState(src); });
    m.SetCustomSaveFunc([stateful](state::ByteSink& sink) { return stateful->SaveCustomState(sink); });
  }
  return m;
}

Status writeWhole(vst3::IBStream* stream, std::span<const uint8_t> bytes) {
  if (!stream) return Fail(vst3::ErrNilStream);
  auto n = vst3::StreamWrapper(stream).Write(bytes);
  if (!n) return Fail(n.error());
  return {};
}

}  // namespace

Status componentImpl::loadState(std::span<const uint8_t> bytes) {
  report("IComponent.setState", static_cast<int64_t>(bytes.size()));
  auto m = stateManager(processor_.get(), params_.get());
  if (!m) return Fail(Errorf("set component state: %w", m.error()));
  state::MemorySource src(bytes);
  if (auto ok = m->Load(src); !ok) return Fail(Errorf("set component state: %w", ok.error()));
  // A restored state wins over a program the controller left for the audio thread.
  if (programs_) programs_->clearPending();
  return {};
}

std::expected<std::vector<uint8_t>, Error> componentImpl::saveState() {
  report("IComponent.getState");
  auto m = stateManager(processor_.get(), params_.get());
  if (!m) return Fail(Errorf("get component state: %w", m.error()));
  state::MemorySink sink;
  if (auto ok = m->Save(sink); !ok) return Fail(Errorf("get component state: %w", ok.error()));
  return sink.Take();
}

Status componentImpl::SetState(vst3::IBStream* stream) {
  if (!stream) return Fail(vst3::ErrNilStream);
  auto bytes = vst3::StreamWrapper(stream).ReadAll();
  if (!bytes) return Fail(bytes.error());
  auto* latencyAware = dynamic_cast<LatencyChangeProcessor*>(processor_.get());
  int32_t before = latencyAware ? processor_->GetLatencySamples() : 0;
  if (auto ok = loadState(*bytes); !ok) return ok;
  if (latencyAware && processor_->GetLatencySamples() != before) {
    if (componentWrapper* w = wrapper()) w->notifyLatencyChanged();
  }
  return {};
}

Status componentImpl::GetState(vst3::IBStream* stream) {
  auto bytes = saveState();
  if (!bytes) return Fail(bytes.error());
  return writeWhole(stream, *bytes);
}

Status componentImpl::SetComponentState(vst3::IBStream* stream) {
  report("IEditController.setComponentState");
  return SetState(stream);
}

Status componentImpl::SetControllerState(vst3::IBStream* stream) {
  report("IEditController.setState");
  auto* editor = dynamic_cast<EditorStateProvider*>(processor_.get());
  if (!editor) return SetState(stream);
  if (!stream) return Fail(vst3::ErrNilStream);
  auto bytes = vst3::StreamWrapper(stream).ReadAll();
  if (!bytes) return Fail(bytes.error());
  state::MemorySource src(*bytes);
  return editor->LoadEditorState(src);
}

Status componentImpl::GetControllerState(vst3::IBStream* stream) {
  report("IEditController.getState");
  auto* editor = dynamic_cast<EditorStateProvider*>(processor_.get());
  if (!editor) return GetState(stream);
  state::MemorySink sink;
  if (auto ok = editor->SaveEditorState(sink); !ok) return ok;
  return writeWhole(stream, sink.Bytes());
}

}  // namespace vexa::plugin
