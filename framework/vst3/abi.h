// The VST 3 binary interface on Linux x86-64 (non-COM build), declared in C layout:
// every interface pointer points at a word holding the address of a table of plain
// function pointers in the fixed slot order. No C++ virtuals cross the module
// boundary, so these declarations serve both the module and our host harness.
// Records are laid out with natural alignment; the static_asserts pin their sizes
// and offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexa::vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using char8 = char;
using char16 = char16_t;
using TUID = char[16];
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;
using TSamples = int64_t;
using String128 = char16[128];

// Success is zero, so a tresult must be compared with kResultOk and not tested as a bool:
// kResultFalse is 1 and would read as true. kResultOk and kResultTrue are the same value and
// cannot be told apart.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// ---- Interface identifiers (bytes in the order the textual form reads) ----

struct IID {
  // The raw 16 bytes as they pass through queryInterface and createInstance; there is no
  // terminator, so string functions must not be used on them.
  uint8_t bytes[16];
  // Compares all 16 bytes without any alignment demand on p. A non-null p must have 16 readable
  // bytes; null simply does not match.
  bool Matches(const void* p) const { return p != nullptr && std::memcmp(p, bytes, 16) == 0; }
  const char* data() const { return reinterpret_cast<const char*>(bytes); }
};

// Stores each word with its highest byte first, whatever the machine's byte order. 0x22888DDB as
// w1 becomes 22 88 8D DB in bytes 0 to 3, and w2 follows in bytes 4 to 7. Copying the words
// directly would reverse each group on x86-64, and no identifier would match.
constexpr IID MakeIID(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  IID id{};
  const uint32_t w[4] = {w1, w2, w3, w4};
  for (int i = 0; i < 4; ++i) {
    id.bytes[i * 4 + 0] = static_cast<uint8_t>(w[i] >> 24);
    id.bytes[i * 4 + 1] = static_cast<uint8_t>(w[i] >> 16);
    id.bytes[i * 4 + 2] = static_cast<uint8_t>(w[i] >> 8);
    id.bytes[i * 4 + 3] = static_cast<uint8_t>(w[i]);
  }
  return id;
}

// These values are fixed by the VST 3 interface. A single wrong digit still compiles, but the
// other side's queryInterface then fails to recognise the interface.
inline constexpr IID IID_FUnknown = MakeIID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr IID IID_IPluginBase = MakeIID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr IID IID_IPluginFactory = MakeIID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr IID IID_IPluginFactory2 = MakeIID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr IID IID_IPluginFactory3 = MakeIID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr IID IID_IComponent = MakeIID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr IID IID_IAudioProcessor = MakeIID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr IID IID_IEditController = MakeIID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr IID IID_IEditController2 = MakeIID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
inline constexpr IID IID_IMidiMapping = MakeIID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr IID IID_IUnitInfo = MakeIID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
inline constexpr IID IID_IConnectionPoint = MakeIID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr IID IID_IProcessContextRequirements =
    MakeIID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr IID IID_IAudioPresentationLatency =
    MakeIID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
