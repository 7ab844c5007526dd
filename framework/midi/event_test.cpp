/*
 * Checks the event model's text forms, velocity rounding, conversion to and from host records, and
 * queue order. Each test builds its own values and shares no state with the others. The expected
 * strings and numbers are exact, so a change in format or rounding shows up here.
 */
#include "framework/midi/event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/midi/vst3_event.h"

namespace vexa::midi {
namespace {

TEST(MidiEvent, Strings) {
  Event bend;
  bend.Type = EventType::PitchBend;
  bend.Channel = 2;
  bend.Bend = -100;
  bend.Offset = 7;
  Event sysex;
  sysex.Type = EventType::SysEx;
  sysex.SysEx = {0xF0, 1, 2, 0xF7};
  Event cc;
  cc.Type = EventType::ControlChange;
  cc.Data1 = 74;
  cc.Data2 = 12;
  Event clock;
  clock.Type = EventType::Clock;
  EXPECT_EQ(NoteOn(1, 60, 100, 12).String(), "NoteOn{ch:1, note:60, vel:100, offset:12}");
  EXPECT_EQ(bend.String(), "PitchBend{ch:2, val:-100, offset:7}");
  EXPECT_EQ(sysex.String(), "SysEx{bytes:4, offset:0}");
  EXPECT_EQ(cc.String(), "ControlChange{ch:0, ctrl:74, val:12, offset:0}");
  EXPECT_EQ(clock.String(), "Clock{offset:0}");
  EXPECT_EQ(String(static_cast<EventType>(14)), "EventType(14)");
  // Data1 is 74 and Data2 is 12, yet neither counts as a note or velocity for a controller event.
  EXPECT_EQ(cc.Note(), 0);
  EXPECT_EQ(cc.Velocity(), 0);
}

TEST(MidiEvent, VelocityToMIDI) {
  // 0.003 * 127 is 0.381 and rounds to 0, while 0.004 * 127 is 0.508 and rounds to 1.
  const std::pair<float, int> table[] = {
      {0.5f, 64}, {1.2f, 127}, {-0.1f, 0},  {1.0f, 127},
      {0.0f, 0},  {0.003f, 0}, {0.004f, 1}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto [v, want] : table) EXPECT_EQ(VelocityToMIDI(v), want) << v;
}

TEST(MidiEvent, HostConversionKeepsOnlyNotes) {
  vst3::Event on{};
  on.type = vst3::kNoteOnEvent;
  on.sampleOffset = 40;
  // The velocity is the 0.5, which becomes 64; the 0.25, 100 and 9 have no place in Event.
  on.noteOn = {3, 61, 0.25f, 0.5f, 100, 9};
  auto e = FromHostEvent(on);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, EventType::NoteOn);
  EXPECT_EQ(e->Channel, 3);
  EXPECT_EQ(e->Note(), 61);
  EXPECT_EQ(e->Velocity(), 64);
  EXPECT_EQ(e->Offset, 40);

  vst3::Event poly{};
  poly.type = vst3::kPolyPressureEvent;
  EXPECT_FALSE(FromHostEvent(poly));

  // The event's own offset 5 differs from the argument 37 to show which one wins.
  vst3::Event back = ToHostEvent(NoteOff(15, 127, 127, 5), 37);
  EXPECT_EQ(back.type, vst3::kNoteOffEvent);
  EXPECT_EQ(back.sampleOffset, 37);
  EXPECT_EQ(back.busIndex, 0);
  EXPECT_EQ(back.noteOff.channel, 15);
  EXPECT_EQ(back.noteOff.pitch, 127);
  EXPECT_EQ(back.noteOff.velocity, 1.0f);
  EXPECT_EQ(back.noteOff.noteId, -1);
}

TEST(MidiEventQueue, SortedByOffsetStableAndClearKeepsCapacity) {
  EventQueue q;
  // The note numbers record the order of insertion, so notes 1 and 3, both at offset 10, show that
  // ties keep it.
  q.Add(NoteOn(0, 1, 1, 10));
  q.Add(NoteOn(0, 2, 1, 5));
  q.Add(NoteOn(0, 3, 1, 10));
  q.Add(NoteOn(0, 4, 1, 0));
  std::vector<Event> out;
  q.AppendAllEvents(out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].Data1, 4);
  EXPECT_EQ(out[1].Data1, 2);
  EXPECT_EQ(out[2].Data1, 1);
  EXPECT_EQ(out[3].Data1, 3);

  size_t cap = q.Capacity();
  EXPECT_GE(cap, EventQueue::kDefaultCapacity);
  q.Clear();
  EXPECT_EQ(q.Len(), 0u);
  EXPECT_EQ(q.Capacity(), cap);

  EventBuffer b;
  // 300 exceeds the default capacity of 128, so the queue has to grow to pass.
  b.ReserveOutputEvents(300);
  EXPECT_GE(b.outputQueue.Capacity(), 300u);
}

}  // namespace
}  // namespace vexa::midi
