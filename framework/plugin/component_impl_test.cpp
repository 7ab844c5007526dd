// Lifecycle and buses of componentImpl, driven through the Component interface
// with host records as a host fills them.
#include "framework/plugin/component_impl.h"

#include <gtest/gtest.h>

#include "framework/plugin/registry.h"
#include "framework/base/utf16.h"
#include "framework/testplugins/fakehost.h"
#include "framework/testplugins/harness.h"
#include "framework/testplugins/plugins.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {
namespace {

using testplugins::RecorderProcessor;

// One mono bus each way and no event bus, so the tests can tell an absent media type (count 0)
// from a bus that is there.
bus::Configuration monoBuses() {
  return bus::NewBuilder().WithAudioInput("Input", 1).WithAudioOutput("Output", 1).MustBuild();
}

// newComponent takes the processor over, so proc receives a borrowed pointer that is valid only
// while the returned component lives. Pass null when the test needs no access to the processor.
std::unique_ptr<componentImpl> monoComponent(RecorderProcessor** proc = nullptr) {
  auto p = std::make_unique<RecorderProcessor>(monoBuses());
  if (proc) *proc = p.get();
  return newComponent(std::move(p));
}

TEST(ComponentBuses, MonoLayout) {
  auto c = monoComponent();
  ASSERT_TRUE(c->Initialize(nullptr));
  // The arguments are media type, then direction: 0 is audio and 1 is event, 0 is input and 1 is
  // output.
  EXPECT_EQ(c->GetBusCount(0, 0), 1);
  EXPECT_EQ(c->GetBusCount(0, 1), 1);
  EXPECT_EQ(c->GetBusCount(1, 0), 0);
  EXPECT_EQ(c->GetBusCount(1, 1), 0);
  // Media type 2 does not exist in VST 3. The call returns a plain count and has no way to report
  // an error, so the answer must be 0.
  EXPECT_EQ(c->GetBusCount(2, 1), 0);

  vst3::BusInfo info{};
  ASSERT_TRUE(c->GetBusInfo(0, 1, 0, &info));
  EXPECT_EQ(info.mediaType, 0);
  EXPECT_EQ(info.direction, 1);
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(takeUTF16(info.name), "Output");
  EXPECT_EQ(info.busType, 0);
  EXPECT_EQ(info.flags, 1u);

  // Index 1 is one past the only output. The refusal is ErrNotImplemented here, whereas
  // SetBusArrangements answers bad input with ErrInvalidArgument.
  auto missing = c->GetBusInfo(0, 1, 1, &info);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), vst3::ErrNotImplemented));

  // Arrangements exist for audio buses only, so this call takes direction and index without a
  // media type: (1, 0) is the first output.
  vst3::SpeakerArrangement arr = 0;
  ASSERT_TRUE(c->GetBusArrangement(1, 0, &arr));
  EXPECT_EQ(arr, vst3::kSpeakerMono);
  EXPECT_FALSE(c->GetBusArrangement(1, 1, &arr));
}

TEST(ComponentBuses, BusQueriesBeforeInitializeUseTheProcessorsLayout) {
  auto c = monoComponent();
  // Hosts may ask for the layout before initialize, so the queries must work on what the processor
  // offers at that point.
  EXPECT_EQ(c->GetBusCount(0, 1), 1);
  vst3::BusInfo info{};
  EXPECT_TRUE(c->GetBusInfo(0, 0, 0, &info));
  // Activation needs the configuration taken at initialize.
  auto early = c->ActivateBus(0, 1, 0, false);
  ASSERT_FALSE(early);
  EXPECT_TRUE(Is(early.error(), bus::ErrBusNotFound));
}

