/*
 * Checks the context's sizing, length fallback, change store, transport conversion and parameter
 * lookup. Each test builds its own context through NewContext, mostly without a registry, since
 * only the lookup needs one. The change-store tests fill the store through AddParameterChange and
 * read it back through ParameterChanges, so they cover the path a block's changes take.
 */
#include "framework/process/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "framework/process/vst3_transport.h"

namespace vexa::process {
namespace {

TEST(ProcessContext, NewContextSizes) {
  // Pairs of maximum block size and expected change capacity, covering both clamp ends and a value
  // between them. The audio buffers follow the block size instead, so -5 gives them length 0.
  const std::pair<int32_t, size_t> table[] = {{-5, 128}, {64, 128}, {512, 512}, {100000, 16384}};
  for (auto [m, want] : table) {
    auto ctx = NewContext(m, nullptr);
    EXPECT_EQ(ctx->ChangeCapacity(), want) << m;
    EXPECT_EQ(ctx->WorkBuffer().size(), static_cast<size_t>(std::max(m, 0)));
    EXPECT_EQ(ctx->TempBuffer().size(), static_cast<size_t>(std::max(m, 0)));
    EXPECT_GE(ctx->SampleIn().capacity(), 32u);
    EXPECT_TRUE(ctx->SampleIn().empty());
  }
}

TEST(ProcessContext, NumSamplesFallsBackToChannels) {
  auto ctx = NewContext(64, nullptr);
  float in[8] = {}, out[5] = {};
  EXPECT_EQ(ctx->NumSamples(), 0);
  ctx->Output.push_back(Channel(out, 5));
  EXPECT_EQ(ctx->NumSamples(), 5);
  ctx->Input.push_back(Channel(in, 0));
  EXPECT_EQ(ctx->NumSamples(), 5);  // an empty first input falls through to the output
  ctx->Input[0] = Channel(in, 8);
  EXPECT_EQ(ctx->NumSamples(), 8);
  // A negative length is stored as 0 and still counts as set, so the 8-sample input no longer
  // decides.
  ctx->SetNumSamples(-3);
  EXPECT_EQ(ctx->NumSamples(), 0);
}

// A full store keeps its changes in a stable offset order, whatever the size.
TEST(ProcessContext, SortIsStableByOffset) {
  // The sizes reach different paths: 2 stays within one run, 17 needs one merge pass and 300 needs
  // five, so both end with a copy back, while 16384 needs ten and ends in the store itself.
  for (int n : {2, 17, 300, 16384}) {
    auto ctx = NewContext(16384, nullptr);
    std::mt19937 rng(n);
    std::vector<ParameterChange> want;
    for (int i = 0; i < n; ++i) {
      // Offsets span only -5 to 34, so larger sizes must contain many ties. The insertion index
      // serves as ID and reveals whether tied entries kept their order.
      ParameterChange c{static_cast<uint32_t>(i), 0.0, static_cast<int64_t>(rng() % 40) - 5};
      ctx->AddParameterChange(c.ParamID, c.Value, c.SampleOffset);
      want.push_back(c);
    }
    std::stable_sort(want.begin(), want.end(),
                     [](auto& a, auto& b) { return a.SampleOffset < b.SampleOffset; });
    ctx->SortParameterChanges();
    auto got = ctx->ParameterChanges();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].ParamID, want[i].ParamID) << "n=" << n << " i=" << i;
    }
  }
}

TEST(ProcessContext, OverflowCoalescesIntoNewestEntryOrDrops) {
  auto ctx = NewContext(64, nullptr);  // 128 entries
  for (int i = 0; i < 128; ++i) ctx->AddParameterChange(static_cast<uint32_t>(i % 4), 0.1, i);
  ctx->AddParameterChange(1, 0.9, 300);  // newest entry of ID 1 is index 125
  ctx->AddParameterChange(77, 0.5, 3);   // unknown to the store: lost
  EXPECT_EQ(ctx->ChangeCount(), 128);
  EXPECT_EQ(ctx->CoalescedCount(), 1);
  EXPECT_EQ(ctx->DroppedCount(), 1);
  auto c = ctx->ParameterChanges();
  EXPECT_EQ(c[125].Value, 0.9);
  EXPECT_EQ(c[125].SampleOffset, 300);
  // The previous entry of ID 1 must stay untouched, as only the newest one is overwritten.
  EXPECT_EQ(c[121].Value, 0.1);
  ctx->ResetParameterChanges();
  EXPECT_EQ(ctx->ChangeCount(), 0);
  EXPECT_EQ(ctx->CoalescedCount(), 0);
  EXPECT_EQ(ctx->DroppedCount(), 0);
}

TEST(ProcessContext, TransportFromHost) {
  EXPECT_FALSE(TransportFromHost(nullptr).IsPlaying);
  vst3::ProcessContext pc{};
  pc.state = vst3::kPlaying | vst3::kTempoValid | vst3::kProjectTimeMusicValid;
  pc.tempo = 120;
  pc.projectTimeSamples = 1000;
  pc.projectTimeMusic = 2.5;
  pc.continousTimeSamples = 77;  // not flagged valid
  pc.barPositionMusic = 4;       // not flagged valid
  TransportInfo t = TransportFromHost(&pc);
  EXPECT_TRUE(t.IsPlaying);
  EXPECT_FALSE(t.IsRecording);
  EXPECT_EQ(t.Tempo, 120);
  EXPECT_EQ(t.ProjectTimeSamples, 1000);
  EXPECT_EQ(t.ProjectTimeMusic, 2.5);
  EXPECT_EQ(t.ContinuousTimeSamples, 0);
  EXPECT_EQ(t.BarPositionMusic, 0);
  EXPECT_EQ(t.GetSamplesPerBeat(48000), 24000);
  // Tempo still holds 120 here; the cleared flag alone must force the 0.
  t.HasTempo = false;
  EXPECT_EQ(t.GetSamplesPerBeat(48000), 0);
}

TEST(ProcessContext, LookupTableMatchesRegistry) {
  auto reg = param::NewRegistry();
  // Registered in descending ID order, so the lookups work only if the context sorts its table.
  ASSERT_TRUE(reg->Add(param::New(9, "Nine").Build(), param::New(2, "Two").Build()));
  auto ctx = NewContext(64, reg);
  EXPECT_EQ(ctx->Parameter(9), reg->Get(9));
  EXPECT_EQ(ctx->Parameter(3), nullptr);
  // The value 1.7 lies outside the normalized range and is expected to be stored as 1.0.
  EXPECT_NE(ctx->ApplyParameterChange({2, 1.7, 0}), nullptr);
  EXPECT_EQ(reg->Get(2)->GetNormalized(), 1.0);
  EXPECT_EQ(ctx->ApplyParameterChange({4, 0.5, 0}), nullptr);
}

}  // namespace
}  // namespace vexa::process
