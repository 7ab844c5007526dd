// The CLAP 1.2 plug-in ABI on Linux x86-64, declared by this project: the entry
// point, the plug-in factory, the plug-in and host objects, processing and
// events, and the extensions the CLAP front end and the host harness use. Every
// record has the field order, size and offsets of the published ABI (checked by
// the static_asserts below); names follow the ABI's own. Plain C layout: no
// packing, natural alignment, function pointers of the platform's calling
// convention.
//
// Threads: declarations only. The ABI marks each function [main-thread],
// [audio-thread] or [thread-safe]; the comments below repeat it where a caller
// must know.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::clap {

// ---- Basic types and constants ----

using clap_id = uint32_t;
// The all-ones value means no id, for example in in_place_pair when a port has no partner.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Three 32-bit fields make 12 bytes, so a pointer that follows this record in a larger one starts
// at offset 16 after 4 bytes of padding.
struct clap_version_t {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};

// The ABI version this module implements; hosts accept any 1.x.y.
inline constexpr clap_version_t CLAP_VERSION = {1, 2, 10};
// Looks at the major number alone: 0.26.3 is refused, 1.0.0 and 1.2.10 pass.
constexpr bool clap_version_is_compatible(clap_version_t v) {
  return v.major >= 1;
}

inline constexpr uint32_t CLAP_NAME_SIZE = 256;
inline constexpr uint32_t CLAP_PATH_SIZE = 1024;

using clap_beattime = int64_t;
using clap_sectime = int64_t;
// Beats and seconds are fixed-point with 31 fractional bits. Multiply by the factor to store a
// value and divide by it to read one: 1.5 beats is stored as 3221225472.
inline constexpr int64_t CLAP_BEATTIME_FACTOR = int64_t{1} << 31;
inline constexpr int64_t CLAP_SECTIME_FACTOR = int64_t{1} << 31;

// An event's type has the meanings listed below only in this space, so a reader compares space_id
// before type.
inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

struct clap_host_t;
struct clap_plugin_t;

// ---- Entry point ----

struct clap_plugin_entry_t {
  clap_version_t clap_version;
  // Called once before anything else; repeated calls must be tolerated.
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  // [thread-safe]; NULL for an unknown factory.
  const void* (*get_factory)(const char* factory_id);
};

// ---- Plug-in factory ----

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

// Holds pointers, not copies, so the plug-in must keep the strings and the feature array alive
// while a host may read them.
struct clap_plugin_descriptor_t {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // NULL-terminated
};

// Every member is [thread-safe].
struct clap_plugin_factory_t {
  uint32_t (*get_plugin_count)(const clap_plugin_factory_t* factory);
  const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory_t* factory,
                                                           uint32_t index);
  // NULL on error; must not call the host.
  const clap_plugin_t* (*create_plugin)(const clap_plugin_factory_t* factory,
                                        const clap_host_t* host, const char* plugin_id);
};

// ---- Processing records ----

struct clap_event_header_t {
  // Lets a reader step over or copy an event whose type it does not know. The sender sets it to
  // the size of the full record, such as 56 for clap_event_param_value_t, not to the 16 bytes of
  // the header.
  uint32_t size;  // of the whole event
  // Offsets stay below the block's frames_count, and the events of a list are ordered by this
  // field.
  uint32_t time;  // frames into the block
  uint16_t space_id;
  uint16_t type;
  uint32_t flags;
};

inline constexpr uint32_t CLAP_EVENT_IS_LIVE = 1u << 0;
inline constexpr uint32_t CLAP_EVENT_DONT_RECORD = 1u << 1;

// The underlying type matches the 16-bit type field of the header. The four note types share
// clap_event_note_t, and the two gesture types share clap_event_param_gesture_t.
enum : uint16_t {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_NOTE_CHOKE = 2,
  CLAP_EVENT_NOTE_END = 3,
  CLAP_EVENT_NOTE_EXPRESSION = 4,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
  CLAP_EVENT_MIDI_SYSEX = 11,
  CLAP_EVENT_MIDI2 = 12,
};

