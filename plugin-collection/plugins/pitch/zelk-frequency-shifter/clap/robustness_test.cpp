// ZelkFrequencyShifter.clap under a host that breaks CLAP's rules: calls out of
// order, events the host must not send, garbage texts and states, gui calls
// without a gui. Each call gets CLAP's answer for it (false, NULL,
// CLAP_PROCESS_ERROR, or nothing), nothing crashes, and a refused call changes
// nothing: the state bytes and the output afterwards are those of a host that
// never made it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/x11.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/clap/testing.h"

namespace {

using namespace zelk::testing;

constexpr uint32_t kBlock = 256;
constexpr float kUntouched = 7.0f;

// Fills the input with a tone and the output with a marker.
void prepare(clap::AudioBlock& b, uint32_t frame) {
  for (size_t port = 0; port < b.inputPorts(); ++port) {
    for (uint32_t i = 0; i < kBlock; ++i) {
      b.input(port, 0)[i] = static_cast<float>(0.5 * std::sin(0.05 * (frame + i)));
    }
  }
  for (uint32_t i = 0; i < kBlock; ++i) b.output(0, 0)[i] = kUntouched;
}

bool untouched(clap::AudioBlock& b) {
  for (float v : b.output(0, 0)) {
    if (v != kUntouched) return false;
  }
  return true;
}

std::vector<float> output(clap::AudioBlock& b) {
  auto o = b.output(0, 0);
  return {o.begin(), o.begin() + kBlock};
}

TEST(ZelkClapRuleBreaking, ProcessBeforeStartingTouchesNothing) {
  auto p = OpenClap(kMono);
  ASSERT_TRUE(p);
  const std::vector<uint8_t> state = p->SaveState().value();
  clap::AudioBlock b(*p, kBlock);
  prepare(b, 0);
  b.inputEvents().ParamValue(0, 0, 500.0);
  // Before activate, and after activate but before start_processing.
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_ERROR);
  EXPECT_TRUE(untouched(b));
  ASSERT_TRUE(p->Activate(48000, 1, kBlock));
  b.inputEvents().ParamValue(0, 0, 500.0);
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_ERROR);
  EXPECT_TRUE(untouched(b));
  EXPECT_EQ(p->SaveState().value(), state);
  EXPECT_EQ(p->raw()->process(p->raw(), nullptr), clap::CLAP_PROCESS_ERROR);
}

TEST(ZelkClapRuleBreaking, LifecycleCallsOutOfOrderAreRefused) {
  auto p = OpenClap(kStereo, {}, /*init=*/false);
  ASSERT_TRUE(p);
  const clap::clap_plugin_t* raw = p->raw();
  // Before init.
  EXPECT_FALSE(raw->activate(raw, 48000, 1, 512));
  EXPECT_FALSE(raw->start_processing(raw));
  ASSERT_TRUE(p->Init());
  EXPECT_TRUE(raw->init(raw));               // again: nothing happens
  EXPECT_FALSE(raw->start_processing(raw));  // before activate
  raw->stop_processing(raw);
  raw->deactivate(raw);  // not active
  raw->reset(raw);
  for (double rate : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(raw->activate(raw, rate, 1, 512)) << rate;
  }
  EXPECT_FALSE(raw->activate(raw, 48000, 1, 0));
  ASSERT_TRUE(p->Activate(48000, 1, 512));
  EXPECT_FALSE(raw->activate(raw, 96000, 1, 1024));  // twice
  ASSERT_TRUE(p->StartProcessing());
  EXPECT_FALSE(raw->start_processing(raw));  // twice
  // Still working at the first activation's setup.
  clap::AudioBlock b(*p, 512);
  EXPECT_EQ(b.Process(512), clap::CLAP_PROCESS_CONTINUE);
  // Deactivated while processing (stop_processing skipped), then activated again.
  raw->deactivate(raw);
  EXPECT_EQ(b.Process(512), clap::CLAP_PROCESS_ERROR);
  EXPECT_TRUE(raw->activate(raw, 44100, 1, 512));
  EXPECT_TRUE(raw->start_processing(raw));
  EXPECT_EQ(b.Process(512), clap::CLAP_PROCESS_CONTINUE);
  raw->stop_processing(raw);
  raw->deactivate(raw);
  // A host-order teardown of the wrapper finds nothing more to undo.
}