TEST(ComponentBuses, SetBusArrangementsOnlyConfirmsTheLayout) {
  auto c = monoComponent();
  ASSERT_TRUE(c->Initialize(nullptr));
  const vst3::SpeakerArrangement mono = vst3::kSpeakerMono, stereo = vst3::kSpeakerStereo;
  struct Case {
    const vst3::SpeakerArrangement* in;
    int32_t nIn;
    const vst3::SpeakerArrangement* out;
    int32_t nOut;
    bool ok;
  } cases[] = {
      {&mono, 1, &mono, 1, true},    {&stereo, 1, &mono, 1, false}, {&mono, 1, &stereo, 1, false},
      {&mono, 1, nullptr, 0, false}, {&mono, -1, &mono, 1, false},  {nullptr, 1, &mono, 1, false},
  };
  // The processor dictates the layout, so just the first row, equal in both counts and
  // arrangements, is accepted. The last two rows pass a count of -1 and a null array with a count
  // of 1; both must give an error instead of indexing the array.
  for (const Case& k : cases) {
    auto r = c->SetBusArrangements(k.in, k.nIn, k.out, k.nOut);
    EXPECT_EQ(r.has_value(), k.ok) << k.nIn << " " << k.nOut;
    // An accepted row holds no error, and reading error() from an expected that has a value is
    // undefined, hence the guard.
    if (!r) {
      EXPECT_TRUE(Is(r.error(), vst3::ErrInvalidArgument));
    }
  }
}

TEST(ComponentBuses, SampleSizes) {
  auto c = monoComponent();
  // Size 0 is 32-bit samples and size 1 is 64-bit samples; just the former is supported.
  EXPECT_TRUE(c->CanProcessSampleSize(0));
  auto r = c->CanProcessSampleSize(1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), vst3::ErrNotImplemented));
}

// A processor with no bus layout at all.
class NoBusProcessor final : public Processor {
 public:
  // An absent layout is a different case from a configuration with no buses in it, and drives the
  // paths that have no configuration at all to consult.
  std::optional<bus::Configuration> GetBuses() override { return std::nullopt; }
  int32_t GetLatencySamples() override { return 7; }
  // With a null registry the controller side has no parameters to look up and must report a count
  // of 0.
  std::shared_ptr<param::Registry> GetParameters() override { return nullptr; }
  int32_t GetTailSamples() override { return 11; }
  Status Initialize(double, int32_t) override { return {}; }
  // One entry for each call, so the test sees both how often audio ran and how long the blocks
  // were.
  void ProcessAudio(process::Context& ctx) override { lengths.push_back(ctx.NumSamples()); }
  Status SetActive(bool) override { return {}; }
  std::vector<int64_t> lengths;
};

TEST(ComponentBuses, ProcessorWithoutBuses) {
  auto p = std::make_unique<NoBusProcessor>();
  // Taken before the move empties p; the instance keeps the processor alive for the checks below.
  NoBusProcessor* proc = p.get();
  auto in = harness::Start(std::move(p));
  vst3::BusInfo info{};
  vst3::SpeakerArrangement arr = 0;
  EXPECT_EQ(in->GetBusCount(0, 1), 0);
  EXPECT_FALSE(in->GetBusInfo(0, 1, 0, &info));
  EXPECT_FALSE(in->GetBusArrangement(1, 0, &arr));
  EXPECT_FALSE(in->ActivateBus(0, 1, 0, true));
  // Even a proposal of no buses in either direction is refused, because there is no layout it
  // could confirm.
  EXPECT_FALSE(in->SetBusArrangements(nullptr, 0, nullptr, 0));
  EXPECT_EQ(in->GetLatencySamples(), 7);
  EXPECT_EQ(in->GetTailSamples(), 11);
  EXPECT_EQ(in->GetParameterCount(), 0);

  // Processing still runs, on no channels, with the block length.
  fakehost::Block block(2, 32);
  ASSERT_TRUE(in->Process(&block.data));
  // A single entry of 32 shows that the block arrived in one call of full length, although no
  // channel was mapped from which a length could be read.
  EXPECT_EQ(proc->lengths, std::vector<int64_t>{32});
}

