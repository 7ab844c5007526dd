// Hosts that destroy their plug-ins while the process exits: zelk_exit_host, one
// process per edition, object kind and way of exiting, keeps the module's
// objects in its own static holder (or an atexit handler) and calls them after
// the module's exit handlers have run. Each case must exit with code 0, answer
// at exit exactly as it answered in main, give a host's expected answers, log
// no fault, and register no exit handler of the module's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_host_testing.h"

namespace {

using zelkexit::Case;

const char* const kModule = ZELK_BUNDLE "/Contents/x86_64-linux/ZelkFrequencyShifter.so";

// The host-panel edition is the one expected to answer createView with null, so the view kinds
// split on this test in expectedLines.
bool hasEditor(const Case& c) {
  return c.edition != "host-panel";
}
bool isView(const Case& c) {
  return c.kind == "view" || c.kind == "attached-view" || c.kind == "timer";
}
// An X display matters only once a view is attached. The plain "view" kind never attaches, and
// host-panel has no view to attach, so both run without one.
bool needsX(const Case& c) {
  return hasEditor(c) && (c.kind == "attached-view" || c.kind == "timer");
}

// What a host must read, as "PHASE key=value" lines.
std::vector<std::string> expectedLines(const Case& c) {
  // Lookups use at(), which throws for an edition without a row here, so an edition added to the
  // cases needs its name added too.
  const std::map<std::string, std::string> names = {
      {"mono", "Zelk Frequency Shifter Mono"},
      {"stereo", "Zelk Frequency Shifter Stereo"},
      {"retained", "Zelk Frequency Shifter (Retained Editor)"},
      {"host-panel", "Zelk Frequency Shifter (Host Panel)"}};
  std::vector<std::string> want = {"setup ModuleEntry=1", "setup edition=" + names.at(c.edition),
                                   "exit started=1", "exit moduleExitHandlers=0", "exit done=1"};
  // Only this mode adds a ModuleExit answer to the setup phase; the other modes expect the common
  // lines alone.
  if (c.mode == "module-exit") want.push_back("setup ModuleExit=1");
  auto add = [&want](std::initializer_list<std::string> lines) { want.insert(want.end(), lines); };
  // The factory kind returns early because its factory is released at exit, while the lines after
  // this block expect that release during setup.
  if (c.kind == "factory") {
    add({"main countClasses=4",
         "main getFactoryInfo=0 Tevlin Project https://www.tevlinproject.org",
         "main getClassInfo=0 " + names.at(c.edition) + " Audio Module Class",
         "main getClassInfoPastEnd=1", "main createInstanceUnknown=-1 0", "main createInstance=0",
         "main initialize=0", "main parameterCount=5", "main terminate=0", "main release=0",
         "exit releaseFactory=0"});
    return want;
  }
  // These kinds let go of the factory in setup, so the component must still terminate and release
  // correctly at exit without the host's factory reference.
  add({"setup initialize=0", "setup releaseFactory=0", "exit terminate=0", "exit release=0"});
  if (c.kind == "component") {
    // The count goes into the bus answer: stereo expects "main getBusInfo=0 2 Output", the other
    // editions "main getBusInfo=0 1 Output".
    const std::string channels = c.edition == "stereo" ? "2" : "1";
    add({"setup setupProcessing=0", "setup setActive=0", "setup setProcessing=0",
         "main getBusCount=1 1", "main getBusInfo=0 " + channels + " Output",
         "main getBusInfoUnknown=1", "main process=0 finite=1 sound=1", "main setStateGarbage=1",
         "main setState=0", "exit setProcessingOff=0", "exit setActiveOff=0"});
  }
  if (c.kind == "controller") {
    add({"main getParameterCount=5", "main getParameterInfo0=0 0 Frequency [Hz] 0",
         "main getParameterInfo1=0 1 Mix [%] 0", "main getParameterInfoPastEnd=1",
         "main getParamValueByStringBad=1", "main setParamNormalized=0",
         "main getParamNormalized=0.250000", "main setParamNormalizedUnknown=1",
         "main setComponentStateGarbage=1", "main programs=1 0 1 0 Default",
         "exit controllerTerminate=0"});
  }
  // With a null view nothing can be removed at exit, hence "noview" in place of a result code.
  if (isView(c) && !hasEditor(c)) {
    add({"setup createView=null", "main createView=null", "exit removed=noview"});
  }
  if (isView(c) && hasEditor(c)) {
    add({"setup createView=view", "main isPlatformTypeSupported=0 1", "main getSize=0 0 0 223 129",
         "exit timersLeft=0", "exit releaseView=0"});
    // Calling removed on a view that was never attached answers 1; the attached kinds below expect
    // 0.
    if (c.kind == "view") add({"exit removed=1"});  // never attached
    if (needsX(c)) add({"setup setFrame=0", "setup attached=0 timers=1", "exit removed=0"});
    if (c.kind == "timer") add({"exit ticks=3", "exit redrawn=1"});
  }
  return want;
}

class ExitHost : public testing::TestWithParam<Case> {};

TEST_P(ExitHost, AnswersAsInMainAndExitsCleanly) {
  const Case& c = GetParam();
  zelkexit::Outcome run;
  // A fatal failure inside the helper only returns from the helper, so this macro is needed to
  // stop the test before it judges an incomplete outcome.
  ASSERT_NO_FATAL_FAILURE(zelkexit::RunExitHost({EXIT_HOST, kModule, c.edition, c.kind, c.mode},
                                                needsX(c), "/tmp/zelk-exit-host-XXXXXX",
                                                /*onceEach=*/true, run));
  zelkexit::ExpectSameAtExit(run);
  for (const std::string& want : expectedLines(c)) {
    // Splits at the first space and the first '='. "setup edition=Zelk Frequency Shifter Mono" has
    // them at 5 and 13, giving phase "setup", the 7-character key "edition" and the rest as value,
    // later spaces included.
    const size_t space = want.find(' '), eq = want.find('=');
    const std::string phase = want.substr(0, space), key = want.substr(space + 1, eq - space - 1);
    EXPECT_EQ(run.answers[phase][key], want.substr(eq + 1)) << phase << " " << key << "\n"
                                                            << run.transcript;
  }
}

// The kind strings must match those compared in expectedLines: a misspelt kind would be checked
// against the general lines only.
INSTANTIATE_TEST_SUITE_P(EveryCase, ExitHost,
                         testing::ValuesIn(zelkexit::Cases({"factory", "component", "controller",
                                                            "view", "attached-view", "timer"},
                                                           {"static", "module-exit", "atexit"})),
                         zelkexit::CaseName);

}  // namespace
