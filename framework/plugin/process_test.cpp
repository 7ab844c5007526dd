// The process call: chunking at parameter-change offsets, transport per chunk,
// buffer mapping, note events, and recovery after a fault in ProcessAudio.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "framework/plugin/component_impl.h"
#include "framework/testplugins/fakehost.h"
#include "framework/testplugins/harness.h"
#include "framework/testplugins/plugins.h"

namespace vexa::plugin {
namespace {

using testplugins::NoteEchoProcessor;
using testplugins::RecorderProcessor;
// The note tests below use kA just to cut the block.
constexpr uint32_t kA = RecorderProcessor::kA, kB = RecorderProcessor::kB;

// One point for the fake host's queues. The offset counts samples from the block start and may be
// negative or past the end.
struct Change {
  uint32_t id;
  int32_t offset;
  double value;
};
// What one ProcessAudio call should see: its sample count and the values of kA and kB in force for
// that whole chunk.
struct Expected {
  int64_t length;
  double a, b;
};

// Each case runs on a fresh instance, so both parameters start at 0. A change inside the block
// ends the current chunk and takes effect at the start of the next one. With 64 frames and changes
// at 16, 32 and 48 the chunks are 0..16, 16..32, 32..48 and 48..64, whatever order the queues come
// in.
TEST(Process, ChunksAtDistinctChangeOffsets) {
  struct Case {
    const char* name;
    int32_t frames;
    std::vector<Change> changes;
    std::vector<Expected> chunks;
    // The value of kA once Process has returned, which also covers changes that no chunk saw, such
    // as the one at offset 100 in a block of 64.
    double finalA;
  } cases[] = {
      {"offset 0 applies before the only chunk", 64, {{kA, 0, 0.3}}, {{64, 0.3, 0}}, 0.3},
      {"equal offsets: both before the second chunk, later point wins",
       64,
       {{kA, 10, 0.2}, {kA, 10, 0.7}},
       {{10, 0, 0}, {54, 0.7, 0}},
       0.7},
      {"offset beyond the block applies after the last chunk",
       64,
       {{kA, 100, 0.4}},
       {{64, 0, 0}},
       0.4},
      {"negative offset applies before the first sample", 64, {{kA, -5, 0.9}}, {{64, 0.9, 0}}, 0.9},
      {"changes sorted across parameters",
       64,
       {{kA, 32, 0.5}, {kB, 16, 0.25}, {kA, 48, 0.75}},
       {{16, 0, 0}, {16, 0, 0.25}, {16, 0.5, 0.25}, {16, 0.75, 0.25}},
       0.75},
      {"unknown parameters still cut the block", 64, {{999, 8, 0.5}}, {{8, 0, 0}, {56, 0, 0}}, 0},
      {"a block of 0 samples with changes applies them without audio", 0, {{kA, 0, 0.6}}, {}, 0.6},
      {"a block of 0 samples without changes calls ProcessAudio once", 0, {}, {{0, 0, 0}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto in = harness::Start(std::make_unique<RecorderProcessor>());
    fakehost::Block block(2, 64);
    block.data.numSamples = k.frames;
    for (const Change& c : k.changes) block.changes.Add(c.id, c.offset, c.value);
    ASSERT_TRUE(in->Process(&block.data));
    const auto& got = in.processor->chunks;
    ASSERT_EQ(got.size(), k.chunks.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].numSamples, k.chunks[i].length) << "chunk " << i;
      EXPECT_EQ(got[i].a, k.chunks[i].a) << "chunk " << i;
      EXPECT_EQ(got[i].b, k.chunks[i].b) << "chunk " << i;
      ASSERT_EQ(got[i].outputs.size(), 2u);
      for (size_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(got[i].outputLengths[ch], static_cast<size_t>(k.chunks[i].length));
      }
    }
    EXPECT_EQ(in->GetParamNormalized(kA), k.finalA);
    // After the block the context shows the whole block again.
    EXPECT_EQ(in->processContext()->NumSamples(), k.frames);
  }
}

// Compares addresses, not samples: a chunk is a window on the host's memory, so what ProcessAudio
// writes lands directly in the host's buffer. The second window starts 20 samples in.
TEST(Process, ChunkViewsPointIntoTheHostBuffersAtTheChunkStart) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());
  fakehost::Block block(2, 64);
  block.changes.Add(kA, 20, 0.5);
  ASSERT_TRUE(in->Process(&block.data));
  const auto& chunks = in.processor->chunks;
  ASSERT_EQ(chunks.size(), 2u);
  for (size_t ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(chunks[0].inputs[ch], block.inputs[0].pointers[ch]);
    EXPECT_EQ(chunks[1].inputs[ch], block.inputs[0].pointers[ch] + 20);
    EXPECT_EQ(chunks[1].outputs[ch], block.outputs[0].pointers[ch] + 20);
  }
  EXPECT_EQ(chunks[1].outputBusChannels, 2u);  // per-bus views are cut too
  EXPECT_EQ(in->processContext()->Output[0].size(), 64u);
}

