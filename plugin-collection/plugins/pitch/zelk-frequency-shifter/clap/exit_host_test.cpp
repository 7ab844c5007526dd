// CLAP hosts that destroy their plug-ins while the process exits:
// zelk_clap_exit_host, one process per edition, object kind (the entry and
// factory, a processing instance, an instance with its editor) and way of
// exiting, keeps what it made in its own static holder (or an atexit handler)
// and calls it after the file's exit handlers would have run. Each case must
// exit with code 0, answer at exit exactly as it answered in main, log no
// fault, and register no exit handler of the file's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/x11.h"

extern char** environ;

namespace {

struct Case {
  std::string edition;  // mono, stereo, retained, host-panel
  std::string kind;     // entry, plugin, gui
  std::string mode;     // static, atexit
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.edition << " " << c.kind << " " << c.mode;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const char* edition : {"mono", "stereo", "retained", "host-panel"}) {
    for (const char* kind : {"entry", "plugin", "gui"}) {
      if (std::string(kind) == "gui" && std::string(edition) == "host-panel") continue;
      for (const char* mode : {"static", "atexit"}) cases.push_back({edition, kind, mode});
    }
  }
  return cases;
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

Outcome run(const Case& c, const std::string& display) {
  char dir[] = "/tmp/zelk-clap-exit-XXXXXX";
  Outcome o;
  if (!::mkdtemp(dir)) return o;
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<std::string> args = {EXIT_HOST, ZELK_CLAP,
                                   "org.tevlinproject.zelk-frequency-shifter." + c.edition, c.kind,
                                   c.mode};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, EXIT_HOST, &actions, nullptr, argv.data(), envp.data()) == 0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &o.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &o.status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  o.out = readFile(out);
  o.err = readFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  ::rmdir(dir);
  return o;
}

class ClapExitHost : public testing::TestWithParam<Case> {};

TEST_P(ClapExitHost, AnswersAsInMainAndExitsCleanly) {
  const Case& c = GetParam();
  std::unique_ptr<vexa::host::Xvfb> xvfb;
  if (c.kind == "gui") {
    auto started = vexa::host::Xvfb::Start();
    ASSERT_TRUE(started) << started.error().Text();
    xvfb = std::move(*started);
  }
  const Outcome o = run(c, xvfb ? xvfb->display() : "");
  const std::string transcript = "stdout:\n" + o.out + "stderr:\n" + o.err;
  ASSERT_TRUE(WIFEXITED(o.status))
      << "ended by signal " << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : -1) << "\n"
      << transcript;
  EXPECT_EQ(WEXITSTATUS(o.status), 0) << transcript;
  EXPECT_EQ(o.err.find("vexa: panic"), std::string::npos) << transcript;

  std::map<std::string, std::map<std::string, std::string>> answers;  // phase -> key -> value
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' '), eq = line.find('=');
    if (space == std::string::npos || eq == std::string::npos || eq < space) continue;
    answers[line.substr(0, space)][line.substr(space + 1, eq - space - 1)] = line.substr(eq + 1);
  }
  EXPECT_FALSE(answers["main"].empty()) << transcript;
  for (const auto& [key, value] : answers["main"]) {
    EXPECT_EQ(answers["exit"][key], value) << key << " answered differently at exit\n"
                                           << transcript;
  }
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
  for (const auto& [key, value] : want)
    EXPECT_EQ(answers["exit"][key], value) << key << "\n" << transcript;
  EXPECT_EQ(answers["setup"]["init"], "1") << transcript;
  if (c.kind != "entry") {
    EXPECT_EQ(answers["setup"]["pluginInit"], "1") << transcript;
  }
  if (c.kind == "gui") {
    EXPECT_EQ(answers["setup"]["create"], "1") << transcript;
    EXPECT_EQ(answers["setup"]["set_parent"], "1") << transcript;
    EXPECT_EQ(answers["setup"]["show"], "1") << transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCase, ClapExitHost, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name =
                               info.param.edition + "_" + info.param.kind + "_" + info.param.mode;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
