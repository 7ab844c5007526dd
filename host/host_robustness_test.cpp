// What a careless or hostile host can hand the module: faults inside the
// plug-in and malformed arguments never reach the host as a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host/block_runner.h"
#include "host/instance.h"
#include "host/module.h"

namespace vexa::host {
namespace {

using namespace vst3;

// SetUp loads the module anew for each test. A fatal assertion there keeps the test body from
// running, so the tests can use module_ without checking it.
class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = Module::Load(VEXA_TEST_BUNDLE);
    ASSERT_TRUE(m) << m.error().Text();
    module_ = *m;
  }
  // Folds three failures into null: an unknown class, a failed creation and a failed Initialize.
  // The ASSERT_TRUE(in) in each test therefore covers them all. What comes back is initialized but
  // neither active nor processing, so a test that needs audio takes those steps itself.
  std::unique_ptr<Instance> Make(const std::string& cls) {
    auto c = module_->FindClass(cls);
    if (!c) return nullptr;
    auto in = module_->CreateInstance(*c);
    if (!in || !(*in)->Initialize()) return nullptr;
    return std::move(*in);
  }
  std::shared_ptr<Module> module_;
};

// Runs one block with the fault switched on and one with it off, on the same instance and without
// a new setup in between. That shows the fault is contained within a single block and leaves the
// instance usable.
TEST_F(Robustness, AFaultInProcessAudioIsReportedAndTheNextBlockRuns) {
  auto in = Make("Vexa Test Throwing");
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->SetupProcessing(48000, 64));
  ASSERT_TRUE(in->SetActive(true));
  ASSERT_TRUE(in->SetProcessing(true));
  BlockRunner run(*in, 64, 48000);
  for (int c = 0; c < 2; ++c) std::fill_n(run.input(0, c).begin(), 64, 0.25f);

  ASSERT_TRUE(in->SetNormalized(0, 1));  // Fault on
  ::testing::internal::CaptureStderr();
  // The result code doesn't reveal the fault, so the captured stderr text is the only evidence
  // here that it happened. Capture starts just before this call and ends right after it, which
  // keeps other output out of the match.
  EXPECT_EQ(run.Process(64), kResultOk) << "a fault in process still answers kResultOk";
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vexa: panic in coreAudioProcess: test fault in ProcessAudio\n"),
            std::string::npos)
      << err;

  ASSERT_TRUE(in->SetNormalized(0, 0));
  // Overwrites whatever the faulting block left behind. Finding 0.25 afterwards, the value put in
  // the inputs, proves this second call wrote the buffer, and looking at sample 63 shows it
  // reached the end of the 64-sample block.
  std::fill_n(run.output(0, 0).begin(), 64, -1.0f);
  EXPECT_EQ(run.Process(64), kResultOk);
  EXPECT_EQ(run.output(0, 0)[63], 0.25f) << "the next block processes normally";
}

