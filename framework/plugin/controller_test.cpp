// The controller side of componentImpl: parameter queries, values set by the
// host, factory programs and the MIDI controller mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "framework/plugin/component_impl.h"
#include "framework/base/utf16.h"
#include "framework/testplugins/fakehost.h"
#include "framework/testplugins/harness.h"
#include "framework/testplugins/plugins.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {
namespace {

using testplugins::GainProcessor;
using testplugins::ProgramsProcessor;
using testplugins::RecorderProcessor;

TEST(Controller, ParameterInfo) {
  auto c = newComponent(std::make_unique<GainProcessor>());
  // No Initialize has been called: parameters can be queried as soon as the component is built.
  ASSERT_EQ(c->GetParameterCount(), 4);
  auto freq = c->GetParameterInfo(1);
  ASSERT_TRUE(freq);
  EXPECT_EQ(freq->ID, GainProcessor::kFrequency);
  EXPECT_EQ(freq->Title, "Frequency");
  EXPECT_EQ(freq->ShortTitle, "Freq");
  EXPECT_EQ(freq->Units, "Hz");
  EXPECT_EQ(freq->StepCount, 0);
  // The default is published in normalized form, so the plain 440 has to go through the same
  // conversion before the two can be compared.
  EXPECT_EQ(freq->DefaultValue, c->PlainParamToNormalized(GainProcessor::kFrequency, 440));
  EXPECT_EQ(freq->Flags, vst3::kCanAutomate);
  // A step count of 4 means five values, 0 to 4; the frequency's 0 means continuous.
  EXPECT_EQ(c->GetParameterInfo(2)->StepCount, 4);
  EXPECT_EQ(c->GetParameterInfo(3)->Flags, vst3::kCanAutomate | vst3::kIsList);
  // One below the first index and one past the last of the four.
  for (int32_t bad : {-1, 4}) {
    auto r = c->GetParameterInfo(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(Is(r.error(), vst3::ErrInvalidArgument));
  }
}

TEST(Controller, StringsAndConversions) {
  auto c = newComponent(std::make_unique<GainProcessor>());
  // With 4 steps, 0.5 * 4 = 2 is shown as a whole number, while the continuous gain is shown with
  // two decimals.
  EXPECT_EQ(*c->GetParamStringByValue(GainProcessor::kMode, 0.5), "2");
  EXPECT_EQ(*c->GetParamStringByValue(GainProcessor::kPolarity, 1.0), "Inverted");
  EXPECT_EQ(*c->GetParamStringByValue(GainProcessor::kGain, 0.123456), "0.12");
  EXPECT_FALSE(c->GetParamStringByValue(77, 0.5));

  auto khz = c->GetParamValueByString(GainProcessor::kFrequency, "1.5 kHz");
  ASSERT_TRUE(khz);
  // 1500 lies above 1000, which the conversion of 1.0 further down shows to be the top of the
  // range. Parsing and converting must therefore treat a value beyond the range alike.
  EXPECT_EQ(*khz, c->PlainParamToNormalized(GainProcessor::kFrequency, 1500));
  // Surrounding spaces, letter case and a shortened label are all tolerated: " inv " selects
  // "Inverted".
  EXPECT_EQ(*c->GetParamValueByString(GainProcessor::kPolarity, " inv "), 1.0);
  EXPECT_FALSE(c->GetParamValueByString(GainProcessor::kFrequency, "loud"));
  auto unknown = c->GetParamValueByString(77, "1");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), vst3::ErrInvalidArgument));

  // 0.625 * 4 = 2.5 lands between two steps and is rounded to 3.
  EXPECT_EQ(c->NormalizedParamToPlain(GainProcessor::kMode, 0.625), 3);
  // The opposite direction does not round: 2.5 / 4 = 0.625 keeps the fraction, so the two
  // conversions are not exact inverses for stepped parameters.
  EXPECT_EQ(c->PlainParamToNormalized(GainProcessor::kMode, 2.5), 0.625);
  EXPECT_EQ(c->NormalizedParamToPlain(GainProcessor::kFrequency, 1.0), 1000);
  // An unknown ID passes its value through both conversions and reads as 0, because these calls
  // return a bare double.
  EXPECT_EQ(c->NormalizedParamToPlain(77, 0.3), 0.3);
  EXPECT_EQ(c->PlainParamToNormalized(77, 42), 42);
  EXPECT_EQ(c->GetParamNormalized(77), 0);
}

