/*
 * Builds and queries the bus layout of a processor. A Builder collects buses in call order without
 * checking them; Build runs Validate and returns a copy of the configuration, or the first error
 * found. Lookups pick a list by the raw media type, then count through it by direction.
 * SpeakerArrangement stands apart and maps a channel count to a VST 3 speaker mask.
 */
#include "framework/bus/bus.h"

#include <stdexcept>
#include <utility>

#include "framework/base/format.h"
#include "framework/bus/vst3_arrangement.h"

namespace vexa::bus {

// The bus errors are wrapped with %w where details are added, so callers can match them with Is
// and still read the full text.
const Error& ErrBusNotFound = Immortal<Error>("bus not found");
const Error& ErrInvalidChannelCount = Immortal<Error>("invalid channel count");
const Error& ErrChannelCountExceedsMaximum = Immortal<Error>("channel count exceeds maximum");
const Error& ErrNoMainOutput =
    Immortal<Error>("configuration must have at least one main output bus (audio or event)");

// The channel count is stored unchecked; Validate judges it later, and only for audio buses.
Info NewBus(bus::MediaType media, bus::Direction dir, std::string name, int32_t channels) {
  Info b;
  b.MediaType = media;
  b.Direction = dir;
  b.ChannelCount = channels;
  b.Name = std::move(name);
  b.BusType = Type::Main;
  b.IsActive = true;
  b.defaultActive = true;
  b.active = std::make_shared<std::atomic<bool>>(true);
  return b;
}

// Common counts get a named layout; other counts from 3 to 63 get the lowest bits set, one per
// channel: 3 gives 0x7 and 9 gives 0x1FF. A nonzero mask has as many bits set as there are
// channels.
vst3::SpeakerArrangement SpeakerArrangement(int32_t channels) {
  switch (channels) {
    case 1:
      return 0x80000;  // kMono
    case 2:
      return 0x3;  // kStereo
    case 4:
      return 0x33;  // k40Music
    case 5:
      return 0x37;  // k50
    case 6:
      return 0x3F;  // k51
    case 7:
      return 0x637;  // k70Music
    case 8:
      return 0x63F;  // k71Music
    default:
      break;
  }
  // Shifting a 64-bit value by 64 or more, or by a negative count, is undefined, so those counts
  // stop here; 63 is the largest that fits.
  if (channels <= 0 || channels > 63) return 0;
  return (uint64_t{1} << channels) - 1;
}

const std::vector<Info>* Configuration::list(int32_t mediaType) const {
  if (mediaType == static_cast<int32_t>(MediaType::Audio)) return &audioBuses;
  if (mediaType == static_cast<int32_t>(MediaType::Event)) return &eventBuses;
  return nullptr;
}

int32_t Configuration::BusCount(int32_t mediaType, int32_t direction) const {
  const std::vector<Info>* buses = list(mediaType);
  if (!buses) return 0;
  int32_t n = 0;
  for (const Info& b : *buses) {
    if (static_cast<int32_t>(b.Direction) == direction) ++n;
  }
  return n;
}

// With an output followed by inputs A and B in the audio list, input index 1 skips the output,
// passes A at 0 and returns B. The pointer aims into the vector, so adding buses can invalidate
// it.
const Info* Configuration::GetBus(int32_t mediaType, int32_t direction, int32_t index) const {
  const std::vector<Info>* buses = list(mediaType);
  if (!buses || index < 0) return nullptr;
  int32_t i = 0;
  for (const Info& b : *buses) {
    if (static_cast<int32_t>(b.Direction) != direction) continue;
    if (i == index) return &b;
    ++i;
  }
  return nullptr;
}

Info* Configuration::GetBus(int32_t mediaType, int32_t direction, int32_t index) {
  // Dropping const is legal because this overload runs on a non-const object; the search itself is
  // written once.
  return const_cast<Info*>(std::as_const(*this).GetBus(mediaType, direction, index));
}

Status Configuration::SetBusActive(int32_t mediaType, int32_t direction, int32_t index,
                                   bool state) {
  Info* b = GetBus(mediaType, direction, index);
  if (!b) {
    return Fail(Errorf("%w: mediaType=%d, direction=%d, index=%d", ErrBusNotFound, mediaType,
                       direction, index));
  }
  b->setActive(state);
  return {};
}

int32_t Configuration::AudioChannelTotal(bus::Direction dir) const {
  int32_t total = 0;
  for (const Info& b : audioBuses) {
    // Counts of zero or less are left out, since a configuration filled by hand has not passed
    // Validate.
    if (b.Direction == dir && b.ChannelCount > 0) total += b.ChannelCount;
  }
  return total;
}

const Info* Configuration::FirstEventOutput() const {
  for (const Info& b : eventBuses) {
    if (b.Direction == Direction::Output) return &b;
  }
  return nullptr;
}

Configuration Stereo() {
  Configuration c;
  c.audioBuses.push_back(NewBus(MediaType::Audio, Direction::Input, "Stereo In", 2));
  c.audioBuses.push_back(NewBus(MediaType::Audio, Direction::Output, "Stereo Out", 2));
  return c;
}

Builder& Builder::WithAudioInput(std::string name, int32_t channels) {
  config_.audioBuses.push_back(
      NewBus(MediaType::Audio, Direction::Input, std::move(name), channels));
  return *this;
}

Builder& Builder::WithAudioOutput(std::string name, int32_t channels) {
  config_.audioBuses.push_back(
      NewBus(MediaType::Audio, Direction::Output, std::move(name), channels));
  return *this;
}

Builder& Builder::WithEventInput(std::string name, int32_t channels) {
  config_.eventBuses.push_back(
      NewBus(MediaType::Event, Direction::Input, std::move(name), channels));
  return *this;
}

Builder& Builder::WithEventOutput(std::string name, int32_t channels) {
  config_.eventBuses.push_back(
      NewBus(MediaType::Event, Direction::Output, std::move(name), channels));
  return *this;
}

Status Builder::Validate() const {
  auto hasMainOutput = [](const std::vector<Info>& buses) {
    for (const Info& b : buses) {
      if (b.Direction == Direction::Output && b.BusType == Type::Main) return true;
    }
    return false;
  };
  // Checked first, so a layout without a main output reports that even when a channel count is
  // also bad. Either media type satisfies it.
  if (!hasMainOutput(config_.audioBuses) && !hasMainOutput(config_.eventBuses)) {
    return Fail(ErrNoMainOutput);
  }
  for (const Info& b : config_.audioBuses) {
    if (b.ChannelCount <= 0) {
      return Fail(Errorf("%w %d for bus %q", ErrInvalidChannelCount, b.ChannelCount, b.Name));
    }
    if (b.ChannelCount > kMaxChannels) {
      return Fail(Errorf("%w: %d exceeds %d for bus %q", ErrChannelCountExceedsMaximum,
                         b.ChannelCount, kMaxChannels, b.Name));
    }
  }
  return {};
}

std::expected<Configuration, Error> Builder::Build() const {
  if (auto ok = Validate(); !ok) return std::unexpected(ok.error());
  // The copy shares its activation flags with the builder, so two configurations built from one
  // builder switch buses together.
  return config_;
}

Configuration Builder::MustBuild() const {
  auto c = Build();
  if (!c) throw std::runtime_error(c.error().Text());
  return std::move(*c);
}

}  // namespace vexa::bus