inline constexpr IID IID_IBStream = MakeIID(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr IID IID_IComponentHandler = MakeIID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr IID IID_IComponentHandler2 = MakeIID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
inline constexpr IID IID_IParameterChanges = MakeIID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr IID IID_IParamValueQueue = MakeIID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr IID IID_IEventList = MakeIID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr IID IID_IPlugView = MakeIID(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr IID IID_IPlugFrame = MakeIID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr IID IID_IPlugViewContentScaleSupport =
    MakeIID(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
inline constexpr IID IID_IRunLoop = MakeIID(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr IID IID_ITimerHandler = MakeIID(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
inline constexpr IID IID_IEventHandler = MakeIID(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr IID IID_IHostApplication = MakeIID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

// ---- Constants ----

// PFactoryInfo flags.
inline constexpr int32_t kClassesDiscardable = 1;
// The factory flags are separate bits joined with OR: 8 | 16 gives 24.
inline constexpr int32_t kComponentNonDiscardable = 8;
inline constexpr int32_t kFactoryUnicode = 16;
// The interface release these declarations describe (PClassInfo2 sdkVersion).
inline constexpr const char* kSDKVersionString = "VST 3.7.14";
// The largest int32_t, used as PClassInfo::cardinality for a class that may be instantiated any
// number of times.
inline constexpr int32_t kManyInstances = 0x7FFFFFFF;

// The underlying type is fixed to int32_t to match the width of the integers in the interface. The
// records and functions below take plain int32_t, so a value outside the enumerators can arrive
// and has to be handled.
enum MediaType : int32_t { kAudio = 0, kEvent = 1 };
enum BusDirection : int32_t { kInput = 0, kOutput = 1 };
enum BusType : int32_t { kMain = 0, kAux = 1 };
// A bit for BusInfo::flags, not a bus type.
inline constexpr uint32_t kDefaultActive = 1;
enum ProcessMode : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// Decides which member of the union in AudioBusBuffers is in use: kSample32 means
// channelBuffers32, kSample64 means channelBuffers64.
enum SymbolicSampleSize : int32_t { kSample32 = 0, kSample64 = 1 };

// An arrangement has one bit per speaker, so its channel count is the number of set bits: 0x80000
// has one and 0x3 has two. Mono has a bit of its own and is not the left half of stereo.
inline constexpr SpeakerArrangement kSpeakerMono = 0x80000;
inline constexpr SpeakerArrangement kSpeakerStereo = 0x3;

// ProcessContext state flags.
inline constexpr uint32_t kPlaying = 0x2;
// Playing, cycle and recording describe the transport itself, while the bits named Valid say which
// ProcessContext fields hold data. A state of 0x602 means playing, with projectTimeMusic and tempo
// filled in; the other optional fields must then be ignored.
inline constexpr uint32_t kCycleActive = 0x4;
inline constexpr uint32_t kRecording = 0x8;
inline constexpr uint32_t kSystemTimeValid = 0x100;
inline constexpr uint32_t kProjectTimeMusicValid = 0x200;
inline constexpr uint32_t kTempoValid = 0x400;
inline constexpr uint32_t kBarPositionValid = 0x800;
inline constexpr uint32_t kCycleValid = 0x1000;
inline constexpr uint32_t kTimeSigValid = 0x2000;
inline constexpr uint32_t kSmpteValid = 0x4000;
inline constexpr uint32_t kClockValid = 0x8000;
// Covers continousTimeSamples. The bit values are not contiguous, so they cannot be derived by
// counting on from the previous flag.
inline constexpr uint32_t kContTimeValid = 0x20000;
inline constexpr uint32_t kChordValid = 0x40000;

// Event types.
inline constexpr uint16_t kNoteOnEvent = 0;
// The value in Event::type selects the union member to read: 0 noteOn, 1 noteOff, 2 data, 3
// polyPressure.
inline constexpr uint16_t kNoteOffEvent = 1;
inline constexpr uint16_t kDataEvent = 2;
inline constexpr uint16_t kPolyPressureEvent = 3;
// Belongs in Event::flags, not Event::type, although its value equals kNoteOffEvent.
inline constexpr uint16_t kIsLive = 0x1;

// ParameterInfo flags.
inline constexpr int32_t kCanAutomate = 0x1;
// Parameter flags combine by OR: an automatable list parameter has 0x1 | 0x8 = 0x9.
inline constexpr int32_t kIsReadOnly = 0x2;
inline constexpr int32_t kIsList = 0x8;
inline constexpr int32_t kIsHidden = 0x10;
inline constexpr int32_t kIsProgramChange = 0x8000;
inline constexpr int32_t kIsBypass = 0x10000;

// restartComponent flags.
inline constexpr int32_t kLatencyChanged = 0x8;

// All bits set marks "no parameter", so a real parameter must not use this ID.
inline constexpr ParamID kNoParamId = 0xFFFFFFFF;
// The root unit is 0 and has no parent, which is expressed by kNoParentUnitId. Since 0 is a real
// unit, absence has to be -1 here.
inline constexpr int32_t kRootUnitId = 0;
inline constexpr int32_t kNoParentUnitId = -1;
inline constexpr int32_t kNoProgramListId = -1;

// Origins for IBStream::seek: the start, the current position and the end of the stream.
inline constexpr int32_t kIBSeekSet = 0;
inline constexpr int32_t kIBSeekCur = 1;
inline constexpr int32_t kIBSeekEnd = 2;

// Platform types are passed as C strings, so compare the text and not the pointer.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// ---- Records ----

struct PFactoryInfo {
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32_t flags;
};
// 64 + 256 + 128 bytes of text plus a 4-byte flag word make 452, with no padding. The text arrays
// have fixed sizes, so a longer string must be cut to leave room for its terminator.
static_assert(sizeof(PFactoryInfo) == 452);

struct PClassInfo {
  TUID cid;
  int32_t cardinality;
  char8 category[32];
  char8 name[64];
};
// name starts after 16 + 4 + 32 = 52 bytes, and its 64 bytes end the record at 116.
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, name) == 52);

struct ProcessSetup {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;
  double sampleRate;
};
// Three 4-byte fields end at 12, and the double needs a multiple of 8, so 4 bytes of padding
// precede sampleRate. Packing the struct would shift it to 12 and break the layout shared with the
// host.
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);

struct AudioBusBuffers {
  int32_t numChannels;
  // One bit per channel, with channel 0 in the lowest bit: 0x3 marks both channels of a stereo bus
  // as silent.
  uint64_t silenceFlags;
  // Both members share one pointer slot and nothing in this record says which applies;
  // ProcessData::symbolicSampleSize does. The array holds numChannels pointers, one to the samples
  // of each channel.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16);

struct FrameRate {
  uint32_t framesPerSecond;
  uint32_t flags;
};

// Four bytes in all, which puts smpteOffsetSubframes at 92 and frameRate at 96 in ProcessContext.
struct Chord {
  uint8_t keyNote;
  uint8_t rootNote;
  int16_t chordMask;
};

// The position in the song, in samples and in musical time, for one process call. Fields covered
// by a Valid bit may be read only when state has that bit, for example tempo only with 0x400 set.
struct ProcessContext {
  uint32_t state;
  double sampleRate;
  TSamples projectTimeSamples;
  int64_t systemTime;
  TSamples continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  Chord chord;
  int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  int32_t samplesToNextClock;
};
// state occupies 4 bytes and is padded to 8; eight 8-byte fields then lead to tempo at 72.
// samplesToNextClock ends at 108, and the alignment of the doubles rounds the size up to 112.
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, tempo) == 72 &&
              offsetof(ProcessContext, chord) == 88 && offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

struct IParameterChanges;
struct IEventList;

// One process call as the host passes it. Pointers can be null: fakehost's Block leaves
// outputParameterChanges null, and gives null bus arrays when it has no buses. Test each one
// before following it.
struct ProcessData {
  int32_t processMode;
  int32_t symbolicSampleSize;
  // Number of samples in this call for each channel buffer; it may be smaller than the
  // maxSamplesPerBlock announced in ProcessSetup.
  int32_t numSamples;
  int32_t numInputs;
  int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};
// Five 4-byte fields end at 20, and padding brings the first pointer to 24. Seven pointers of 8
// bytes follow, so the last is at 72 and the size is 80.
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, processContext) == 72);

struct NoteOnEvent {
  int16_t channel;
  int16_t pitch;
  float tuning;
  float velocity;
  int32_t length;
  int32_t noteId;
};
// Not a shortened NoteOnEvent: after pitch come velocity, noteId and tuning. Reading a note-off
// through noteOn would take its velocity for the tuning.
struct NoteOffEvent {
  int16_t channel;
  int16_t pitch;
  float velocity;
  int32_t noteId;
  float tuning;
};
// The record carries only a pointer and a length, so a copied Event still refers to the sender's
// bytes. A receiver that needs them later must copy size bytes itself.
struct DataEvent {
  uint32_t size;
  uint32_t type;
  const uint8_t* bytes;
};
struct PolyPressureEvent {
  int16_t channel;
  int16_t pitch;
  float pressure;
  int32_t noteId;
};

// A tagged record: type says which union member is valid. sampleOffset counts from the start of
// the current block, not from the start of the song.
struct Event {
  int32_t busIndex;
  int32_t sampleOffset;
  double ppqPosition;
  uint16_t flags;
  uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    // Fixes the payload at 24 bytes. The largest named member, NoteOnEvent, needs 20, which the
    // 8-byte alignment of the union rounds up to the same size.
    uint8_t raw[24];
  };
};
// type ends at 20, and the pointer inside DataEvent aligns the union to 8, so the payload starts
// at 24 and ends at 48.
static_assert(sizeof(Event) == 48 && offsetof(Event, noteOn) == 24 && offsetof(Event, type) == 18);

