/*
 * Hosts one LV2 plug-in through lilv. Make looks the plug-in up, builds the options and features
 * it is offered, checks its required features, instantiates it and connects its control ports to
 * cells in controls_. Set, Get and the two state callbacks work on those same cells, so a value
 * set or restored is what the plug-in reads on its next run. Audio buffers are connected anew by
 * each Process. Activate has to come before the first run, and the destructor deactivates if
 * needed before it frees the instance.
 */
#include "host/lv2/instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vexa::host::lv2 {

HostLog::HostLog(URIDMap& urids) : urids_(urids) {
  // The log struct points back to this object and the feature points to the struct, so a HostLog
  // must stay at its address once built. Make keeps it behind a unique_ptr for the same reason.
  log_ = {this, printf, vprintf};
  feature_ = {LV2_LOG__log, &log_};
}

int HostLog::vprintf(void* handle, uint32_t type, const char* fmt, va_list ap) {
  auto* self = static_cast<HostLog*>(handle);
  char buf[2048];
  // Text beyond 2047 characters is cut off, but the returned count is the full length, as with the
  // C function. Formatting happens before the lock, which guards only the list of lines.
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  const char* kind = self->urids_.Unmap(type);
  std::lock_guard lock(self->mu_);
  self->lines_.push_back(std::string(kind ? kind : "?") + " " + buf);
  return n;
}

int HostLog::printf(void* handle, uint32_t type, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vprintf(handle, type, fmt, ap);
  va_end(ap);
  return n;
}

std::vector<std::string> HostLog::Lines() const {
  // Returns a copy made under the lock, so the caller can read it while the plug-in goes on
  // logging.
  std::lock_guard lock(mu_);
  return lines_;
}

