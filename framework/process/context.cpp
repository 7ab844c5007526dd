/*
 * Converts host transport and keeps a block's channels, length and parameter changes ready for
 * processing. NewContext sizes a change store, an equally long merge scratch and an ID-sorted
 * parameter table. AddParameterChange fills the store from the front and changeCount_ marks the
 * live part, so sorting and reading depend on that count. A reader can rely on offset order only
 * after SortParameterChanges, and ResetParameterChanges must run before the next block's changes
 * are added.
 */
#include "framework/process/context.h"

#include <algorithm>
#include <cstring>

#include "framework/process/vst3_transport.h"

namespace vexa::process {

double TransportInfo::GetSamplesPerBeat(double sampleRate) const {
  // Written as a negated comparison so that a NaN tempo also gives 0. At 120 beats per minute and
  // 48000 Hz the result is 0.5 s x 48000 = 24000 samples.
  if (!HasTempo || !(Tempo > 0)) return 0;
  return 60.0 / Tempo * sampleRate;
}

TransportInfo TransportFromHost(const vst3::ProcessContext* pc) {
  TransportInfo t;
  if (!pc) return t;
  const uint32_t s = pc->state;
  t.IsPlaying = (s & vst3::kPlaying) != 0;
  t.IsRecording = (s & vst3::kRecording) != 0;
  t.IsCycling = (s & vst3::kCycleActive) != 0;
  t.HasTempo = (s & vst3::kTempoValid) != 0;
  t.HasTimeSignature = (s & vst3::kTimeSigValid) != 0;
  t.HasMusicalTime = (s & vst3::kProjectTimeMusicValid) != 0;
  t.HasBarPosition = (s & vst3::kBarPositionValid) != 0;
  t.HasCycle = (s & vst3::kCycleValid) != 0;
  t.HasContinuousTime = (s & vst3::kContTimeValid) != 0;
  // A value is copied only when its flag is set; otherwise the field keeps its zero default,
  // whatever number the host left in the record.
  if (t.HasTempo) t.Tempo = pc->tempo;
  if (t.HasTimeSignature) {
    t.TimeSigNumerator = pc->timeSigNumerator;
    t.TimeSigDenominator = pc->timeSigDenominator;
  }
  if (t.HasMusicalTime) t.ProjectTimeMusic = pc->projectTimeMusic;
  if (t.HasBarPosition) t.BarPositionMusic = pc->barPositionMusic;
  if (t.HasCycle) {
    t.CycleStartMusic = pc->cycleStartMusic;
    t.CycleEndMusic = pc->cycleEndMusic;
  }
  t.ProjectTimeSamples = pc->projectTimeSamples;
  if (t.HasContinuousTime) t.ContinuousTimeSamples = pc->continousTimeSamples;
  // The clock distance has no flag of its own in TransportInfo, so 0 can mean either "not given"
  // or "a clock falls here".
  if ((s & vst3::kClockValid) != 0) t.SamplesToNextClock = pc->samplesToNextClock;
  return t;
}

int64_t Context::NumSamples() const {
  // A length that was set wins even when it is 0; the channels are consulted only before the first
  // SetNumSamples.
  if (hasNumSamples_) return numSamples_;
  if (!Input.empty() && !Input[0].empty()) return static_cast<int64_t>(Input[0].size());
  if (!Output.empty()) return static_cast<int64_t>(Output[0].size());
  return 0;
}

void Context::SetNumSamples(int64_t n) {
  // Keeps the length non-negative, because PassThrough and ClearOutput cast it to size_t, where -1
  // would become a huge count.
  numSamples_ = std::max<int64_t>(n, 0);
  hasNumSamples_ = true;
}

void Context::AddParameterChange(uint32_t id, double value, int64_t offset) {
  if (static_cast<size_t>(changeCount_) < paramChanges_.size()) {
    paramChanges_[static_cast<size_t>(changeCount_++)] = {id, value, offset};
    return;
  }
  // Searches from the newest entry back, so older changes of the same parameter survive. The entry
  // keeps its slot but takes the new offset, which can leave the store out of order until it is
  // sorted.
  for (int64_t i = changeCount_ - 1; i >= 0; --i) {
    ParameterChange& c = paramChanges_[static_cast<size_t>(i)];
    if (c.ParamID == id) {
      c.Value = value;
      c.SampleOffset = offset;
      ++coalescedCount_;
      return;
    }
  }
  ++droppedCount_;
}

namespace {

// Stable: equal offsets keep their order. Used for short runs.
void insertionSort(ParameterChange* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    ParameterChange c = a[i];
    size_t j = i;
    // The strict comparison stops at an equal offset, which is what keeps the sort stable.
    for (; j > 0 && a[j - 1].SampleOffset > c.SampleOffset; --j) a[j] = a[j - 1];
    a[j] = c;
  }
}

}  // namespace