struct BusInfo {
  int32_t mediaType;
  int32_t direction;
  int32_t channelCount;
  String128 name;
  int32_t busType;
  uint32_t flags;
};
// String128 is 128 units of 2 bytes, 256 in all. Three 4-byte fields before it put busType at 12 +
// 256 = 268.
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, busType) == 268);

struct RoutingInfo {
  int32_t mediaType;
  int32_t busIndex;
  int32_t channel;
};

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Number of steps, not of values: 0 is continuous, 1 is a switch with two states, and 4 gives
  // five values.
  int32_t stepCount;
  // In the normalized range 0..1, unlike the plain value shown to the user.
  ParamValue defaultNormalizedValue;
  int32_t unitId;
  int32_t flags;
};
// The ID and three strings take 4 + 3 * 256 = 772 bytes. stepCount then fills the 4 bytes up to
// 776, so the double is aligned without padding.
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, flags) == 788);

struct ProgramListInfo {
  int32_t id;
  String128 name;
  int32_t programCount;
};
// 4 + 256 + 4 = 264 bytes, with no padding.
static_assert(sizeof(ProgramListInfo) == 264);

struct UnitInfo {
  int32_t id;
  int32_t parentUnitId;
  String128 name;
  // kNoProgramListId when the unit has no programs; otherwise the id of a ProgramListInfo, not its
  // index.
  int32_t programListId;
};
static_assert(sizeof(UnitInfo) == 268);

