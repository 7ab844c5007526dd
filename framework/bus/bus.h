// Audio and event buses of a processor, addressed by media type, direction and
// index (the index counts only the buses of that media type and direction).
//
// Threads: a bus made by the Builder carries a shared atomic activation flag, so
// every copy of its Info (the component's configuration, the processing
// context's snapshot) sees one live state; activateBus on the UI thread and the
// process call on the audio thread read and write it without a lock. Everything
// else here is built on the UI thread and read-only afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/error.h"

namespace vexa::bus {

enum class MediaType : int32_t { Audio = 0, Event = 1 };
enum class Direction : int32_t { Input = 0, Output = 1 };
enum class Type : int32_t { Main = 0, Aux = 1 };

extern const Error& ErrBusNotFound;                 // "bus not found"
extern const Error& ErrInvalidChannelCount;         // "invalid channel count"
extern const Error& ErrChannelCountExceedsMaximum;  // "channel count exceeds maximum"
extern const Error&
    ErrNoMainOutput;  // "configuration must have at least one main output bus (audio or event)"

inline constexpr int32_t kMaxChannels = 32;

struct Info {
  bus::MediaType MediaType = bus::MediaType::Audio;
  bus::Direction Direction = bus::Direction::Input;
  int32_t ChannelCount = 0;
  std::string Name;
  Type BusType = Type::Main;
  bool IsActive = false;  // the state of a bus without a shared flag
  bool defaultActive = false;
  std::shared_ptr<std::atomic<bool>> active;  // the live state; set for builder-made buses

  bool Active() const { return active ? active->load() : IsActive; }
  bool DefaultActive() const { return active ? defaultActive : IsActive; }
  void setActive(bool state) {
    if (active) {
      active->store(state);
    } else {
      IsActive = state;
    }
  }
};

// A main bus, active by default and active now, with its own shared flag.
Info NewBus(bus::MediaType media, bus::Direction dir, std::string name, int32_t channels);

class Configuration {
 public:
  std::vector<Info> audioBuses;  // declaration order
  std::vector<Info> eventBuses;

  // Media types other than audio and event have no buses.
  int32_t BusCount(int32_t mediaType, int32_t direction) const;
  const Info* GetBus(int32_t mediaType, int32_t direction, int32_t index) const;
  Info* GetBus(int32_t mediaType, int32_t direction, int32_t index);
  // Fails with "bus not found: mediaType=.., direction=.., index=.." for an absent bus.
  Status SetBusActive(int32_t mediaType, int32_t direction, int32_t index, bool state);
  // Sum of the channel counts of all audio buses of a direction, active or not.
  int32_t AudioChannelTotal(bus::Direction dir) const;
  // The first event output bus, or null.
  const Info* FirstEventOutput() const;

 private:
  const std::vector<Info>* list(int32_t mediaType) const;
};

// The default layout: "Stereo In" and "Stereo Out", main, two channels each.
Configuration Stereo();

class Builder {
 public:
  Builder& WithAudioInput(std::string name, int32_t channels);
  Builder& WithAudioOutput(std::string name, int32_t channels);
  // Event buses carry MIDI channels; 16 is the usual count.
  Builder& WithEventInput(std::string name, int32_t channels = 16);
  Builder& WithEventOutput(std::string name, int32_t channels = 16);

  Status Validate() const;
  std::expected<Configuration, Error> Build() const;
  // A validation error is a fault in the plug-in's code: it is thrown.
  Configuration MustBuild() const;

 private:
  Configuration config_;
};

inline Builder NewBuilder() {
  return Builder();
}

}  // namespace vexa::bus