std::expected<std::unique_ptr<Instance>, Error> Instance::Make(std::shared_ptr<World> world,
                                                               std::string_view uri,
                                                               InstanceOptions options) {
  std::unique_ptr<Instance> self(new Instance());
  // The lilv plug-in pointer belongs to the world, so the instance keeps the world alive.
  self->world_ = world;
  self->plugin_ = world->plugin(uri);
  if (self->plugin_ == nullptr)
    return std::unexpected(Error("lv2: no plug-in " + std::string(uri)));
  auto desc = world->Find(uri);
  if (!desc) return std::unexpected(desc.error());
  self->desc_ = std::move(*desc);
  self->options_ = options;
  URIDMap& urids = world->urids();
  self->log_ = std::make_unique<HostLog>(urids);

  for (const PortDesc& p : self->desc_.ports) {
    if (p.type == PortDesc::Type::Audio)
      (p.input ? self->audioIn_ : self->audioOut_).push_back(p.index);
  }
  // One cell for each port of any type, so a port's index is also its cell's index. The vector
  // must not be resized later: the plug-in holds the addresses of its control cells.
  self->controls_.assign(self->desc_.ports.size(), 0.0f);
  for (const PortDesc& p : self->desc_.ports) {
    if (p.type == PortDesc::Type::Control) self->controls_[p.index] = p.defaultValue.value_or(0.0f);
  }

  const bool jalv = options.profile == HostProfile::Jalv;
  self->sampleRate_ = static_cast<float>(options.sampleRate);
  self->nominalBlock_ = options.blockLength;
  // With a block length of 512, the Jalv profile announces 512 as both minimum and maximum. The
  // other profile announces 1 to 8192 and gives 512 only as the nominal length.
  self->minBlock_ = jalv ? options.blockLength : 1;
  self->maxBlock_ = jalv ? options.blockLength : 8192;
  const LV2_URID atomInt = urids.Map(LV2_ATOM__Int), atomFloat = urids.Map(LV2_ATOM__Float);
  // An option stores a pointer to its value, not a copy, so each value lives in a member and not
  // in a local variable.
  auto option = [&](const char* key, LV2_URID type, const void* value, uint32_t size) {
    self->optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.Map(key), size, type, value});
  };
  option(LV2_BUF_SIZE__minBlockLength, atomInt, &self->minBlock_, sizeof(int32_t));
  option(LV2_BUF_SIZE__maxBlockLength, atomInt, &self->maxBlock_, sizeof(int32_t));
  if (!jalv)
    option(LV2_BUF_SIZE__nominalBlockLength, atomInt, &self->nominalBlock_, sizeof(int32_t));
  option(LV2_BUF_SIZE__sequenceSize, atomInt, &self->sequenceSize_, sizeof(int32_t));
  option("http://lv2plug.in/ns/ext/parameters#sampleRate", atomFloat, &self->sampleRate_,
         sizeof(float));
  if (jalv) option(LV2_UI__updateRate, atomFloat, &self->updateRate_, sizeof(float));
  // The entry with key 0 and a null value ends the list. It has to be added before the list's
  // address goes into the options feature, since growing the vector could move it.
  self->optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

  std::vector<LV2_Feature>& f = self->featureStore_;
  f.reserve(16);
  if (options.offerURIDMap) {
    f.push_back({LV2_URID__map, urids.map()});
    f.push_back({LV2_URID__unmap, urids.unmap()});
  }
  if (options.offerLog) f.push_back(*self->log_->feature());
  if (options.offerOptions) f.push_back({LV2_OPTIONS__options, self->optionList_.data()});
  f.push_back({LV2_BUF_SIZE__boundedBlockLength, nullptr});
  f.push_back({LV2_STATE__loadDefaultState, nullptr});
  if (jalv) {
    f.push_back({LV2_BUF_SIZE__powerOf2BlockLength, nullptr});
    f.push_back({LV2_BUF_SIZE__fixedBlockLength, nullptr});
  }
  // Pointers are taken only after the last feature is added, because another push_back could move
  // the entries. The null pointer that follows ends the array, as LV2 expects.
  for (const LV2_Feature& one : f) self->features_.push_back(&one);
  self->features_.push_back(nullptr);

  // A plug-in that needs what this host does not offer is refused, as jalv does.
  for (const std::string& required : self->desc_.requiredFeatures) {
    bool offered = false;
    for (const LV2_Feature& one : f) offered = offered || required == one.URI;
    if (!offered)
      return std::unexpected(Error("lv2: " + std::string(uri) + " requires " + required));
  }
  // The same feature array is handed over again when state is saved or restored, so it stays a
  // member after instantiation.
  self->instance_ =
      lilv_plugin_instantiate(self->plugin_, options.sampleRate, self->features_.data());
  if (self->instance_ == nullptr)
    return std::unexpected(Error("lv2: instantiating " + std::string(uri) + " failed"));
  // Control ports stay connected to the host's cells; audio ports are
  // connected by each Process.
  for (const PortDesc& p : self->desc_.ports) {
    if (p.type == PortDesc::Type::Control)
      lilv_instance_connect_port(self->instance_, p.index, &self->controls_[p.index]);
  }
  return self;
}