// Edges, not a size: the width is right - left and the height is bottom - top.
struct ViewRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// ---- Interfaces: an object is a pointer to its table; `self` is the face pointer ----

#define VEXA_FUNKNOWN_SLOTS(Self)                                        \
  tresult (*queryInterface)(Self * self, const char* iid, void** obj); \
  uint32_t (*addRef)(Self * self);                                      \
  uint32_t (*release)(Self * self)

struct FUnknown;
// The three slots that open each interface table below. Because they come first everywhere, any
// interface pointer can be used through FUnknown for queryInterface and reference counting.
struct FUnknownVtbl {
  VEXA_FUNKNOWN_SLOTS(FUnknown);
};
// Only the part of an object that both sides agree on. An implementation puts this word first and
// its own data behind it, and gets back to itself by casting self, as the fakehost types do.
struct FUnknown {
  const FUnknownVtbl* vtbl;
};

struct IPluginFactory;
// Slots are found by position, so new entries may not be inserted and existing ones may not be
// reordered; a caller built against the old order would call the wrong function.
struct IPluginFactoryVtbl {
  VEXA_FUNKNOWN_SLOTS(IPluginFactory);
  tresult (*getFactoryInfo)(IPluginFactory* self, PFactoryInfo* info);
  int32_t (*countClasses)(IPluginFactory* self);
  tresult (*getClassInfo)(IPluginFactory* self, int32_t index, PClassInfo* info);
  // cid and iid are raw 16-byte identifiers. cid picks the class to create, and iid the interface
  // whose pointer is written to obj.
  tresult (*createInstance)(IPluginFactory* self, const char* cid, const char* iid, void** obj);
};
struct IPluginFactory {
  const IPluginFactoryVtbl* vtbl;
};

