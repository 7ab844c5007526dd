// The CLAP plug-in object, its extensions other than the gui, and the
// trampolines the host calls. Every trampoline finds the instance, catches
// every fault (written to standard error with the function's name) and answers
// its fallback: false, 0, NULL, or CLAP_PROCESS_ERROR.
//
// Threads: see instance.h. process, flush (while active), start/stop_processing
// and reset run on the audio thread and allocate nothing: the events and the
// edits are read and written in place, the parameter table is fixed at creation.
#include "framework/clap/instance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "framework/base/format.h"
#include "framework/clap/gui.h"
#include "framework/plugin/panic.h"
#include "framework/process/context.h"

namespace vexa::clap {

namespace {

#if defined(VEXA_CLAP_THREAD_CHECKS)
constexpr bool kThreadChecks = true;
#else
constexpr bool kThreadChecks = false;
#endif

// The largest block the engine is set up for. A host may announce up to
// INT32_MAX frames per call; the engine cuts longer calls into pieces of this
// size, so nothing is allocated for what a host will not send.
constexpr uint32_t kMaxSetupFrames = 65536;

// The most bytes a state load reads: far beyond any real state, and the same
// bound as the VST 3 stream reader's.
constexpr size_t kMaxStateBytes = size_t{256} << 20;

// text into a host's buffer of `capacity` bytes: cut to capacity - 1 bytes
// without splitting a UTF-8 sequence, then terminated.
void putText(char* out, uint32_t capacity, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), capacity - 1);
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A host's event, copied out of its list: events are self-contained blocks
// that may be copied, and the copy is aligned whatever the host's memory is.
bool paramValueEvent(const clap_event_header_t* h, clap_event_param_value_t* out) {
  if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
      h->size < sizeof(clap_event_param_value_t))
    return false;
  std::memcpy(out, h, sizeof *out);
  return true;
}

process::TransportInfo transportOf(const clap_event_transport_t& t, int64_t steadyTime,
                                   double sampleRate) {
  constexpr double beat = static_cast<double>(CLAP_BEATTIME_FACTOR);
  constexpr double second = static_cast<double>(CLAP_SECTIME_FACTOR);
  process::TransportInfo x;
  x.IsPlaying = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  x.IsRecording = (t.flags & CLAP_TRANSPORT_IS_RECORDING) != 0;
  x.IsCycling = (t.flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0;
  if (t.flags & CLAP_TRANSPORT_HAS_TEMPO) {
    x.HasTempo = true;
    x.Tempo = t.tempo;
  }
  if (t.flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) {
    x.HasTimeSignature = true;
    x.TimeSigNumerator = t.tsig_num;
    x.TimeSigDenominator = t.tsig_denom;
  }
  if (t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) {
    x.HasMusicalTime = true;
    x.ProjectTimeMusic = static_cast<double>(t.song_pos_beats) / beat;
    x.HasBarPosition = true;
    x.BarPositionMusic = static_cast<double>(t.bar_start) / beat;
    if (x.IsCycling) {
      x.HasCycle = true;
      x.CycleStartMusic = static_cast<double>(t.loop_start_beats) / beat;
      x.CycleEndMusic = static_cast<double>(t.loop_end_beats) / beat;
    }
  }
  if ((t.flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) && sampleRate > 0) {
    const double frames = static_cast<double>(t.song_pos_seconds) / second * sampleRate;
    if (std::isfinite(frames) && std::fabs(frames) < 9e18)
      x.ProjectTimeSamples = std::llround(frames);
  }
  if (steadyTime >= 0) {
    x.HasContinuousTime = true;
    x.ContinuousTimeSamples = steadyTime;
  }
  return x;
}

// The number of characters of the shortest text that reads back as v.
int shortestLength(double v) {
  char buffer[32];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return r.ec == std::errc() ? static_cast<int>(r.ptr - buffer) : 32;
}

}  // namespace

