// Notes to and from the VST 3 event records (the VST 3 front end's conversion;
// the event model itself knows no plug-in format).
#pragma once

#include <cstdint>
#include <optional>

#include "framework/midi/event.h"
#include "framework/vst3/abi.h"

namespace vexa::midi {

// A host note-on or note-off as an Event; other host events have no counterpart.
std::optional<Event> FromHostEvent(const vst3::Event& e);
// The host record for a NoteOn or NoteOff, at `sampleOffset`, on bus 0.
vst3::Event ToHostEvent(const Event& e, int32_t sampleOffset);

}  // namespace vexa::midi