struct IBStream;
struct IComponent;
// initialize and terminate come right after the common slots because this interface extends
// IPluginBase. That prefix allows the same pointer to serve a query for IID_IPluginBase.
struct IComponentVtbl {
  VEXA_FUNKNOWN_SLOTS(IComponent);
  tresult (*initialize)(IComponent* self, FUnknown* context);
  tresult (*terminate)(IComponent* self);
  // Writes 16 raw bytes into classId; the caller supplies the room, and no length is passed.
  tresult (*getControllerClassId)(IComponent* self, char* classId);
  tresult (*setIoMode)(IComponent* self, int32_t mode);
  int32_t (*getBusCount)(IComponent* self, int32_t type, int32_t dir);
  tresult (*getBusInfo)(IComponent* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);
  tresult (*getRoutingInfo)(IComponent* self, RoutingInfo* inInfo, RoutingInfo* outInfo);
  // TBool is a one-byte integer and not C++ bool, so treat any nonzero state as true rather than
  // comparing it with 1.
  tresult (*activateBus)(IComponent* self, int32_t type, int32_t dir, int32_t index, TBool state);
  tresult (*setActive)(IComponent* self, TBool state);
  tresult (*setState)(IComponent* self, IBStream* state);
  tresult (*getState)(IComponent* self, IBStream* state);
};
struct IComponent {
  const IComponentVtbl* vtbl;
};

struct IAudioProcessor;
// The calls depend on each other: setupProcessing comes first, then IComponent::setActive, then
// setProcessing, then process. harness::Start goes through the same order.
struct IAudioProcessorVtbl {
  VEXA_FUNKNOWN_SLOTS(IAudioProcessor);
  // inputs and outputs are arrays with numIns and numOuts entries, one arrangement per bus and not
  // per channel.
  tresult (*setBusArrangements)(IAudioProcessor* self, SpeakerArrangement* inputs, int32_t numIns,
                                SpeakerArrangement* outputs, int32_t numOuts);
  tresult (*getBusArrangement)(IAudioProcessor* self, int32_t dir, int32_t index,
                               SpeakerArrangement* arr);
  tresult (*canProcessSampleSize)(IAudioProcessor* self, int32_t symbolicSampleSize);
  uint32_t (*getLatencySamples)(IAudioProcessor* self);
  tresult (*setupProcessing)(IAudioProcessor* self, ProcessSetup* setup);
  tresult (*setProcessing)(IAudioProcessor* self, TBool state);
  tresult (*process)(IAudioProcessor* self, ProcessData* data);
  uint32_t (*getTailSamples)(IAudioProcessor* self);
};
struct IAudioProcessor {
  const IAudioProcessorVtbl* vtbl;
};

struct IComponentHandler;
struct IPlugView;
struct IEditController;
// Begins with the same initialize and terminate slots as IComponentVtbl, but the tables differ
// from the third slot of their own onwards, so a pointer to one must not be cast to the other.
struct IEditControllerVtbl {
  VEXA_FUNKNOWN_SLOTS(IEditController);
  tresult (*initialize)(IEditController* self, FUnknown* context);
  tresult (*terminate)(IEditController* self);
  // Receives the state saved by the component, so that the controller can show matching values.
  // setState and getState below handle the controller's own state.
  tresult (*setComponentState)(IEditController* self, IBStream* state);
  tresult (*setState)(IEditController* self, IBStream* state);
  tresult (*getState)(IEditController* self, IBStream* state);
  int32_t (*getParameterCount)(IEditController* self);
  tresult (*getParameterInfo)(IEditController* self, int32_t paramIndex, ParameterInfo* info);
  // The output is a String128 supplied by the caller. Its size is not passed, so an implementation
  // must stop at 128 units including the terminator.
  tresult (*getParamStringByValue)(IEditController* self, ParamID id, ParamValue valueNormalized,
                                   char16* string);
  tresult (*getParamValueByString)(IEditController* self, ParamID id, const char16* string,
                                   ParamValue* valueNormalized);
  // Converts between the 0..1 value used by the host and the plain value. For a linear 0..4
  // parameter, 0.5 corresponds to 2.
  ParamValue (*normalizedParamToPlain)(IEditController* self, ParamID id,
                                       ParamValue valueNormalized);
  ParamValue (*plainParamToNormalized)(IEditController* self, ParamID id, ParamValue plainValue);
  ParamValue (*getParamNormalized)(IEditController* self, ParamID id);
  tresult (*setParamNormalized)(IEditController* self, ParamID id, ParamValue value);
  tresult (*setComponentHandler)(IEditController* self, IComponentHandler* handler);
  IPlugView* (*createView)(IEditController* self, const char* name);
};
struct IEditController {
  const IEditControllerVtbl* vtbl;
};

