// Hosts that destroy their plug-ins while the process exits: zelk_exit_host, one
// process per edition, object kind and way of exiting, keeps the module's
// objects in its own static holder (or an atexit handler) and calls them after
// the module's exit handlers have run. Each case must exit with code 0, answer
// at exit exactly as it answered in main, give a host's expected answers, log
// no fault, and register no exit handler of the module's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/x11.h"

extern char** environ;

namespace {

using vexa::host::Xvfb;

const char* const kModule = ZELK_BUNDLE "/Contents/x86_64-linux/ZelkFrequencyShifter.so";

struct Case {
  std::string edition;  // mono, stereo, retained, host-panel
  std::string kind;     // factory, component, controller, view, attached-view, timer
  std::string mode;     // static, module-exit, atexit
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.edition << " " << c.kind << " " << c.mode;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const char* edition : {"mono", "stereo", "retained", "host-panel"}) {
    for (const char* kind :
         {"factory", "component", "controller", "view", "attached-view", "timer"}) {
      for (const char* mode : {"static", "module-exit", "atexit"}) {
        cases.push_back({edition, kind, mode});
      }
    }
  }
  return cases;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.edition + "_" + info.param.kind + "_" + info.param.mode;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

bool hasEditor(const Case& c) {
  return c.edition != "host-panel";
}
bool isView(const Case& c) {
  return c.kind == "view" || c.kind == "attached-view" || c.kind == "timer";
}
bool needsX(const Case& c) {
  return hasEditor(c) && (c.kind == "attached-view" || c.kind == "timer");
}

// What a host must read, as "PHASE key=value" lines.
std::vector<std::string> expectedLines(const Case& c) {
  const std::map<std::string, std::string> names = {
      {"mono", "Zelk Frequency Shifter Mono"},
      {"stereo", "Zelk Frequency Shifter Stereo"},
      {"retained", "Zelk Frequency Shifter (Retained Editor)"},
      {"host-panel", "Zelk Frequency Shifter (Host Panel)"}};
  std::vector<std::string> want = {"setup ModuleEntry=1", "setup edition=" + names.at(c.edition),
                                   "exit started=1", "exit moduleExitHandlers=0", "exit done=1"};
  if (c.mode == "module-exit") want.push_back("setup ModuleExit=1");
  auto add = [&want](std::initializer_list<std::string> lines) { want.insert(want.end(), lines); };
  if (c.kind == "factory") {
    add({"main countClasses=4",
         "main getFactoryInfo=0 Tevlin Project https://www.tevlinproject.org",
         "main getClassInfo=0 " + names.at(c.edition) + " Audio Module Class",
         "main getClassInfoPastEnd=1", "main createInstanceUnknown=-1 0", "main createInstance=0",
         "main initialize=0", "main parameterCount=5", "main terminate=0", "main release=0",
         "exit releaseFactory=0"});
    return want;
  }
  add({"setup initialize=0", "setup releaseFactory=0", "exit terminate=0", "exit release=0"});
  if (c.kind == "component") {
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
  if (isView(c) && !hasEditor(c)) {
    add({"setup createView=null", "main createView=null", "exit removed=noview"});
  }
  if (isView(c) && hasEditor(c)) {
    add({"setup createView=view", "main isPlatformTypeSupported=0 1", "main getSize=0 0 0 223 129",
         "exit timersLeft=0", "exit releaseView=0"});
    if (c.kind == "view") add({"exit removed=1"});  // never attached
    if (needsX(c)) add({"setup setFrame=0", "setup attached=0 timers=1", "exit removed=0"});
    if (c.kind == "timer") add({"exit ticks=3", "exit redrawn=1"});
  }
  return want;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the exit host with DISPLAY set when display is not empty; a process
// still running after the limit is killed.
Outcome runExitHost(const Case& c, const std::string& display) {
  char dir[] = "/tmp/zelk-exit-host-XXXXXX";
  Outcome run;
  if (!::mkdtemp(dir)) return run;
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;
    env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {EXIT_HOST, kModule, c.edition, c.kind, c.mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, EXIT_HOST, &actions, nullptr, argv.data(), envp.data()) == 0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &run.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = readFile(out);
  run.err = readFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  ::rmdir(dir);
  return run;
}

class ExitHost : public testing::TestWithParam<Case> {};

TEST_P(ExitHost, AnswersAsInMainAndExitsCleanly) {
  const Case& c = GetParam();
  std::unique_ptr<Xvfb> xvfb;
  if (needsX(c)) {
    auto started = Xvfb::Start();
    ASSERT_TRUE(started) << started.error().Text();
    xvfb = std::move(*started);
  }
  Outcome run = runExitHost(c, xvfb ? xvfb->display() : "");
  const std::string transcript = "stdout:\n" + run.out + "stderr:\n" + run.err;
  ASSERT_TRUE(WIFEXITED(run.status))
      << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : -1) << "\n"
      << transcript;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << transcript;
  EXPECT_EQ(run.err.find("vexa: panic"), std::string::npos) << transcript;

  std::map<std::string, std::map<std::string, std::string>> answers;  // phase -> key -> value
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' '), eq = line.find('=');
    if (space == std::string::npos || eq == std::string::npos || eq < space) continue;
    const std::string key = line.substr(space + 1, eq - space - 1);
    EXPECT_FALSE(answers[line.substr(0, space)].contains(key)) << "asked twice: " << line;
    answers[line.substr(0, space)][key] = line.substr(eq + 1);
  }
  for (const auto& [key, value] : answers["main"]) {
    EXPECT_EQ(answers["exit"][key], value) << key << " answered differently at exit\n"
                                           << transcript;
  }
  for (const std::string& want : expectedLines(c)) {
    const size_t space = want.find(' '), eq = want.find('=');
    const std::string phase = want.substr(0, space), key = want.substr(space + 1, eq - space - 1);
    EXPECT_EQ(answers[phase][key], want.substr(eq + 1)) << phase << " " << key << "\n"
                                                        << transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCase, ExitHost, testing::ValuesIn(allCases()), caseName);

}  // namespace