TEST(ComponentBuses, DeactivatedMainOutputKeepsItsDefaultAndIsNotMapped) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());
  ASSERT_TRUE(in->ActivateBus(0, 1, 0, false));
  vst3::BusInfo info{};
  ASSERT_TRUE(in->GetBusInfo(0, 1, 0, &info));
  // Flag 1 is the default-active flag. It describes how the bus starts out, not its live state, so
  // deactivating the bus must leave it set.
  EXPECT_EQ(info.flags, 1u);
  auto missing = in->ActivateBus(0, 1, 3, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "bus not found: mediaType=0, direction=1, index=3");

  // The host still supplies two output channels. They must be left out of the processor's view
  // because the bus is inactive, while the two input channels stay mapped.
  fakehost::Block block(2, 16);
  ASSERT_TRUE(in->Process(&block.data));
  ASSERT_EQ(in.processor->chunks.size(), 1u);
  EXPECT_TRUE(in.processor->chunks[0].outputs.empty());
  EXPECT_EQ(in.processor->chunks[0].inputs.size(), 2u);
  // The processor's own view of its buses shares the live state.
  EXPECT_FALSE(in.processor->GetBuses()->GetBus(0, 1, 0)->Active());

  // Reactivation needs no new setup: the very next block, recorded as chunks[1], has both output
  // channels again.
  ASSERT_TRUE(in->ActivateBus(0, 1, 0, true));
  ASSERT_TRUE(in->Process(&block.data));
  EXPECT_EQ(in.processor->chunks[1].outputs.size(), 2u);
}

TEST(ComponentLifecycle, TerminateReachesTheProcessorOnceAndRetriesFailures) {
  RecorderProcessor* proc;
  auto c = monoComponent(&proc);
  // Arms one refusal. A failed terminate must not count as done, so the second call reaches the
  // processor again and succeeds; the third succeeds without reaching it. Three calls from the
  // host therefore give terminateCalls of 2.
  proc->failTerminate = 1;
  auto first = c->Terminate();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "terminate refused");
  EXPECT_TRUE(c->Terminate());
  EXPECT_TRUE(c->Terminate());
  EXPECT_EQ(proc->terminateCalls, 2);
}