struct IMidiMapping;
// The answer goes to *id, and the tresult says whether there is an assignment.
struct IMidiMappingVtbl {
  VEXA_FUNKNOWN_SLOTS(IMidiMapping);
  tresult (*getMidiControllerAssignment)(IMidiMapping* self, int32_t busIndex, int16_t channel,
                                         int16_t midiControllerNumber, ParamID* id);
};
struct IMidiMapping {
  const IMidiMappingVtbl* vtbl;
};

struct IUnitInfo;
struct IUnitInfoVtbl {
  VEXA_FUNKNOWN_SLOTS(IUnitInfo);
  int32_t (*getUnitCount)(IUnitInfo* self);
  tresult (*getUnitInfo)(IUnitInfo* self, int32_t unitIndex, UnitInfo* info);
  int32_t (*getProgramListCount)(IUnitInfo* self);
  // Takes a position from 0 to getProgramListCount() - 1, while the program calls below take the
  // list's id. The list of ProgramsProcessor has ID 7 but, as the only one, would sit at index 0.
  tresult (*getProgramListInfo)(IUnitInfo* self, int32_t listIndex, ProgramListInfo* info);
  tresult (*getProgramName)(IUnitInfo* self, int32_t listId, int32_t programIndex, char16* name);
  tresult (*getProgramInfo)(IUnitInfo* self, int32_t listId, int32_t programIndex,
                            const char* attributeId, char16* attributeValue);
  tresult (*hasProgramPitchNames)(IUnitInfo* self, int32_t listId, int32_t programIndex);
  tresult (*getProgramPitchName)(IUnitInfo* self, int32_t listId, int32_t programIndex,
                                 int16_t midiPitch, char16* name);
  int32_t (*getSelectedUnit)(IUnitInfo* self);
  tresult (*selectUnit)(IUnitInfo* self, int32_t unitId);
  tresult (*getUnitByBus)(IUnitInfo* self, int32_t type, int32_t dir, int32_t busIndex,
                          int32_t channel, int32_t* unitId);
  tresult (*setUnitProgramData)(IUnitInfo* self, int32_t listOrUnitId, int32_t programIndex,
                                IBStream* data);
};
struct IUnitInfo {
  const IUnitInfoVtbl* vtbl;
};

// Sequential access to state data. Sizes are int32_t, so one call moves less than 2 GiB, while
// positions are 64-bit.
struct IBStreamVtbl {
  VEXA_FUNKNOWN_SLOTS(IBStream);
  // numBytesRead can be smaller than numBytes, for example at the end of the stream, so a reader
  // should go by that count as well as by the result.
  tresult (*read)(IBStream* self, void* buffer, int32_t numBytes, int32_t* numBytesRead);
  tresult (*write)(IBStream* self, void* buffer, int32_t numBytes, int32_t* numBytesWritten);
  // pos counts from the origin chosen by mode, one of the kIBSeek constants: -4 with kIBSeekEnd is
  // four bytes before the end.
  tresult (*seek)(IBStream* self, int64_t pos, int32_t mode, int64_t* result);
  tresult (*tell)(IBStream* self, int64_t* pos);
};
struct IBStream {
  const IBStreamVtbl* vtbl;
};

// Reports user edits from the controller to the host. One gesture is a beginEdit, any number of
// performEdit calls and an endEdit for the same parameter; this is how the host knows where an
// automation pass starts and stops.
struct IComponentHandlerVtbl {
  VEXA_FUNKNOWN_SLOTS(IComponentHandler);
  tresult (*beginEdit)(IComponentHandler* self, ParamID id);
  tresult (*performEdit)(IComponentHandler* self, ParamID id, ParamValue valueNormalized);
  tresult (*endEdit)(IComponentHandler* self, ParamID id);
  // flags is a set of bits such as kLatencyChanged, by which the host learns what to query again.
  tresult (*restartComponent)(IComponentHandler* self, int32_t flags);
};
struct IComponentHandler {
  const IComponentHandlerVtbl* vtbl;
};

