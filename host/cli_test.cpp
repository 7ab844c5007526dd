// Runs the vexa-host binary as a user would and checks what it reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/test_json.h"
#ifdef ZELK_BUNDLE
#include "host/png.h"
#include "host/test_support_x11.h"
#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"
#endif

namespace {

namespace fs = std::filesystem;

// What one finished run left behind; exit stays -1 when the process did not end by exiting, for
// instance on a signal.
struct Result {
  int exit = -1;
  std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives a test its own temporary directory and runs the binary in child processes. Start forks and
// records the pid, Finish reaps it and collects the output, and Run does both in turn. Standard
// output and error go to fixed file names, so two children must not run at once.
class VexaHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-host-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Inputs and outputs live in `work`, one level below the captured stdout and stderr, so Extra
    // does not have to know about those two.
    fs::create_directory(dir_ / "work");
  }
  // A vexa-host that a failed assertion left running is killed and reaped.
  void TearDown() override {
    // Finish takes reaped pids out of running_, so this loop meets just the children nobody waited
    // for.
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  Result Run(std::vector<std::string> args) { return Finish(Start(std::move(args))); }

  // Starts vexa-host; Finish waits for it.
  pid_t Start(std::vector<std::string> args) {
    // The binary's path becomes argv[0], which execv below also uses as the file to run.
    args.insert(args.begin(), VEXA_HOST_BIN);
    pid_t pid = ::fork();
    if (pid == 0) {
      // O_TRUNC empties the file of the previous run, so a Result holds the output of its own run
      // alone.
      int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The pointers refer to the strings in args, which stay alive until execv replaces the
      // process; execv needs the closing null pointer.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // A failed fork gives -1, which must stay out of the list: kill with pid -1 signals every
    // process the user may signal.
    if (pid > 0) running_.push_back(pid);
    return pid;
  }
  Result Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Once reaped, the pid may be given to another process, so TearDown must no longer see it.
    std::erase(running_, pid);
    // An exit of 127 here means that execv failed in the child, and -1 that the child was ended by
    // a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "stdout"),
            slurp(dir_ / "stderr")};
  }