double clapParam::plain(double normalized) const {
  const double first = p->Denormalize(normalized);
  // The law's two directions may disagree by an ulp or two: look a few ulps
  // either side, nearest first, for the shortest value that maps back exactly.
  double best = first;
  int bestLength = std::numeric_limits<int>::max();
  double down = first, up = first;
  for (int step = 0; step <= 4; ++step) {
    for (double candidate : {down, up}) {
      if (candidate < p->Min || candidate > p->Max || p->Normalize(candidate) != normalized) {
        continue;
      }
      const int length = shortestLength(candidate);
      if (length < bestLength) {
        best = candidate;
        bestLength = length;
      }
    }
    down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    up = std::nextafter(up, std::numeric_limits<double>::infinity());
  }
  return best;
}

// ---- Creation and teardown ----

clapInstance::clapInstance(const clap_plugin_descriptor_t* desc, const clap_host_t* host,
                           std::unique_ptr<plugin::Engine> engine)
    : face_(clapPluginTemplate()), host_(host), engine_(std::move(engine)) {
  face_.desc = desc;
  face_.plugin_data = this;
  if (const auto& registry = engine_->parameters()) {
    for (const auto& p : registry->All()) {
      if (p->Flags & param::kIsProgramChange) continue;
      clapParam x{p.get(), 0};
      x.defaultPlain = std::clamp(x.plain(p->DefaultValue), p->Min, p->Max);
      params_.push_back(x);
    }
  }
  if (std::optional<bus::Configuration> buses = engine_->Buses()) {
    for (const bus::Info& b : buses->audioBuses) {
      const bool in = b.Direction == bus::Direction::Input;
      (in ? inputs_ : outputs_).push_back(static_cast<uint32_t>(std::max(b.ChannelCount, 0)));
      (in ? inputNames_ : outputNames_).push_back(b.Name);
      (in ? inputMain_ : outputMain_).push_back(b.BusType == bus::Type::Main);
    }
  }
  hasEditor_ = plugin::HasEditor(engine_->processor());
  // Any thread, the audio thread included: the host reactivates the instance.
  engine_->SetLatencyChangeNotifier([this] {
    if (host_ && host_->request_restart) host_->request_restart(host_);
  });
}

clapInstance::~clapInstance() {
  // A host that destroys an active instance broke CLAP's order; undo it in
  // the right one: the editor, processing, activation, the processor.
  if (gui_) gui_->destroy();
  gui_.reset();
  if (processing_.exchange(false)) (void)engine_->SetProcessing(false);
  if (active_.exchange(false)) (void)engine_->SetActive(false);
  if (auto ok = engine_->Terminate(); !ok) log(CLAP_LOG_ERROR, ok.error().Text());
}

clapInstance* clapInstance::of(const clap_plugin_t* plugin) {
  return plugin ? static_cast<clapInstance*>(plugin->plugin_data) : nullptr;
}

// ---- Threads and the host's log ----

void clapInstance::expectMainThread(const char* fn) const {
  if constexpr (kThreadChecks) {
    if (hostThreads_ && !hostThreads_->is_main_thread(host_)) {
      log(CLAP_LOG_HOST_MISBEHAVING, Sprintf("%s called off the main thread", fn));
    }
  }
}

void clapInstance::expectAudioThread(const char* fn) const {
  if constexpr (kThreadChecks) {
    if (hostThreads_ && !hostThreads_->is_audio_thread(host_)) {
      log(CLAP_LOG_HOST_MISBEHAVING, Sprintf("%s called off the audio thread", fn));
    }
  }
}

void clapInstance::log(clap_log_severity severity, std::string_view message) const {
  const std::string text = "Zelk CLAP: " + std::string(message);
  if (hostLog_) {
    hostLog_->log(host_, severity, text.c_str());
  } else {
    std::fprintf(stderr, "vexa: %s\n", text.c_str());
  }
}

// ---- Lifecycle ----