// The 128 places go to one kB point and 127 kA points, whose offsets i / 4 run from 0 to 31 and
// values from 0 to 0.126. When full, a further point of a stored parameter replaces that
// parameter's newest entry and counts as coalesced; a point of a parameter with no entry counts as
// dropped.
TEST(Process, StoreOverflowCoalescesIntoTheNewestEntryAndDropsNewParameters) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());  // store of 128
  fakehost::Block block(2, 64);
  block.changes.Add(kB, 3, 0.25);
  for (int i = 0; i < 127; ++i) block.changes.Add(kA, i / 4, i / 1000.0);  // the store is full
  block.changes.Add(kA, 40, 0.5);  // overwrites A's newest entry (offset 31)
  block.changes.Add(999, 5, 0.5);  // a parameter not in the full store: lost
  ASSERT_TRUE(in->Process(&block.data));
  process::Context* ctx = in->processContext();
  EXPECT_EQ(ctx->ChangeCount(), 128);
  EXPECT_EQ(ctx->CoalescedCount(), 1);
  EXPECT_EQ(ctx->DroppedCount(), 1);
  EXPECT_EQ(in->GetParamNormalized(kA), 0.5);
  EXPECT_EQ(in->GetParamNormalized(kB), 0.25);
  // The overwritten entry took the newer offset as well as the value.
  EXPECT_EQ(ctx->ParameterChanges().back().SampleOffset, 40);
  ASSERT_GE(in.processor->chunks.size(), 2u);
  EXPECT_EQ(in.processor->chunks.back().numSamples, 64 - 40);
  EXPECT_EQ(in.processor->chunks.back().a, 0.5);
  // Offset 31 was shared by i = 124, 125 and 126. The entry for 126 moved to offset 40, so the
  // last value left at 31 is 125 / 1000.
  EXPECT_EQ(in.processor->chunks[in.processor->chunks.size() - 2].a, 0.125);
}

TEST(Process, FailedPointsAndNullQueuesAreSkipped) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());
  fakehost::Block block(2, 64);
  block.changes.Add(kB, 4, 0.9);
  block.changes.Add(kA, 8, 0.1).Add(kA, 16, 0.2);
  // The point with index 1 is the one at offset 16, so the point at 8 survives and makes the only
  // cut: chunks 0..8 and 8..64.
  block.changes.Queue(kA).failingPoint = 1;
  // Index 0 is the queue of kB, added first, so its 0.9 never arrives.
  block.changes.nullQueue = 0;
  ASSERT_TRUE(in->Process(&block.data));
  EXPECT_EQ(in->GetParamNormalized(kA), 0.1);
  EXPECT_EQ(in->GetParamNormalized(kB), 0.0);
  EXPECT_EQ(in.processor->chunks.size(), 2u);
}

// Of three points one report is left: 1.5 arrives as 1.0, the NaN is skipped and leaves the
// parameter at 1.0, and the ID 999 has no parameter to report.
TEST(Process, AutomationIsReportedClampedAndOnlyForKnownFiniteValues) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());
  fakehost::Block block(2, 64);
  block.changes.Add(kA, 0, 1.5).Add(kA, 4, NAN);
  block.changes.Add(999, 2, 0.5);
  ASSERT_TRUE(in->Process(&block.data));
  using P = std::pair<uint32_t, double>;
  EXPECT_EQ(in.processor->automation, (std::vector<P>{{kA, 1.0}}));
  EXPECT_EQ(in->GetParamNormalized(kA), 1.0);
}