TEST(Controller, SetParamNormalized) {
  auto p = std::make_unique<RecorderProcessor>();
  RecorderProcessor* proc = p.get();
  auto c = newComponent(std::move(p));
  using P = std::pair<uint32_t, double>;

  // Finite values outside 0 to 1 are clamped, not refused: 1.5 is stored as 1.0, and -2 below
  // reaches the processor as 0.0.
  ASSERT_TRUE(c->SetParamNormalized(RecorderProcessor::kA, 1.5));
  EXPECT_EQ(c->GetParamNormalized(RecorderProcessor::kA), 1.0);
  ASSERT_TRUE(c->SetParamNormalized(RecorderProcessor::kB, -2));
  // NaN cannot be clamped. The call succeeds but changes nothing: the value stays 1.0 and the
  // processor hears of two changes, not three.
  ASSERT_TRUE(c->SetParamNormalized(RecorderProcessor::kA, NAN));
  EXPECT_EQ(c->GetParamNormalized(RecorderProcessor::kA), 1.0);
  EXPECT_EQ(proc->controller,
            (std::vector<P>{{RecorderProcessor::kA, 1.0}, {RecorderProcessor::kB, 0.0}}));
  auto unknown = c->SetParamNormalized(77, 0.5);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), vst3::ErrInvalidArgument));

  // getParamNormalized reports the value it returns.
  auto reads = proc->CallsOf("IEditController.getParamNormalized");
  // Fatal on purpose, since back() on an empty vector is undefined.
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().i0, RecorderProcessor::kA);
  EXPECT_EQ(reads.back().f, 1.0);
  auto sets = proc->CallsOf("IEditController.setParamNormalized");
  // Four calls, four reports: the NaN and the unknown ID count too, because reporting comes before
  // any check. The first still carries the raw 1.5, not the stored 1.0.
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].f, 1.5);
}

// The divisor is the step count, one less than the number of programs. A list of another length
// would need another divisor.
double programValue(int index) {
  return index / 2.0;
}  // three programs: 0, 0.5, 1

TEST(FactoryPrograms, ListParameterAndNames) {
  auto in = harness::Start(std::make_unique<ProgramsProcessor>());
  EXPECT_EQ(in->FactoryProgramListCount(), 1);
  // The processor's own two parameters plus the program parameter, which setup registers after
  // them; hence index 2 below.
  ASSERT_EQ(in->GetParameterCount(), 3);
  auto info = in->GetParameterInfo(2);
  EXPECT_EQ(info->ID, ProgramsProcessor::kProgram);
  EXPECT_EQ(info->Title, "Program");
  // Three programs give two steps, so 0.5 selects the middle one.
  EXPECT_EQ(info->StepCount, 2);
  EXPECT_EQ(info->Flags, vst3::kCanAutomate | vst3::kIsList | vst3::kIsProgramChange);
  EXPECT_EQ(*in->GetParamStringByValue(ProgramsProcessor::kProgram, programValue(2)), "Dark");

  vst3::ProgramListInfo list;
  // Filled with a non-zero pattern so that a field left unwritten shows up. "Factory" ends long
  // before position 100, so only clearing the record can make that unit 0.
  std::memset(&list, 0xAB, sizeof(list));
  ASSERT_TRUE(in->FactoryProgramListInfo(&list));
  EXPECT_EQ(list.id, 7);
  EXPECT_EQ(list.programCount, 3);
  EXPECT_EQ(takeUTF16(list.name), "Factory");
  EXPECT_EQ(list.name[100], 0);  // the whole record was cleared

  char16_t name[128];
  ASSERT_TRUE(in->FactoryProgramName(7, 1, name));
  EXPECT_EQ(takeUTF16(name), "Bright");
  // Each refusal changes one argument: a wrong list ID, then one past the last program, then a
  // negative index.
  EXPECT_FALSE(in->FactoryProgramName(6, 1, name));
  EXPECT_FALSE(in->FactoryProgramName(7, 3, name));
  EXPECT_FALSE(in->FactoryProgramName(7, -1, name));

  auto plain = newComponent(std::make_unique<GainProcessor>());
  // A processor without programs is not a failure: setup succeeds, and the list calls then report
  // that there is none.
  ASSERT_TRUE(plain->setupFactoryPrograms());
  EXPECT_EQ(plain->FactoryProgramListCount(), 0);
  EXPECT_FALSE(plain->FactoryProgramListInfo(&list));
}