bool clapInstance::init() {
  if (initialized_) return true;
  // Asked first: the other calls of init check their thread with it.
  hostThreads_ = hostExtension<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
  if (hostThreads_ && (!hostThreads_->is_main_thread || !hostThreads_->is_audio_thread)) {
    hostThreads_ = nullptr;
  }
  hostLog_ = hostExtension<clap_host_log_t>(CLAP_EXT_LOG);
  if (hostLog_ && !hostLog_->log) hostLog_ = nullptr;
  expectMainThread("init");
  hostParams_ = hostExtension<clap_host_params_t>(CLAP_EXT_PARAMS);
  if (hostParams_ && (!hostParams_->rescan || !hostParams_->request_flush)) hostParams_ = nullptr;
  hostState_ = hostExtension<clap_host_state_t>(CLAP_EXT_STATE);
  if (hostState_ && !hostState_->mark_dirty) hostState_ = nullptr;
  if (auto ok = engine_->Initialize(); !ok) {
    log(CLAP_LOG_ERROR, Sprintf("init: %v", ok.error()));
    return false;
  }
  if (hasEditor_) gui_ = std::make_shared<clapGui>(*this);
  initialized_ = true;
  return true;
}

bool clapInstance::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  (void)minFrames;
  expectMainThread("activate");
  if (!initialized_ || active_.load()) return false;
  if (!std::isfinite(sampleRate) || !(sampleRate > 0) || maxFrames == 0) return false;
  const auto setupFrames = static_cast<int32_t>(std::min(maxFrames, kMaxSetupFrames));
  if (auto ok = engine_->SetupProcessing(sampleRate, setupFrames); !ok) {
    log(CLAP_LOG_ERROR, Sprintf("activate: %v", ok.error()));
    return false;
  }
  if (auto ok = engine_->SetActive(true); !ok) {
    log(CLAP_LOG_ERROR, Sprintf("activate: %v", ok.error()));
    return false;
  }
  sampleRate_ = sampleRate;
  resetPending_.store(false);
  active_.store(true);
  return true;
}

void clapInstance::deactivate() {
  expectMainThread("deactivate");
  if (!active_.load()) return;
  // Still processing: the host skipped stop_processing.
  if (processing_.exchange(false)) (void)engine_->SetProcessing(false);
  (void)engine_->SetActive(false);
  active_.store(false);
}

bool clapInstance::startProcessing() {
  expectAudioThread("start_processing");
  if (!active_.load() || processing_.load()) return false;
  if (auto ok = engine_->SetProcessing(true); !ok) return false;
  processing_.store(true);
  return true;
}

void clapInstance::stopProcessing() {
  expectAudioThread("stop_processing");
  if (!processing_.exchange(false)) return;
  (void)engine_->SetProcessing(false);
}

void clapInstance::reset() {
  expectAudioThread("reset");
  // Done at the start of the next block, which holds the engine as a lifecycle
  // call would: the audio thread never waits for a lock.
  if (active_.load()) resetPending_.store(true);
}

void clapInstance::resetSignal() {
  // Deactivation then activation: what clears a processor's signal state.
  (void)engine_->processor().SetActive(false);
  (void)engine_->processor().SetActive(true);
}

// ---- Process (audio thread) ----

void clapInstance::addEvents(plugin::Engine::Block& block, const clap_input_events_t* in) const {
  if (!in || !in->size || !in->get) return;
  const uint32_t n = in->size(in);
  for (uint32_t i = 0; i < n; ++i) {
    clap_event_param_value_t e;
    if (!paramValueEvent(in->get(in, i), &e)) continue;
    const clapParam* x = findParam(e.param_id);
    if (!x || !std::isfinite(e.value)) continue;
    block.AddParameterChange(e.param_id, x->normalize(e.value), e.header.time);
  }
}

void clapInstance::sendEdits(const clap_output_events_t* out) {
  if (!out || !out->try_push) return;
  edits_.DrainWhile([&](const plugin::ParameterEdit& edit) {
    const clapParam* x = findParam(edit.id);
    if (!x) return true;  // never queued; dropped
    if (edit.kind == plugin::ParameterEdit::Kind::Value) {
      clap_event_param_value_t e{};
      e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      e.param_id = edit.id;
      e.note_id = -1;
      e.port_index = e.channel = e.key = -1;
      e.value = x->plain(edit.normalized);
      return out->try_push(out, &e.header);
    }
    clap_event_param_gesture_t e{};
    const uint16_t type = edit.kind == plugin::ParameterEdit::Kind::Begin
                              ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                              : CLAP_EVENT_PARAM_GESTURE_END;
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    e.param_id = edit.id;
    return out->try_push(out, &e.header);
  });
}

