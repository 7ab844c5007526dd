// clapInstance: one CLAP plug-in instance over the format-neutral Engine. The
// clap_plugin object the host holds is its first member; the module's function
// tables (the plug-in's and its extensions') are thin trampolines that find the
// instance through plugin_data, catch every fault and call in here.
//
// What CLAP carries and how it meets the engine:
//  - lifecycle: init takes the bus layout, activate sets up processing and
//    activates (activation clears the signal state), start/stop_processing
//    switch processing; calls out of CLAP's order are refused and change nothing;
//  - parameter values are plain values; each parameter's own law converts them,
//    so a plain value normalizes exactly as the same setting does through the
//    VST 3 controller (a parsed text, or plainParamToNormalized); the reported
//    default maps back to the exact default;
//  - process: param value events go through the engine's sample-accurate
//    chunking; the editor's gestures and values leave as param output events;
//  - state: the same bytes as the VST 3 component state.
//
// Threads: as CLAP marks each function. Main thread: init, destroy, activate,
// deactivate, the params queries, state, audio-ports, latency, render, gui,
// timer and fd callbacks. Audio thread: start/stop_processing, reset, process,
// and flush while active. The audio-thread calls neither allocate nor lock in
// steady state (the engine's block path, a fixed edit queue, a fixed parameter
// table). The editor's edits cross from the main thread to process or flush
// through a lock-free single-producer queue. Where the host offers
// thread-check, builds with thread checks log calls made on the wrong thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/clap/abi.h"
#include "framework/plugin/edit_queue.h"
#include "framework/plugin/engine.h"

namespace vexa::clap {

class clapGui;

// One parameter as CLAP shows it. Never the program-change parameter: CLAP has
// no program concept, and the one program of a product changes nothing, so it
// stays out of the host's automation lists (its value still travels in the state).
//
// A plain value from the host normalizes by the parameter's own law, exactly as
// a VST 3 host's plainParamToNormalized does. A plain value the plug-in reports
// (get_value, the editor's output events, the default) is the shortest one
// that normalizes back to exactly the value it stands for, so that what a host
// reads or records and sends back is the same setting to the last bit.
struct clapParam {
  param::Parameter* p = nullptr;
  double defaultPlain = 0;  // what param info reports as the default

  double normalize(double plain) const { return p->Normalize(plain); }
  // Any thread; allocates nothing.
  double plain(double normalized) const;
};

class clapInstance {
 public:
  clapInstance(const clap_plugin_descriptor_t* desc, const clap_host_t* host,
               std::unique_ptr<plugin::Engine> engine);
  ~clapInstance();
  clapInstance(const clapInstance&) = delete;
  clapInstance& operator=(const clapInstance&) = delete;

  // The instance behind a plug-in object, or null.
  static clapInstance* of(const clap_plugin_t* plugin);
  const clap_plugin_t* face() const { return &face_; }

  // ---- clap_plugin ----
  bool init();
  bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
  void deactivate();
  bool startProcessing();
  void stopProcessing();
  void reset();
  clap_process_status process(const clap_process_t* p);
  const void* extension(const char* id) const;

  // ---- audio-ports ----
  uint32_t portCount(bool input) const;
  bool portInfo(uint32_t index, bool input, clap_audio_port_info_t* info) const;

  // ---- params ----
  uint32_t paramCount() const { return static_cast<uint32_t>(params_.size()); }
  bool paramInfo(uint32_t index, clap_param_info_t* info) const;
  bool paramValue(clap_id id, double* out) const;
  bool valueToText(clap_id id, double value, char* out, uint32_t capacity) const;
  bool textToValue(clap_id id, const char* text, double* out) const;
  void flush(const clap_input_events_t* in, const clap_output_events_t* out);

  // ---- state ----
  bool save(const clap_ostream_t* stream);
  bool load(const clap_istream_t* stream);

  // ---- latency, tail ----
  uint32_t latency() const;
  uint32_t tail() const;

  // ---- what the gui uses (main thread) ----
  clapGui* gui() const { return gui_.get(); }
  const clap_host_t* host() const { return host_; }
  plugin::Engine& engine() const { return *engine_; }
  const clapParam* findParam(clap_id id) const;
  // An editor's edit, on its way to the next process or flush; asks the host
  // for a flush.
  void queueEdit(const plugin::ParameterEdit& edit);
  bool markDirty() const;

  // Builds with thread checks: a CLAP function called on the wrong thread, as
  // the host's thread-check tells, is logged. Otherwise nothing.
  void expectMainThread(const char* fn) const;
  void expectAudioThread(const char* fn) const;
  // To the host's log, or standard error without one.
  void log(clap_log_severity severity, std::string_view message) const;

  template <typename T>
  const T* hostExtension(const char* id) const {
    if (!host_ || !host_->get_extension) return nullptr;
    return static_cast<const T*>(host_->get_extension(host_, id));
  }

 private:
  // Parameter events of a list into a block (audio thread).
  void addEvents(plugin::Engine::Block& block, const clap_input_events_t* in) const;
  // The editor's queued edits as output events, until the host's list is full.
  void sendEdits(const clap_output_events_t* out);
  // Clears the processor's signal state from inside a running block.
  void resetSignal();

  clap_plugin_t face_;  // first: the object the host holds
  const clap_host_t* host_;
  std::unique_ptr<plugin::Engine> engine_;
  std::vector<clapParam> params_;
  // Channel count of each audio bus, as the processor declares them.
  std::vector<uint32_t> inputs_, outputs_;
  std::vector<std::string> inputNames_, outputNames_;
  std::vector<bool> inputMain_, outputMain_;
  bool hasEditor_ = false;

  // Host extensions, taken at init.
  const clap_host_params_t* hostParams_ = nullptr;
  const clap_host_state_t* hostState_ = nullptr;
  const clap_host_thread_check_t* hostThreads_ = nullptr;
  const clap_host_log_t* hostLog_ = nullptr;

  bool initialized_ = false;
  std::atomic<bool> active_{false};      // set on the main thread
  std::atomic<bool> processing_{false};  // set on the audio thread
  std::atomic<bool> resetPending_{false};
  double sampleRate_ = 0;  // set by activate, before processing starts

  plugin::ParameterEditQueue edits_{1024};
  std::shared_ptr<clapGui> gui_;  // editions with an editor, once initialized
};

// The function tables of the plug-in object and of its extensions.
const clap_plugin_t& clapPluginTemplate();

}  // namespace vexa::clap
