// Writes the host-call fuzzer's seeds: the call orders the project's tests use
// (the validator-like lifecycle of the module tests, the robustness test's
// hostile sequences, the state, view and editor tests' orders), each as one
// input in the format of host_calls.h. `host_calls_seeds DIR` writes them into
// DIR; `host_calls_seeds --check DIR` fails when DIR holds other seeds than
// these (the committed corpus may hold more: the inputs a fuzzer once failed on).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/fuzz/host_calls.h"

namespace {

using namespace zelk::fuzz;

constexpr int kMono = 0, kStereo = 1, kRetained = 2, kHostPanel = 3;

// Table indices of host_calls.h and the fuzzer's own tables.
enum Value {
  v0,
  v1,
  vHalf,
  vQuarter,
  vThreeQuarters,
  vTiny,
  vAlmostOne,
  vMinusHalf,
  vOneAndAHalf,
  vNaN,
  vInf,
  vMinusInf,
  vMinusZero,
  vHuge,
  vMinusHuge,
  vDenormal,
  v07,
  v03
};
enum Rate {
  r48000,
  r44100,
  r96000,
  r8000,
  r192000,
  r1,
  rHalf,
  r1e300,
  rDenormal,
  r1e9,
  rMax,
  r0,
  rMinus48000,
  rNaN,
  rInf,
  rMinusInf,
  rMinusZero,
  r22050
};
enum Block {
  b512,
  b64,
  b1,
  b2,
  b3,
  b17,
  b100,
  b1024,
  b4096,
  b8192,
  b0,
  bMinus1,
  b65536,
  bLimit,
  bLimitPlus1,
  bInt32Max,
  bInt32Min,
  b1e8
};
enum Frames {
  f256,
  f64,
  f1,
  f0,
  f2,
  f3,
  f7,
  f100,
  f511,
  f512,
  f513,
  f1000,
  f1024,
  f2048,
  f4097,
  f8192,
  f16385,
  fMinus1,
  fMinus64,
  fInt32Min,
  fMillionNoBuffers,
  fInt32MaxNoBuffers
};
enum Id { id0, id1, id2, id3, id4, id5, id99 };

struct seeds {
  std::map<std::string, std::vector<uint8_t>> files;
  void add(const std::string& name, const Script& s) { files[name + ".bin"] = s.bytes(); }
};

// ---- the host's usual steps ----

Script& create(Script& s, int slot, int edition, int iid = kComponentIID) {
  return s.op(Op::GetFactory).op(Op::Create).u8(slot).u8(edition).u8(iid).u8(0);
}
Script& initialize(Script& s, int slot) {
  return s.op(Op::Lifecycle).u8(slot).u8(0).u8(1);
}
Script& terminate(Script& s, int slot) {
  return s.op(Op::Lifecycle).u8(slot).u8(1).u8(0);
}
Script& setup(Script& s, int slot, int block = b512, int rate = r48000, int mode = 0) {
  return s.op(Op::Setup).u8(slot).u8(mode).u8(0).u8(block).u8(rate).u8(1);
}
Script& active(Script& s, int slot, bool on) {
  return s.op(Op::SetActive).u8(slot).u8(on);
}
Script& processing(Script& s, int slot, bool on) {
  return s.op(Op::SetProcessing).u8(slot).u8(on);
}
// The host's start: setupProcessing, setActive, setProcessing.
Script& start(Script& s, int slot, int block = b512) {
  setup(s, slot, block);
  active(s, slot, true);
  return processing(s, slot, true);
}
Script& stop(Script& s, int slot) {
  processing(s, slot, false);
  return active(s, slot, false);
}
Script& check(Script& s, int slot) {
  return s.op(Op::Check).u8(slot);
}
// Releases the three faces create() took.
Script& release(Script& s, int slot) {
  for (int f : {kComponent, kProcessor, kController}) s.op(Op::Release).u8(slot).u8(f);
  return s;
}

// A parameter change point: offset index (0 10 ... of the fuzzer's table), value, accepted.
struct point {
  int offset;
  int value;
  bool ok = true;
};
struct queue {
  int id;
  std::vector<point> points;
};

// Signals of the fuzzer's buffers.
enum Signal { sSine, sZero, sSeven, sNoise, sLoud, sDenormal, sSpiced = 6 };

struct block {
  int frames = f256;
  int sampleSize = 0;  // 0, -1 (0x80) or 1 (0xC0)
  uint8_t layout = 0;  // per direction nibble: <10 one bus, 10 none, 11 two, 12 -1, 15 null array
  std::vector<int> signals = {sSine, sSine, sSeven, sSeven};
  // Per bus of each direction: the count form (0: the edition's count) and two channel refs.
  std::vector<std::vector<int>> inputs = {{0, 0, 1}};
  std::vector<std::vector<int>> outputs = {{0, 2, 3}};
  std::vector<uint8_t> spice;
  std::vector<queue> changes;
  bool withChanges = false;
  std::vector<std::vector<uint8_t>> notes;  // raw 48-byte events
  bool withNotes = false;
  bool context = false;
  bool outputEvents = false;
};

Script& process(Script& s, int slot, const block& b) {
  s.op(Op::Process).u8(slot).u8(b.frames);
  uint8_t flags = 0;
  if (b.sampleSize == -1) flags |= 0x80;
  if (b.sampleSize == 1) flags |= 0xC0;
  if (b.context) flags |= 0x01;
  if (b.outputEvents) flags |= 0x02;
  if (b.withChanges) flags |= 0x04;
  if (b.withNotes) flags |= 0x08;
  s.u8(flags).u8(b.layout).u8(static_cast<unsigned>(b.signals.size() - 1));
  for (int sig : b.signals) s.u8(sig);
  for (int d = 0; d < 2; ++d) {
    const int form = (b.layout >> (d * 4)) & 0xF;
    const int n = form < 10 ? 1 : form == 10 || form == 12 ? 0 : form == 11 ? 2 : 3;
    const auto& buses = d == 0 ? b.inputs : b.outputs;
    for (int i = 0; i < n; ++i) {
      const std::vector<int>& bus = buses[static_cast<size_t>(i) % buses.size()];
      s.u8(bus[0]);
      // The fuzzer reads as many channel refs as the count says (two for the edition's own).
      static const int counts[] = {1, 2, 0, 3, -1, 32, 2147483647};
      const int c = bus[0] < 200 ? 2 : std::clamp(counts[bus[0] % 7], 0, 4);
      for (int k = 0; k < c; ++k)
        s.u8(static_cast<size_t>(k + 1) < bus.size() ? bus[static_cast<size_t>(k) + 1] : 0);
    }
  }
  s.u8(static_cast<unsigned>(b.spice.size())).raw(b.spice);
  if (b.context) {
    std::vector<uint8_t> ctx(112, 0);
    ctx[0] = 0x02;         // playing
    ctx[1] = 0x04 | 0x02;  // tempo and musical time valid
    const double tempo = 120, music = 4;
    std::memcpy(&ctx[72], &tempo, 8);
    std::memcpy(&ctx[40], &music, 8);
    s.raw(ctx);
  }
  if (b.withChanges) {
    s.u8(static_cast<unsigned>(b.changes.size()));
    for (const queue& q : b.changes) {
      s.u8(q.id).u8(static_cast<unsigned>(q.points.size()));
      for (const point& p : q.points) s.u8(p.offset).u8(p.value).u8(p.ok ? 1 : 0);
    }
    s.u8(0);
  }
  if (b.withNotes) {
    s.u8(static_cast<unsigned>(b.notes.size()));
    for (const auto& n : b.notes) s.raw(n).u8(1);
    s.u8(0);
  }
  return s;
}

// Offsets of the fuzzer's table.
enum Offset {
  o0,
  o1,
  o10,
  o63,
  o64,
  o100,
  o255,
  o256,
  o257,
  oMinus1,
  oInt32Max,
  oInt32Min,
  o4096,
  o1023
};

block stereo() {
  return block{};
}
block mono() {
  block b;
  b.signals = {sSine, sSeven};
  b.inputs = {{0, 0, 0}};
  b.outputs = {{0, 1, 1}};
  return b;
}

std::vector<uint8_t> noteOn(int offset, int pitch) {
  std::vector<uint8_t> e(48, 0);
  e[4] = static_cast<uint8_t>(offset);
  e[18] = 0;  // kNoteOnEvent
  e[26] = static_cast<uint8_t>(pitch);
  const float velocity = 0.8f;
  std::memcpy(&e[32], &velocity, 4);
  return e;
}

// The validator's pass over one edition in slot e: created, initialized,
// described, set up, run with automation and notes, saved, restored, stopped,
// terminated and released.
void validate(Script& s, int e, int slot) {
  create(s, slot, e);
  initialize(s, slot);
  for (int what = 0; what < 5; ++what)
    for (int dir = 0; dir < 2; ++dir) s.op(Op::BusCall).u8(slot).u8(what).u8(0).u8(dir).u8(0);
  s.op(Op::BusCall).u8(slot).u8(0).u8(1).u8(0).u8(0);
  const int arr = e == kStereo ? 1 : 0;
  s.op(Op::Arrangements).u8(slot).u8(1).u8(1).u8(1).raw(std::vector<uint8_t>(8, 0)).u8(1).u8(1);
  s.op(Op::Arrangements)
      .u8(slot)
      .u8(0)
      .u8(2)
      .u8(2)
      .u8(arr)
      .u8(0)
      .u8(0)
      .u8(0)
      .u8(arr)
      .u8(0)
      .u8(0)
      .u8(0)
      .u8(1)
      .u8(1);
  for (int what = 0; what < 3; ++what) s.op(Op::AudioQuery).u8(slot).u8(what).u8(1);
  s.op(Op::ParamQuery).u8(slot).u8(0).u8(id0).u8(v0).u8(0).u8(1);
  for (int p = 0; p < 5; ++p) {
    s.op(Op::ParamQuery).u8(slot).u8(1).u8(p).u8(v1).u8(0).u8(1);
    s.op(Op::ParamQuery).u8(slot).u8(2).u8(p).u8(vHalf).u8(0).u8(1);
    s.op(Op::ParamQuery).u8(slot).u8(7).u8(p).u8(vQuarter).u8(0).u8(1);
    s.op(Op::ParamQuery).u8(slot).u8(4).u8(p).u8(v07).u8(0).u8(1);
    s.op(Op::ParamQuery).u8(slot).u8(5).u8(p).u8(v03).u8(0).u8(1);
    s.op(Op::ParamQuery).u8(slot).u8(6).u8(p).u8(v0).u8(0).u8(1);
  }
  s.op(Op::Query).u8(slot).u8(kController).u8(kUnitInfoIID);
  for (int what = 0; what < 12; ++what) s.op(Op::UnitCall).u8(slot).u8(what).u8(1).u8(1).u8(1);
  s.op(Op::SetHandler).u8(slot).u8(1);
  s.op(Op::SetParam).u8(slot).u8(id1).u8(v07);
  start(s, slot);
  block b = e == kStereo ? stereo() : mono();
  for (int i = 0; i < 4; ++i) process(s, slot, b);
  b.withChanges = true;
  b.changes = {{id0, {{o0, v03}, {o100, v07}}}, {id1, {{o10, vQuarter}}}, {id4, {{o64, v0}}}};
  b.withNotes = true;
  b.notes = {noteOn(5, 60)};
  b.context = true;
  b.outputEvents = true;
  process(s, slot, b);
  check(s, slot);
  s.op(Op::GetState).u8(slot).u8(0).u8(0);
  s.op(Op::SetState).u8(slot).u8(0).u8(0).u8(0).u8(1);
  s.op(Op::SetState).u8(slot).u8(1).u8(0).u8(0).u8(1);
  stop(s, slot);
  terminate(s, slot);
  s.op(Op::Lifecycle).u8(slot).u8(3).u8(0);
  s.op(Op::SetHandler).u8(slot).u8(0);
  check(s, slot);
  s.op(Op::Release).u8(slot).u8(kUnitInfo);
  release(s, slot);
}

void write(seeds& out) {
  {
    Script s;
    s.op(Op::GetFactory)
        .op(Op::FactoryCall)
        .u8(0)
        .u8(0)
        .u8(0)
        .op(Op::FactoryCall)
        .u8(1)
        .u8(0)
        .u8(0);
    for (int i = 0; i < 10; ++i) s.op(Op::FactoryCall).u8(2).u8(i).u8(0);
    s.op(Op::FactoryCall).u8(3).u8(0).u8(0);
    for (int iid = 0; iid < kIIDChoices; ++iid) s.op(Op::FactoryCall).u8(4).u8(0).u8(iid);
    s.op(Op::ModuleEntry).u8(0);
    for (int e = 0; e < 4; ++e) validate(s, e, e);
    s.op(Op::ReleaseFactory).u8(0).op(Op::ModuleEntry).u8(1);
    out.add("validator-every-edition", s);
  }
  for (int e = 0; e < 4; ++e) {
    // One edition twice, as a host with two tracks has it.
    Script s;
    validate(s, e, 0);
    validate(s, e, 1);
    out.add("validator-edition-" + std::to_string(e), s);
  }
  {
    // Every way createInstance can be asked.
    Script s;
    s.op(Op::GetFactory);
    for (int form = 0; form < 3; ++form)
      for (int cls = 0; cls < kClassChoices; ++cls)
        for (int iid = 0; iid < kIIDChoices; ++iid) {
          s.op(Op::Create).u8(0).u8(cls).u8(iid).u8(form);
          for (int f = 0; f < kFaces; ++f) s.op(Op::Query).u8(0).u8(f).u8((iid + f) % kIIDChoices);
          for (int f = 0; f < kFaces; ++f)
            s.op(Op::Release).u8(0).u8(f).op(Op::Release).u8(0).u8(f);
        }
    out.add("create-every-way", s);
  }
  {
    // A non-finite input sample, then clean audio (robustness: silence, not poison).
    Script s;
    create(s, 0, kStereo);
    create(s, 1, kMono);
    initialize(s, 0);
    initialize(s, 1);
    start(s, 0);
    start(s, 1);
    for (int slot = 0; slot < 2; ++slot) {
      block b = slot == 0 ? stereo() : mono();
      b.signals[0] = sSpiced;
      b.spice = {10, 0, 20, 1, 30, 2, 40, 3, 50, 4, 60, 5};
      process(s, slot, b);
      b.signals[0] = sSine;
      for (int i = 0; i < 3; ++i) process(s, slot, b);
      b.signals[0] = sLoud;
      process(s, slot, b);
      b.signals[0] = sDenormal;
      process(s, slot, b);
      check(s, slot);
    }
    out.add("non-finite-and-overflowing-input", s);
  }
  {
    // Reactivation: play, stop, start again, silence in.
    Script s;
    create(s, 0, kMono);
    initialize(s, 0);
    s.op(Op::SetParam)
        .u8(0)
        .u8(id0)
        .u8(v07)
        .op(Op::SetParam)
        .u8(0)
        .u8(id1)
        .u8(v03)
        .op(Op::SetParam)
        .u8(0)
        .u8(id2)
        .u8(vHalf);
    start(s, 0);
    block b = mono();
    for (int i = 0; i < 5; ++i) process(s, 0, b);
    stop(s, 0);
    active(s, 0, true);
    processing(s, 0, true);
    b.signals[0] = sZero;
    process(s, 0, b);
    check(s, 0);
    out.add("reactivation", s);
  }
  {
    // Setups no host makes, refused; the old one keeps working.
    Script s;
    create(s, 0, kStereo);
    initialize(s, 0);
    start(s, 0);
    for (int blk : {bInt32Max, b1e8, bLimitPlus1}) setup(s, 0, blk);
    for (int rate : {rNaN, rInf, r0, rMinus48000, rMinusInf, rMinusZero}) setup(s, 0, b512, rate);
    process(s, 0, stereo());
    stop(s, 0);
    setup(s, 0, bLimit, r96000, 2);
    for (int rate : {r1, rHalf, r1e300, rDenormal, r1e9, rMax, r8000, r192000}) {
      setup(s, 0, b64, rate);
      active(s, 0, true);
      processing(s, 0, true);
      process(s, 0, stereo());
      stop(s, 0);
    }
    for (int blk : {b0, bMinus1, bInt32Min, b1, b2, b3, b17}) {
      setup(s, 0, blk);
      active(s, 0, true);
      processing(s, 0, true);
      process(s, 0, stereo());
      stop(s, 0);
    }
    check(s, 0);
    out.add("absurd-setups", s);
  }
  {
    // Blocks longer than the setup's maximum, and of every odd length.
    Script s;
    create(s, 0, kStereo);
    initialize(s, 0);
    start(s, 0, b64);
    for (int f : {f2048, f4097, f1, f0, f3, f7, f511, f513, f16385}) {
      block b = stereo();
      b.frames = f;
      process(s, 0, b);
    }
    check(s, 0);
    out.add("long-and-odd-blocks", s);
  }
  {
    // Process calls with missing, aliased or mismatched buffers.
    Script s;
    create(s, 0, kStereo);
    initialize(s, 0);
    start(s, 0, b64);
    std::vector<block> spoilt;
    block b = stereo();
    b.frames = f64;
    block x = b;
    x.frames = fMinus64;
    spoilt.push_back(x);
    x = b;
    x.layout = 0xF0;  // no output array
    spoilt.push_back(x);
    x = b;
    x.outputs = {{31, 2, 3}};  // no output channel array
    spoilt.push_back(x);
    x = b;
    x.outputs = {{0, 2, 255}};  // a null output channel
    spoilt.push_back(x);
    x = b;
    x.outputs = {{203, 2, 3, 2}};  // three output channels
    spoilt.push_back(x);
    x = b;
    x.layout = 0xA0;  // no output buses
    spoilt.push_back(x);
    x = b;
    x.layout = 0x0F;  // no input array
    spoilt.push_back(x);
    x = b;
    x.inputs = {{200, 0}};  // one input channel
    spoilt.push_back(x);
    x = b;
    x.inputs = {{0, 2, 3}};  // in place
    spoilt.push_back(x);
    x = b;
    x.outputs = {{0, 2, 2}};  // one output twice
    spoilt.push_back(x);
    x = b;
    x.outputs = {{0, 0, 1}};  // the outputs are the inputs
    spoilt.push_back(x);
    x = b;
    x.outputs = {{0, 1, 0}};  // crossed
    spoilt.push_back(x);
    x = b;
    x.layout = 0xBB;  // two buses each way
    spoilt.push_back(x);
    x = b;
    x.sampleSize = 1;  // 64-bit samples
    spoilt.push_back(x);
    x = b;
    x.frames = fMillionNoBuffers;
    spoilt.push_back(x);
    for (const block& k : spoilt) process(s, 0, k);
    check(s, 0);
    // Buses switched off and on.
    s.op(Op::ActivateBus).u8(0).u8(1).u8(2).u8(1).u8(0);
    process(s, 0, b);
    s.op(Op::ActivateBus).u8(0).u8(1).u8(1).u8(1).u8(0);
    process(s, 0, b);
    s.op(Op::ActivateBus)
        .u8(0)
        .u8(1)
        .u8(2)
        .u8(1)
        .u8(1)
        .op(Op::ActivateBus)
        .u8(0)
        .u8(1)
        .u8(1)
        .u8(1)
        .u8(1);
    process(s, 0, b);
    out.add("malformed-process-calls", s);
  }
  {
    // Non-finite and out-of-range automation, unknown IDs, hostile queue answers.
    Script s;
    create(s, 0, kMono);
    initialize(s, 0);
    start(s, 0, b64);
    block b = mono();
    b.frames = f64;
    b.withChanges = true;
    for (int id = 0; id < 4; ++id)
      b.changes.push_back(
          {id, {{o1, vNaN}, {o10, vInf}, {o63, vMinusInf}, {oMinus1, vOneAndAHalf}}});
    b.changes.push_back({id4, {{o1, vNaN}, {o10, v07}}});
    b.changes.push_back({id99, {{o10, v1}}});
    b.changes.push_back({id0, {{oInt32Max, v03}, {oInt32Min, v07, false}}});
    process(s, 0, b);
    b.changes = {{id1, {{o64, vQuarter}, {o0, vHalf}, {o10, vThreeQuarters}}}};
    process(s, 0, b);
    check(s, 0);
    out.add("hostile-automation", s);
  }
  {
    // Process before any setup, and after terminate.
    Script s;
    create(s, 0, kStereo);
    initialize(s, 0);
    active(s, 0, true);
    processing(s, 0, true);
    process(s, 0, stereo());
    stop(s, 0);
    start(s, 0, b64);
    stop(s, 0);
    terminate(s, 0);
    active(s, 0, true);
    processing(s, 0, true);
    process(s, 0, stereo());
    check(s, 0);
    // And with no initialize at all.
    create(s, 1, kMono);
    start(s, 1);
    process(s, 1, mono());
    check(s, 1);
    out.add("out-of-order-lifecycle", s);
  }
  {
    // States: saved and restored across instances and editions, cut short,
    // changed, made up, with custom blocks, through streams that fail or lie.
    Script s;
    create(s, 0, kMono);
    create(s, 1, kStereo);
    initialize(s, 0);
    initialize(s, 1);
    s.op(Op::SetParam).u8(0).u8(id0).u8(v07).op(Op::SetParam).u8(0).u8(id3).u8(v03);
    s.op(Op::GetState).u8(0).u8(0).u8(0);
    s.op(Op::GetState).u8(1).u8(1).u8(0);
    for (int entry = 0; entry < 3; ++entry) {
      s.op(Op::SetState).u8(1).u8(entry).u8(0).u8(0).u8(1);  // the other instance's state
      s.op(Op::SetState).u8(1).u8(entry).u8(2).u8(1).u8(2).u8(3).u8(4).u8(0).u8(1);  // changed
      s.op(Op::SetState).u8(1).u8(entry).u8(17).u8(0).u8('V').u8(40).u8(0).u8(1);    // cut short
      // Made: version 2, three records, a custom block.
      s.op(Op::SetState)
          .u8(1)
          .u8(entry)
          .u8(100)
          .u8(2)
          .u8(4)
          .u8(id0)
          .u8(v03)
          .u8(id4)
          .u8(v07)
          .u8(id99)
          .u8(v1)
          .u8(0)
          .u8(1)
          .u8(1)
          .u8(0)
          .u8(1);
      s.op(Op::SetState)
          .u8(1)
          .u8(entry)
          .u8(100)
          .u8(1)
          .u8(2)
          .u8(id1)
          .u8(vNaN)
          .u8(3)
          .u8(1)
          .u8(1)
          .u8(0)
          .u8(1);
      s.op(Op::SetState)
          .u8(1)
          .u8(entry)
          .u8(200)
          .u8(10)
          .raw(std::vector<uint8_t>{'V', 'E', 'X', 'A', 'S', 'T', 3, 0, 0, 0})
          .u8(0)
          .u8(1);
      s.op(Op::SetState).u8(1).u8(entry).u8(0).u8(0).u8(0);  // no stream
    }
    // Streams that fail or lie, both ways.
    for (int form = 128; form < 136; ++form) {
      for (int a : {0, 1, 3, 5}) {
        s.op(Op::GetState).u8(0).u8(0).u8(form).u8(a).u8(a + 1);
        s.op(Op::SetState).u8(1).u8(0).u8(0).u8(form).u8(a).u8(a + 1).u8(1);
      }
    }
    check(s, 0);
    check(s, 1);
    out.add("states-and-streams", s);
  }
  {
    // Views as hosts drive them: the editor's size asked before and after a
    // scale, a frame with and without a run loop answering resizeView in
    // every way, attachment to a window that does not exist, and releases
    // in every order.
    Script s;
    for (int e = 0; e < 4; ++e) {
      create(s, e, e);
      initialize(s, e);
      s.op(Op::CreateView).u8(e).u8(e).u8(0);
      s.op(Op::CreateView).u8(e).u8((e + 1) % 4).u8(1);
    }
    auto rectOf = [](Script& sc, int left, int top, bool large) {
      sc.u8(left).u8(top).u8(1).u8(large);
    };
    for (int v = 0; v < 3; ++v) {
      s.op(Op::SetFrame).u8(v).u8(0x52);  // a run loop, onSize from inside, kResultOk
      for (int what = 0; what < 12; ++what) {
        s.op(Op::ViewCall).u8(v).u8(what).u8(0);
        rectOf(s, 0, 0, false);
      }
      s.op(Op::ViewCall).u8(v).u8(10).u8(1);  // scale 2
      rectOf(s, 0, 0, false);
      s.op(Op::ViewCall).u8(v).u8(1).u8(0x24);  // attached to window 0x1234567
      rectOf(s, 0, 0, false);
      s.op(Op::ViewCall).u8(v).u8(7).u8(1);  // onSize at the scaled size
      rectOf(s, 0, 0, true);
      s.op(Op::SetFrame).u8(v).u8(1 | (1 << 2));  // no run loop, refusing
      s.op(Op::ViewCall).u8(v).u8(10).u8(2);      // scale 1.5
      rectOf(s, 0, 0, false);
      s.op(Op::ViewCall).u8(v).u8(1).u8(0x24);
      rectOf(s, 0, 0, false);
      s.op(Op::SetFrame).u8(v).u8(0);  // no frame
      s.op(Op::ViewCall).u8(v).u8(1).u8(0x12);
      rectOf(s, 0, 0, false);
      s.op(Op::FireTimers);
      s.op(Op::ViewRelease).u8(v).u8(2).op(Op::ViewRelease).u8(v).u8(3);
    }
    // The component first, then its views.
    release(s, 0);
    s.op(Op::ViewRelease).u8(0).u8(1).op(Op::ViewRelease).u8(0).u8(0);
    // The view first, then the component.
    s.op(Op::ViewRelease).u8(1).u8(0).op(Op::ViewRelease).u8(1).u8(1);
    release(s, 1);
    out.add("views", s);
  }
  {
    // Component handlers of every kind, edits and programs while processing.
    Script s;
    create(s, 0, kMono);
    initialize(s, 0);
    start(s, 0);
    for (int form = 0; form < 6; ++form) {
      s.op(Op::SetHandler).u8(0).u8(form);
      s.op(Op::SetParam).u8(0).u8(id4).u8(v07).op(Op::SetParam).u8(0).u8(id4).u8(vNaN);
      s.op(Op::SetParam).u8(0).u8(id1).u8(vOneAndAHalf).op(Op::SetParam).u8(0).u8(id99).u8(vHalf);
      process(s, 0, mono());
    }
    for (int value = 0; value < kValueChoices; ++value)
      for (int id = 0; id < 10; ++id) s.op(Op::SetParam).u8(0).u8(id).u8(value);
    s.op(Op::SetParam).u8(0).u8(id2).u8(kRawValue).f64(0.123456789);
    // Parameter texts: the parameter's own, changed, raw, unterminated.
    for (int id = 0; id < 6; ++id)
      for (int form : {0, 1, 2, 3}) {
        s.op(Op::ParamQuery)
            .u8(0)
            .u8(3)
            .u8(id)
            .u8(vHalf)
            .u8((form << 6) | 5)
            .u8(1)
            .raw(std::vector<uint8_t>{'4', '4', '0', ' ', 'H'});
      }
    check(s, 0);
    out.add("handlers-edits-programs", s);
  }
  {
    // The knob gestures of the editor controls test: drags, resets, the
    // wheel, cancels, a second press, at several sizes.
    Script s;
    auto at = [](double x, double w) {
      return static_cast<unsigned>(std::clamp(x * 200 / w, 0.0, 199.0));
    };
    auto event = [&](Script& sc, int kind, int button, bool shift, bool control, bool l, bool r,
                     double x, double y, int ticks) {
      uint8_t k = static_cast<uint8_t>(kind | (button << 3));
      if (shift) k |= 0x20;
      if (control) k |= 0x40;
      // Motion carries the held buttons in bits 4 and 3 when bit 7 is clear.
      if (kind == 2)
        k = static_cast<uint8_t>(2 | (l ? 0x10 : 0) | (r ? 0x08 : 0) | (shift ? 0x20 : 0));
      sc.u8(k).u8(at(x, 223)).u8(at(y, 129)).u8(ticks);
    };
    for (int edition = 0; edition < 2; ++edition) {
      for (int size = 0; size < 4; ++size) {
        Script g;
        std::vector<std::function<void(Script&)>> evs;
        // Drag the Frequency knob up, with and without Shift; reset Mix; the wheel; cancel
        // mid-drag.
        evs.push_back([&](Script& sc) { event(sc, 0, 1, false, false, false, false, 64, 80, 0); });
        for (int i = 1; i <= 6; ++i)
          evs.push_back([&, i](Script& sc) {
            event(sc, 2, 0, i > 3, false, true, false, 64, 80 - 10 * i, 0);
          });
        evs.push_back([&](Script& sc) { event(sc, 1, 1, false, false, false, false, 64, 20, 0); });
        evs.push_back([&](Script& sc) { event(sc, 0, 1, false, true, false, false, 168, 64, 0); });
        evs.push_back([&](Script& sc) { event(sc, 0, 2, false, true, false, false, 168, 64, 0); });
        evs.push_back([&](Script& sc) { event(sc, 3, 0, false, false, false, false, 168, 64, 0); });
        evs.push_back([&](Script& sc) { event(sc, 3, 0, true, false, false, false, 168, 64, 1); });
        evs.push_back([&](Script& sc) { event(sc, 0, 2, false, false, false, false, 168, 64, 0); });
        evs.push_back([&](Script& sc) { event(sc, 2, 0, false, false, false, true, 168, 54, 0); });
        evs.push_back([&](Script& sc) { event(sc, 2, 0, false, false, false, true, 170, 54, 0); });
        evs.push_back([&](Script& sc) { event(sc, 0, 2, false, false, false, false, 168, 64, 0); });
        evs.push_back([&](Script& sc) { event(sc, 4, 0, false, false, false, false, 0, 0, 0); });
        evs.push_back([&](Script& sc) { event(sc, 0, 1, false, false, false, false, 64, 80, 0); });
        evs.push_back([&](Script& sc) { event(sc, 2, 0, false, false, true, false, 64, 70, 0); });
        evs.push_back([&](Script& sc) { event(sc, 0, 1, false, false, false, false, 64, 80, 0); });
        evs.push_back([&](Script& sc) { event(sc, 2, 0, false, false, false, false, 64, 60, 0); });
        s.op(Op::Knobs).u8(edition).u8(size).u8(static_cast<unsigned>(evs.size())).u8(1);
        for (auto& ev : evs) ev(s);
      }
    }
    out.add("knob-gestures", s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !checking) {
    std::fprintf(stderr, "usage: %s [--check] DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  seeds all;
  write(all);
  int stale = 0;
  for (const auto& [name, bytes] : all.files) {
    const auto path = dir / name;
    if (checking) {
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> have((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      if (!in.is_open() || have != bytes) {
        std::fprintf(stderr, "%s is not the seed host_calls_seeds writes: run it on %s\n",
                     path.c_str(), dir.c_str());
        ++stale;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  if (!checking) std::fprintf(stderr, "%zu seeds written to %s\n", all.files.size(), dir.c_str());
  return stale == 0 ? 0 : 1;
}