struct clap_event_param_value_t {
  clap_event_header_t header;
  clap_id param_id;
  // The pointer the plug-in gave in clap_param_info_t, handed back so that it can find the
  // parameter without a search by id. It may be null, so param_id must be enough.
  void* cookie;
  int32_t note_id;  // -1: any
  // As with note_id, -1 in port, channel or key matches any, so an event with -1 in all four
  // addresses the parameter as a whole.
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;  // plain
};

// Same layout as the value event, but the amount is an offset on top of the parameter's value and
// leaves that value unchanged.
struct clap_event_param_mod_t {
  clap_event_header_t header;
  clap_id param_id;
  void* cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double amount;
};

struct clap_event_param_gesture_t {
  clap_event_header_t header;
  clap_id param_id;
};

struct clap_event_note_t {
  clap_event_header_t header;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  // Runs from 0 to 1, unlike the 0 to 127 of MIDI.
  double velocity;
};

// The first four bits tell which fields of the transport record hold data; the rest are states. A
// reader tests CLAP_TRANSPORT_HAS_TEMPO before it uses tempo, for instance.
enum : uint32_t {
  CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
  CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
  CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
  CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
  CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
  CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
  CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
  CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7,
};

struct clap_event_transport_t {
  clap_event_header_t header;
  uint32_t flags;
  clap_beattime song_pos_beats;
  clap_sectime song_pos_seconds;
  double tempo;  // beats per minute
  double tempo_inc;
  clap_beattime loop_start_beats;
  clap_beattime loop_end_beats;
  clap_sectime loop_start_seconds;
  clap_sectime loop_end_seconds;
  clap_beattime bar_start;
  int32_t bar_number;
  uint16_t tsig_num;
  uint16_t tsig_denom;
};

struct clap_event_midi_t {
  clap_event_header_t header;
  uint16_t port_index;
  // One short message: a status byte and up to two data bytes. System exclusive data has its own
  // event type.
  uint8_t data[3];
};

// The list belongs to its provider and its events are read in place, so the pointers from get must
// not be kept after the call that supplied the list.
struct clap_input_events_t {
  void* ctx;
  uint32_t (*size)(const clap_input_events_t* list);
  const clap_event_header_t* (*get)(const clap_input_events_t* list, uint32_t index);
};

struct clap_output_events_t {
  void* ctx;
  // The host copies the event; false: it could not take it.
  bool (*try_push)(const clap_output_events_t* list, const clap_event_header_t* event);
};

struct clap_audio_buffer_t {
  // One pointer per channel. A block uses either data32 or data64, so the callee checks which one
  // is set before it reads samples.
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  // Bit n says that channel n holds one value for the whole block: 0x3 marks the first two
  // channels. It is a hint, and the buffer still has to contain the samples.
  uint64_t constant_mask;
};

using clap_process_status = int32_t;
// Zero is the error value here, so a result of 0 must not be read as success.
enum : clap_process_status {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

struct clap_process_t {
  int64_t steady_time;  // -1 when unknown
  uint32_t frames_count;
  const clap_event_transport_t* transport;  // NULL when the host runs free
  const clap_audio_buffer_t* audio_inputs;
  // Not const, unlike the inputs, because the plug-in sets constant_mask on its outputs.
  clap_audio_buffer_t* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events_t* in_events;
  const clap_output_events_t* out_events;
};

// ---- Plug-in and host objects ----

struct clap_plugin_t {
  const clap_plugin_descriptor_t* desc;
  // The link from the function table to the implementation: each function receives the
  // clap_plugin_t and can reach its own object through this pointer.
  void* plugin_data;
  // Runs before the other functions. create_plugin must not call the host, so host extensions are
  // first queried here. After a false result the instance is only good for destroy.
  bool (*init)(const clap_plugin_t* plugin);     // [main-thread]
  void (*destroy)(const clap_plugin_t* plugin);  // [main-thread], deactivated
  // The frame limits hold for the process calls up to deactivate, so buffers can be sized here
  // rather than on the audio thread.
  bool (*activate)(const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames_count,
                   uint32_t max_frames_count);            // [main-thread], inactive
  void (*deactivate)(const clap_plugin_t* plugin);        // [main-thread], active
  bool (*start_processing)(const clap_plugin_t* plugin);  // [audio-thread]
  void (*stop_processing)(const clap_plugin_t* plugin);   // [audio-thread]
  void (*reset)(const clap_plugin_t* plugin);             // [audio-thread], active
  clap_process_status (*process)(const clap_plugin_t* plugin,
                                 const clap_process_t* process);              // [audio-thread]
  // Returns one of the clap_plugin_ tables below for a known id and null otherwise. The caller
  // casts by id, so a wrong pairing would call through the wrong signatures.
  const void* (*get_extension)(const clap_plugin_t* plugin, const char* id);  // [thread-safe]
  void (*on_main_thread)(const clap_plugin_t* plugin);                        // [main-thread]
};

struct clap_host_t {
  clap_version_t clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const clap_host_t* host, const char* extension_id);
  // The three requests only ask; the host acts later. request_restart leads to a deactivate and a
  // new activate, and request_callback leads to on_main_thread.
  void (*request_restart)(const clap_host_t* host);
  void (*request_process)(const clap_host_t* host);
  void (*request_callback)(const clap_host_t* host);
};

