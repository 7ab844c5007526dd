// LV2 hosts that destroy their plug-ins while the process exits:
// zelk_lv2_exit_host, one process per edition, binary (DSP, UI) and way of
// exiting, keeps the instance in its own static holder (or an atexit handler)
// and calls it after the binary's exit handlers would have run. Each case
// must exit with code 0, answer at exit exactly as it answered in main, log
// no fault, and register no exit handler of the binary's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_host_testing.h"

namespace {

using zelkexit::Case;

std::vector<std::string> arguments(const Case& c) {
  return {EXIT_HOST,
          DSP_BINARY,
          UI_BINARY,
          std::string(ZELK_LV2_URI_PREFIX) + c.edition,
          c.edition == "stereo" ? "2" : "1",
          c.kind,
          c.mode};
}

class LV2ExitHost : public testing::TestWithParam<Case> {};

TEST_P(LV2ExitHost, AnswersAsInMainAndExitsCleanly) {
  const Case& c = GetParam();
  zelkexit::Outcome run;
  ASSERT_NO_FATAL_FAILURE(zelkexit::RunExitHost(arguments(c), c.kind == "ui",
                                                "/tmp/zelk-lv2-exit-XXXXXX",
                                                /*onceEach=*/false, run));
  EXPECT_FALSE(run.answers["main"].empty()) << run.transcript;
  zelkexit::ExpectSameAtExit(run);
  std::map<std::string, std::string> want = {
      {"moduleExitHandlers", "0"}, {"cleanup", "1"}, {"done", "1"}};
  if (c.kind == "dsp") {
    want.insert({{"descriptors", "4"},
                 {"run", "finite=1 sound=1"},
                 {"runReactivated", "finite=1 sound=1"},
                 {"instantiateAnother", "1"}});
  } else {
    want.insert({{"descriptors", "3"},
                 {"idleInterface", "1"},
                 {"widget", "1"},
                 {"redrawn", "1"},
                 {"dlclose", "0"}});
  }
  zelkexit::ExpectAnswers(run, "exit", want);
  zelkexit::ExpectAnswers(run, "setup", {{"instantiate", "1"}});
}

INSTANTIATE_TEST_SUITE_P(EveryCase, LV2ExitHost,
                         testing::ValuesIn(zelkexit::Cases({"dsp", "ui"}, {"static", "atexit"},
                                                           [](const Case& c) {
                                                             return c.kind == "ui" &&
                                                                    c.edition == "host-panel";
                                                           })),
                         zelkexit::CaseName);

}  // namespace
