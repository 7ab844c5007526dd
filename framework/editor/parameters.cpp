// An editor's parameter access and the operations of its context. UI thread:
// both forward to what the front end bound; nothing here locks or knows a
// plug-in format.
#include "framework/editor/editor.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

// With no backend bound this gives a default Value whose Found is false, so a caller must read
// Found before trusting Normalized.
EditorParameters::Value EditorParameters::Normalized(uint32_t id) const {
  if (!backend_) return {};
  return backend_->Normalized(id);
}

Status EditorParameters::BeginEdit(uint32_t id) const {
  // Error code -2, which a bound instance also returns for an id it does not have; the code alone
  // cannot tell the two apart.
  if (!backend_) return Fail(vst3::ErrInvalidArgument);
  return backend_->BeginEdit(id);
}

Status EditorParameters::EndEdit(uint32_t id) const {
  if (!backend_) return Fail(vst3::ErrInvalidArgument);
  return backend_->EndEdit(id);
}

Status EditorParameters::PerformEdit(uint32_t id, double normalized) const {
  if (!backend_) return Fail(vst3::ErrInvalidArgument);
  // The value is passed on as it came: clamping and the refusal of NaN happen behind the backend.
  return backend_->PerformEdit(id, normalized);
}

Status EditorContext::RequestResize(EditorSize size) const {
  // An unset binding answers Error code -1 instead of being called, so an editor can carry on
  // without the feature.
  if (!resize) return Fail(vst3::ErrNotImplemented);
  return resize(size);
}

std::expected<EditorTimerStop, Error> EditorContext::StartTimer(int64_t intervalNs,
                                                                std::function<void()> tick) const {
  if (!startTimer) return std::unexpected(vst3::ErrNotImplemented);
  return startTimer(intervalNs, std::move(tick));
}

std::expected<EditorTimerStop, Error> EditorContext::WatchFd(int fd,
                                                             std::function<void()> ready) const {
  if (!watchFd) return std::unexpected(vst3::ErrNotImplemented);
  return watchFd(fd, std::move(ready));
}

Status EditorContext::MarkDirty() const {
  if (!markDirty) return Fail(vst3::ErrNotImplemented);
  return markDirty();
}

}  // namespace vexa::plugin
