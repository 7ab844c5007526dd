// The engine driven the way the LV2 and CLAP front ends drive it: created from
// a registered class, described without any plug-in format's types, run over
// plain channel pointers (in place, reconnected, any frame count) with plain
// or normalized values, and its state as bytes.
#include "framework/plugin/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "framework/plugin/edit_queue.h"
#include "framework/plugin/info.h"
#include "framework/testplugins/editor.h"
#include "framework/testplugins/plugins.h"

namespace vexa::plugin {
namespace {

using testplugins::GainProcessor;
using testplugins::ProgramsProcessor;
using testplugins::RecorderProcessor;

// Takes an engine through the lifecycle until it can run blocks; SetProcessing comes last because
// BeginBlock returns an off block until then. The checks are EXPECT because a gtest ASSERT cannot
// return from a function with a result, so callers must test for null themselves.
std::unique_ptr<Engine> started(std::unique_ptr<Processor> p, int32_t maxBlock = 64) {
  auto e = Engine::Create(std::move(p));
  EXPECT_TRUE(e.has_value());
  if (!e) return nullptr;
  EXPECT_TRUE((*e)->Initialize());
  EXPECT_TRUE((*e)->SetupProcessing(48000, maxBlock));
  EXPECT_TRUE((*e)->SetActive(true));
  EXPECT_TRUE((*e)->SetProcessing(true));
  return std::move(*e);
}

TEST(Engine, DescribesAClassWithoutFormatTypes) {
  auto gain = Engine::Create(*testplugins::GainPlugin());
  ASSERT_TRUE(gain);
  const param::Parameter* f = (*gain)->parameter(GainProcessor::kFrequency);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Unit, "Hz");
  EXPECT_TRUE(f->IsLogarithmic());
  EXPECT_EQ(f->LogarithmicFactor(), 100000);
  EXPECT_FALSE((*gain)->parameter(GainProcessor::kGain)->IsLogarithmic());
  EXPECT_EQ((*gain)->parameter(GainProcessor::kMode)->StepCount, 4);
  EXPECT_EQ((*gain)->parameter(GainProcessor::kPolarity)->FormatValue(1), "Inverted");
  auto buses = (*gain)->Buses();
  ASSERT_TRUE(buses);
  EXPECT_EQ(buses->AudioChannelTotal(bus::Direction::Output), 2);
  EXPECT_FALSE(HasEditor((*gain)->processor()));

  // The program-change parameter is registered by Create, like any other.
  auto programs = Engine::Create(*testplugins::ProgramsPlugin());
  ASSERT_TRUE(programs);
  const param::Parameter* program = (*programs)->parameter(ProgramsProcessor::kProgram);
  ASSERT_TRUE(program);
  EXPECT_NE(program->Flags & param::kIsProgramChange, 0u);
  // The count includes the program-change parameter, which Create adds to the processor's own.
  EXPECT_EQ((*programs)->parameters()->Count(), 3);