TEST_F(Robustness, MalformedArgumentsGetTheirResults) {
  auto in = Make("Vexa Test Programs");
  ASSERT_TRUE(in);
  IComponent* c = in->component();
  IAudioProcessor* ap = in->processor();
  IEditController* ec = in->controller();
  IUnitInfo* unit = in->unitInfo();
  ASSERT_TRUE(c && ap && ec && unit);
  // Both ends of the int32_t range are tried as indexes, since a check that guards only one side,
  // or does arithmetic on the index first, can pass with small wrong values such as -1 or 9.
  const int32_t huge = std::numeric_limits<int32_t>::max();
  const int32_t neg = std::numeric_limits<int32_t>::min();

  // The calls run in order while this array is being built, before any result is compared. A crash
  // would therefore show up here rather than in the loop below. The lambdas give a call a local
  // record to write into, so that only the argument named in the text is wrong. Some rows expect
  // kResultOk: a null string buffer and a NaN value are tolerated, not refused.
  struct Case {
    const char* what;
    tresult got, want;
  } cases[] = {
      {"getBusInfo null record", c->vtbl->getBusInfo(c, kAudio, kInput, 0, nullptr), kResultFalse},
      {"getBusInfo huge index", [&] { BusInfo b; return c->vtbl->getBusInfo(c, kAudio, kInput, huge, &b); }(), kResultFalse},
      {"getBusInfo negative index", [&] { BusInfo b; return c->vtbl->getBusInfo(c, kAudio, kOutput, -1, &b); }(), kResultFalse},
      {"getBusInfo unknown media type", [&] { BusInfo b; return c->vtbl->getBusInfo(c, 7, kOutput, 0, &b); }(), kResultFalse},
      {"activateBus unknown bus", c->vtbl->activateBus(c, kAudio, kOutput, 9, 1), kResultFalse},
      {"setState null stream", c->vtbl->setState(c, nullptr), kResultFalse},
      {"getState null stream", c->vtbl->getState(c, nullptr), kResultFalse},
      {"setBusArrangements negative count", ap->vtbl->setBusArrangements(ap, nullptr, -1, nullptr, 0), kResultFalse},
      {"setBusArrangements null array", ap->vtbl->setBusArrangements(ap, nullptr, 1, nullptr, 1), kResultFalse},
      {"setBusArrangements huge count", [&] { SpeakerArrangement a = kSpeakerStereo; return ap->vtbl->setBusArrangements(ap, &a, huge, &a, 1); }(), kResultFalse},
      {"getBusArrangement null out", ap->vtbl->getBusArrangement(ap, kOutput, 0, nullptr), kResultFalse},
      {"getBusArrangement unknown bus", [&] { SpeakerArrangement a = 0; return ap->vtbl->getBusArrangement(ap, kOutput, 5, &a); }(), kResultFalse},
      {"canProcessSampleSize 64-bit", ap->vtbl->canProcessSampleSize(ap, kSample64), kResultFalse},
      {"setupProcessing null", ap->vtbl->setupProcessing(ap, nullptr), kResultFalse},
      {"process null", ap->vtbl->process(ap, nullptr), kResultFalse},
      {"getParameterInfo null", ec->vtbl->getParameterInfo(ec, 0, nullptr), kResultFalse},
      {"getParameterInfo negative", [&] { ParameterInfo p; return ec->vtbl->getParameterInfo(ec, neg, &p); }(), kResultFalse},
      {"getParameterInfo huge", [&] { ParameterInfo p; return ec->vtbl->getParameterInfo(ec, huge, &p); }(), kResultFalse},
      {"getParamStringByValue unknown id", [&] { String128 s; return ec->vtbl->getParamStringByValue(ec, 0xDEAD, 0.5, s); }(), kResultFalse},
      {"getParamStringByValue null string", ec->vtbl->getParamStringByValue(ec, 1, 0.5, nullptr), kResultOk},
      {"getParamValueByString null out", ec->vtbl->getParamValueByString(ec, 1, u"0.5", nullptr), kResultFalse},
      {"getParamValueByString unknown id", [&] { double v; return ec->vtbl->getParamValueByString(ec, 0xDEAD, u"1", &v); }(), kResultFalse},
      {"setParamNormalized unknown id", ec->vtbl->setParamNormalized(ec, 0xDEAD, 0.5), kResultFalse},
      {"setParamNormalized NaN", ec->vtbl->setParamNormalized(ec, 1, std::numeric_limits<double>::quiet_NaN()), kResultOk},
      {"setComponentState null", ec->vtbl->setComponentState(ec, nullptr), kResultFalse},
      {"getProgramListInfo null", unit->vtbl->getProgramListInfo(unit, 0, nullptr), kInvalidArgument},
      {"getProgramName unknown list", [&] { String128 s; return unit->vtbl->getProgramName(unit, 12345, 0, s); }(), kResultFalse},
      {"getProgramName huge index", [&] { String128 s; ProgramListInfo li{}; unit->vtbl->getProgramListInfo(unit, 0, &li); return unit->vtbl->getProgramName(unit, li.id, huge, s); }(), kResultFalse},
      {"getUnitInfo index 1", [&] { UnitInfo u; return unit->vtbl->getUnitInfo(unit, 1, &u); }(), kInvalidArgument},
  };
  // EXPECT rather than ASSERT lets one run list every row that differs, each with its description.
  for (const auto& k : cases) EXPECT_EQ(k.got, k.want) << k.what;

  // These calls return a plain value and have no way to signal an error, so bad input must give a
  // harmless answer. Unknown media types and directions count 0 buses, and an unknown parameter
  // reads as 0.0. The two conversions hand their input back unchanged, even 7.0, which lies
  // outside the normalized range.
  EXPECT_EQ(c->vtbl->getBusCount(c, 7, kInput), 0);
  EXPECT_EQ(c->vtbl->getBusCount(c, kAudio, 9), 0);
  EXPECT_EQ(ec->vtbl->getParamNormalized(ec, 0xDEAD), 0.0);
  EXPECT_EQ(ec->vtbl->normalizedParamToPlain(ec, 0xDEAD, 0.3), 0.3);
  EXPECT_EQ(ec->vtbl->plainParamToNormalized(ec, 0xDEAD, 7.0), 7.0);
}

TEST_F(Robustness, ProcessWithOddBlocksTouchesNothingItShouldNot) {
  auto in = Make("Vexa Test Gain");
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->SetupProcessing(48000, 64));
  ASSERT_TRUE(in->SetActive(true));
  BlockRunner run(*in, 64, 48000);
  // Fills the output with a marker that processing would replace. It is set only once, so the last
  // check of the test still relies on it after all the odd calls.
  std::fill_n(run.output(0, 0).begin(), 64, 7.0f);
  // The instance is active at this point but SetProcessing has not been called. The call must
  // succeed and yet leave the marker in place.
  EXPECT_EQ(run.Process(64), kResultOk) << "before setProcessing";
  EXPECT_EQ(run.output(0, 0)[0], 7.0f) << "nothing written before processing is on";

  ASSERT_TRUE(in->SetProcessing(true));
  // A reference to the runner's own data. The copies made from it below are shallow: they share
  // its buffer pointers, so a stray write through a copy would be seen in run.output.
  ProcessData& d = run.data();
  // A flush call: no samples, no buffers.
  ProcessData flush{};
  flush.symbolicSampleSize = kSample32;
  IAudioProcessor* ap = in->processor();
  EXPECT_EQ(ap->vtbl->process(ap, &flush), kResultOk);
  // A negative sample count counts as none; a negative bus count maps no buses.
  ProcessData bad = d;
  bad.numSamples = -5;
  EXPECT_EQ(ap->vtbl->process(ap, &bad), kResultOk);
  // Starting again from d undoes the previous change, so each call has just one kind of bad field.
  bad = d;
  bad.numSamples = 64;
  bad.numOutputs = -1;
  EXPECT_EQ(ap->vtbl->process(ap, &bad), kResultOk);
  bad = d;
  bad.symbolicSampleSize = kSample64;
  // Unlike the odd counts above, which are accepted as empty work, a sample format the plug-in
  // doesn't process is refused outright.
  EXPECT_EQ(ap->vtbl->process(ap, &bad), kResultFalse);
  EXPECT_EQ(run.output(0, 0)[0], 7.0f);
}

}  // namespace
}  // namespace vexa::host