TEST(FactoryPrograms, SelectionWhileProcessingIsOffAppliesAtOnce) {
  // The last argument leaves processing off, so no audio block is coming that could take the
  // selection over and it must be applied within the call.
  auto in = harness::Start(std::make_unique<ProgramsProcessor>(), 64, 48000, false);
  ASSERT_TRUE(in->SetParamNormalized(ProgramsProcessor::kProgram, programValue(2)));
  EXPECT_EQ(in.processor->applied, std::vector<int32_t>{2});
  EXPECT_EQ(in->GetParamNormalized(ProgramsProcessor::kProgram), 1.0);
  // Applying program 2 also stores its parameter values, so the cutoff reads 0.1 without having
  // been set by the host.
  EXPECT_EQ(in->GetParamNormalized(ProgramsProcessor::kCutoff), 0.1);
  // Choosing the current program again is accepted but not applied again, which would overwrite
  // later edits; the list still holds a single 2.
  ASSERT_TRUE(in->SetParamNormalized(ProgramsProcessor::kProgram, programValue(2)));
  EXPECT_EQ(in.processor->applied, std::vector<int32_t>{2});
  // Infinity is refused for the program parameter, whereas the ordinary parameter above quietly
  // ignores a NaN.
  auto bad = in->SetParamNormalized(ProgramsProcessor::kProgram, INFINITY);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), vst3::ErrInvalidArgument));
}

TEST(FactoryPrograms, SelectionWhileProcessingWaitsForTheNextBlock) {
  constexpr uint32_t kProgram = ProgramsProcessor::kProgram;
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, double>> hostChanges;  // program changes in the block
    std::vector<int32_t> applied;
    double cutoffInBlock;
  } cases[] = {
      {"applied before the audio of the next block", {}, {1}, 0.9},
      {"a host change to the same program applies it once", {{20, programValue(1)}}, {1}, 0.5},
      {"a host change to another program wins this block", {{0, programValue(2)}}, {2}, 0.1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto in = harness::Start(std::make_unique<ProgramsProcessor>());
    ASSERT_TRUE(in->SetParamNormalized(kProgram, programValue(1)));
    // While processing is on, the controller call only leaves a note; the processor is not touched
    // until a block runs.
    EXPECT_TRUE(in.processor->applied.empty());
    // The pending choice is kept as index + 1 beside the processing bit: program 1 is stored as 2,
    // so that 0 can mean nothing is pending.
    EXPECT_EQ(in->programs()->selection(), factoryPrograms::kProcessingBit | 2u);

    fakehost::Block block(2, 64);
    for (auto [offset, value] : k.hostChanges) block.changes.Add(kProgram, offset, value);
    ASSERT_TRUE(in->Process(&block.data));
    EXPECT_EQ(in.processor->applied, k.applied);
    // The first entry is the cutoff heard at the start of the block. Without host changes it is
    // already program 1's 0.9. With the same program arriving at offset 20 the block still begins
    // on 0.5, so the pending choice gives way to the host's timing. Program 2 at offset 0 gives
    // 0.1.
    EXPECT_EQ(in.processor->cutoffSeen.front(), k.cutoffInBlock);
    // Program changes are not automation of an ordinary parameter.
    EXPECT_EQ(in->processContext()->Parameter(kProgram)->GetPlain(), k.applied.back());
  }

  // The controller's choice that lost to the host's is applied a block later.
  auto in = harness::Start(std::make_unique<ProgramsProcessor>());
  ASSERT_TRUE(in->SetParamNormalized(kProgram, programValue(1)));
  fakehost::Block block(2, 64);
  block.changes.Add(kProgram, 0, programValue(2));
  ASSERT_TRUE(in->Process(&block.data));
  // With the host's change removed, the choice still pending is the only thing that can cause a
  // second application.
  block.changes.Clear();
  ASSERT_TRUE(in->Process(&block.data));
  EXPECT_EQ(in.processor->applied, (std::vector<int32_t>{2, 1}));
  // Just the processing bit remains, so the choice has been consumed and a third block would not
  // apply it again.
  EXPECT_EQ(in->programs()->selection(), factoryPrograms::kProcessingBit);

  // Switching processing off clears the mark; a selection then applies at once.
  ASSERT_TRUE(in->SetProcessing(false));
  EXPECT_EQ(in->programs()->selection(), 0u);
  // With the mark gone, the call applies program 0 itself, and no further Process is needed for it
  // to appear in the list.
  ASSERT_TRUE(in->SetParamNormalized(kProgram, programValue(0)));
  EXPECT_EQ(in.processor->applied, (std::vector<int32_t>{2, 1, 0}));
}