  // A short sine file in `work`.
  std::string Wav(const std::string& name, int channels, int rate = 44100, int frames = 2000) {
    std::string path = (dir_ / "work" / name).string();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // 16-bit samples set the precision that the audio tests can ask for: one step is 1/32768.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    // The samples are a rising ramp that repeats after 50 frames, from 0.5 * -25 / 25 = -0.5 to
    // 0.5 * 24 / 25 = 0.48. Channel c runs 7 * c frames ahead, so channel 1 starts at -0.36 and
    // swapped or merged channels show up in a comparison.
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c)
        data[static_cast<size_t>(i * channels + c)] = 0.5f * ((i + 7 * c) % 50 - 25) / 25.0f;
    // The count is in frames, not in single samples.
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return path;
  }

  // Files in `work` other than the given inputs.
  std::vector<std::string> Extra(const std::vector<std::string>& inputs) {
    std::vector<std::string> out;
    // The iterator also returns names that start with a dot, so a temporary file left by a
    // broken-off write is found too. The order is unspecified, which does not matter to callers
    // that expect an empty list.
    for (const auto& e : fs::directory_iterator(dir_ / "work")) {
      bool known = false;
      for (const auto& i : inputs) known |= fs::path(i) == e.path();
      if (!known) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Builds a path in `work` without creating the file.
  std::string Out(const std::string& name) { return (dir_ / "work" / name).string(); }

  fs::path dir_;
  // Children started and not yet reaped by Finish.
  std::vector<pid_t> running_;
};

// The fake module offers two classes, "Fake Mono" at index 0 and "Fake Stereo" at index 1.
const std::string kFake = std::string(VEXA_HOST_FAKE_DIR) + "/FakeModule.vst3";

// A malformed command line exits with 2, while a well-formed one that fails at its work exits with
// 1, as the last run here does.
TEST_F(VexaHost, UsageErrors) {
  Result r = Run({});
  EXPECT_EQ(r.exit, 2);
  EXPECT_TRUE(r.err.starts_with("usage:")) << r.err;

  r = Run({"frob"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, "vexa-host: unknown command \"frob\" (try vexa-host help)\n");

  r = Run({"info"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, "vexa-host: info takes one argument: BUNDLE\n");

  // The text is a valid number, so this reaches the upper limit and not the check for malformed
  // input.
  r = Run({"editor", kFake, "--class", "0", "--seconds", "1e300"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, "vexa-host: --seconds takes at most 86400 (one day), not \"1e300\"\n");

  r = Run({"info", "/nonexistent/X.vst3"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vexa-host: /nonexistent/X.vst3: No such file or directory\n");
}

// Each case must end with its exit code, one line of error and no new file. Class 0 is "Fake
// Mono", which cannot be created, so the cases with an unreadable input also show that IN is read
// before the class is created.
TEST_F(VexaHost, ProcessRefusesBadInputWithOneLineAndNoOutput) {
  std::string in = Wav("in.wav", 1);
  std::string text = Out("notes.txt");
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before vexa-host reads it.
  std::ofstream(text) << "not audio\n";
  std::string out = Out("out.wav");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // the whole of standard error; a trailing '*' matches any rest of the line
  } cases[] = {
      {{kFake, "--class", "0", Out("missing.wav"), out},
       1,
       "vexa-host: cannot read " + Out("missing.wav") + ": No such file or directory\n"},
      {{kFake, "--class", "0", text, out}, 1, "vexa-host: cannot read " + text + ": *"},
      {{"/nonexistent/X.vst3", "--class", "0", in, out},
       1,
       "vexa-host: /nonexistent/X.vst3: No such file or directory\n"},
      {{kFake, "--class", "Nope", in, out},
       1,
       "vexa-host: unknown class \"Nope\" (classes: \"Fake Mono\", \"Fake Stereo\")\n"},
      {{kFake, "--class", "7", in, out},
       1,
       "vexa-host: no class with index 7 (the module has 2)\n"},
      {{kFake, "--class", "Fake Mono", in, out},
       1,
       "vexa-host: create \"Fake Mono\": createInstance returned kNotImplemented\n"},
      {{kFake, in, out}, 2, "vexa-host: process needs --class NAME|INDEX\n"},
      {{kFake, "--class", "0", in},
       2,
       "vexa-host: process takes BUNDLE, IN and OUT (got 2 arguments)\n"},
      {{kFake, "--class", "0", "--block", "0", in, out},
       2,
       "vexa-host: --block takes a block size from 1 to 1048576, not \"0\"\n"},
      {{kFake, "--class", "0", "--block=12x", in, out},
       2,
       "vexa-host: --block takes a block size from 1 to 1048576, not \"12x\"\n"},
      {{kFake, "--class", "0", "--set", "Gain", in, out},
       2,
       "vexa-host: --set takes NAME=VALUE, not \"Gain\"\n"},
      {{kFake, "--class", "0", in, out, "--set"}, 2, "vexa-host: --set needs a value\n"},
      {{kFake, "--class", "0", "--frob", in, out}, 2, "vexa-host: unknown option --frob\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"process"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    std::string what = c.args.size() > 2 ? c.args[2] : c.args.back();
    EXPECT_EQ(r.exit, c.exit) << what << ": " << r.err;
    // With a '*' the text before it is compared as a prefix; the newline count below still holds
    // the message to one line.
    if (c.err.ends_with("*")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The two inputs are the whole content of `work`: neither out.wav nor a temporary file may
    // remain after a refusal.
    EXPECT_EQ(Extra({in, text}), std::vector<std::string>{}) << what;
  }
}

// At the top level --version prints the version and takes no value, unlike the moduleinfo option
// of the same name.
TEST_F(VexaHost, VersionIsTheBuildsVersion) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, std::string("vexa-host ") + VEXA_VERSION + "\n");
  EXPECT_EQ(r.err, "");
}

// moduleinfo.json of the fake module: what its factory reports, plus the version
// and sub-categories given on the command line.
TEST_F(VexaHost, ModuleInfoDescribesTheFactory) {
  using vexa::host::testing::JSONValue;
  // The "|" separates sub-categories, so "Fx|Delay" must come out below as a list of two.
  Result r = Run({"moduleinfo", kFake, "--version", "2.5.1", "--sub-categories", "Fx|Delay"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = vexa::host::testing::ParseJSON(r.out);
  // Fatal, because the lines below dereference doc.
  ASSERT_TRUE(doc.has_value()) << doc.error() << "\n" << r.out;
  EXPECT_EQ(doc->At("Name").text, "FakeModule");
  EXPECT_EQ(doc->At("Version").text, "2.5.1");
  const JSONValue& fi = doc->At("Factory Info");
  EXPECT_EQ(fi.At("Vendor").text, "Fake Vendor");
  EXPECT_EQ(fi.At("URL").text, "https://fake.example");
  EXPECT_EQ(fi.At("E-Mail").text, "");
  EXPECT_TRUE(fi.At("Flags").At("Unicode").boolean);
  EXPECT_FALSE(fi.At("Flags").At("Classes Discardable").boolean);
  const JSONValue& classes = doc->At("Classes");
  // Fatal as well, since the loop below indexes two items.
  ASSERT_EQ(classes.items.size(), 2u);
  // A class id is 16 bytes, written as 32 upper-case hex digits: bytes 00 to 0F for the first
  // class and 10 to 1F for the second.
  const char* cids[] = {"000102030405060708090A0B0C0D0E0F", "101112131415161718191A1B1C1D1E1F"};
  const char* names[] = {"Fake Mono", "Fake Stereo"};
  // The version and sub-categories are given once on the command line and must appear in both
  // classes.
  for (size_t i = 0; i < 2; ++i) {
    const JSONValue& c = classes.items[i];
    EXPECT_EQ(c.At("CID").text, cids[i]);
    EXPECT_EQ(c.At("Name").text, names[i]);
    EXPECT_EQ(c.At("Category").text, "Audio Module Class");
    EXPECT_EQ(c.At("Cardinality").text, "2147483647");
    EXPECT_EQ(c.At("Vendor").text, "Fake Vendor");
    EXPECT_EQ(c.At("Version").text, "2.5.1");
    const JSONValue& sub = c.At("Sub Categories");
    ASSERT_EQ(sub.items.size(), 2u);
    EXPECT_EQ(sub.items[0].text, "Fx");
    EXPECT_EQ(sub.items[1].text, "Delay");
  }

  // Into a file: the same bytes, and no temporary file left beside it.
  std::string file = Out("moduleinfo.json");
  // Uses the "--name=value" form where the first run used "--name value", so the comparison of
  // bytes also shows that both forms mean the same.
  Result w = Run({"moduleinfo", kFake, "--version=2.5.1", "--sub-categories=Fx|Delay", "-o", file});
  EXPECT_EQ(w.exit, 0) << w.err;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(slurp(file), r.out);
  EXPECT_EQ(Extra({file}), std::vector<std::string>{});
}

// Wrong usage and failures while loading leave standard output and `work` empty, even where -o
// names a file.
TEST_F(VexaHost, ModuleInfoFailsWithoutWriting) {
  std::string file = Out("moduleinfo.json");
  // A module whose factory offers IPluginFactory2; the command has to refuse it by name and not
  // write a description that lacks the class details.
  const std::string factory2 = std::string(VEXA_HOST_FAKE_DIR) + "/FakeModuleFactory2.vst3";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  } cases[] = {
      {{kFake, "-o", file}, 2, "vexa-host: moduleinfo needs --version VERSION\n"},
      {{kFake, "--version"}, 2, "vexa-host: --version needs a value\n"},
      {{kFake, kFake, "--version", "1"},
       2,
       "vexa-host: moduleinfo takes one argument: BUNDLE (got 2)\n"},
      {{kFake, "--version", "1", "--icon", "x"}, 2, "vexa-host: unknown option --icon\n"},
      {{"/nonexistent/X.vst3", "--version", "1", "-o", file},
       1,
       "vexa-host: /nonexistent/X.vst3: No such file or directory\n"},
      {{factory2, "--version", "1", "-o", file},
       1,
       "vexa-host: " + factory2 +
           "/Contents/x86_64-linux/FakeModuleFactory2.so offers IPluginFactory2, whose class "
           "details vexa-host does not read\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"moduleinfo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.exit, c.exit) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // No inputs were made in this test, so the directory must be completely empty, with no
    // moduleinfo.json and no temporary file.
    EXPECT_EQ(Extra({}), std::vector<std::string>{}) << c.err;
  }
}

}  // namespace

#ifdef VEXA_TEST_BUNDLE
namespace {

const std::string kTest = VEXA_TEST_BUNDLE;

// A decoded sound file: samples holds info.frames * info.channels values, and sample c of frame i
// is at i * channels + c.
struct Audio {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

// Reads a whole file as floats. A failed open is recorded without ending the test, since gtest's
// fatal assertions need a function returning void, and the result then has no samples.
Audio readWav(const std::string& path) {
  Audio a;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return a;
  // The size counts single values, while the read below takes its count in frames.
  a.samples.resize(static_cast<size_t>(a.info.frames * a.info.channels));
  sf_readf_float(f, a.samples.data(), a.info.frames);
  sf_close(f);
  return a;
}

TEST_F(VexaHost, InfoDescribesTheTestModule) {
  Result r = Run({"info", kTest});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Looks for fragments of the report, column spacing included, so a change to the table layout
  // fails here as well as a change of content.
  for (const char* want :
       {"Vendor   Vexa Test\n", "Classes  8\n", "Class 0: Vexa Test Gain\n",
        "  Class ID     7E04B53077B14165931A96290DA9BC39\n",
        "    audio  input      0      \"Stereo In\"   2         main  default-active\n",
        "    1   Frequency  Freq      Hz     continuous  0.928691 = 440.00  440.00   automate\n",
        "  Program lists: 1\n", "      2  Dark\n"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

// 3000 frames in blocks of 100 make 30 blocks. The output must match the input's format, rate,
// channels and length, with the samples halved by the gain.
TEST_F(VexaHost, ProcessAppliesSettingsAndKeepsTheFormat) {
  std::string in = Wav("in.wav", 2, 48000, 3000);
  std::string out = Out("out.wav");
  Result r = Run({"process", kTest, "--class", "Vexa Test Gain", "--set", "Gain=0.5", "--block",
                  "100", in, out});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress bar off a terminal
  Audio a = readWav(in), b = readWav(out);
  EXPECT_EQ(b.info.format, a.info.format);
  EXPECT_EQ(b.info.samplerate, 48000);
  EXPECT_EQ(b.info.channels, 2);
  ASSERT_EQ(b.info.frames, a.info.frames);
  // Half of an odd 16-bit value falls between two steps and is rounded when written, so a
  // difference of up to one step, 1/32768, is accepted.
  for (size_t i = 0; i < a.samples.size(); ++i)
    ASSERT_NEAR(b.samples[i], 0.5f * a.samples[i], 1.0 / 32768) << i;
  EXPECT_EQ(Extra({in, out}), std::vector<std::string>{});
}

// One input channel goes to both channels of a stereo class, and the output keeps the class's two
// channels.
TEST_F(VexaHost, MonoInputFeedsEveryInputChannel) {
  std::string in = Wav("mono.wav", 1);
  std::string out = Out("out.wav");
  // The parameter's title is "Polarity", so the lower-case name also checks that titles are found
  // without regard to case.
  Result r = Run({"process", kTest, "--class", "0", "--set", "polarity=Inverted", in, out});
  ASSERT_EQ(r.exit, 0) << r.err;
  Audio a = readWav(in), b = readWav(out);
  ASSERT_EQ(b.info.channels, 2);
  ASSERT_EQ(b.info.frames, a.info.frames);
  // Input sample i belongs to output frame i, whose two channels are at 2 * i and 2 * i + 1. For
  // frame 3 those are samples 6 and 7.
  for (size_t i = 0; i < a.samples.size(); ++i) {
    ASSERT_NEAR(b.samples[2 * i], -a.samples[i], 1.0 / 32768) << i;
    // The channels must be exactly equal, as both come from the same input sample.
    ASSERT_EQ(b.samples[2 * i + 1], b.samples[2 * i]) << i;
  }
}

TEST_F(VexaHost, StateWrittenByOneRunRestoresTheNext) {
  std::string in = Wav("in.wav", 2);
  std::string state = Out("gain.state");
  Result r = Run({"process", kTest, "--class", "0", "--set", "Gain=0.25", "--state-out", state, in,
                  Out("a.wav")});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Run({"process", kTest, "--class", "0", "--state-in", state, in, Out("b.wav")});
  ASSERT_EQ(r.exit, 0) << r.err;
  Audio a = readWav(in), b = readWav(Out("b.wav"));
  // Equal lengths come first, because the loop indexes both lists by the same i.
  ASSERT_EQ(b.samples.size(), a.samples.size());
  for (size_t i = 0; i < a.samples.size(); ++i)
    ASSERT_NEAR(b.samples[i], 0.25f * a.samples[i], 1.0 / 32768) << i;
}

// These command lines are well formed, but the values or files do not suit the plug-in, so the
// exit code is 1 and not 2.
TEST_F(VexaHost, ProcessRefusesWhatThePlugInCannotTake) {
  std::string stereo = Wav("stereo.wav", 2);
  std::string three = Wav("three.wav", 3);
  std::string junk = Out("junk.state");
  std::ofstream(junk) << "not a state";
  std::string out = Out("out.wav");
  struct Case {
    // Holds options and the input; the loop puts the command, module and class in front and the
    // output path behind.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--set", "Volume=1", stereo},
       "vexa-host: unknown parameter \"Volume\" (parameters of \"Vexa Test Gain\": \"Gain\", "
       "\"Frequency\", "
       "\"Mode\", \"Polarity\")\n"},
      {{"--set", "Polarity=Sideways", stereo},
       "vexa-host: parameter \"Polarity\" does not accept \"Sideways\"\n"},
      {{three}, "vexa-host: class \"Vexa Test Gain\" takes 2 channels, " + three + " has 3\n"},
      {{"--state-in", Out("missing.state"), stereo},
       "vexa-host: cannot read state " + Out("missing.state") + ": No such file or directory\n"},
      {{"--state-in", junk, stereo},
       "vexa-host: " + junk +
           ": the plug-in refused the state (IComponent setState returned kResultFalse)\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"process", kTest, "--class", "Vexa Test Gain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    Result r = Run(args);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    // junk.state exists in `work` from the start, so it counts as known along with the two sound
    // files; out.wav must be missing.
    EXPECT_EQ(Extra({stereo, three, junk}), std::vector<std::string>{}) << c.err;
  }
}

}  // namespace
#endif

#ifdef ZELK_BUNDLE
namespace {

const std::string kZelk = ZELK_BUNDLE;

// The editor command on a display of the test's own, its captions from
// Liberation Sans in font folders of the test's own.
class VexaHostEditor : public VexaHost {
 protected:
  // The base comes first because it makes the directory. DISPLAY is set once the server has
  // started, and the vexa-host children inherit it from this process.
  void SetUp() override {
    VexaHost::SetUp();
    fonts_ = std::make_unique<x11font::testing::FontEnvironment>(x11font::testing::kLiberationSans);
    auto x = vexa::host::Xvfb::Start();
    ASSERT_TRUE(x) << x.error().Text();
    xvfb_ = std::move(*x);
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  std::unique_ptr<x11font::testing::FontEnvironment> fonts_;
  // Owned by the fixture, so the server object lives as long as the test does.
  std::unique_ptr<vexa::host::Xvfb> xvfb_;
};

// The PNG is what the window shows: the panel paint-panel draws for the same
// size, editor kind and values, captions included, byte for byte.
TEST_F(VexaHostEditor, WritesWhatTheWindowShows) {
  // Width and height are the expected image size in pixels: scale 2 turns 223 x 129 into 446 x
  // 258. The edition is passed on to paint-panel to choose the matching editor kind.
  struct Case {
    std::vector<std::string> args;
    int width, height, edition;
  } cases[] = {
      {{"--class", "0"}, 223, 129, 1},
      {{"--class", "Zelk Frequency Shifter (Retained Editor)", "--scale", "2"}, 446, 258, 2},
  };
  for (const auto& c : cases) {
    const std::string png = Out("editor.png"), expected = Out("expected.png");
    // The options shared by the cases come first; the class and scale of the case follow.
    std::vector<std::string> args{"editor", kZelk, "--set", "Mix=-37.5", "--png", png};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    auto img = vexa::host::ReadPNG(png);
    // Fatal, because img is dereferenced below.
    ASSERT_TRUE(img) << img.error().Text();
    EXPECT_EQ(img->Width, c.width);
    EXPECT_EQ(img->Height, c.height);

    // 100 Hz and -37.5 % put the pointers at 37 and 20 in both editor kinds.
    const std::string paint = std::string("'") + PAINT_PANEL + "' --width " +
                              std::to_string(c.width) + " --height " + std::to_string(c.height) +
                              " --edition " + std::to_string(c.edition) +
                              " --pointers 37,20 --texts 100Hz,-37.5% '" + expected + "'";
    // Runs through the shell, which is why the program and output paths are in single quotes; a
    // result of 0 means that the reference image was drawn.
    ASSERT_EQ(std::system(paint.c_str()), 0) << paint;
    auto want = vexa::host::ReadPNG(expected);
    ASSERT_TRUE(want) << want.error().Text();
    // Compared inside EXPECT_TRUE, so a mismatch prints the label and not the two pixel buffers.
    EXPECT_TRUE(img->Pixels == want->Pixels) << "vexa-host editor --png " << c.args[1];
  }
}

// Refusals by the editor command exit with 1 and one line, and leave no PNG. The run without a
// display comes last, since the others need DISPLAY.
TEST_F(VexaHostEditor, RefusesWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--class", "3"},
       "vexa-host: class \"Zelk Frequency Shifter (Host Panel)\" has no editor\n"},
      {{"--class", "0", "--scale", "9"}, "vexa-host: the editor refused scale 9 (kResultFalse)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"editor", kZelk, "--png", Out("x.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // The wording is left open here: just the prefix, the exit code and the single newline are
  // checked.
  Result noClass = Run({"editor", kZelk, "--class", "9"});
  EXPECT_EQ(noClass.exit, 1);
  EXPECT_TRUE(noClass.err.starts_with("vexa-host: ")) << noClass.err;
  EXPECT_EQ(std::count(noClass.err.begin(), noClass.err.end(), '\n'), 1) << noClass.err;
  // Also covers the runs of the loop, which named x.png as their output.
  EXPECT_EQ(Extra({}), std::vector<std::string>{});

  ::unsetenv("DISPLAY");
  // The child is forked after unsetenv and so starts without DISPLAY; SetUp sets it again for the
  // next test.
  Result noDisplay = Run({"editor", kZelk, "--class", "0"});
  EXPECT_EQ(noDisplay.exit, 1);
  EXPECT_EQ(noDisplay.err, "vexa-host: no X display: DISPLAY is not set\n");
}

// Without a window manager's close, --seconds ends the run, and vexa-host says so.
TEST_F(VexaHostEditor, SaysWhenTheTimeIsUp) {
  // The limit may be a fraction of a second, and reaching it counts as success: the exit code is
  // 0.
  Result r = Run({"editor", kZelk, "--class", "1", "--seconds", "0.2"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "time is up\n");
}

// A user's Ctrl-click on Mix while vexa-host runs: the edit is printed, and
// closing the window ends the run.
TEST_F(VexaHostEditor, PrintsEditsUntilTheWindowIsClosed) {
  // The test's own window object on the same display, through which it sends input to the other
  // process.
  auto me = vexa::host::X11ParentWindow::Create(8, 8);
  ASSERT_TRUE(me) << me.error().Text();
  // x refers to the object owned by me, so me has to outlive it.
  vexa::host::X11ParentWindow& x = **me;
  // Start and not Run, which would wait for the exit before the click could be sent. The 300
  // seconds leave time for the click and still end the run if the close gets lost.
  const pid_t pid = Start({"editor", kZelk, "--class", "0", "--seconds", "300"});

  // Its next ticks take the click; the edit is printed as it happens, and the
  // window manager's close (WM_DELETE_WINDOW) ends the run.
  xcb_window_t top = 0;
  // The helper gets the path of the captured standard output while the child is still writing it.
  // If it fails, the test stops here and TearDown kills the child, as Finish has not been reached.
  ASSERT_NO_FATAL_FAILURE(
      vexa::host::testing::CtrlClickAndClose(x, dir_ / "stdout", std::chrono::seconds(0), top));

  Result r = Finish(pid);
  EXPECT_EQ(r.exit, 0) << r.err;
  // The whole output is compared, so a second "perform" line, a different order or "time is up" in
  // place of "window closed" would fail.
  EXPECT_EQ(r.out, "begin   Mix\nperform Mix 0.6 (20.00)\nend     Mix\nwindow closed\n");
}

}  // namespace
#endif