TEST(ComponentLifecycle, InitializeAndSetupInitializeTheProcessor) {
  auto p = std::make_unique<RecorderProcessor>();
  RecorderProcessor* proc = p.get();
  int32_t lastBlock = 0;
  proc->OnInitialize([&](double, int32_t maxBlock) -> Status {
    lastBlock = maxBlock;
    return {};
  });
  auto c = newComponent(std::move(p));
  ASSERT_TRUE(c->Initialize(nullptr));
  // Initialize carries neither a rate nor a block size, so the processor is first prepared with
  // the defaults 48000 and 8192 until the host's setup replaces them.
  EXPECT_EQ(proc->SampleRate(), 48000);
  EXPECT_EQ(lastBlock, 8192);
  // The fields are process mode, sample size, largest block and sample rate, in that order.
  ASSERT_TRUE(c->SetupProcessing({vst3::kRealtime, vst3::kSample32, 256, 44100}));
  EXPECT_EQ(proc->SampleRate(), 44100);
  EXPECT_EQ(lastBlock, 256);
  // A block size of 0 keeps the previous one; so does a repeated initialize.
  ASSERT_TRUE(c->SetupProcessing({vst3::kRealtime, vst3::kSample32, 0, 96000}));
  EXPECT_EQ(lastBlock, 256);
  // The context's room for parameter changes matches the kept block size, so the 0 in the setup
  // must not have reached it.
  EXPECT_EQ(c->processContext()->ChangeCapacity(), 256u);
  ASSERT_TRUE(c->Initialize(nullptr));
  EXPECT_EQ(lastBlock, 256);

  // A refused setup keeps the context that was there.
  process::Context* before = c->processContext();
  // Replacing the hook makes the next preparation fail. The expected text shows how the error
  // grows on its way out: each layer puts its own prefix in front of the processor's message.
  proc->OnInitialize([](double, int32_t) -> Status { return Fail(Error("no such rate")); });
  auto r = c->SetupProcessing({vst3::kRealtime, vst3::kSample32, 512, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "setup processing: initialize processor: no such rate");
  // Comparing pointers proves that the old context object is still in use, not merely that an
  // equal one was built.
  EXPECT_EQ(c->processContext(), before);
}

TEST(ComponentLifecycle, SetActiveFalseResetsChangesAndEventsAndRunsTheResetHook) {
  auto in = harness::Start(std::make_unique<testplugins::NoteEchoProcessor>());
  int resets = 0;
  in.processor->OnReset([&] { ++resets; });
  process::Context* ctx = in->processContext();
  // The change and the events are put straight into the context without running a block, so
  // nothing but SetActive can have removed them when the counts are read.
  ctx->AddParameterChange(1, 0.5, 0);
  ctx->AddInputEvent(midi::NoteOn(0, 60, 100, 0));
  ctx->AddOutputEvent(midi::NoteOn(0, 61, 100, 0));
  // Activation must leave the reset hook alone; it belongs to deactivation, where the counter goes
  // from 0 to 1.
  ASSERT_TRUE(in->SetActive(true));
  EXPECT_EQ(resets, 0);
  ASSERT_TRUE(in->SetActive(false));
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(ctx->ChangeCount(), 0);
  EXPECT_EQ(ctx->Events().inputQueue.Len(), 0u);
  EXPECT_EQ(ctx->Events().outputQueue.Len(), 0u);
}

TEST(ComponentLifecycle, SetProcessingRefusedByTheProcessorChangesNothing) {
  // The last argument leaves processing off, so the first SetProcessing(true) is a real change of
  // state.
  auto in = harness::Start(std::make_unique<RecorderProcessor>(), 64, 48000, false);
  in.processor->refuseProcessing = true;
  ASSERT_FALSE(in->SetProcessing(true));
  EXPECT_FALSE(in->processing());
  in.processor->refuseProcessing = false;
  ASSERT_TRUE(in->SetProcessing(true));
  ASSERT_TRUE(in->SetProcessing(false));
  // The refused call leaves no entry, so the list starts with the accepted true.
  EXPECT_EQ(in.processor->processingStates, (std::vector<bool>{true, false}));
}

TEST(ComponentLifecycle, HostCallsAreReportedWithTheirArguments) {
  auto in = harness::Start(std::make_unique<RecorderProcessor>());
  RecorderProcessor& p = *in.processor;
  ASSERT_TRUE(in->SetIOMode(2));
  ASSERT_TRUE(in->ActivateBus(0, 0, 0, true));
  vst3::BusInfo info{};
  (void)in->GetBusInfo(1, 0, 4, &info);

  fakehost::Block block(2, 64);
  block.changes.Add(RecorderProcessor::kA, 12, 0.25);
  ASSERT_TRUE(in->Process(&block.data));

  // EXPECT does not stop the test, so a call that was not reported yields a default record in
  // place of a read from an empty vector.
  auto one = [&](std::string_view m) {
    auto calls = p.CallsOf(m);
    EXPECT_EQ(calls.size(), 1u) << m;
    return calls.empty() ? RecorderProcessor::Call{} : calls[0];
  };
  EXPECT_EQ(one("IComponent.initialize").i0, 0);
  EXPECT_EQ(one("IComponent.setIoMode").i0, 2);
  auto activate = one("IComponent.activateBus");
  // The three integer slots already hold media type, direction and index, so the state travels in
  // f as 1.0 or 0.0.
  EXPECT_EQ(activate.f, 1.0);
  auto busInfo = one("IComponent.getBusInfo");
  EXPECT_EQ(busInfo.i0, 1);
  EXPECT_EQ(busInfo.i2, 4);
  // This call was made by harness::Start, as were setActive and setProcessing below. Block size,
  // mode and sample size fill the integers, and the rate goes in f.
  auto setup = one("IAudioProcessor.setupProcessing");
  EXPECT_EQ(setup.i0, 64);
  EXPECT_EQ(setup.i1, vst3::kRealtime);
  EXPECT_EQ(setup.i2, vst3::kSample32);
  EXPECT_EQ(setup.f, 48000);
  EXPECT_EQ(one("IComponent.setActive").i0, 1);
  EXPECT_EQ(one("IAudioProcessor.setProcessing").i0, 1);
  auto process = one("IAudioProcessor.process");
  EXPECT_EQ(process.i0, 64);
  EXPECT_EQ(process.i1, 1);
  EXPECT_EQ(process.i2, 1);
  // A queued point gets a report of its own besides the one for the block: ID, sample offset 12
  // and value 0.25.
  auto change = one("IAudioProcessor.process.parameter");
  EXPECT_EQ(change.i0, RecorderProcessor::kA);
  EXPECT_EQ(change.i1, 12);
  EXPECT_EQ(change.f, 0.25);
}

// A component handler that counts restart requests.
struct CountingHandler {
  // Must stay the first member. host() passes this object off as the interface, and callers look
  // for the table pointer at its very start.
  const vst3::IComponentHandlerVtbl* vtbl;
  // Starts at 1 for the test's own reference. The object lives on the stack, so release only
  // counts and must not delete.
  int refs = 1;
  std::vector<int32_t> restarts;

  // Undoes the cast in host(), and is valid only for pointers that came from there.
  static CountingHandler* of(vst3::IComponentHandler* h) {
    return reinterpret_cast<CountingHandler*>(h);
  }
  static vst3::tresult query(vst3::IComponentHandler*, const char*, void** obj) {
    *obj = nullptr;
    // The out pointer is cleared before the refusal, as COM-style queries require, so the caller
    // is not left with a stale one.
    return vst3::kNoInterface;
  }
  static uint32_t addRef(vst3::IComponentHandler* h) { return ++of(h)->refs; }
  static uint32_t release(vst3::IComponentHandler* h) { return --of(h)->refs; }
  static vst3::tresult edit(vst3::IComponentHandler*, vst3::ParamID) { return vst3::kResultOk; }
  static vst3::tresult perform(vst3::IComponentHandler*, vst3::ParamID, double) {
    return vst3::kResultOk;
  }
  static vst3::tresult restart(vst3::IComponentHandler* h, int32_t flags) {
    of(h)->restarts.push_back(flags);
    return vst3::kResultOk;
  }
  // The order must match the interface table: the three base entries, then begin, perform and end
  // of an edit, then restart. Begin and end share a signature, so edit serves both.
  static constexpr vst3::IComponentHandlerVtbl kVtbl = {query,   addRef, release, edit,
                                                        perform, edit,   restart};
  vst3::IComponentHandler* host() { return reinterpret_cast<vst3::IComponentHandler*>(this); }
};

TEST(ComponentLifecycle, LatencyNotifierAsksTheHostForARestart) {
  auto p = std::make_unique<RecorderProcessor>();
  RecorderProcessor* proc = p.get();
  auto c = newComponent(std::move(p));
  componentImpl* impl = c.get();
  componentWrapper wrapper(std::move(c));
  // Installs the latency callback in the processor, which is what the next check looks for.
  impl->setWrapper(&wrapper);
  ASSERT_TRUE(proc->notifyLatency);

  proc->notifyLatency();  // no handler yet: nothing happens
  CountingHandler handler{&CountingHandler::kVtbl, 1, {}};
  wrapper.setComponentHandler(handler.host());
  proc->latency = 64;
  proc->notifyLatency();
  // One entry only: the notification sent before the handler was set is dropped, not kept for
  // later delivery.
  EXPECT_EQ(handler.restarts, std::vector<int32_t>{vst3::kLatencyChanged});
  EXPECT_EQ(impl->GetLatencySamples(), 64);
  // The handler is declared after the wrapper and so is destroyed first. The wrapper must let go
  // of it here, and a count back at 1 shows that its references balance.
  wrapper.releaseComponentHandler();
  EXPECT_EQ(handler.refs, 1);
}

}  // namespace
}  // namespace vexa::plugin
