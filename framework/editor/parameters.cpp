// An editor's parameter access and the operations of its context. UI thread:
// values are atomic cells, so the audio thread may read them meanwhile; the
// host's component handler is reached through the wrapper's guarded reference.
#include <algorithm>
#include <cmath>

#include "framework/editor/editor.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/registry.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

namespace {

// The instance's component, when it is one of ours.
componentImpl* implOf(componentWrapper* w) {
  return w ? dynamic_cast<componentImpl*>(w->component()) : nullptr;
}

param::Parameter* lookup(componentWrapper* w, uint32_t id) {
  componentImpl* impl = implOf(w);
  if (!impl) return nullptr;
  std::shared_ptr<param::Registry> registry = impl->processor().GetParameters();
  return registry ? registry->Get(id) : nullptr;
}

}  // namespace

EditorParameters::Value EditorParameters::Normalized(uint32_t id) const {
  param::Parameter* p = lookup(wrapper_, id);
  if (!p) return {};
  return {p->GetNormalized(), true};
}

Status EditorParameters::BeginEdit(uint32_t id) const {
  if (!lookup(wrapper_, id)) return Fail(vst3::ErrInvalidArgument);
  wrapper_->notifyParamBeginEdit(id);
  return {};
}

Status EditorParameters::EndEdit(uint32_t id) const {
  if (!lookup(wrapper_, id)) return Fail(vst3::ErrInvalidArgument);
  wrapper_->notifyParamEndEdit(id);
  return {};
}

Status EditorParameters::PerformEdit(uint32_t id, double normalized) const {
  componentImpl* impl = implOf(wrapper_);
  if (!impl || !std::isfinite(normalized)) return Fail(vst3::ErrInvalidArgument);
  const double value = std::clamp(normalized, 0.0, 1.0);
  // The controller's own path (an unknown ID is refused there): program changes,
  // the store and the processor's notification behave exactly as for a host's
  // setParamNormalized, but this is no host call.
  if (auto ok = impl->applyControllerValue(id, value); !ok) return ok;
  wrapper_->notifyParamPerformEdit(id, value);
  return {};
}

Status EditorContext::RequestResize(EditorSize size) const {
  if (!resize) return Fail(vst3::ErrNotImplemented);
  return resize(size);
}

std::expected<EditorTimerStop, Error> EditorContext::StartTimer(int64_t intervalNs,
                                                                std::function<void()> tick) const {
  if (!startTimer) return std::unexpected(vst3::ErrNotImplemented);
  return startTimer(intervalNs, std::move(tick));
}

Status EditorContext::MarkDirty() const {
  if (!markDirty) return Fail(vst3::ErrNotImplemented);
  return markDirty();
}

}  // namespace vexa::plugin