// ---- Extensions ----

inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// Ids are compared as strings, not by address, because host and plug-in each hold their own copy.
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";
inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";
inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
inline constexpr char CLAP_EXT_LOG[] = "clap.log";
inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";
inline constexpr char CLAP_EXT_RENDER[] = "clap.render";
// The suffix is part of the id, so the lookup must use the full string.
inline constexpr char CLAP_EXT_STATE_CONTEXT[] = "clap.state-context/2";

// audio-ports
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";
enum : uint32_t {
  CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};
struct clap_audio_port_info_t {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  uint32_t flags;
  uint32_t channel_count;
  const char* port_type;  // static storage, or NULL
  // Id of the port of the other direction that may share this port's buffers, or CLAP_INVALID_ID.
  clap_id in_place_pair;
};
struct clap_plugin_audio_ports_t {  // [main-thread]
  // Inputs and outputs are numbered separately, so index 0 names a different port for each value
  // of is_input.
  uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
  bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input,
              clap_audio_port_info_t* info);
};
enum : uint32_t {
  CLAP_AUDIO_PORTS_RESCAN_NAMES = 1u << 0,
  CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1u << 1,
  CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1u << 2,
  CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1u << 3,
  CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1u << 4,
  CLAP_AUDIO_PORTS_RESCAN_LIST = 1u << 5,
};
struct clap_host_audio_ports_t {
  bool (*is_rescan_flag_supported)(const clap_host_t* host, uint32_t flag);
  void (*rescan)(const clap_host_t* host, uint32_t flags);
};

// params
using clap_param_info_flags = uint32_t;
enum : clap_param_info_flags {
  CLAP_PARAM_IS_STEPPED = 1u << 0,
  CLAP_PARAM_IS_PERIODIC = 1u << 1,
  CLAP_PARAM_IS_HIDDEN = 1u << 2,
  CLAP_PARAM_IS_READONLY = 1u << 3,
  CLAP_PARAM_IS_BYPASS = 1u << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
  CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
  CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
  CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
  CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
  CLAP_PARAM_IS_MODULATABLE = 1u << 10,
  CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
  CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
  CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
  CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
  CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
  CLAP_PARAM_IS_ENUM = 1u << 16,
};
struct clap_param_info_t {
  // Must stay the same across sessions, unlike the index, because saved automation refers to it.
  clap_id id;
  clap_param_info_flags flags;
  void* cookie;
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
};
// [main-thread], except flush: [audio-thread] while active, else [main-thread].
struct clap_plugin_params_t {
  uint32_t (*count)(const clap_plugin_t* plugin);
  // Takes an index, while the value and text functions after it take the id from the returned
  // record; the two must not be mixed up.
  bool (*get_info)(const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* info);
  bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
  bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value,
                        char* out_buffer, uint32_t out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                        double* out_value);
  // Carries parameter changes when no process call does, with the same kind of event lists. It
  // must not run at the same time as process.
  void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in,
                const clap_output_events_t* out);
};
// CLAP_PARAM_RESCAN_ALL covers changes such as added or removed parameters and needs the plug-in
// to be inactive; the other bits may be sent while it is active.
enum : uint32_t {
  CLAP_PARAM_RESCAN_VALUES = 1u << 0,
  CLAP_PARAM_RESCAN_TEXT = 1u << 1,
  CLAP_PARAM_RESCAN_INFO = 1u << 2,
  CLAP_PARAM_RESCAN_ALL = 1u << 3,
};
enum : uint32_t {
  CLAP_PARAM_CLEAR_ALL = 1u << 0,
  CLAP_PARAM_CLEAR_AUTOMATIONS = 1u << 1,
  CLAP_PARAM_CLEAR_MODULATIONS = 1u << 2,
};
struct clap_host_params_t {
  void (*rescan)(const clap_host_t* host, uint32_t flags);
  void (*clear)(const clap_host_t* host, clap_id param_id, uint32_t flags);
  // [thread-safe, not the audio thread]
  void (*request_flush)(const clap_host_t* host);
};