  auto editor = Engine::Create(*testplugins::EditorPlugin());
  ASSERT_TRUE(editor);
  EXPECT_TRUE(HasEditor((*editor)->processor()));
}

// In place, reconnected between blocks, 0 and 1 frames, plain values at the
// block start: what an LV2 run() does.
TEST(Engine, RunsOverPlainChannelPointers) {
  auto e = started(std::make_unique<GainProcessor>(), 64);
  ASSERT_TRUE(e);
  std::vector<float> l(64, 0.5f), r(64, 0.25f), l2(64, 1.0f), r2(64, 1.0f);
  // The same pointers serve as input and output below, so the processor overwrites the samples it
  // reads.
  float* a[2] = {l.data(), r.data()};
  {
    // The inner scope matters: the block holds the lifecycle lock until it is destroyed, and a
    // BeginBlock before that would return a busy block.
    Engine::Block b = e->BeginBlock();
    ASSERT_FALSE(b.off() || b.busy());
    b.Prepare(64);
    b.MapInput(0, a, 2);
    b.MapOutput(0, a, 2);
    b.AddPlainParameterChange(GainProcessor::kGain, 0.5, 0);
    b.Run(nullptr);
  }
  // The change at offset 0 applies before the first chunk, so the whole block is scaled: 0.5 * 0.5
  // = 0.25 on the left and 0.25 * 0.5 = 0.125 on the right. These values are exact in binary,
  // hence the plain equality.
  EXPECT_EQ(l[63], 0.25f);
  EXPECT_EQ(r[0], 0.125f);

  float* b2[2] = {l2.data(), r2.data()};
  for (int32_t frames : {0, 1, 64}) {
    // Each pass runs in place and scales the buffer, so the checked channel is reset to 1.0 first.
    std::fill(l2.begin(), l2.end(), 1.0f);
    Engine::Block b = e->BeginBlock();
    b.Prepare(frames);
    b.MapInput(0, b2, 2);
    b.MapOutput(0, b2, 2);
    // The NaN is dropped, so the gain of 0.5 set by the first block stays in force and 1.0 comes
    // out as 0.5.
    b.AddPlainParameterChange(GainProcessor::kGain, std::numeric_limits<double>::quiet_NaN(), 0);
    b.Run(nullptr);
    if (frames > 0) {
      EXPECT_EQ(l2[static_cast<size_t>(frames) - 1], 0.5f) << frames;
    }
    if (frames < 64) {
      // The first sample past the block must keep its 1.0; at 64 frames there is no such sample,
      // hence the guard.
      EXPECT_EQ(l2[static_cast<size_t>(frames)], 1.0f) << frames;
    }
  }
}

// Changes cut the block at their offsets; so does the setup's maximum block size.
TEST(Engine, CutsAtChangesAndAtTheMaximumBlockSize) {
  auto p = std::make_unique<RecorderProcessor>();
  // The engine takes ownership of the processor, so this pointer is good only while e lives.
  RecorderProcessor* rec = p.get();
  auto e = started(std::move(p), 32);
  ASSERT_TRUE(e);
  std::vector<float> buf(100, 0.0f);
  float* ch[2] = {buf.data(), buf.data()};
  rec->chunks.clear();
  {
    Engine::Block b = e->BeginBlock();
    b.Prepare(100);
    b.MapOutput(0, ch, 2);
    b.AddParameterChange(RecorderProcessor::kA, 0.75, 40);
    b.Run(nullptr);
  }
  std::vector<int64_t> lengths;
  for (const auto& c : rec->chunks) lengths.push_back(c.numSamples);
  // The chunks start at 0, 32, 40 and 72. The limit of 32 counts from the latest cut, not from
  // multiples of 32: after the change at 40 a full chunk runs to 72, and the last 28 frames reach
  // 100.
  EXPECT_EQ(lengths, (std::vector<int64_t>{32, 8, 32, 28}));
  // Chunk 2 is the one starting at 40, so it is the first to see the new value.
  EXPECT_EQ(rec->chunks[2].a, 0.75);
  ASSERT_EQ(rec->automation.size(), 1u);
}

// A block that meets a lifecycle call in progress silences its outputs and
// stores its values; a lifecycle call from inside a block is refused rather
// than waited for.
TEST(Engine, ABusyBlockIsSilenceAndLifecycleCallsInsideABlockAreRefused) {
  auto e = started(std::make_unique<GainProcessor>(), 64);
  ASSERT_TRUE(e);
  std::vector<float> in(64, 1.0f), out(64, 7.0f);
  float* i[2] = {in.data(), in.data()};
  float* o[2] = {out.data(), out.data()};
  // Block can be neither copied nor moved; this compiles because the returned value is constructed
  // directly in the new object. The heap lets the test end the block at a chosen moment with
  // reset().
  std::unique_ptr<Engine::Block> running(new Engine::Block(e->BeginBlock()));
  ASSERT_FALSE(running->busy());
  // BeginBlock stored this thread's ID, which is how the engine recognises a call from inside its
  // own block. Waiting here would deadlock, as the block could never end.
  EXPECT_FALSE(e->SetActive(false));
  EXPECT_FALSE(e->SetupProcessing(44100, 128));
  EXPECT_FALSE(e->Initialize());
  EXPECT_TRUE(e->Buses()) << "queries still answer inside a block";
  EXPECT_TRUE(e->ActivateBus(0, 1, 0, true));

  // The lock's flag is already set, so the try fails at once. A busy block's destructor releases
  // nothing, so it can outlive the running one.
  Engine::Block busy = e->BeginBlock();
  ASSERT_TRUE(busy.busy());
  busy.Prepare(64);
  busy.MapInput(0, i, 2);
  busy.MapOutput(0, o, 2);
  // A busy block ignores the offset and stores the value straight away.
  busy.AddParameterChange(GainProcessor::kGain, 0.25, 10);
  busy.Run(nullptr);
  // The buffer started at 7.0, so the zeros were written by MapOutput.
  EXPECT_EQ(out, std::vector<float>(64, 0.0f));
  EXPECT_EQ(e->parameter(GainProcessor::kGain)->GetNormalized(), 0.25);
  // The refused SetupProcessing asked for 128, and the earlier size must survive.
  EXPECT_EQ(e->maxBlockSize(), 64);

  // From another thread the call simply waits for the block to end.
  std::thread ui([&] { EXPECT_TRUE(e->SetActive(false)); });
  // Gives the other thread time to reach the lock, so that the next check sees it waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(e->active());
  // Must come before join: the other thread waits for this block to end, so joining first would
  // hang.
  running.reset();
  ui.join();
  EXPECT_FALSE(e->active());
}

TEST(Engine, StateAsBytes) {
  auto a = Engine::Create(*testplugins::GainPlugin());
  auto b = Engine::Create(*testplugins::GainPlugin());
  ASSERT_TRUE(a && b);
  // Neither engine was initialised or activated; values and state work straight after Create.
  ASSERT_TRUE((*a)->ApplyControllerValue(GainProcessor::kGain, 0.3));
  auto bytes = (*a)->SaveState();
  ASSERT_TRUE(bytes);
  ASSERT_TRUE((*b)->LoadState(*bytes));
  EXPECT_EQ((*b)->parameter(GainProcessor::kGain)->GetNormalized(), 0.3);
  // Nine bytes are only the front of a saved state, and loading them must fail.
  std::vector<uint8_t> truncated(bytes->begin(), bytes->begin() + 9);
  EXPECT_FALSE((*b)->LoadState(truncated));
  EXPECT_FALSE((*b)->HasEditorState());
}

TEST(ParameterEditQueue, KeepsOrderAndRefusesWhenFull) {
  ParameterEditQueue q(4);
  using K = ParameterEdit::Kind;
  EXPECT_TRUE(q.Push({K::Begin, 1, 0}));
  EXPECT_TRUE(q.Push({K::Value, 1, 0.5}));
  EXPECT_TRUE(q.Push({K::Value, 1, 0.6}));
  EXPECT_TRUE(q.Push({K::End, 1, 0}));
  // The capacity is 4, so the fifth push is refused and the queued edits stay as they were.
  EXPECT_FALSE(q.Push({K::Begin, 2, 0}));
  std::vector<ParameterEdit> got;
  EXPECT_EQ(q.Drain([&](const ParameterEdit& e) { got.push_back(e); }), 4u);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, K::Begin);
  EXPECT_EQ(got[2].normalized, 0.6);
  EXPECT_EQ(got[3].kind, K::End);
  EXPECT_TRUE(q.Empty());
  // Draining frees the slots, so the edit refused before now fits.
  EXPECT_TRUE(q.Push({K::Begin, 2, 0}));
}

TEST(ParameterEditQueue, DrainWhileKeepsWhatTheConsumerRefuses) {
  ParameterEditQueue q(8);
  using K = ParameterEdit::Kind;
  for (uint32_t id = 0; id < 5; ++id) ASSERT_TRUE(q.Push({K::Value, id, 0.1 * id}));
  std::vector<uint32_t> got;
  EXPECT_EQ(q.DrainWhile([&](const ParameterEdit& e) {
    // Refuses the third edit, ID 2. Draining stops there, and that edit is not counted in the
    // result.
    if (got.size() == 2) return false;
    got.push_back(e.id);
    return true;
  }),
            2u);
  EXPECT_FALSE(q.Empty());
  EXPECT_EQ(q.DrainWhile([&](const ParameterEdit& e) {
    got.push_back(e.id);
    return true;
  }),
            3u);
  // ID 2 appears once and in its place, so the refused edit was neither lost nor delivered twice.
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(q.Empty());
}

}  // namespace
}  // namespace vexa::plugin