clap_process_status clapInstance::process(const clap_process_t* p) {
  expectAudioThread("process");
  if (!p) return CLAP_PROCESS_ERROR;
  plugin::Engine::Block block = engine_->BeginBlock();
  // Not processing: the host broke the call order; nothing is touched.
  if (block.off()) return CLAP_PROCESS_ERROR;
  block.Prepare(p->frames_count);
  if (!block.busy() && resetPending_.exchange(false)) resetSignal();
  if (p->transport) block.SetTransport(transportOf(*p->transport, p->steady_time, sampleRate_));

  if (p->audio_inputs) {
    const size_t n = std::min<size_t>(inputs_.size(), p->audio_inputs_count);
    for (size_t b = 0; b < n; ++b) {
      const clap_audio_buffer_t& buf = p->audio_inputs[b];
      if (buf.data32 && buf.channel_count <= INT32_MAX) {
        block.MapInput(static_cast<int32_t>(b), buf.data32,
                       static_cast<int32_t>(buf.channel_count));
      }
    }
  }
  // Every output port is written, or the host is told to discard the output.
  bool written = true;
  for (size_t b = 0; b < outputs_.size(); ++b) {
    if (!p->audio_outputs || b >= p->audio_outputs_count) {
      written = false;
      continue;
    }
    clap_audio_buffer_t& buf = p->audio_outputs[b];
    bool complete = buf.data32 && buf.channel_count == outputs_[b];
    for (uint32_t c = 0; complete && c < buf.channel_count; ++c) complete = buf.data32[c];
    written = written && complete;
    if (!complete) continue;
    block.MapOutput(static_cast<int32_t>(b), buf.data32, static_cast<int32_t>(buf.channel_count));
    buf.constant_mask = 0;
  }

  addEvents(block, p->in_events);
  sendEdits(p->out_events);
  block.Run(nullptr);
  return written ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
}

// ---- audio-ports ----

uint32_t clapInstance::portCount(bool input) const {
  expectMainThread("audio_ports.count");
  return static_cast<uint32_t>((input ? inputs_ : outputs_).size());
}

bool clapInstance::portInfo(uint32_t index, bool input, clap_audio_port_info_t* info) const {
  expectMainThread("audio_ports.get");
  const std::vector<uint32_t>& ours = input ? inputs_ : outputs_;
  const std::vector<uint32_t>& theirs = input ? outputs_ : inputs_;
  if (!info || index >= ours.size()) return false;
  std::memset(info, 0, sizeof *info);
  info->id = index;
  putText(info->name, CLAP_NAME_SIZE, (input ? inputNames_ : outputNames_)[index]);
  // At most one main port per direction, at index 0.
  info->flags = index == 0 && (input ? inputMain_ : outputMain_)[index]
                    ? uint32_t{CLAP_AUDIO_PORT_IS_MAIN}
                    : 0u;
  info->channel_count = ours[index];
  info->port_type = ours[index] == 1   ? CLAP_PORT_MONO
                    : ours[index] == 2 ? CLAP_PORT_STEREO
                                       : nullptr;
  // The processor reads its input before it writes the output at the same place.
  info->in_place_pair =
      index < theirs.size() && theirs[index] == ours[index] ? index : CLAP_INVALID_ID;
  return true;
}

// ---- params ----

const clapParam* clapInstance::findParam(clap_id id) const {
  for (const clapParam& x : params_) {
    if (x.p->ID == id) return &x;
  }
  return nullptr;
}

bool clapInstance::paramInfo(uint32_t index, clap_param_info_t* info) const {
  expectMainThread("params.get_info");
  if (!info || index >= params_.size()) return false;
  const clapParam& x = params_[index];
  const param::Parameter& p = *x.p;
  std::memset(info, 0, sizeof *info);
  info->id = p.ID;
  if (p.Flags & param::kCanAutomate) info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
  if (p.StepCount > 0) info->flags |= CLAP_PARAM_IS_STEPPED;
  if (p.StepCount > 0 && (p.Flags & param::kIsList)) info->flags |= CLAP_PARAM_IS_ENUM;
  info->cookie = nullptr;
  putText(info->name, CLAP_NAME_SIZE, p.Name);
  info->module[0] = '\0';
  info->min_value = p.Min;
  info->max_value = p.Max;
  info->default_value = x.defaultPlain;
  return true;
}