TEST(ZelkClapRuleBreaking, DestroyWhileActiveAndProcessing) {
  for (int e : {kMono, kStereo, kRetained, kHostPanel}) {
    auto m = clap::Module::Load(ZELK_CLAP);
    ASSERT_TRUE(m);
    auto p = (*m)->Create(kClapIDs[e]);
    ASSERT_TRUE(p);
    ASSERT_TRUE((*p)->Activate(48000, 1, kBlock) && (*p)->StartProcessing());
    clap::AudioBlock b(**p, kBlock);
    prepare(b, 0);
    EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_CONTINUE);
    const clap::clap_plugin_t* raw = (*p)->raw();
    if (e != kHostPanel) {
      ASSERT_TRUE((*p)->gui()->create(raw, clap::CLAP_WINDOW_API_X11, false));
    }
    // Straight to destroy: the plug-in undoes the rest itself.
    (*p)->DestroyNow();
  }
}

// Output of one block after the given events, on a fresh mono instance.
std::vector<float> blockWith(const std::function<void(clap::InputEvents&)>& events,
                             uint32_t frames = kBlock) {
  auto p = OpenClap(kMono);
  if (!p || !p->Activate(48000, 1, kBlock) || !p->StartProcessing()) return {};
  clap::AudioBlock b(*p, kBlock);
  prepare(b, 0);
  events(b.inputEvents());
  if (b.Process(frames) != clap::CLAP_PROCESS_CONTINUE) return {};
  std::vector<float> out = output(b);
  // The block after it shows where the values ended.
  prepare(b, kBlock);
  if (b.Process(kBlock) != clap::CLAP_PROCESS_CONTINUE) return {};
  std::vector<float> next = output(b);
  out.insert(out.end(), next.begin(), next.end());
  return out;
}

