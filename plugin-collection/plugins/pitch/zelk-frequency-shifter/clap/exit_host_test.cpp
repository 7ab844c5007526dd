// CLAP hosts that destroy their plug-ins while the process exits:
// zelk_clap_exit_host, one process per edition, object kind (the entry and
// factory, a processing instance, an instance with its editor) and way of
// exiting, keeps what it made in its own static holder (or an atexit handler)
// and calls it after the file's exit handlers would have run. Each case must
// exit with code 0, answer at exit exactly as it answered in main, log no
// fault, and register no exit handler of the file's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_host_testing.h"

namespace {

using zelkexit::Case;

std::vector<std::string> arguments(const Case& c) {
  return {EXIT_HOST, ZELK_CLAP, "org.tevlinproject.zelk-frequency-shifter." + c.edition, c.kind,
          c.mode};
}

class ClapExitHost : public testing::TestWithParam<Case> {};

TEST_P(ClapExitHost, AnswersAsInMainAndExitsCleanly) {
  const Case& c = GetParam();
  zelkexit::Outcome run;
  ASSERT_NO_FATAL_FAILURE(zelkexit::RunExitHost(arguments(c), c.kind == "gui",
                                                "/tmp/zelk-clap-exit-XXXXXX",
                                                /*onceEach=*/false, run));
  EXPECT_FALSE(run.answers["main"].empty()) << run.transcript;
  zelkexit::ExpectSameAtExit(run);
  std::map<std::string, std::string> want = {
      {"moduleExitHandlers", "0"}, {"deinit", "1"}, {"done", "1"}};
  if (c.kind == "entry") {
    want.insert({{"init", "1"},
                 {"get_factory", "1"},
                 {"get_factoryUnknown", "0"},
                 {"get_plugin_count", "4"},
                 {"createUnknown", "0"},
                 {"create", "1"},
                 {"otherInit", "1"},
                 {"paramCount", "4"}});
  } else {
    want.insert({{"destroy", "1"}});
  }
  if (c.kind == "plugin") {
    want.insert({{"process", "1 finite=1 sound=1"},
                 {"get_value", "1 100"},
                 {"value_to_text", "1 440 Hz"},
                 {"text_to_value", "1 750"},
                 {"activateAgain", "1"},
                 {"start_processing", "1"},
                 {"processReactivated", "1 finite=1 sound=1"}});
  }
  if (c.kind == "gui") {
    want.insert(
        {{"get_size", "1 223 129"}, {"timers", "1"}, {"redrawn", "1"}, {"timersLeft", "0"}});
  }
  zelkexit::ExpectAnswers(run, "exit", want);
  zelkexit::ExpectAnswers(run, "setup", {{"init", "1"}});
  if (c.kind != "entry") {
    zelkexit::ExpectAnswers(run, "setup", {{"pluginInit", "1"}});
  }
  if (c.kind == "gui") {
    zelkexit::ExpectAnswers(run, "setup", {{"create", "1"}, {"set_parent", "1"}, {"show", "1"}});
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCase, ClapExitHost,
                         testing::ValuesIn(zelkexit::Cases({"entry", "plugin", "gui"},
                                                           {"static", "atexit"},
                                                           [](const Case& c) {
                                                             return c.kind == "gui" &&
                                                                    c.edition == "host-panel";
                                                           })),
                         zelkexit::CaseName);

}  // namespace
