// The component's and the controller's state calls: the host's stream is read
// or written whole, and the engine frames the parameter values and the
// processor's custom bytes. Runs on whatever thread the host uses for state
// calls; parameter values are stored atomically, so the audio thread may run.
#include <vector>

#include "framework/plugin/component_impl.h"
#include "framework/vst3/errors.h"
#include "framework/vst3/stream.h"

namespace vexa::plugin {

namespace {

Status writeWhole(vst3::IBStream* stream, std::span<const uint8_t> bytes) {
  if (!stream) return Fail(vst3::ErrNilStream);
  auto n = vst3::StreamWrapper(stream).Write(bytes);
  if (!n) return Fail(n.error());
  return {};
}

}  // namespace

Status componentImpl::SetState(vst3::IBStream* stream) {
  if (!stream) return Fail(vst3::ErrNilStream);
  auto bytes = vst3::StreamWrapper(stream).ReadAll();
  if (!bytes) return Fail(bytes.error());
  report("IComponent.setState", static_cast<int64_t>(bytes->size()));
  return engine_.LoadState(*bytes);
}

Status componentImpl::GetState(vst3::IBStream* stream) {
  report("IComponent.getState");
  auto bytes = engine_.SaveState();
  if (!bytes) return Fail(bytes.error());
  return writeWhole(stream, *bytes);
}

Status componentImpl::SetComponentState(vst3::IBStream* stream) {
  report("IEditController.setComponentState");
  return SetState(stream);
}

Status componentImpl::SetControllerState(vst3::IBStream* stream) {
  report("IEditController.setState");
  if (!engine_.HasEditorState()) return SetState(stream);
  if (!stream) return Fail(vst3::ErrNilStream);
  auto bytes = vst3::StreamWrapper(stream).ReadAll();
  if (!bytes) return Fail(bytes.error());
  return engine_.LoadEditorState(*bytes);
}

Status componentImpl::GetControllerState(vst3::IBStream* stream) {
  report("IEditController.getState");
  if (!engine_.HasEditorState()) return GetState(stream);
  auto bytes = engine_.SaveEditorState();
  if (!bytes) return Fail(bytes.error());
  return writeWhole(stream, *bytes);
}

}  // namespace vexa::plugin