clap::clap_event_param_value_t valueEvent(uint32_t time, uint32_t id, double v) {
  clap::clap_event_param_value_t e{};
  e.header = {sizeof e, time, clap::CLAP_CORE_EVENT_SPACE_ID, clap::CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = -1;
  e.port_index = e.channel = e.key = -1;
  e.value = v;
  return e;
}

TEST(ZelkClapRuleBreaking, EventsAHostMustNotSendAreIgnored) {
  const std::vector<float> clean =
      blockWith([](clap::InputEvents& in) { in.ParamValue(64, 0, 250.0); });
  ASSERT_EQ(clean.size(), 2 * kBlock);
  const std::vector<float> noisy = blockWith([](clap::InputEvents& in) {
    in.ParamValue(10, 99, 1.0);                     // no such parameter
    in.ParamValue(11, 4, 0.0);                      // the program: not a CLAP parameter
    in.ParamValue(12, clap::CLAP_INVALID_ID, 0.5);  // the invalid id
    in.ParamValue(13, 0, std::nan(""));             // not a number
    in.ParamValue(14, 1, std::numeric_limits<double>::infinity());
    in.ParamValue(64, 0, 250.0);
    auto e = valueEvent(20, 1, -100);
    e.header.space_id = 7;  // another event space
    in.Add(e.header);
    e = valueEvent(21, 1, -100);
    e.header.type = clap::CLAP_EVENT_PARAM_MOD;  // modulation of an unmodulatable parameter
    in.Add(e.header);
    e = valueEvent(22, 1, -100);
    e.header.size = 40;  // cut short
    in.Add(e.header);
    clap::clap_event_note_t note{};
    note.header = {sizeof note, 30, 0, clap::CLAP_EVENT_NOTE_ON, 0};
    note.key = 60;
    in.Add(note.header);
  });
  EXPECT_EQ(noisy, clean);
}

TEST(ZelkClapRuleBreaking, EventsOutOfOrderOrBeyondTheBlock) {
  // Out of time order: taken in time order.
  const std::vector<float> sorted = blockWith([](clap::InputEvents& in) {
    in.ParamValue(16, 1, -20.0);
    in.ParamValue(100, 0, 40.0);
    in.ParamValue(200, 1, 60.0);
  });
  const std::vector<float> shuffled = blockWith([](clap::InputEvents& in) {
    in.ParamValue(200, 1, 60.0);
    in.ParamValue(16, 1, -20.0);
    in.ParamValue(100, 0, 40.0);
  });
  ASSERT_EQ(sorted.size(), 2 * kBlock);
  EXPECT_EQ(shuffled, sorted);
  // Beyond the block: the value holds from the next block on, as one at its start.
  const std::vector<float> late =
      blockWith([](clap::InputEvents& in) { in.ParamValue(kBlock + 1000, 0, 40.0); });
  const std::vector<float> early =
      blockWith([](clap::InputEvents& in) { in.ParamValue(kBlock, 0, 40.0); });
  ASSERT_EQ(late.size(), 2 * kBlock);
  EXPECT_EQ(late, early);
  const std::vector<float> untouchedFirst = blockWith([](clap::InputEvents&) {});
  EXPECT_TRUE(std::equal(late.begin(), late.begin() + kBlock, untouchedFirst.begin()));
  EXPECT_FALSE(std::equal(late.begin() + kBlock, late.end(), untouchedFirst.begin() + kBlock));
}

TEST(ZelkClapRuleBreaking, MalformedProcessRecords) {
  auto p = OpenClap(kStereo);
  ASSERT_TRUE(p && p->Activate(48000, 1, kBlock) && p->StartProcessing());
  clap::AudioBlock b(*p, kBlock);
  clap::clap_process_t& r = b.record();
  const clap::clap_process_t good = r;
  // Output ports the plug-in did not declare: nothing written, output discarded.
  r.audio_outputs[0].channel_count = 1;
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_ERROR);
  r = good;
  r.audio_outputs[0].channel_count = 2;
  float** channels = r.audio_outputs[0].data32;
  r.audio_outputs[0].data32 = nullptr;
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_ERROR);
  r.audio_outputs[0].data32 = channels;
  r.audio_outputs_count = 0;
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_ERROR);
  r = good;
  r.audio_outputs = nullptr;
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_ERROR);
  // No input: silence out. No event lists, no transport: fine.
  r = good;
  r.audio_inputs_count = 0;
  r.in_events = nullptr;
  r.out_events = nullptr;
  r.transport = nullptr;
  for (uint32_t i = 0; i < kBlock; ++i) b.output(0, 1)[i] = kUntouched;
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_CONTINUE);
  for (float v : b.output(0, 1)) ASSERT_EQ(v, 0.0f);
  p->params()->flush(p->raw(), nullptr, nullptr);
}