// state
struct clap_istream_t {
  // Belongs to the stream's provider. As a short read is normal, a loader calls read again until
  // it has its data or gets 0 or -1.
  void* ctx;
  // Bytes read, 0 at the end, -1 on error; may read fewer than asked.
  int64_t (*read)(const clap_istream_t* stream, void* buffer, uint64_t size);
};
// A writer loops as well: if 100 bytes are offered and 64 taken, the next call passes the
// remaining 36.
struct clap_ostream_t {
  void* ctx;
  // Bytes written, -1 on error; may write fewer than asked.
  int64_t (*write)(const clap_ostream_t* stream, const void* buffer, uint64_t size);
};
struct clap_plugin_state_t {  // [main-thread]
  bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
  bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};
struct clap_host_state_t {
  void (*mark_dirty)(const clap_host_t* host);
};

// latency and tail
struct clap_plugin_latency_t {
  uint32_t (*get)(const clap_plugin_t* plugin);
};
struct clap_host_latency_t {
  void (*changed)(const clap_host_t* host);
};
struct clap_plugin_tail_t {
  // Counted in samples; INT32_MAX or more stands for an endless tail.
  uint32_t (*get)(const clap_plugin_t* plugin);
};
struct clap_host_tail_t {
  void (*changed)(const clap_host_t* host);
};