bool clapInstance::paramValue(clap_id id, double* out) const {
  expectMainThread("params.get_value");
  const clapParam* x = findParam(id);
  if (!x || !out) return false;
  *out = x->plain(x->p->GetNormalized());
  return true;
}

bool clapInstance::valueToText(clap_id id, double value, char* out, uint32_t capacity) const {
  expectMainThread("params.value_to_text");
  const clapParam* x = findParam(id);
  if (!x || !out || capacity == 0 || !std::isfinite(value)) return false;
  // The current value as the host read it shows exactly the current text.
  const double current = x->p->GetNormalized();
  const double normalized = value == x->plain(current) ? current : x->normalize(value);
  putText(out, capacity, x->p->FormatValue(normalized));
  return true;
}

bool clapInstance::textToValue(clap_id id, const char* text, double* out) const {
  expectMainThread("params.text_to_value");
  const clapParam* x = findParam(id);
  if (!x || !text || !out) return false;
  std::expected<double, Error> plain = x->p->ParsePlain(text);
  if (!plain) return false;
  // Into the range as the parameter's law clamps it, so the value normalizes
  // exactly as the text does: NaN stands for the minimum there.
  *out = std::isnan(*plain) ? x->p->Min : std::clamp(*plain, x->p->Min, x->p->Max);
  return true;
}

void clapInstance::flush(const clap_input_events_t* in, const clap_output_events_t* out) {
  if (active_.load()) {
    expectAudioThread("params.flush");
  } else {
    expectMainThread("params.flush");
  }
  {
    plugin::Engine::Block block = engine_->BeginBlock();
    if (!block.off()) {
      // Processing: an empty block applies the values in the audio path's order.
      block.Prepare(0);
      addEvents(block, in);
      block.Run(nullptr);
    } else if (in && in->size && in->get) {
      const uint32_t n = in->size(in);
      for (uint32_t i = 0; i < n; ++i) {
        clap_event_param_value_t e;
        if (!paramValueEvent(in->get(in, i), &e)) continue;
        const clapParam* x = findParam(e.param_id);
        if (!x || !std::isfinite(e.value)) continue;
        (void)engine_->ApplyControllerValue(e.param_id, x->normalize(e.value));
      }
    }
  }
  sendEdits(out);
}

void clapInstance::queueEdit(const plugin::ParameterEdit& edit) {
  if (!edits_.Push(edit)) {
    log(CLAP_LOG_WARNING, "editor edits are not reaching the host: its flush is overdue");
  }
  if (hostParams_) hostParams_->request_flush(host_);
}

bool clapInstance::markDirty() const {
  if (!hostState_) return false;
  hostState_->mark_dirty(host_);
  return true;
}

// ---- state ----