// At 120 beats per minute and 48000 samples per second a quarter note lasts 24000 samples, so the
// second chunk, 16 samples in, is 16 / 24000 of a quarter note later. Both sample counters move by
// 16, while the bar position keeps the host's value.
TEST(Process, TransportAdvancesPerChunkAndIsRestoredAfterTheBlock) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());
  fakehost::Block block(2, 64);
  vst3::ProcessContext& t = block.transport;
  t.state = vst3::kPlaying | vst3::kTempoValid | vst3::kProjectTimeMusicValid |
            vst3::kContTimeValid | vst3::kBarPositionValid;
  t.tempo = 120;
  t.projectTimeSamples = 1000;
  t.continousTimeSamples = 500;
  t.projectTimeMusic = 2.0;
  t.barPositionMusic = 1.0;
  block.changes.Add(kA, 16, 0.5);
  ASSERT_TRUE(in->Process(&block.data));
  const auto& chunks = in.processor->chunks;
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].transport.ProjectTimeSamples, 1000);
  EXPECT_EQ(chunks[1].transport.ProjectTimeSamples, 1016);
  EXPECT_EQ(chunks[1].transport.ContinuousTimeSamples, 516);
  EXPECT_DOUBLE_EQ(chunks[1].transport.ProjectTimeMusic, 2.0 + 16.0 / 24000.0);
  EXPECT_EQ(chunks[1].transport.BarPositionMusic, 1.0);
  EXPECT_EQ(chunks[1].sampleRate, 48000);
  const process::TransportInfo& after = in->processContext()->Transport;
  EXPECT_EQ(after.ProjectTimeSamples, 1000);
  EXPECT_EQ(after.ProjectTimeMusic, 2.0);

  // A stopped transport is not advanced.
  t.state = vst3::kTempoValid;
  block.changes.Clear();
  block.changes.Add(kA, 16, 0.1);
  ASSERT_TRUE(in->Process(&block.data));
  // The reference still follows the recorder's list, to which the second block added chunks 2 and
  // 3. Chunk 3 starts 16 samples in and yet shows the block's own position.
  EXPECT_EQ(chunks[3].transport.ProjectTimeSamples, 1000);
}

// Two input buses (stereo main, mono side) and one stereo output.
std::unique_ptr<RecorderProcessor> sidechainRecorder() {
  return std::make_unique<RecorderProcessor>(bus::NewBuilder()
                                                 .WithAudioInput("Main", 2)
                                                 .WithAudioInput("Side", 1)
                                                 .WithAudioOutput("Out", 2)
                                                 .MustBuild());
}