struct IComponentHandler2;
// A separate optional interface, to be asked for through queryInterface. startGroupEdit and
// finishGroupEdit must be paired around the edits that belong together.
struct IComponentHandler2Vtbl {
  VEXA_FUNKNOWN_SLOTS(IComponentHandler2);
  tresult (*setDirty)(IComponentHandler2* self, TBool state);
  tresult (*requestOpenEditor)(IComponentHandler2* self, const char* name);
  tresult (*startGroupEdit)(IComponentHandler2* self);
  tresult (*finishGroupEdit)(IComponentHandler2* self);
};
struct IComponentHandler2 {
  const IComponentHandler2Vtbl* vtbl;
};

struct IParamValueQueue;
// Holds one queue per changed parameter. A caller should be ready for a null from getParameterData
// even at an index below the count, which fakehost can produce on purpose.
struct IParameterChangesVtbl {
  VEXA_FUNKNOWN_SLOTS(IParameterChanges);
  int32_t (*getParameterCount)(IParameterChanges* self);
  IParamValueQueue* (*getParameterData)(IParameterChanges* self, int32_t index);
  IParamValueQueue* (*addParameterData)(IParameterChanges* self, const ParamID* id,
                                        int32_t* index);
};
struct IParameterChanges {
  const IParameterChangesVtbl* vtbl;
};

// The changes of one parameter within a block, as pairs of sample offset and normalized value.
// index runs from 0 to getPointCount() - 1.
struct IParamValueQueueVtbl {
  VEXA_FUNKNOWN_SLOTS(IParamValueQueue);
  ParamID (*getParameterId)(IParamValueQueue* self);
  int32_t (*getPointCount)(IParamValueQueue* self);
  tresult (*getPoint)(IParamValueQueue* self, int32_t index, int32_t* sampleOffset,
                      ParamValue* value);
  tresult (*addPoint)(IParamValueQueue* self, int32_t sampleOffset, ParamValue value,
                      int32_t* index);
};
struct IParamValueQueue {
  const IParamValueQueueVtbl* vtbl;
};

// getEvent fills a record owned by the caller, and addEvent takes one by pointer, so neither side
// sees how the other stores its events.
struct IEventListVtbl {
  VEXA_FUNKNOWN_SLOTS(IEventList);
  int32_t (*getEventCount)(IEventList* self);
  tresult (*getEvent)(IEventList* self, int32_t index, Event* e);
  tresult (*addEvent)(IEventList* self, Event* e);
};
struct IEventList {
  const IEventListVtbl* vtbl;
};

struct IPlugFrame;
// The editor window as the host drives it: attached gives it a parent, removed takes it away
// again, and size and input calls come in between.
struct IPlugViewVtbl {
  VEXA_FUNKNOWN_SLOTS(IPlugView);
  tresult (*isPlatformTypeSupported)(IPlugView* self, const char* type);
  // For kPlatformTypeX11EmbedWindowID, parent carries the X11 window ID itself in pointer form and
  // must not be dereferenced.
  tresult (*attached)(IPlugView* self, void* parent, const char* type);
  tresult (*removed)(IPlugView* self);
  tresult (*onWheel)(IPlugView* self, float distance);
  tresult (*onKeyDown)(IPlugView* self, char16 key, int16_t keyCode, int16_t modifiers);
  tresult (*onKeyUp)(IPlugView* self, char16 key, int16_t keyCode, int16_t modifiers);
  tresult (*getSize)(IPlugView* self, ViewRect* size);
  tresult (*onSize)(IPlugView* self, ViewRect* newSize);
  tresult (*onFocus)(IPlugView* self, TBool state);
  tresult (*setFrame)(IPlugView* self, IPlugFrame* frame);
  tresult (*canResize)(IPlugView* self);
  // rect is both input and output: the view changes a proposed size in place to the nearest one it
  // accepts.
  tresult (*checkSizeConstraint)(IPlugView* self, ViewRect* rect);
};
struct IPlugView {
  const IPlugViewVtbl* vtbl;
};

// The way back from view to host: a view cannot resize its parent window, so it asks through the
// frame given to setFrame.
struct IPlugFrameVtbl {
  VEXA_FUNKNOWN_SLOTS(IPlugFrame);
  tresult (*resizeView)(IPlugFrame* self, IPlugView* view, ViewRect* newSize);
};
struct IPlugFrame {
  const IPlugFrameVtbl* vtbl;
};