// gui
inline constexpr char CLAP_WINDOW_API_X11[] = "x11";
inline constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";
inline constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
inline constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";
using clap_xwnd = unsigned long;
using clap_hwnd = void*;
using clap_nsview = void*;
using clap_uiview = void*;
// The api string selects the union member: with "x11", the x11 member holds the window id. Reading
// another member would take a handle of the wrong kind.
struct clap_window_t {
  const char* api;
  union {
    clap_nsview cocoa;
    clap_uiview uikit;
    clap_xwnd x11;
    clap_hwnd win32;
    void* ptr;
  };
};
struct clap_gui_resize_hints_t {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  // The two ratio fields matter only when this is true; 16 and 9 describe a 16:9 editor.
  bool preserve_aspect_ratio;
  uint32_t aspect_ratio_width;
  uint32_t aspect_ratio_height;
};
struct clap_plugin_gui_t {  // [main-thread]
  bool (*is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin_t* plugin, const char** api, bool* is_floating);
  bool (*create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
  void (*destroy)(const clap_plugin_t* plugin);
  bool (*set_scale)(const clap_plugin_t* plugin, double scale);
  bool (*get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
  bool (*can_resize)(const clap_plugin_t* plugin);
  bool (*get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
  // Both values are in and out: the plug-in replaces the proposed size with one it supports, which
  // the host can then give to set_size.
  bool (*adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
  bool (*set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
  bool (*set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
  bool (*set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
  void (*suggest_title)(const clap_plugin_t* plugin, const char* title);
  bool (*show)(const clap_plugin_t* plugin);
  bool (*hide)(const clap_plugin_t* plugin);
};
struct clap_host_gui_t {
  void (*resize_hints_changed)(const clap_host_t* host);
  bool (*request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);
  bool (*request_show)(const clap_host_t* host);
  bool (*request_hide)(const clap_host_t* host);
  void (*closed)(const clap_host_t* host, bool was_destroyed);
};

// timer-support
struct clap_plugin_timer_support_t {
  void (*on_timer)(const clap_plugin_t* plugin, clap_id timer_id);  // [main-thread]
};
struct clap_host_timer_support_t {
  // The host writes the new id through timer_id; on_timer later gets that id, and unregister_timer
  // takes it.
  bool (*register_timer)(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
  bool (*unregister_timer)(const clap_host_t* host, clap_id timer_id);
};

// posix-fd-support
using clap_posix_fd_flags_t = uint32_t;
// Used in both directions: as the interest given to register_fd and as the readiness reported to
// on_fd.
enum : clap_posix_fd_flags_t {
  CLAP_POSIX_FD_READ = 1u << 0,
  CLAP_POSIX_FD_WRITE = 1u << 1,
  CLAP_POSIX_FD_ERROR = 1u << 2,
};
struct clap_plugin_posix_fd_support_t {
  // [main-thread], level-triggered.
  void (*on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};
struct clap_host_posix_fd_support_t {
  bool (*register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  // Since on_fd is level-triggered, interest in writing should be kept only while there is data to
  // send; otherwise the call repeats for as long as the descriptor is writable.
  bool (*modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  bool (*unregister_fd)(const clap_host_t* host, int fd);
};

// thread-check (host only); both [thread-safe].
struct clap_host_thread_check_t {
  bool (*is_main_thread)(const clap_host_t* host);
  bool (*is_audio_thread)(const clap_host_t* host);
};

// log (host only), [thread-safe].
using clap_log_severity = int32_t;
enum : clap_log_severity {
  CLAP_LOG_DEBUG = 0,
  CLAP_LOG_INFO = 1,
  CLAP_LOG_WARNING = 2,
  CLAP_LOG_ERROR = 3,
  CLAP_LOG_FATAL = 4,
  // The last two values say which side broke the rules rather than how severe the message is, so
  // they are not a step above fatal.
  CLAP_LOG_HOST_MISBEHAVING = 5,
  CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
struct clap_host_log_t {
  void (*log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
};

// note-ports (declared for hosts that ask; this module offers none)
enum : uint32_t {
  CLAP_NOTE_DIALECT_CLAP = 1u << 0,
  CLAP_NOTE_DIALECT_MIDI = 1u << 1,
  CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2,
  CLAP_NOTE_DIALECT_MIDI2 = 1u << 3,
};
struct clap_note_port_info_t {
  clap_id id;
  // A mask of dialects, while preferred_dialect holds exactly one of them.
  uint32_t supported_dialects;
  uint32_t preferred_dialect;
  char name[CLAP_NAME_SIZE];
};
struct clap_plugin_note_ports_t {
  uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
  bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input,
              clap_note_port_info_t* info);
};

// render
using clap_plugin_render_mode = int32_t;
enum : clap_plugin_render_mode {
  CLAP_RENDER_REALTIME = 0,
  CLAP_RENDER_OFFLINE = 1,
};
struct clap_plugin_render_t {  // [main-thread]
  bool (*has_hard_realtime_requirement)(const clap_plugin_t* plugin);
  bool (*set)(const clap_plugin_t* plugin, clap_plugin_render_mode mode);
};

// ---- Layout checks (x86-64, LP64) ----

#define VEXA_CLAP_LAYOUT(T, size, align) \
  static_assert(sizeof(T) == (size) && alignof(T) == (align), #T " layout")
#define VEXA_CLAP_AT(T, field, off) static_assert(offsetof(T, field) == (off), #T "." #field)

VEXA_CLAP_LAYOUT(clap_version_t, 12, 4);
// The version takes 12 bytes, padding 4 and the three function pointers 8 each, which makes 40.
VEXA_CLAP_LAYOUT(clap_plugin_entry_t, 40, 8);
VEXA_CLAP_AT(clap_plugin_entry_t, init, 16);
VEXA_CLAP_AT(clap_plugin_entry_t, deinit, 24);
VEXA_CLAP_AT(clap_plugin_entry_t, get_factory, 32);

VEXA_CLAP_LAYOUT(clap_plugin_factory_t, 24, 8);
VEXA_CLAP_AT(clap_plugin_factory_t, create_plugin, 16);

VEXA_CLAP_LAYOUT(clap_plugin_descriptor_t, 88, 8);
VEXA_CLAP_AT(clap_plugin_descriptor_t, id, 16);
VEXA_CLAP_AT(clap_plugin_descriptor_t, name, 24);
VEXA_CLAP_AT(clap_plugin_descriptor_t, vendor, 32);
VEXA_CLAP_AT(clap_plugin_descriptor_t, url, 40);
VEXA_CLAP_AT(clap_plugin_descriptor_t, manual_url, 48);
VEXA_CLAP_AT(clap_plugin_descriptor_t, support_url, 56);
VEXA_CLAP_AT(clap_plugin_descriptor_t, version, 64);
VEXA_CLAP_AT(clap_plugin_descriptor_t, description, 72);
VEXA_CLAP_AT(clap_plugin_descriptor_t, features, 80);

// Twelve pointers with no gaps, so an offset is the position times 8; process is the tenth, at 9 *
// 8 = 72.
VEXA_CLAP_LAYOUT(clap_plugin_t, 96, 8);
VEXA_CLAP_AT(clap_plugin_t, plugin_data, 8);
VEXA_CLAP_AT(clap_plugin_t, init, 16);
VEXA_CLAP_AT(clap_plugin_t, destroy, 24);
VEXA_CLAP_AT(clap_plugin_t, activate, 32);
VEXA_CLAP_AT(clap_plugin_t, deactivate, 40);
VEXA_CLAP_AT(clap_plugin_t, start_processing, 48);
VEXA_CLAP_AT(clap_plugin_t, stop_processing, 56);
VEXA_CLAP_AT(clap_plugin_t, reset, 64);
VEXA_CLAP_AT(clap_plugin_t, process, 72);
VEXA_CLAP_AT(clap_plugin_t, get_extension, 80);
VEXA_CLAP_AT(clap_plugin_t, on_main_thread, 88);

VEXA_CLAP_LAYOUT(clap_host_t, 88, 8);
VEXA_CLAP_AT(clap_host_t, host_data, 16);
VEXA_CLAP_AT(clap_host_t, name, 24);
VEXA_CLAP_AT(clap_host_t, vendor, 32);
VEXA_CLAP_AT(clap_host_t, url, 40);
VEXA_CLAP_AT(clap_host_t, version, 48);
VEXA_CLAP_AT(clap_host_t, get_extension, 56);
VEXA_CLAP_AT(clap_host_t, request_restart, 64);
VEXA_CLAP_AT(clap_host_t, request_process, 72);
VEXA_CLAP_AT(clap_host_t, request_callback, 80);

// frames_count ends at 12, and 4 bytes of padding bring the transport pointer to 16. The two
// counts sit side by side at 40 and 44 and need none.
VEXA_CLAP_LAYOUT(clap_process_t, 64, 8);
VEXA_CLAP_AT(clap_process_t, frames_count, 8);
VEXA_CLAP_AT(clap_process_t, transport, 16);
VEXA_CLAP_AT(clap_process_t, audio_inputs, 24);
VEXA_CLAP_AT(clap_process_t, audio_outputs, 32);
VEXA_CLAP_AT(clap_process_t, audio_inputs_count, 40);
VEXA_CLAP_AT(clap_process_t, audio_outputs_count, 44);
VEXA_CLAP_AT(clap_process_t, in_events, 48);
VEXA_CLAP_AT(clap_process_t, out_events, 56);

VEXA_CLAP_LAYOUT(clap_audio_buffer_t, 32, 8);
VEXA_CLAP_AT(clap_audio_buffer_t, data64, 8);
VEXA_CLAP_AT(clap_audio_buffer_t, channel_count, 16);
VEXA_CLAP_AT(clap_audio_buffer_t, latency, 20);
VEXA_CLAP_AT(clap_audio_buffer_t, constant_mask, 24);

VEXA_CLAP_LAYOUT(clap_event_header_t, 16, 4);
VEXA_CLAP_AT(clap_event_header_t, time, 4);
VEXA_CLAP_AT(clap_event_header_t, space_id, 8);
VEXA_CLAP_AT(clap_event_header_t, type, 10);
VEXA_CLAP_AT(clap_event_header_t, flags, 12);

// There are two gaps: param_id ends at 20 while cookie needs 24, and key ends at 42 while the
// double needs 48.
VEXA_CLAP_LAYOUT(clap_event_param_value_t, 56, 8);
VEXA_CLAP_AT(clap_event_param_value_t, param_id, 16);
VEXA_CLAP_AT(clap_event_param_value_t, cookie, 24);
VEXA_CLAP_AT(clap_event_param_value_t, note_id, 32);
VEXA_CLAP_AT(clap_event_param_value_t, port_index, 36);
VEXA_CLAP_AT(clap_event_param_value_t, channel, 38);
VEXA_CLAP_AT(clap_event_param_value_t, key, 40);
VEXA_CLAP_AT(clap_event_param_value_t, value, 48);
VEXA_CLAP_LAYOUT(clap_event_param_mod_t, 56, 8);
VEXA_CLAP_AT(clap_event_param_mod_t, amount, 48);
VEXA_CLAP_LAYOUT(clap_event_param_gesture_t, 20, 4);
VEXA_CLAP_AT(clap_event_param_gesture_t, param_id, 16);

VEXA_CLAP_LAYOUT(clap_event_note_t, 40, 8);
VEXA_CLAP_AT(clap_event_note_t, note_id, 16);
VEXA_CLAP_AT(clap_event_note_t, port_index, 20);
VEXA_CLAP_AT(clap_event_note_t, channel, 22);
VEXA_CLAP_AT(clap_event_note_t, key, 24);
VEXA_CLAP_AT(clap_event_note_t, velocity, 32);

// flags ends at 20, so 4 bytes of padding precede the 8-byte fields; the last three fields fill 96
// to 104 exactly.
VEXA_CLAP_LAYOUT(clap_event_transport_t, 104, 8);
VEXA_CLAP_AT(clap_event_transport_t, flags, 16);
VEXA_CLAP_AT(clap_event_transport_t, song_pos_beats, 24);
VEXA_CLAP_AT(clap_event_transport_t, song_pos_seconds, 32);
VEXA_CLAP_AT(clap_event_transport_t, tempo, 40);
VEXA_CLAP_AT(clap_event_transport_t, tempo_inc, 48);
VEXA_CLAP_AT(clap_event_transport_t, loop_start_beats, 56);
VEXA_CLAP_AT(clap_event_transport_t, loop_end_beats, 64);
VEXA_CLAP_AT(clap_event_transport_t, loop_start_seconds, 72);
VEXA_CLAP_AT(clap_event_transport_t, loop_end_seconds, 80);
VEXA_CLAP_AT(clap_event_transport_t, bar_start, 88);
VEXA_CLAP_AT(clap_event_transport_t, bar_number, 96);
VEXA_CLAP_AT(clap_event_transport_t, tsig_num, 100);
VEXA_CLAP_AT(clap_event_transport_t, tsig_denom, 102);

// The data ends at 21 and the size is rounded up to a multiple of 4, which gives 24.
VEXA_CLAP_LAYOUT(clap_event_midi_t, 24, 4);
VEXA_CLAP_AT(clap_event_midi_t, port_index, 16);
VEXA_CLAP_AT(clap_event_midi_t, data, 18);

VEXA_CLAP_LAYOUT(clap_input_events_t, 24, 8);
VEXA_CLAP_AT(clap_input_events_t, size, 8);
VEXA_CLAP_AT(clap_input_events_t, get, 16);
VEXA_CLAP_LAYOUT(clap_output_events_t, 16, 8);
VEXA_CLAP_AT(clap_output_events_t, try_push, 8);

// The name starts right after the 4-byte id and ends at 4 + 256 = 260. channel_count ends at 268,
// so port_type is padded to 272; the last id ends at 284 and the size rounds up to 288.
VEXA_CLAP_LAYOUT(clap_audio_port_info_t, 288, 8);
VEXA_CLAP_AT(clap_audio_port_info_t, name, 4);
VEXA_CLAP_AT(clap_audio_port_info_t, flags, 260);
VEXA_CLAP_AT(clap_audio_port_info_t, channel_count, 264);
VEXA_CLAP_AT(clap_audio_port_info_t, port_type, 272);
VEXA_CLAP_AT(clap_audio_port_info_t, in_place_pair, 280);
VEXA_CLAP_LAYOUT(clap_plugin_audio_ports_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_host_audio_ports_t, 16, 8);

// module starts at 16 + 256 = 272, the first double at 272 + 1024 = 1296, and three doubles end at
// 1320.
VEXA_CLAP_LAYOUT(clap_param_info_t, 1320, 8);
VEXA_CLAP_AT(clap_param_info_t, flags, 4);
VEXA_CLAP_AT(clap_param_info_t, cookie, 8);
VEXA_CLAP_AT(clap_param_info_t, name, 16);
VEXA_CLAP_AT(clap_param_info_t, module, 272);
VEXA_CLAP_AT(clap_param_info_t, min_value, 1296);
VEXA_CLAP_AT(clap_param_info_t, max_value, 1304);
VEXA_CLAP_AT(clap_param_info_t, default_value, 1312);
VEXA_CLAP_LAYOUT(clap_plugin_params_t, 48, 8);
VEXA_CLAP_AT(clap_plugin_params_t, flush, 40);
VEXA_CLAP_LAYOUT(clap_host_params_t, 24, 8);

VEXA_CLAP_LAYOUT(clap_istream_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_ostream_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_plugin_state_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_host_state_t, 8, 8);
VEXA_CLAP_LAYOUT(clap_plugin_latency_t, 8, 8);
VEXA_CLAP_LAYOUT(clap_host_latency_t, 8, 8);
VEXA_CLAP_LAYOUT(clap_plugin_tail_t, 8, 8);
VEXA_CLAP_LAYOUT(clap_host_tail_t, 8, 8);

// The union takes 8 bytes after the string pointer, and as its members share one start, checking
// x11 covers the others.
VEXA_CLAP_LAYOUT(clap_window_t, 16, 8);
VEXA_CLAP_AT(clap_window_t, x11, 8);
// Three one-byte bools end at 3, so one byte of padding precedes the ratio at 4.
VEXA_CLAP_LAYOUT(clap_gui_resize_hints_t, 12, 4);
VEXA_CLAP_AT(clap_gui_resize_hints_t, can_resize_vertically, 1);
VEXA_CLAP_AT(clap_gui_resize_hints_t, preserve_aspect_ratio, 2);
VEXA_CLAP_AT(clap_gui_resize_hints_t, aspect_ratio_width, 4);
VEXA_CLAP_AT(clap_gui_resize_hints_t, aspect_ratio_height, 8);
// Fifteen pointers: set_parent is the eleventh, at 10 * 8 = 80, and hide the last, at 14 * 8 =
// 112. These two checks catch a function inserted or removed before them.
VEXA_CLAP_LAYOUT(clap_plugin_gui_t, 120, 8);
VEXA_CLAP_AT(clap_plugin_gui_t, set_parent, 80);
VEXA_CLAP_AT(clap_plugin_gui_t, hide, 112);
VEXA_CLAP_LAYOUT(clap_host_gui_t, 40, 8);

VEXA_CLAP_LAYOUT(clap_plugin_timer_support_t, 8, 8);
VEXA_CLAP_LAYOUT(clap_host_timer_support_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_plugin_posix_fd_support_t, 8, 8);
VEXA_CLAP_LAYOUT(clap_host_posix_fd_support_t, 24, 8);
VEXA_CLAP_LAYOUT(clap_host_thread_check_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_host_log_t, 8, 8);
// Three 4-byte fields and 256 bytes of name give 268, already a multiple of 4, so no padding is
// added.
VEXA_CLAP_LAYOUT(clap_note_port_info_t, 268, 4);
VEXA_CLAP_LAYOUT(clap_plugin_note_ports_t, 16, 8);
VEXA_CLAP_LAYOUT(clap_plugin_render_t, 16, 8);

#undef VEXA_CLAP_LAYOUT
#undef VEXA_CLAP_AT

}  // namespace vexa::clap