TEST(FactoryPrograms, InvalidListsPreventTheInstance) {
  struct Case {
    const char* name;
    std::function<void(FactoryProgramList&)> tweak;
    const char* text;
  } cases[] = {
      {"default beyond the names", [](FactoryProgramList& l) { l.DefaultIndex = 3; },
       "invalid factory program list: invalid argument"},
      {"negative default", [](FactoryProgramList& l) { l.DefaultIndex = -1; },
       "invalid factory program list: invalid argument"},
      {"negative list ID", [](FactoryProgramList& l) { l.ID = -1; },
       "invalid factory program list: invalid argument"},
      {"empty list name", [](FactoryProgramList& l) { l.Name.clear(); },
       "invalid factory program list: invalid argument"},
      {"no programs", [](FactoryProgramList& l) { l.Names.clear(); },
       "invalid factory program list: invalid argument"},
      {"empty program name", [](FactoryProgramList& l) { l.Names[1].clear(); },
       "empty name for factory program 1: invalid argument"},
      {"parameter ID taken",
       [](FactoryProgramList& l) { l.ParameterID = ProgramsProcessor::kCutoff; },
       "register factory program parameter: parameter ID already registered: 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto p = std::make_unique<ProgramsProcessor>();
    // The list is valid until this tweak, so each row tests a single fault. It has to happen
    // before newComponent takes the processor.
    k.tweak(p->list);
    auto c = newComponent(std::move(p));
    auto r = c->setupFactoryPrograms();
    ASSERT_FALSE(r);
    // An empty name is reported with its index, 1 here. A taken ID passes the checks of the list
    // itself and fails only when the parameter is registered.
    EXPECT_EQ(r.error().Text(), k.text);
    // A failed setup must not leave a half-built list behind for the host to find.
    EXPECT_EQ(c->FactoryProgramListCount(), 0);
  }
}

TEST(MIDIMapping, AssignmentRules) {
  auto c = newComponent(std::make_unique<ProgramsProcessor>());
  ASSERT_TRUE(c->HasMIDIControllerMapping());
  struct Case {
    int32_t bus;
    int16_t channel, controller;
    std::optional<uint32_t> want;
  } cases[] = {
      {0, 0, 74, ProgramsProcessor::kCutoff},
      {0, 15, 71, ProgramsProcessor::kResonance},
      {0, 0, 129, ProgramsProcessor::kCutoff},
      {0, 0, 130, std::nullopt},
      {0, 16, 74, std::nullopt},
      {0, -1, 74, std::nullopt},
      {1, 0, 74, std::nullopt},  // only one event input bus
      {-1, 0, 74, std::nullopt},
      {0, 0, 1, std::nullopt},  // mapped to no parameter
      {0, 0, 2, std::nullopt},  // mapped to an unregistered ID
      {0, 0, 5, std::nullopt},  // not mapped
  };
  // The rows sit on both sides of each limit: channel 15 passes and 16 fails, controller 129
  // passes and 130 fails. The last three rows are in range but have no usable parameter behind
  // them.
  for (const Case& k : cases) {
    auto got = c->GetMIDIControllerAssignment(k.bus, k.channel, k.controller);
    EXPECT_EQ(got.has_value(), k.want.has_value())
        << k.bus << "/" << k.channel << "/" << k.controller;
    // The mismatch was already recorded without stopping the test, so both sides must be present
    // before they are dereferenced.
    if (got && k.want) {
      EXPECT_EQ(*got, *k.want);
    }
  }
  auto gain = newComponent(std::make_unique<GainProcessor>());
  EXPECT_FALSE(gain->HasMIDIControllerMapping());
  // The same bus, channel and controller succeed in the first row above, so the refusal here comes
  // from the missing mapper alone.
  EXPECT_FALSE(gain->GetMIDIControllerAssignment(0, 0, 74));
}

}  // namespace
}  // namespace vexa::plugin