// A bus is mapped as a whole or not at all, and one that can't be mapped doesn't disturb the
// others. Losing the stereo main bus leaves 1 of the 3 input channels, losing the mono side bus
// leaves 2.
TEST(Process, BufferMapping) {
  struct Case {
    const char* name;
    std::function<void(fakehost::Block&)> tweak;
    size_t inputs, outputs;
  } cases[] = {
      {"everything matches", [](fakehost::Block&) {}, 3, 2},
      {"mismatched output channel count",
       [](fakehost::Block& b) { b.outputBuffers[0].numChannels = 1; }, 3, 0},
      {"null channel pointer leaves the bus out",
       [](fakehost::Block& b) { b.inputs[0].pointers[1] = nullptr; }, 1, 2},
      {"null channel array",
       [](fakehost::Block& b) { b.inputBuffers[1].channelBuffers32 = nullptr; }, 2, 2},
      {"host has fewer buses", [](fakehost::Block& b) { b.data.numInputs = 1; }, 2, 2},
      {"no input array", [](fakehost::Block& b) { b.data.inputs = nullptr; }, 0, 2},
      {"negative output count", [](fakehost::Block& b) { b.data.numOutputs = -1; }, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto in = harness::Start(sidechainRecorder());
    std::vector<fakehost::AudioBus> ins, outs;
    ins.emplace_back(2, 32);
    ins.emplace_back(1, 32);
    ins.emplace_back(1, 32);  // a bus the plug-in does not have
    outs.emplace_back(2, 32);
    fakehost::Block block(std::move(ins), std::move(outs), 32);
    k.tweak(block);
    ASSERT_TRUE(in->Process(&block.data));
    ASSERT_EQ(in.processor->chunks.size(), 1u);
    const auto& c = in.processor->chunks[0];
    EXPECT_EQ(c.inputs.size(), k.inputs);
    EXPECT_EQ(c.outputs.size(), k.outputs);
    EXPECT_EQ(c.inputBusChannels, k.inputs);
    EXPECT_EQ(c.outputBusChannels, k.outputs);
  }
}

TEST(Process, InactiveSideInputIsLeftOut) {
  auto in = harness::Start(sidechainRecorder());
  // The arguments are media type 0 for audio, direction 0 for input, then the bus index.
  ASSERT_TRUE(in->ActivateBus(0, 0, 1, false));
  std::vector<fakehost::AudioBus> ins, outs;
  ins.emplace_back(2, 32);
  ins.emplace_back(1, 32);
  outs.emplace_back(2, 32);
  fakehost::Block block(std::move(ins), std::move(outs), 32);
  ASSERT_TRUE(in->Process(&block.data));
  const auto& c = in.processor->chunks[0];
  ASSERT_EQ(c.inputs.size(), 2u);
  // Channel 1 is the right side of the main bus, though the host still supplies a buffer for the
  // switched-off bus.
  EXPECT_EQ(c.inputs[1], block.inputs[0].pointers[1]);
  // The bus keeps its place with no channels, so bus indexes don't shift.
  EXPECT_TRUE(in->processContext()->Buses->InputBuses[1].Channels.empty());
}

TEST(Process, NothingHappensUntilProcessingIsOnAndSample64IsRefused) {
  auto in = harness::Start(std::make_unique<testplugins::GainProcessor>(), 64, 48000, false);
  fakehost::Block block(2, 64);
  for (auto& ch : block.outputs[0].data) std::fill(ch.begin(), ch.end(), 9.0f);
  block.changes.Add(testplugins::GainProcessor::kGain, 0, 0.25);
  ASSERT_TRUE(in->Process(&block.data));
  EXPECT_EQ(block.outputs[0].data[0][0], 9.0f);
  // The call succeeds yet does nothing: the change to 0.25 isn't applied either.
  EXPECT_EQ(in->GetParamNormalized(testplugins::GainProcessor::kGain), 1.0);

  ASSERT_TRUE(in->SetProcessing(true));
  block.data.symbolicSampleSize = vst3::kSample64;
  auto r = in->Process(&block.data);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrUnsupportedSampleSize));
  EXPECT_EQ(block.outputs[0].data[0][0], 9.0f);
  EXPECT_EQ(in->GetParamNormalized(testplugins::GainProcessor::kGain), 1.0);

  auto nil = in->Process(nullptr);
  ASSERT_FALSE(nil);
  EXPECT_TRUE(Is(nil.error(), ErrNilProcessData));

  block.data.symbolicSampleSize = vst3::kSample32;
  ASSERT_TRUE(in->Process(&block.data));
  // The change still queued in the block now applies, turning the input of 0.5 into 0.125 up to
  // the last sample of the second channel.
  EXPECT_EQ(block.outputs[0].data[1][63], 0.5f * 0.25f);
}

// The host adds events out of order and the cut at 32 makes two chunks. Offset 3 stays 3 in the
// first chunk; 32 and 40 become 0 and 8 in the second. The pressure event is not a note and the
// note at 64 lies outside 0..63, so neither is seen.
TEST(ProcessNotes, InputNotesArrivePerChunkWithChunkRelativeOffsets) {
  auto in = harness::Start(std::make_unique<NoteEchoProcessor>());
  in.processor->record = true;
  fakehost::Block block(2, 64);
  block.inEvents.NoteOn(40, 1, 60, 0.5f).NoteOn(3, 0, 62, 1.0f).NoteOff(32, 0, 62, 0.0f);
  vst3::Event poly{};
  poly.type = vst3::kPolyPressureEvent;
  poly.sampleOffset = 5;
  block.inEvents.events.push_back(poly);
  block.inEvents.NoteOn(64, 0, 70, 1.0f);  // beyond the block: never delivered
  block.changes.Add(kA, 32, 0.5);
  ASSERT_TRUE(in->Process(&block.data));

  const auto& seen = in.processor->seen;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 0);
  EXPECT_EQ(seen[0].second.Note(), 62);
  EXPECT_EQ(seen[0].second.Offset, 3);
  EXPECT_EQ(seen[1].first, 1);  // sorted by chunk offset: the note-off at 0, then 60 at 8
  EXPECT_EQ(seen[1].second.Type, midi::EventType::NoteOff);
  EXPECT_EQ(seen[1].second.Offset, 0);
  EXPECT_EQ(seen[2].second.Note(), 60);
  EXPECT_EQ(seen[2].second.Offset, 8);
  // 0.5 * 127 is 63.5, rounded up to 64, so the echo below carries 64 / 127 and not the original
  // 0.5.
  EXPECT_EQ(seen[2].second.Velocity(), 64);
  EXPECT_EQ(seen[2].second.Channel, 1);

  // The echoes reach the host at block offsets.
  const auto& out = block.outEvents.events;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].sampleOffset, 3);
  EXPECT_EQ(out[1].sampleOffset, 32);
  EXPECT_EQ(out[2].sampleOffset, 40);
  EXPECT_EQ(out[2].type, vst3::kNoteOnEvent);
  EXPECT_EQ(out[2].noteOn.pitch, 60);
  EXPECT_EQ(out[2].noteOn.velocity, 64 / 127.0f);
  EXPECT_EQ(out[2].noteOn.noteId, -1);
}