Instance::~Instance() {
  // Null when Make gave up before or during instantiation; there is nothing to release then.
  if (instance_ == nullptr) return;
  if (active_) lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

void Instance::Activate() {
  lilv_instance_activate(instance_);
  active_ = true;
}

void Instance::Deactivate() {
  lilv_instance_deactivate(instance_);
  active_ = false;
}

// Stores the value as given, without clamping it to the port's range.
Status Instance::Set(std::string_view symbol, float plain) {
  const PortDesc* p = desc_.Port(symbol);
  if (p == nullptr || p->type != PortDesc::Type::Control)
    return std::unexpected(Error("lv2: no control port " + std::string(symbol)));
  controls_[p->index] = plain;
  return {};
}

std::expected<float, Error> Instance::Get(std::string_view symbol) const {
  const PortDesc* p = desc_.Port(symbol);
  if (p == nullptr || p->type != PortDesc::Type::Control)
    return std::unexpected(Error("lv2: no control port " + std::string(symbol)));
  // For an output port this is what the plug-in wrote in its last run.
  return controls_[p->index];
}

float* Instance::Control(uint32_t index) {
  if (index >= desc_.ports.size() || desc_.ports[index].type != PortDesc::Type::Control)
    return nullptr;
  // The pointer stays good for the life of the instance, and writing through it has the same
  // effect as Set.
  return &controls_[index];
}

// Buffers are matched to audio ports in the order the description lists them: in[0] goes to the
// first audio input, whatever its port index. Each buffer needs room for n samples, and n has to
// stay within the block lengths announced in Make. Ports that are neither audio nor control have
// to be connected through Connect beforehand.
Status Instance::Process(std::span<float* const> in, std::span<float* const> out, uint32_t n) {
  if (in.size() != audioIn_.size() || out.size() != audioOut_.size())
    return std::unexpected(Error("lv2: wrong number of audio buffers"));
  for (size_t i = 0; i < in.size(); ++i) lilv_instance_connect_port(instance_, audioIn_[i], in[i]);
  for (size_t i = 0; i < out.size(); ++i)
    lilv_instance_connect_port(instance_, audioOut_[i], out[i]);
  lilv_instance_run(instance_, n);
  return {};
}

void Instance::Connect(uint32_t port, void* data) {
  lilv_instance_connect_port(instance_, port, data);
}

void Instance::Run(uint32_t n) {
  lilv_instance_run(instance_, n);
}

// lilv calls this while saving, to ask for a port's value by symbol. Only control inputs are
// answered; for other ports the size and type are zero and the result is null. The returned
// pointer leads straight into the cell.
const void* Instance::portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
  auto* me = static_cast<Instance*>(self);
  const PortDesc* p = me->desc_.Port(symbol);
  if (p == nullptr || p->type != PortDesc::Type::Control || !p->input) {
    *size = *type = 0;
    return nullptr;
  }
  *size = sizeof(float);
  *type = me->world_->urids().Map(LV2_ATOM__Float);
  return &me->controls_[p->index];
}

// The counterpart for restoring. A value that is not a float, or whose symbol names no control
// port, is skipped, so the other ports still get theirs. The bytes are copied because the
// alignment of the pointer is not known.
void Instance::setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                            uint32_t type) {
  auto* me = static_cast<Instance*>(self);
  const PortDesc* p = me->desc_.Port(symbol);
  if (p == nullptr || p->type != PortDesc::Type::Control || size != sizeof(float) ||
      type != me->world_->urids().Map(LV2_ATOM__Float))
    return;
  std::memcpy(&me->controls_[p->index], value, sizeof(float));
}

std::expected<std::string, Error> Instance::SaveState() {
  URIDMap& urids = world_->urids();
  // The four null arguments are directories for files, so none is provided. The flags ask the
  // plug-in for values that can be copied byte by byte and moved between machines.
  LilvState* state = lilv_state_new_from_instance(
      plugin_, instance_, urids.map(), nullptr, nullptr, nullptr, nullptr, portValue, this,
      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
  if (state == nullptr) return std::unexpected(Error("lv2: saving the state failed"));
  char* text = lilv_state_to_string(world_->world(), urids.map(), urids.unmap(), state,
                                    "urn:vexa:lv2:state", nullptr);
  // Freed before the text is checked, so both outcomes release it. The text is allocated by lilv,
  // so it is copied into a string and given back with lilv_free.
  lilv_state_free(state);
  if (text == nullptr) return std::unexpected(Error("lv2: writing the state failed"));
  std::string out = text;
  lilv_free(text);
  return out;
}

Status Instance::RestoreState(const std::string& turtle) {
  URIDMap& urids = world_->urids();
  LilvState* state = lilv_state_new_from_string(world_->world(), urids.map(), turtle.c_str());
  if (state == nullptr) return std::unexpected(Error("lv2: reading the state failed"));
  // Hands the saved properties to the plug-in and calls setPortValue for the saved port values.
  // The error above covers only text that cannot be read as a state.
  lilv_state_restore(state, instance_, setPortValue, this, 0, features_.data());
  lilv_state_free(state);
  return {};
}

}  // namespace vexa::host::lv2