// A bottom-up merge sort over runs of 16 with a scratch store sized at
// construction: O(n log n), stable, and free of allocation (std::stable_sort may
// ask the heap for its buffer).
void Context::SortParameterChanges() {
  const size_t n = static_cast<size_t>(changeCount_);
  if (n < 2) return;
  constexpr size_t kRun = 16;
  ParameterChange* src = paramChanges_.data();
  for (size_t lo = 0; lo < n; lo += kRun) insertionSort(src + lo, std::min(kRun, n - lo));
  if (n <= kRun) return;
  ParameterChange* dst = sortScratch_.data();
  // Each pass merges pairs of sorted runs into the other array, then swaps roles. With n = 40 the
  // runs are 16, 16 and 8; width 16 gives 32 and 8, width 32 gives all 40.
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped to n. A last run without a partner gets mid == hi and is simply
      // copied, which it must be since the next pass reads from dst.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        dst[k++] = src[j].SampleOffset < src[i].SampleOffset ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
  }
  // After an odd number of passes the result lies in the scratch (n = 20 takes one pass) and has
  // to be copied back.
  if (src != paramChanges_.data()) std::copy(src, src + n, paramChanges_.data());
}

param::Parameter* Context::Parameter(uint32_t id) const {
  auto it = std::lower_bound(lookup_.begin(), lookup_.end(), id,
                             [](const auto& entry, uint32_t key) { return entry.first < key; });
  // The search yields the first ID not below the wanted one, so equality must be checked: with IDs
  // 2 and 9, looking for 3 lands on 9.
  return it != lookup_.end() && it->first == id ? it->second : nullptr;
}

double Context::ParameterValue(uint32_t id, double fallback) const {
  param::Parameter* p = Parameter(id);
  return p ? p->GetNormalized() : fallback;
}

param::Parameter* Context::ApplyParameterChange(const ParameterChange& change) {
  param::Parameter* p = Parameter(change.ParamID);
  if (p) p->SetNormalized(change.Value);
  return p;
}

void Context::ResetParameterChanges() {
  changeCount_ = 0;
  coalescedCount_ = 0;
  droppedCount_ = 0;
}

const std::vector<midi::Event>& Context::InputEvents() {
  eventScratch_.clear();
  eventBuffer_.inputQueue.AppendAllEvents(eventScratch_);
  return eventScratch_;
}

void Context::PassThrough() {
  const size_t n = static_cast<size_t>(NumSamples());
  for (size_t i = 0; i < Output.size(); ++i) {
    Channel out = Output[i];
    const size_t len = std::min(n, out.size());
    if (i < Input.size()) {
      const size_t copy = std::min(len, Input[i].size());
      // Skips the copy when the host processes in place; memmove also tolerates a partial overlap
      // of the two buffers.
      if (copy > 0 && Input[i].data() != out.data())
        std::memmove(out.data(), Input[i].data(), copy * sizeof(float));
      // Silences what a shorter input leaves open: 40 input samples in a block of 64 give zeros at
      // 40 to 63.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(copy),
                out.begin() + static_cast<std::ptrdiff_t>(len), 0.0f);
    } else {
      std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len), 0.0f);
    }
  }
}

void Context::ClearOutput() {
  const size_t n = static_cast<size_t>(NumSamples());
  for (Channel out : Output) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(n, out.size())),
              0.0f);
  }
}

size_t ChangeStoreCapacity(int32_t maxBlockSize) {
  return static_cast<size_t>(std::clamp<int32_t>(maxBlockSize, 128, 16384));
}

std::unique_ptr<Context> NewContext(int32_t maxBlockSize,
                                    std::shared_ptr<param::Registry> registry) {
  // The constructor is private and only this friend may call it, so std::make_unique cannot be
  // used.
  std::unique_ptr<Context> ctx(new Context());
  const size_t m = static_cast<size_t>(std::max<int32_t>(maxBlockSize, 0));
  ctx->workBuffer_.assign(m, 0.0f);
  ctx->tempBuffer_.assign(m, 0.0f);
  ctx->sampleIn_.reserve(32);
  ctx->sampleOut_.reserve(32);
  ctx->paramChanges_.resize(ChangeStoreCapacity(maxBlockSize));
  ctx->sortScratch_.resize(ctx->paramChanges_.size());
  ctx->eventScratch_.reserve(64);
  ctx->dispatchScratch_.reserve(64);
  if (registry) {
    // The table holds raw pointers; the context keeps its shared registry reference in params_
    // beside them. A null registry leaves the table empty, and lookups then return null.
    for (const auto& p : registry->All()) ctx->lookup_.emplace_back(p->ID, p.get());
    std::sort(ctx->lookup_.begin(), ctx->lookup_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  ctx->params_ = std::move(registry);
  return ctx;
}

}  // namespace vexa::process