// Both chunks emit the same eight events. Two pass: the notes at offsets 5 and 31. The others fail
// on an offset equal to the chunk length, a channel of 16, a pitch or velocity of 128, a type
// other than note, or a negative offset.
TEST(ProcessNotes, OutputFilters) {
  auto in = harness::Start(std::make_unique<NoteEchoProcessor>());
  midi::Event cc;
  cc.Type = midi::EventType::ControlChange;
  midi::Event highNote = midi::NoteOn(0, 128, 100, 1);
  midi::Event loudNote = midi::NoteOn(0, 60, 128, 1);
  in.processor->extraOutput = {midi::NoteOn(0, 60, 100, 5),
                               midi::NoteOn(0, 61, 100, 32),
                               midi::NoteOn(16, 62, 100, 1),
                               highNote,
                               loudNote,
                               midi::NoteOff(15, 127, 0, 31),
                               cc,
                               midi::NoteOn(0, 63, 1, -1)};
  fakehost::Block block(2, 64);
  block.changes.Add(kA, 32, 0.5);  // chunks 0..32 and 32..64
  ASSERT_TRUE(in->Process(&block.data));
  std::vector<int32_t> offsets;
  for (const auto& e : block.outEvents.events) offsets.push_back(e.sampleOffset);
  // Per chunk: the note at 5 and the note-off at 31, shifted by the chunk start.
  EXPECT_EQ(offsets, (std::vector<int32_t>{5, 31, 37, 63}));
  EXPECT_EQ(block.outEvents.events[1].type, vst3::kNoteOffEvent);
  EXPECT_EQ(block.outEvents.events[1].noteOff.channel, 15);

  // An inactive event output sends nothing.
  block.outEvents.events.clear();
  ASSERT_TRUE(in->ActivateBus(1, 1, 0, false));
  ASSERT_TRUE(in->Process(&block.data));
  EXPECT_TRUE(block.outEvents.events.empty());
}

// The exception passes through Process to the caller, but the context must first be put back to
// the whole block, or the next block would start from the narrowed views of the failed chunk.
TEST(ProcessFault, AThrowingProcessAudioLeavesTheNextBlockNormal) {
  using testplugins::ThrowingProcessor;
  auto in = harness::Start(std::make_unique<ThrowingProcessor>());
  fakehost::Block block(2, 64);
  block.changes.Add(ThrowingProcessor::kFault, 16, 1.0);  // the second chunk throws
  EXPECT_THROW((void)in->Process(&block.data), std::runtime_error);
  process::Context* ctx = in->processContext();
  EXPECT_EQ(ctx->NumSamples(), 64);
  ASSERT_EQ(ctx->Output.size(), 2u);
  EXPECT_EQ(ctx->Output[0].size(), 64u);
  EXPECT_EQ(ctx->Buses->OutputBuses[0].Channels[0].size(), 64u);
  EXPECT_EQ(block.outputs[0].data[0][0], 0.5f);   // the first chunk was processed
  EXPECT_EQ(block.outputs[0].data[0][16], 0.0f);  // the second was not

  // The whole-block path throws too, and restores nothing it did not change.
  block.changes.Clear();
  // The fault parameter kept its 1.0 from the first block, so this call throws without queued
  // changes.
  EXPECT_THROW((void)in->Process(&block.data), std::runtime_error);

  // Offset 0 applies before the first chunk, so the fault is off when ProcessAudio runs.
  block.changes.Add(ThrowingProcessor::kFault, 0, 0.0);
  for (auto& ch : block.inputs[0].data) std::fill(ch.begin(), ch.end(), 0.25f);
  ASSERT_TRUE(in->Process(&block.data));
  for (auto& ch : block.outputs[0].data) {
    for (float v : ch) ASSERT_EQ(v, 0.25f);
  }
  // Two calls in the first block, one each in the second and third; calls that threw count too.
  EXPECT_EQ(in.processor->calls, 4);
}

}  // namespace
}  // namespace vexa::plugin
