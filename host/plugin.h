// One loaded plug-in, whatever its format: a VST 3 bundle (through the
// harness in host/), a CLAP file (host/clap, the project's own declarations
// of the ABI) or an LV2 bundle (host/lv2, through lilv). vexa-host's commands
// are written once against Library and Instance; each format supplies what it
// alone knows (its info tables, its own value domain, its editor's calls).
//
// Values. Each format keeps parameter values in its own domain, the one its
// hosts send: normalized 0..1 for VST 3, plain for CLAP and LV2 (LV2 as the
// float a control port holds). Parse gives that value for a text as the
// plug-in reads it (VST 3 and CLAP ask the plug-in; LV2 has no such call, so
// the host reads a number with the port's unit, clamped to the port's range).
// A setting made before Start is the host's own control (VST 3 controller and
// the first block's queues, CLAP flush while inactive, LV2 control port).
//
// Automation. Process takes changes at frame offsets of the block: VST 3 gets
// them as parameter queue points and CLAP as param-value events at those
// offsets (both sample-accurate in the plug-in); LV2 control ports hold one
// value per run, so the LV2 instance splits the block at each offset and sets
// the ports between the runs.
//
// Threads: one thread makes and drives a library, its instances and editors.
// Process allocates nothing once Start has run (the LV2 split included),
// except that the CLAP host library's event list grows to its largest block.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

namespace vexa::host {
class X11ParentWindow;
}

namespace vexa::host::plugin {

enum class Format : uint8_t { VST3, CLAP, LV2 };
const char* FormatName(Format format);  // "VST 3", "CLAP", "LV2"

// Table rows as vexa-host info prints them (cells padded per column).
using Rows = std::vector<std::vector<std::string>>;
// Prints rows to standard output, each line starting with indent, cells padded
// to the widest of their column (the last column is not padded).
void PrintTable(const std::string& indent, const Rows& rows);

struct ClassDesc {
  int index = 0;
  std::string name;  // the edition's name, the same in every format
  std::string id;    // VST 3 class ID text, CLAP id, LV2 URI
  bool effect = true;
  std::string notEffect;  // why not, as one sentence without a full stop
  Rows rows;              // what info prints before an instance exists
};

struct ParamDesc {
  uint32_t id = 0;  // VST 3 and CLAP parameter id, LV2 port index
  std::string name, unit;
  bool user = true;  // a setting a user makes (not hidden, read-only, a program or bypass)
};

// A parameter change at a frame of a block, in the format's own value.
struct Change {
  int32_t offset = 0;
  uint32_t param = 0;
  double value = 0;
};

// A parameter edit the editor sent to the host.
struct Edit {
  enum class Kind : uint8_t { Begin, Perform, End };
  Kind kind;
  uint32_t param = 0;
  double value = 0;  // Perform: the format's own value
};

// An editor open in a window of the host's.
class Editor {
 public:
  virtual ~Editor() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Embeds the editor in `window` (made with width() x height()) and shows it,
  // at the content scale OpenEditor was given. The window follows the
  // editor's own size requests.
  virtual Status Attach(X11ParentWindow& window) = 0;
  // Runs the editor's timers and the host's side for up to `wait`.
  virtual void Step(std::chrono::milliseconds wait) = 0;
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void RunFor(std::chrono::milliseconds duration);
  // Every edit so far, in order.
  virtual std::vector<Edit> Edits() const = 0;
};

class Instance {
 public:
  virtual ~Instance() = default;

  virtual const ClassDesc& classDesc() const = 0;
  virtual Format format() const = 0;

  // ---- Parameters ----
  virtual std::vector<ParamDesc> Params() const = 0;
  // By name, exactly, else ignoring ASCII case.
  virtual std::expected<ParamDesc, Error> FindParam(std::string_view name) const;
  virtual std::expected<double, Error> Parse(uint32_t id, std::string_view text) const = 0;
  virtual std::expected<std::string, Error> Text(uint32_t id, double value) const = 0;
  virtual double Plain(uint32_t id, double value) const = 0;
  virtual double Value(uint32_t id) const = 0;
  // Before Start: the host's control takes the value, and so does the
  // processor from the first block on.
  virtual Status Set(uint32_t id, double value) = 0;

  // ---- Audio ----
  virtual bool processes() const = 0;  // has an audio processor
  virtual int InputChannels() const = 0;
  virtual int OutputChannels() const = 0;
  // Sets up processing at `rate` in blocks of at most maxBlock frames and
  // switches it on (offline: a renderer, not a live host).
  virtual Status Start(double rate, int32_t maxBlock, bool offline) = 0;
  // The block's buffers, maxBlock frames each.
  virtual std::span<float> Input(int channel) = 0;
  virtual std::span<float> Output(int channel) = 0;
  // Processes the first n frames; changes in offset order, offsets below n.
  virtual Status Process(int32_t n, std::span<const Change> changes) = 0;
  virtual Status Stop() = 0;
  virtual int64_t Latency() const = 0;

  // ---- State: the format's own state bytes ----
  virtual std::expected<std::vector<uint8_t>, Error> SaveState() = 0;
  virtual Status LoadState(std::span<const uint8_t> bytes) = 0;

  // ---- For info ----
  virtual Rows InfoRows() const = 0;   // after the class's own rows
  virtual Rows BusRows() const = 0;    // header first; none: empty
  virtual Rows ParamRows() const = 0;  // header first
  virtual void PrintExtra() const {}   // whatever follows (programs)

  // ---- Editor ----
  virtual bool hasEditor() const = 0;
  // The editor, before it has a window (LV2 makes its UI in Attach, since it
  // takes its parent when it is made). Close it before the instance goes.
  virtual std::expected<std::unique_ptr<Editor>, Error> OpenEditor(std::optional<double> scale) = 0;
};

class Library {
 public:
  // A .clap file, an .lv2 bundle folder, else a .vst3 bundle or module file.
  static std::expected<std::unique_ptr<Library>, Error> Load(const std::string& path);
  virtual ~Library() = default;

  virtual Format format() const = 0;
  // info's first line ("Module: ...") and its table about the whole file.
  virtual std::string Heading() const = 0;
  virtual std::string TableTitle() const = 0;
  virtual std::expected<Rows, Error> TableRows() const = 0;

  virtual std::expected<std::vector<ClassDesc>, Error> Classes() const = 0;
  // By exact name, name ignoring ASCII case, id, or decimal index.
  virtual std::expected<ClassDesc, Error> FindClass(std::string_view key) const;
  // A new instance, initialised.
  virtual std::expected<std::unique_ptr<Instance>, Error> Create(const ClassDesc& cls) = 0;
};

// Per format, for Load.
std::expected<std::unique_ptr<Library>, Error> LoadVST3(const std::string& path);
std::expected<std::unique_ptr<Library>, Error> LoadCLAP(const std::string& path);
std::expected<std::unique_ptr<Library>, Error> LoadLV2(const std::string& path);

// --set settings: each parameter, found by name, set to the plug-in's own
// reading of the text through the host's controls, in order.
struct Setting {
  std::string name, text;
};
Status ApplySettings(Instance& inst, const std::vector<Setting>& settings);

}  // namespace vexa::host::plugin