TEST(ZelkClapRuleBreaking, MoreFramesThanActivateAnnounced) {
  auto announced = OpenClap(kMono);
  auto exact = OpenClap(kMono);
  ASSERT_TRUE(announced && exact);
  ASSERT_TRUE(announced->Activate(48000, 1, 64) && announced->StartProcessing());
  ASSERT_TRUE(exact->Activate(48000, 1, kBlock) && exact->StartProcessing());
  clap::AudioBlock a(*announced, kBlock), b(*exact, kBlock);
  for (uint32_t frame = 0; frame < 4 * kBlock; frame += kBlock) {
    prepare(a, frame);
    prepare(b, frame);
    a.inputEvents().ParamValue(100, 0, 640.0);
    b.inputEvents().ParamValue(100, 0, 640.0);
    // Processed in pieces all the same.
    ASSERT_EQ(a.Process(kBlock), clap::CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(output(a), output(b));
  }
}

TEST(ZelkClapRuleBreaking, TextsAndQueriesOutsideTheRules) {
  auto p = OpenClap(kMono);
  ASSERT_TRUE(p);
  const clap::clap_plugin_params_t* params = p->params();
  const clap::clap_plugin_t* raw = p->raw();
  for (const char* garbage : {"", "abc", "Hz", "kHz", "1.5 MHz", "--3", "12 %"}) {
    double out = -42;
    EXPECT_FALSE(params->text_to_value(raw, 0, garbage, &out)) << garbage;
    EXPECT_EQ(out, -42) << garbage;
  }
  double out = -42;
  EXPECT_FALSE(params->text_to_value(raw, 0, nullptr, &out));
  EXPECT_FALSE(params->text_to_value(raw, 0, "100", nullptr));
  EXPECT_FALSE(params->text_to_value(raw, 77, "100", &out));
  EXPECT_EQ(out, -42);
  // Not-a-number and infinities parse, as the VST 3 controller's parse does, to the ends.
  EXPECT_EQ(p->TextValue(1, "nan").value(), -100);
  EXPECT_EQ(p->TextValue(1, "inf").value(), 100);

  char text[64];
  std::memset(text, 'x', sizeof text);
  EXPECT_FALSE(params->value_to_text(raw, 0, std::nan(""), text, sizeof text));
  EXPECT_FALSE(params->value_to_text(raw, 0, 100, text, 0));
  EXPECT_FALSE(params->value_to_text(raw, 0, 100, nullptr, 64));
  EXPECT_FALSE(params->value_to_text(raw, 9, 100, text, sizeof text));
  EXPECT_EQ(text[0], 'x');
  // A short buffer gets what fits, terminated.
  ASSERT_TRUE(params->value_to_text(raw, 0, 100, text, 4));
  EXPECT_STREQ(text, "100");
  EXPECT_EQ(text[4], 'x');

  clap::clap_param_info_t info;
  EXPECT_FALSE(params->get_info(raw, 4, &info));
  EXPECT_FALSE(params->get_info(raw, 0, nullptr));
  EXPECT_FALSE(params->get_value(raw, 0, nullptr));
  clap::clap_audio_port_info_t port;
  EXPECT_FALSE(p->audioPorts()->get(raw, 0, true, nullptr));
  EXPECT_FALSE(p->audioPorts()->get(raw, 1, true, &port));
}

TEST(ZelkClapRuleBreaking, BadStatesLoadNothing) {
  auto p = OpenClap(kStereo);
  ASSERT_TRUE(p);
  clap::InputEvents set;
  set.ParamValue(0, 0, 321.0);
  set.ParamValue(0, 1, -12.0);
  clap::OutputEvents none;
  p->Flush(set, none);
  const std::vector<uint8_t> good = p->SaveState().value();
  // Another instance at other values: what a refused load must keep.
  auto q = OpenClap(kStereo);
  ASSERT_TRUE(q);
  set.Clear();
  set.ParamValue(0, 0, 5.0);
  set.ParamValue(0, 2, 30.0);
  q->Flush(set, none);
  const std::vector<uint8_t> kept = q->SaveState().value();
  const int rescans = q->requests().paramsRescan.load();
  // Every truncation of a good state.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(q->LoadState(std::span(good).first(n))) << n << " bytes";
  }
  // Foreign bytes, another magic, an unsupported version, a negative count.
  std::vector<std::vector<uint8_t>> foreign = {
      {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'},
      std::vector<uint8_t>(4096, 0xFF),
  };
  std::vector<uint8_t> magic = good;
  magic[0] = 'W';
  foreign.push_back(magic);
  std::vector<uint8_t> version = good;
  version[6] = 3;
  foreign.push_back(version);
  std::vector<uint8_t> count = good;
  count[10] = count[11] = count[12] = count[13] = 0xFF;
  foreign.push_back(count);
  for (const auto& bytes : foreign) EXPECT_FALSE(q->LoadState(bytes));
  // Streams that fail, or claim more than they were asked for.
  const clap::clap_plugin_state_t* state = q->state();
  clap::clap_istream_t failing{
      nullptr, [](const clap::clap_istream_t*, void*, uint64_t) { return int64_t{-1}; }};
  EXPECT_FALSE(state->load(q->raw(), &failing));
  clap::clap_istream_t lying{nullptr, [](const clap::clap_istream_t*, void*, uint64_t size) {
                               return static_cast<int64_t>(size + 1);
                             }};
  EXPECT_FALSE(state->load(q->raw(), &lying));
  clap::clap_istream_t noRead{nullptr, nullptr};
  EXPECT_FALSE(state->load(q->raw(), &noRead));
  EXPECT_FALSE(state->load(q->raw(), nullptr));
  EXPECT_EQ(q->SaveState().value(), kept);
  EXPECT_EQ(q->requests().paramsRescan.load(), rescans);
  // And a good one still loads.
  EXPECT_TRUE(q->LoadState(good));
  EXPECT_EQ(q->SaveState().value(), good);

  // Saving into a stream that fails or stalls.
  clap::clap_ostream_t broken{
      nullptr, [](const clap::clap_ostream_t*, const void*, uint64_t) { return int64_t{-1}; }};
  EXPECT_FALSE(state->save(q->raw(), &broken));
  clap::clap_ostream_t stalled{
      nullptr, [](const clap::clap_ostream_t*, const void*, uint64_t) { return int64_t{0}; }};
  EXPECT_FALSE(state->save(q->raw(), &stalled));
  EXPECT_FALSE(state->save(q->raw(), nullptr));
}

TEST(ZelkClapRuleBreaking, GuiCallsWithoutAGui) {
  auto p = OpenClap(kMono);
  ASSERT_TRUE(p);
  const clap::clap_plugin_gui_t* gui = p->gui();
  const clap::clap_plugin_t* raw = p->raw();
  uint32_t w = 1, h = 1;
  clap::clap_window_t window{};
  window.api = clap::CLAP_WINDOW_API_X11;
  window.x11 = 12345;
  EXPECT_FALSE(gui->get_size(raw, &w, &h));
  EXPECT_EQ(w, 1u);
  EXPECT_FALSE(gui->set_parent(raw, &window));
  EXPECT_FALSE(gui->set_scale(raw, 2));
  EXPECT_FALSE(gui->set_size(raw, 223, 129));
  EXPECT_FALSE(gui->can_resize(raw));
  EXPECT_FALSE(gui->show(raw));
  EXPECT_FALSE(gui->hide(raw));
  EXPECT_FALSE(gui->adjust_size(raw, &w, &h));
  clap::clap_gui_resize_hints_t hints;
  EXPECT_FALSE(gui->get_resize_hints(raw, &hints));
  gui->destroy(raw);
  gui->suggest_title(raw, "title");
  auto* timers = p->Extension<clap::clap_plugin_timer_support_t>(clap::CLAP_EXT_TIMER_SUPPORT);
  timers->on_timer(raw, 77);
  auto* fds = p->Extension<clap::clap_plugin_posix_fd_support_t>(clap::CLAP_EXT_POSIX_FD_SUPPORT);
  fds->on_fd(raw, 0, clap::CLAP_POSIX_FD_READ);

  // Only embedded X11 is offered.
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(raw, &api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
  EXPECT_FALSE(gui->is_api_supported(raw, "x11", true));
  EXPECT_FALSE(gui->is_api_supported(raw, "wayland", false));
  EXPECT_FALSE(gui->is_api_supported(raw, nullptr, false));
  EXPECT_FALSE(gui->create(raw, "x11", true));
  EXPECT_FALSE(gui->create(raw, "win32", false));
  ASSERT_TRUE(gui->create(raw, "x11", false));
  EXPECT_FALSE(gui->create(raw, "x11", false));  // twice
  ASSERT_TRUE(gui->get_size(raw, &w, &h));
  EXPECT_EQ(w, 223u);
  EXPECT_EQ(h, 129u);
  EXPECT_FALSE(gui->set_transient(raw, &window));
  EXPECT_FALSE(gui->set_parent(raw, nullptr));
  clap::clap_window_t other = window;
  other.api = clap::CLAP_WINDOW_API_WIN32;
  EXPECT_FALSE(gui->set_parent(raw, &other));
  other.api = clap::CLAP_WINDOW_API_X11;
  other.x11 = 0;
  EXPECT_FALSE(gui->set_parent(raw, &other));
  // Scales outside 0.5 .. 8 are refused and change nothing.
  for (double s : {0.0, 0.49, 8.01, -1.0, std::nan(""), 1e300}) {
    EXPECT_FALSE(gui->set_scale(raw, s)) << s;
  }
  EXPECT_TRUE(gui->get_size(raw, &w, &h));
  EXPECT_EQ(w, 223u);
  gui->destroy(raw);
  gui->destroy(raw);
  EXPECT_FALSE(gui->get_size(raw, &w, &h));
}

TEST(ZelkClapRuleBreaking, SetParentWithAWindowThatIsNotThere) {
  auto xvfb = vexa::host::Xvfb::Start();
  ASSERT_TRUE(xvfb) << xvfb.error().Text();
  ::setenv("DISPLAY", (*xvfb)->display().c_str(), 1);
  auto p = OpenClap(kStereo);
  ASSERT_TRUE(p);
  auto size = p->CreateGui();
  ASSERT_TRUE(size) << size.error().Text();
  // An id no client has made, and a window that was destroyed.
  EXPECT_FALSE(p->ParentGui(0x3FFFFF));
  auto parent = vexa::host::X11ParentWindow::Create(300, 200, "gone", (*xvfb)->display());
  ASSERT_TRUE(parent);
  const xcb_window_t gone = (*parent)->id();
  ASSERT_TRUE((*parent)->Destroy());
  EXPECT_FALSE(p->ParentGui(gone));
  EXPECT_TRUE(p->timers().empty());
  EXPECT_TRUE(p->fds().empty());
  // The gui is still there, and still works with a real window.
  auto real = vexa::host::X11ParentWindow::Create(300, 200, "real", (*xvfb)->display());
  ASSERT_TRUE(real);
  EXPECT_TRUE(p->ParentGui((*real)->id()));
  EXPECT_EQ(p->timers().size(), 1u);
  EXPECT_EQ(p->fds().size(), 1u);
  p->DestroyGui();
  EXPECT_TRUE(p->timers().empty());
  EXPECT_TRUE(p->fds().empty());
  p.reset();
  ::unsetenv("DISPLAY");
}

TEST(ZelkClapRuleBreaking, AHostWithoutExtensions) {
  clap::HostOptions bare;
  bare.threadCheck = bare.log = bare.params = bare.state = bare.latency = bare.tail =
      bare.audioPorts = bare.gui = bare.timerSupport = bare.posixFdSupport = false;
  auto p = OpenClap(kRetained, bare);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Activate(48000, 1, kBlock) && p->StartProcessing());
  clap::AudioBlock b(*p, kBlock);
  prepare(b, 0);
  b.inputEvents().ParamValue(3, 1, 0.0);
  EXPECT_EQ(b.Process(kBlock), clap::CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(p->Value(1), 0.0);
  EXPECT_TRUE(p->LoadState(p->SaveState().value()));
  // A gui can be created; without timer support it gets no timers.
  ASSERT_TRUE(p->gui()->create(p->raw(), "x11", false));
  p->gui()->destroy(p->raw());
}

#ifdef VEXA_CLAP_THREAD_CHECKS
constexpr bool kThreadChecks = true;
#else
constexpr bool kThreadChecks = false;
#endif

TEST(ZelkClapRuleBreaking, CallsOnTheWrongThreadAreLoggedWhereChecked) {
  auto p = OpenClap(kMono);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Activate(48000, 1, kBlock));
  // The audio thread is another one; the main thread calls process.
  std::thread other([&] { p->SetAudioThread(std::this_thread::get_id()); });
  other.join();
  ASSERT_TRUE(p->raw()->start_processing(p->raw()));
  p->raw()->stop_processing(p->raw());
  double v = 0;
  std::thread([&] { p->params()->get_value(p->raw(), 0, &v); }).join();
  size_t misbehaving = 0;
  for (const auto& line : p->logs()) {
    misbehaving += line.severity == clap::CLAP_LOG_HOST_MISBEHAVING;
  }
  EXPECT_EQ(misbehaving, kThreadChecks ? 3u : 0u);
  p->SetAudioThread(std::this_thread::get_id());
}

}  // namespace