struct IPlugViewContentScaleSupport;
struct IPlugViewContentScaleSupportVtbl {
  VEXA_FUNKNOWN_SLOTS(IPlugViewContentScaleSupport);
  tresult (*setContentScaleFactor)(IPlugViewContentScaleSupport* self, float factor);
};
struct IPlugViewContentScaleSupport {
  const IPlugViewContentScaleSupportVtbl* vtbl;
};

struct ITimerHandler;
// Implemented by the plug-in and called by the host's run loop. The callback gets only self, so
// all the state it needs has to be reachable from the handler object.
struct ITimerHandlerVtbl {
  VEXA_FUNKNOWN_SLOTS(ITimerHandler);
  void (*onTimer)(ITimerHandler* self);
};
struct ITimerHandler {
  const ITimerHandlerVtbl* vtbl;
};

struct IEventHandler;
struct IEventHandlerVtbl {
  VEXA_FUNKNOWN_SLOTS(IEventHandler);
  // fd tells the handler which descriptor is ready, so one handler can serve several.
  void (*onFDIsSet)(IEventHandler* self, int fd);
};
struct IEventHandler {
  const IEventHandlerVtbl* vtbl;
};

struct IRunLoop;
// Lets a plug-in's editor on Linux use the host's event loop instead of running one of its own.
// What is registered here should be unregistered before the handler goes away, as the host calls
// it through its pointer.
struct IRunLoopVtbl {
  VEXA_FUNKNOWN_SLOTS(IRunLoop);
  tresult (*registerEventHandler)(IRunLoop* self, IEventHandler* handler, int fd);
  tresult (*unregisterEventHandler)(IRunLoop* self, IEventHandler* handler);
  // The interval is in milliseconds: 16 gives roughly 60 calls a second.
  tresult (*registerTimer)(IRunLoop* self, ITimerHandler* handler, uint64_t milliseconds);
  tresult (*unregisterTimer)(IRunLoop* self, ITimerHandler* handler);
};
struct IRunLoop {
  const IRunLoopVtbl* vtbl;
};

#undef VEXA_FUNKNOWN_SLOTS

// Slot counts of every table.
static_assert(sizeof(IPluginFactoryVtbl) == 7 * sizeof(void*));
// Three common slots plus the interface's own: 3 + 11 = 14. The check catches a missing or extra
// entry, but not two that changed places.
static_assert(sizeof(IComponentVtbl) == 14 * sizeof(void*));
static_assert(sizeof(IAudioProcessorVtbl) == 11 * sizeof(void*));
static_assert(sizeof(IEditControllerVtbl) == 18 * sizeof(void*));
static_assert(sizeof(IMidiMappingVtbl) == 4 * sizeof(void*));
// 3 + 12 slots. The same total as IPlugViewVtbl, so an equal size says nothing about two tables
// being interchangeable.
static_assert(sizeof(IUnitInfoVtbl) == 15 * sizeof(void*));
static_assert(sizeof(IBStreamVtbl) == 7 * sizeof(void*));
static_assert(sizeof(IComponentHandlerVtbl) == 7 * sizeof(void*));
static_assert(sizeof(IComponentHandler2Vtbl) == 7 * sizeof(void*));
static_assert(sizeof(IParameterChangesVtbl) == 6 * sizeof(void*));
static_assert(sizeof(IParamValueQueueVtbl) == 7 * sizeof(void*));
static_assert(sizeof(IEventListVtbl) == 6 * sizeof(void*));
static_assert(sizeof(IPlugViewVtbl) == 15 * sizeof(void*));
static_assert(sizeof(IPlugFrameVtbl) == 4 * sizeof(void*));
static_assert(sizeof(IPlugViewContentScaleSupportVtbl) == 4 * sizeof(void*));
static_assert(sizeof(ITimerHandlerVtbl) == 4 * sizeof(void*));
static_assert(sizeof(IEventHandlerVtbl) == 4 * sizeof(void*));
static_assert(sizeof(IRunLoopVtbl) == 7 * sizeof(void*));

// The exported entry points' types, for hosts resolving them with dlsym.
using GetPluginFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

}  // namespace vexa::vst3
