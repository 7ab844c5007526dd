// What the exit-host tests share: the table of cases (edition, object kind,
// way of exiting), running an exit host as a child process with its output in
// a temporary folder, and reading its "PHASE key=value" answers to compare the
// answers at exit with those in main. Each format's test keeps its own
// arguments and expectations. Thread: the test's.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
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

namespace zelkexit {

struct Case {
  std::string edition;  // mono, stereo, retained, host-panel
  std::string kind;     // the format's object kinds
  std::string mode;     // static, atexit, and for VST 3 module-exit
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.edition << " " << c.kind << " " << c.mode;
}

// Every edition with every kind and mode, but those `skip` rules out.
inline std::vector<Case> Cases(std::initializer_list<const char*> kinds,
                               std::initializer_list<const char*> modes,
                               const std::function<bool(const Case&)>& skip = {}) {
  std::vector<Case> cases;
  for (const char* edition : {"mono", "stereo", "retained", "host-panel"}) {
    for (const char* kind : kinds) {
      for (const char* mode : modes) {
        Case c{edition, kind, mode};
        if (!skip || !skip(c)) cases.push_back(std::move(c));
      }
    }
  }
  return cases;
}

inline std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.edition + "_" + info.param.kind + "_" + info.param.mode;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// phase -> key -> value
using Answers = std::map<std::string, std::map<std::string, std::string>>;

struct Outcome {
  int status = -1;
  std::string out, err;
  std::string transcript;  // both, for failure messages
  Answers answers;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs args[0] with args, in its own Xvfb when withX, its output in a fresh
// temporary folder (named after dirTemplate); a process still running after
// two minutes is killed. It must exit with code 0 and log no fault; its
// answers are read into run.answers (a key asked twice in a phase fails when
// onceEach).
inline void RunExitHost(std::vector<std::string> args, bool withX, const char* dirTemplate,
                        bool onceEach, Outcome& run) {
  std::unique_ptr<vexa::host::Xvfb> xvfb;
  if (withX) {
    auto started = vexa::host::Xvfb::Start();
    ASSERT_TRUE(started) << started.error().Text();
    xvfb = std::move(*started);
  }
  std::string dir = dirTemplate;
  ASSERT_TRUE(::mkdtemp(dir.data())) << dir;
  const std::string out = dir + "/out", err = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
  }
  if (xvfb) env.push_back("DISPLAY=" + xvfb->display());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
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
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  ::rmdir(dir.c_str());
  run.transcript = "stdout:\n" + run.out + "stderr:\n" + run.err;

  ASSERT_TRUE(WIFEXITED(run.status))
      << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : -1) << "\n"
      << run.transcript;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.transcript;
  EXPECT_EQ(run.err.find("vexa: panic"), std::string::npos) << run.transcript;

  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' '), eq = line.find('=');
    if (space == std::string::npos || eq == std::string::npos || eq < space) continue;
    const std::string key = line.substr(space + 1, eq - space - 1);
    if (onceEach) {
      EXPECT_FALSE(run.answers[line.substr(0, space)].contains(key)) << "asked twice: " << line;
    }
    run.answers[line.substr(0, space)][key] = line.substr(eq + 1);
  }
}

// Every question asked in main is answered the same at exit.
inline void ExpectSameAtExit(Outcome& run) {
  for (const auto& [key, value] : run.answers["main"]) {
    EXPECT_EQ(run.answers["exit"][key], value) << key << " answered differently at exit\n"
                                               << run.transcript;
  }
}

// The answers a host must read in one phase.
inline void ExpectAnswers(Outcome& run, const std::string& phase,
                          const std::map<std::string, std::string>& want) {
  for (const auto& [key, value] : want)
    EXPECT_EQ(run.answers[phase][key], value) << key << "\n" << run.transcript;
}

}  // namespace zelkexit
