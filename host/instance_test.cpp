// The harness driving the framework's test module through dlopen, as a host.
#include "host/instance.h"

#include <gtest/gtest.h>

#include "host/block_runner.h"
#include "host/component_handler.h"
#include "host/event_list.h"
#include "host/module.h"
#include "host/stream.h"

namespace vexa::host {
namespace {

using namespace vst3;

// Loads the test module once for the suite, while each test makes its own instances, so parameter
// values set in one test do not carry over to the next. An Instance shares ownership of the
// module, so the reset at the end drops only the fixture's own reference.
class HostWithTestModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto m = Module::Load(VEXA_TEST_BUNDLE);
    ASSERT_TRUE(m) << m.error().Text();
    module_ = *m;
  }
  static void TearDownTestSuite() { module_.reset(); }

  // Finds the class, creates an instance and initializes it. The checks are EXPECT because an
  // ASSERT can only return from a void function. A class that is missing or cannot be created
  // gives null, so callers assert the pointer before using it; a failed Initialize is recorded,
  // but the instance is still returned.
  std::unique_ptr<Instance> Make(const std::string& cls) {
    auto c = module_->FindClass(cls);
    EXPECT_TRUE(c) << c.error().Text();
    if (!c) return nullptr;
    auto in = module_->CreateInstance(*c);
    EXPECT_TRUE(in) << in.error().Text();
    if (!in) return nullptr;
    auto s = (*in)->Initialize();
    EXPECT_TRUE(s) << s.error().Text();
    return std::move(*in);
  }

  // Set up, active and processing at 44100 Hz.
  static void Start(Instance& in, int32_t block) {
    // VST3 wants the setup while the component is inactive, then activation, then processing. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(in.SetupProcessing(44100, block));
    ASSERT_TRUE(in.SetActive(true));
    ASSERT_TRUE(in.SetProcessing(true));
  }

  // Static because gtest builds a new fixture object for each test, while the suite-level setup
  // runs without one.
  static std::shared_ptr<Module> module_;
};
std::shared_ptr<Module> HostWithTestModule::module_;

TEST_F(HostWithTestModule, DescribesClassesBusesAndParameters) {
  auto classes = module_->Classes();
  ASSERT_TRUE(classes);
  ASSERT_EQ(classes->size(), 8u);
  for (const auto& c : *classes) {
    EXPECT_EQ(c.category, kAudioModuleClass);
    EXPECT_EQ(c.cardinality, kManyInstances);
  }

  auto gain = Make("Vexa Test Gain");
  ASSERT_TRUE(gain);
  EXPECT_NE(gain->processor(), nullptr);
  EXPECT_NE(gain->controller(), nullptr);
  // The controller comes from the component itself, not from a second class.
  EXPECT_FALSE(gain->separateController());
  auto ins = gain->Buses(kAudio, kInput);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0].name, "Stereo In");
  EXPECT_EQ(ins[0].channelCount, 2);
  EXPECT_EQ(ins[0].busType, kMain);
  // A direction without buses gives an empty list, not an error.
  EXPECT_EQ(gain->Buses(kEvent, kInput).size(), 0u);

  auto params = gain->Parameters();
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[1].title, "Frequency");
  EXPECT_EQ(params[1].units, "Hz");
  // The title is "Frequency", so this lookup has to use the fallback that ignores ASCII case.
  auto freq = gain->FindParameter("frequency");
  ASSERT_TRUE(freq);
  EXPECT_EQ(freq->id, 1u);
  auto v = gain->ParseValue(freq->id, "440");
  ASSERT_TRUE(v) << v.error().Text();
  // The plug-in parses "440" to the normalized value that is also the default, and the same value
  // formats back as "440.00" below.
  EXPECT_DOUBLE_EQ(*v, params[1].defaultValue);
  auto text = gain->ValueText(freq->id, *v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "440.00");
  // Text that the parameter's own parser refuses comes back as an error, not as some default
  // value.
  EXPECT_FALSE(gain->ParseValue(3, "Sideways"));
  auto missing = gain->FindParameter("Volume");
  ASSERT_FALSE(missing);
  // The message lists the known titles in parameter order, so renaming or reordering the test
  // plug-in's parameters changes this text too.
  EXPECT_EQ(
      missing.error().Text(),
      "unknown parameter \"Volume\" (parameters of \"Vexa Test Gain\": \"Gain\", \"Frequency\", "
      "\"Mode\", \"Polarity\")");

  auto programs = Make("Vexa Test Programs");
  ASSERT_TRUE(programs);
  EXPECT_NE(programs->unitInfo(), nullptr);
  EXPECT_NE(programs->midiMapping(), nullptr);
  auto lists = programs->ProgramLists();
  ASSERT_EQ(lists.size(), 1u);
  // The list's id is 7 while its index is 0, so mixing up the two would show here.
  EXPECT_EQ(lists[0].id, 7);
  EXPECT_EQ(lists[0].name, "Factory");
  EXPECT_EQ(lists[0].programs, (std::vector<std::string>{"Init", "Bright", "Dark"}));
}

