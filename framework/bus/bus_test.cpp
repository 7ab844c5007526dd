/*
 * Checks the bus model through its public calls: the error a builder reports for each kind of bad
 * layout, lookup by media type, direction and index, the activation flag shared between copies,
 * and the speaker masks. Raw integers stand for the enum values, with media type 0 audio and 1
 * event, and direction 0 input and 1 output.
 */
#include "framework/bus/bus.h"

#include <gtest/gtest.h>

#include "framework/bus/vst3_arrangement.h"

namespace vexa::bus {
namespace {

TEST(BusBuilder, ValidationErrors) {
  struct Case {
    Builder builder;
    const Error* is;
    const char* text;
  };
  // Each case breaks one rule, so the expected error does not depend on the order of the checks:
  // 33 is one above the maximum of 32, and 0 is the nearest count below the valid range.
  Case cases[] = {
      {NewBuilder().WithAudioInput("In", 2).WithAudioOutput("Wide", 33),
       &ErrChannelCountExceedsMaximum,
       "channel count exceeds maximum: 33 exceeds 32 for bus \"Wide\""},
      {NewBuilder().WithAudioInput("In", 2), &ErrNoMainOutput,
       "configuration must have at least one main output bus (audio or event)"},
      {NewBuilder().WithAudioInput("In", 0).WithAudioOutput("Out", 2), &ErrInvalidChannelCount,
       "invalid channel count 0 for bus \"In\""},
  };
  for (const Case& c : cases) {
    auto cfg = c.builder.Build();
    ASSERT_FALSE(cfg.has_value()) << c.text;
    // Identity is tested apart from the text, because the returned error may wrap the original
    // with details added.
    EXPECT_TRUE(Is(cfg.error(), *c.is)) << c.text;
    EXPECT_EQ(cfg.error().Text(), c.text);
  }
  // An empty builder has no main output, so Build fails and MustBuild throws.
  EXPECT_THROW(NewBuilder().MustBuild(), std::exception);
}

TEST(BusBuilder, EventOutputAloneIsEnoughAndEventChannelsAreNotChecked) {
  // The event input has 0 channels, which would be refused on an audio bus.
  auto cfg = NewBuilder().WithEventInput("Notes In", 0).WithEventOutput("Notes Out").Build();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->BusCount(1, 0), 1);
  EXPECT_EQ(cfg->BusCount(1, 1), 1);
  EXPECT_EQ(cfg->BusCount(0, 1), 0);
  EXPECT_EQ(cfg->FirstEventOutput()->Name, "Notes Out");
}

TEST(BusConfiguration, IndexCountsOnlyMediaAndDirection) {
  // The output is declared first, so an index that counted across directions would return the
  // wrong input.
  Configuration c = NewBuilder()
                        .WithAudioOutput("Main Out", 2)
                        .WithAudioInput("Main In", 2)
                        .WithAudioInput("Side In", 1)
                        .MustBuild();
  EXPECT_EQ(c.BusCount(0, 0), 2);
  EXPECT_EQ(c.BusCount(0, 1), 1);
  EXPECT_EQ(c.BusCount(2, 0), 0);
  EXPECT_EQ(c.GetBus(0, 0, 1)->Name, "Side In");
  EXPECT_EQ(c.GetBus(0, 0, 2), nullptr);
  EXPECT_EQ(c.GetBus(0, 0, -1), nullptr);
  EXPECT_EQ(c.AudioChannelTotal(Direction::Input), 3);

  // One output exists, at index 0, so index 1 is the first absent one.
  auto missing = c.SetBusActive(0, 1, 1, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrBusNotFound));
  EXPECT_EQ(missing.error().Text(), "bus not found: mediaType=0, direction=1, index=1");
}

TEST(BusConfiguration, CopiesShareTheLiveActivationFlag) {
  Configuration a = Stereo();
  Configuration b = a;
  ASSERT_TRUE(b.SetBusActive(0, 1, 0, false));
  EXPECT_FALSE(a.GetBus(0, 1, 0)->Active());
  EXPECT_TRUE(a.GetBus(0, 1, 0)->DefaultActive());

  // A hand-made bus without a shared flag reports its plain state for both.
  Info plain;
  plain.IsActive = false;
  plain.defaultActive = true;
  EXPECT_FALSE(plain.DefaultActive());
  plain.setActive(true);
  EXPECT_TRUE(plain.Active());
}

TEST(BusConfiguration, SpeakerArrangements) {
  // 3 and 9 fall outside the named layouts and get plain low bits, 63 is the widest mask, and 64
  // gives 0.
  const std::pair<int32_t, uint64_t> table[] = {{0, 0},
                                                {1, 0x80000},
                                                {2, 0x3},
                                                {3, 0x7},
                                                {4, 0x33},
                                                {5, 0x37},
                                                {6, 0x3F},
                                                {7, 0x637},
                                                {8, 0x63F},
                                                {9, 0x1FF},
                                                {32, 0xFFFFFFFFull},
                                                {63, (uint64_t{1} << 63) - 1},
                                                {64, 0},
                                                {-1, 0}};
  for (auto [n, want] : table) EXPECT_EQ(SpeakerArrangement(n), want) << n;
}

}  // namespace
}  // namespace vexa::bus
