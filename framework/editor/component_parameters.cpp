// The VST 3 front end's editor parameters: values from the instance's engine,
// edits applied as the controller's setParamNormalized would apply them and
// told to the host's component handler (beginEdit, performEdit, endEdit). UI
// thread: values are atomic cells, so the audio thread may read them
// meanwhile; the handler is reached through the wrapper's guarded reference.
#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/editor/editor.h"
#include "framework/editor/view.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/registry.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

namespace {

class componentParameters final : public EditorParameterBackend {
 public:
  explicit componentParameters(componentWrapper* wrapper) : wrapper_(wrapper) {}

  EditorParameters::Value Normalized(uint32_t id) const override {
    param::Parameter* p = lookup(id);
    if (!p) return {};
    return {p->GetNormalized(), true};
  }

  Status BeginEdit(uint32_t id) override {
    if (!lookup(id)) return Fail(vst3::ErrInvalidArgument);
    wrapper_->notifyParamBeginEdit(id);
    return {};
  }

  Status EndEdit(uint32_t id) override {
    if (!lookup(id)) return Fail(vst3::ErrInvalidArgument);
    wrapper_->notifyParamEndEdit(id);
    return {};
  }

  Status PerformEdit(uint32_t id, double normalized) override {
    componentImpl* impl = instance();
    if (!impl || !std::isfinite(normalized)) return Fail(vst3::ErrInvalidArgument);
    const double value = std::clamp(normalized, 0.0, 1.0);
    // The controller's own path (an unknown ID is refused there): program
    // changes, the store and the processor's notification behave exactly as for
    // a host's setParamNormalized, but this is no host call.
    if (auto ok = impl->applyControllerValue(id, value); !ok) return ok;
    wrapper_->notifyParamPerformEdit(id, value);
    return {};
  }

 private:
  // The instance's component, when it is one of ours.
  componentImpl* instance() const {
    return wrapper_ ? dynamic_cast<componentImpl*>(wrapper_->component()) : nullptr;
  }
  param::Parameter* lookup(uint32_t id) const {
    componentImpl* impl = instance();
    return impl ? impl->engine().parameter(id) : nullptr;
  }

  componentWrapper* wrapper_;
};

}  // namespace

EditorParameters componentEditorParameters(componentWrapper* wrapper) {
  return EditorParameters(std::make_shared<componentParameters>(wrapper));
}

}  // namespace vexa::plugin