bool clapInstance::save(const clap_ostream_t* stream) {
  expectMainThread("state.save");
  if (!stream || !stream->write) return false;
  std::expected<std::vector<uint8_t>, Error> bytes = engine_->SaveState();
  if (!bytes) {
    log(CLAP_LOG_ERROR, Sprintf("state.save: %v", bytes.error()));
    return false;
  }
  for (size_t done = 0; done < bytes->size();) {
    const int64_t n = stream->write(stream, bytes->data() + done, bytes->size() - done);
    if (n <= 0 || static_cast<uint64_t>(n) > bytes->size() - done) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool clapInstance::load(const clap_istream_t* stream) {
  expectMainThread("state.load");
  if (!stream || !stream->read) return false;
  std::vector<uint8_t> bytes;
  constexpr size_t kChunk = 4096;
  for (;;) {
    const size_t at = bytes.size();
    if (at >= kMaxStateBytes) return false;
    bytes.resize(at + kChunk);
    const int64_t n = stream->read(stream, bytes.data() + at, kChunk);
    if (n < 0 || static_cast<uint64_t>(n) > kChunk) return false;
    bytes.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  // A bad stream loads nothing.
  if (auto ok = engine_->LoadState(bytes); !ok) return false;
  if (hostParams_) hostParams_->rescan(host_, CLAP_PARAM_RESCAN_VALUES);
  return true;
}

// ---- latency, tail ----

uint32_t clapInstance::latency() const {
  expectMainThread("latency.get");
  return static_cast<uint32_t>(std::max(engine_->processor().GetLatencySamples(), 0));
}

uint32_t clapInstance::tail() const {
  return static_cast<uint32_t>(std::max(engine_->processor().GetTailSamples(), 0));
}

// ---- Function tables ----

namespace {

template <typename R, typename F>
R call(const char* entry, const clap_plugin_t* plugin, R fallback, F&& body) noexcept {
  return plugin::guard(entry, fallback, [&]() -> R {
    clapInstance* inst = clapInstance::of(plugin);
    if (!inst) return fallback;
    return body(*inst);
  });
}

template <typename F>
void callVoid(const char* entry, const clap_plugin_t* plugin, F&& body) noexcept {
  plugin::guardVoid(entry, [&] {
    if (clapInstance* inst = clapInstance::of(plugin)) body(*inst);
  });
}

// audio-ports
uint32_t portsCount(const clap_plugin_t* p, bool input) {
  return call("clap.audio_ports.count", p, uint32_t{0},
              [&](clapInstance& i) { return i.portCount(input); });
}
bool portsGet(const clap_plugin_t* p, uint32_t index, bool input, clap_audio_port_info_t* info) {
  return call("clap.audio_ports.get", p, false,
              [&](clapInstance& i) { return i.portInfo(index, input, info); });
}
constexpr clap_plugin_audio_ports_t kAudioPorts = {portsCount, portsGet};

// params
uint32_t paramsCount(const clap_plugin_t* p) {
  return call("clap.params.count", p, uint32_t{0}, [&](clapInstance& i) {
    i.expectMainThread("params.count");
    return i.paramCount();
  });
}
bool paramsInfo(const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
  return call("clap.params.get_info", p, false,
              [&](clapInstance& i) { return i.paramInfo(index, info); });
}
bool paramsValue(const clap_plugin_t* p, clap_id id, double* out) {
  return call("clap.params.get_value", p, false,
              [&](clapInstance& i) { return i.paramValue(id, out); });
}
bool paramsValueToText(const clap_plugin_t* p, clap_id id, double value, char* out,
                       uint32_t capacity) {
  return call("clap.params.value_to_text", p, false,
              [&](clapInstance& i) { return i.valueToText(id, value, out, capacity); });
}
bool paramsTextToValue(const clap_plugin_t* p, clap_id id, const char* text, double* out) {
  return call("clap.params.text_to_value", p, false,
              [&](clapInstance& i) { return i.textToValue(id, text, out); });
}
void paramsFlush(const clap_plugin_t* p, const clap_input_events_t* in,
                 const clap_output_events_t* out) {
  callVoid("clap.params.flush", p, [&](clapInstance& i) { i.flush(in, out); });
}
constexpr clap_plugin_params_t kParams = {paramsCount,       paramsInfo,        paramsValue,
                                          paramsValueToText, paramsTextToValue, paramsFlush};

// state
bool stateSave(const clap_plugin_t* p, const clap_ostream_t* stream) {
  return call("clap.state.save", p, false, [&](clapInstance& i) { return i.save(stream); });
}
bool stateLoad(const clap_plugin_t* p, const clap_istream_t* stream) {
  return call("clap.state.load", p, false, [&](clapInstance& i) { return i.load(stream); });
}
constexpr clap_plugin_state_t kState = {stateSave, stateLoad};

// latency, tail, render
uint32_t latencyGet(const clap_plugin_t* p) {
  return call("clap.latency.get", p, uint32_t{0}, [&](clapInstance& i) { return i.latency(); });
}
constexpr clap_plugin_latency_t kLatency = {latencyGet};
uint32_t tailGet(const clap_plugin_t* p) {
  return call("clap.tail.get", p, uint32_t{0}, [&](clapInstance& i) { return i.tail(); });
}
constexpr clap_plugin_tail_t kTail = {tailGet};
// Offline rendering changes nothing here: the processor never waits for a
// device, and its output is the same in both modes.
bool renderHardRealtime(const clap_plugin_t*) {
  return false;
}
bool renderSet(const clap_plugin_t* p, clap_plugin_render_mode mode) {
  return call("clap.render.set", p, false, [&](clapInstance& i) {
    i.expectMainThread("render.set");
    return mode == CLAP_RENDER_REALTIME || mode == CLAP_RENDER_OFFLINE;
  });
}
constexpr clap_plugin_render_t kRender = {renderHardRealtime, renderSet};

// gui, timer-support, posix-fd-support: in gui.cpp.

// The plug-in object.
bool pluginInit(const clap_plugin_t* p) {
  return call("clap.plugin.init", p, false, [](clapInstance& i) { return i.init(); });
}
void pluginDestroy(const clap_plugin_t* p) {
  plugin::guardVoid("clap.plugin.destroy", [&] {
    clapInstance* inst = clapInstance::of(p);
    if (!inst) return;
    inst->expectMainThread("destroy");
    delete inst;
  });
}
bool pluginActivate(const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
  return call("clap.plugin.activate", p, false,
              [&](clapInstance& i) { return i.activate(rate, minFrames, maxFrames); });
}
void pluginDeactivate(const clap_plugin_t* p) {
  callVoid("clap.plugin.deactivate", p, [](clapInstance& i) { i.deactivate(); });
}
bool pluginStartProcessing(const clap_plugin_t* p) {
  return call("clap.plugin.start_processing", p, false,
              [](clapInstance& i) { return i.startProcessing(); });
}
void pluginStopProcessing(const clap_plugin_t* p) {
  callVoid("clap.plugin.stop_processing", p, [](clapInstance& i) { i.stopProcessing(); });
}
void pluginReset(const clap_plugin_t* p) {
  callVoid("clap.plugin.reset", p, [](clapInstance& i) { i.reset(); });
}
clap_process_status pluginProcess(const clap_plugin_t* p, const clap_process_t* process) {
  return call("clap.plugin.process", p, clap_process_status{CLAP_PROCESS_ERROR},
              [&](clapInstance& i) { return i.process(process); });
}
const void* pluginExtension(const clap_plugin_t* p, const char* id) {
  return call("clap.plugin.get_extension", p, static_cast<const void*>(nullptr),
              [&](clapInstance& i) { return i.extension(id); });
}
void pluginOnMainThread(const clap_plugin_t* p) {
  // Nothing is ever left for the main thread: the instance requests no callback.
  callVoid("clap.plugin.on_main_thread", p,
           [](clapInstance& i) { i.expectMainThread("on_main_thread"); });
}

constexpr clap_plugin_t kPlugin = {
    nullptr,
    nullptr,
    pluginInit,
    pluginDestroy,
    pluginActivate,
    pluginDeactivate,
    pluginStartProcessing,
    pluginStopProcessing,
    pluginReset,
    pluginProcess,
    pluginExtension,
    pluginOnMainThread,
};

}  // namespace

const clap_plugin_t& clapPluginTemplate() {
  return kPlugin;
}

const void* clapInstance::extension(const char* id) const {
  if (!id) return nullptr;
  const std::string_view name = id;
  if (name == CLAP_EXT_AUDIO_PORTS) return &kAudioPorts;
  if (name == CLAP_EXT_PARAMS) return &kParams;
  if (name == CLAP_EXT_STATE) return &kState;
  if (name == CLAP_EXT_LATENCY) return &kLatency;
  if (name == CLAP_EXT_TAIL) return &kTail;
  if (name == CLAP_EXT_RENDER) return &kRender;
  // The host-panel edition has no editor: the host shows its own panel.
  if (hasEditor_) {
    if (name == CLAP_EXT_GUI) return &clapGuiExtension();
    if (name == CLAP_EXT_TIMER_SUPPORT) return &clapTimerExtension();
    if (name == CLAP_EXT_POSIX_FD_SUPPORT) return &clapFdExtension();
  }
  return nullptr;
}

}  // namespace vexa::clap