TEST_F(HostWithTestModule, ParameterChangesReachTheProcessorSampleAccurately) {
  auto gain = Make("Vexa Test Gain");
  ASSERT_TRUE(gain);
  Start(*gain, 64);
  BlockRunner runner(*gain, 64, 44100);
  ASSERT_EQ(runner.inputBuses(), 1);
  ASSERT_EQ(runner.outputChannels(0), 2);
  // Channel 0 holds 1.0 and channel 1 holds 2.0, so swapped or duplicated channels would give
  // wrong products.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 64; ++i) runner.input(0, c)[i] = 1.0f + c;
  // Two points for parameter 0 in one block: 0.5 from sample 0 and 0.25 from sample 40. Samples 39
  // and 40 are checked to show a step exactly there, without a ramp. On channel 1 the output goes
  // from 1.0 to 0.5; these values are exact in binary, so plain equality works.
  ASSERT_TRUE(runner.inputChanges().Add(0, 0, 0.5));
  ASSERT_TRUE(runner.inputChanges().Add(0, 40, 0.25));
  ASSERT_EQ(runner.Process(64), kResultOk);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(runner.output(0, c)[0], 0.5f * (1 + c));
    EXPECT_EQ(runner.output(0, c)[39], 0.5f * (1 + c));
    EXPECT_EQ(runner.output(0, c)[40], 0.25f * (1 + c));
    EXPECT_EQ(runner.output(0, c)[63], 0.25f * (1 + c));
  }
  EXPECT_EQ(runner.inputChanges().count(), 0);  // delivered and cleared
  // After the block the controller side reports the last point, 0.25.
  EXPECT_DOUBLE_EQ(gain->Normalized(0), 0.25);
  EXPECT_EQ(runner.transport().projectTimeSamples, 64);
}

TEST_F(HostWithTestModule, EventListsCarryNotesBothWays) {
  auto echo = Make("Vexa Test Note Echo");
  ASSERT_TRUE(echo);
  Start(*echo, 32);
  BlockRunner runner(*echo, 32, 44100);
  // Offsets 5 and 20 both lie inside the 32-sample block and must come back unchanged and in the
  // same order.
  ASSERT_TRUE(runner.inputEvents().Add(NoteOn(5, 0, 60, 0.75f, 11)));
  ASSERT_TRUE(runner.inputEvents().Add(NoteOff(20, 0, 60, 0.0f, 11)));
  ASSERT_EQ(runner.Process(32), kResultOk);
  auto out = runner.outputEvents().events();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, kNoteOnEvent);
  EXPECT_EQ(out[0].sampleOffset, 5);
  EXPECT_EQ(out[0].noteOn.pitch, 60);
  EXPECT_EQ(out[0].noteOn.channel, 0);
  EXPECT_EQ(out[1].type, kNoteOffEvent);
  EXPECT_EQ(out[1].sampleOffset, 20);
}

TEST_F(HostWithTestModule, StateTravelsThroughStreamsAndTheirFailures) {
  auto gain = Make("Vexa Test Gain");
  ASSERT_TRUE(gain);
  ASSERT_TRUE(gain->SetNormalized(0, 0.125));
  auto state = gain->GetState();
  ASSERT_TRUE(state) << state.error().Text();
  // Asserted before the next line, which reads six bytes from the start.
  ASSERT_GE(state->size(), 6u);
  EXPECT_EQ(std::string(state->begin(), state->begin() + 6), "VEXAST");

  auto other = Make("Vexa Test Gain");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->SetState(*state));
  EXPECT_DOUBLE_EQ(other->Normalized(0), 0.125);

  // The calls below go straight to the component's table, because GetState and SetState work on
  // byte buffers and leave no way to hand in a stream that misbehaves.
  IComponent* c = other->component();
  // A stream that cannot seek is read in chunks to its end.
  ASSERT_TRUE(other->SetNormalized(0, 1));
  // The value was just moved to 1, so reading 0.125 afterwards proves that this stream was loaded.
  auto seqless = MemoryStream::Create(*state);
  seqless->SetSeekable(false);
  EXPECT_EQ(c->vtbl->setState(c, seqless->ibstream()), kResultOk);
  EXPECT_DOUBLE_EQ(other->Normalized(0), 0.125);
  EXPECT_EQ(seqless->calls().reads, 1) << "a short first chunk is the end of the data";
  EXPECT_EQ(seqless->calls().readSizes.front(), 4096);
  // Only the test's reference is left, so the plug-in released whatever it took during the call.
  EXPECT_EQ(seqless->RefCount(), 1u);

  // Failing and short streams are refused, and the values stay.
  auto broken = MemoryStream::Create(*state);
  broken->Fail(Stream::Op::Read, kResultFalse);
  ASSERT_TRUE(other->SetNormalized(0, 1));
  // The read error must come back as the result, and the value stays at 1 instead of the stream's
  // 0.125.
  EXPECT_EQ(c->vtbl->setState(c, broken->ibstream()), kResultFalse);
  EXPECT_DOUBLE_EQ(other->Normalized(0), 1);
  auto full = MemoryStream::Create();
  // Ten bytes are too few for the state, so getState has to pass on the failed write.
  full->SetCapacity(10);
  EXPECT_EQ(c->vtbl->getState(c, full->ibstream()), kResultFalse);
  EXPECT_EQ(c->vtbl->setState(c, nullptr), kResultFalse);
  EXPECT_EQ(broken->RefCount(), 1u);
  EXPECT_EQ(full->RefCount(), 1u);
}

TEST_F(HostWithTestModule, TheInstanceGivesBackTheHandlerWhenTornDown) {
  // Created outside the block so that it outlives the instance and its count can be read after the
  // teardown.
  auto handler = ComponentHandler::Create();
  {
    auto rec = Make("Vexa Test Recorder");
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->SetComponentHandler(handler->ihandler()));
    // One reference is the test's, the other was taken when the handler was set.
    EXPECT_EQ(handler->RefCount(), 2u);
    // The instance is left active and processing, so its destructor has to go through the whole
    // teardown. The runner, declared later, is destroyed before the instance it refers to.
    Start(*rec, 16);
    BlockRunner runner(*rec, 16, 44100);
    ASSERT_EQ(runner.Process(16), kResultOk);
  }
  EXPECT_EQ(handler->RefCount(), 1u);
  EXPECT_TRUE(handler->calls().empty());
}

}  // namespace
}  // namespace vexa::host
