// vexa-host with the frequency shifter in its three formats: the VST 3 bundle,
// the CLAP file and the LV2 bundle, run as a user runs them (the built
// vexa-host, one process per run). For one input and a table of settings and
// automation at sample offsets, process writes the same samples, bit for bit,
// in all three; automation lands on its frame in each; each format's state
// written by one run restores the next; info lists the same editions in the
// same order with the same parameters; measure gives the same figures; editor shows the same pixels
// and prints the same edit from a user's click.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/png.h"
#include "host/test_support_x11.h"
#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"

namespace {

namespace fs = std::filesystem;

const char* const kFormats[] = {ZELK_BUNDLE, ZELK_CLAP, ZELK_LV2_BUNDLE};
const char* const kFormatNames[] = {"VST 3", "CLAP", "LV2"};
const char* const kEditions[] = {"Zelk Frequency Shifter Mono", "Zelk Frequency Shifter Stereo",
                                 "Zelk Frequency Shifter (Retained Editor)",
                                 "Zelk Frequency Shifter (Host Panel)"};
constexpr int kRate = 48000;
constexpr int kFrames = 12000;

struct Result {
  int exit = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Audio {
  int channels = 0, rate = 0;
  std::vector<float> samples;  // interleaved
};

class VexaHostFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-host-formats-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  Result Run(std::vector<std::string> args) { return Finish(Start(std::move(args))); }

  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), VEXA_HOST_BIN);
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Result Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "stdout"),
            slurp(dir_ / "stderr")};
  }

  // Tones and noise, different per channel, as 32-bit float WAV.
  std::string Input(int channels) {
    const std::string path = Path("in" + std::to_string(channels) + ".wav");
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<float> s(static_cast<size_t>(kFrames * channels));
    uint32_t noise = 12345;
    for (int i = 0; i < kFrames; ++i) {
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        s[static_cast<size_t>(i * channels + c)] = static_cast<float>(
            0.3 * std::sin(2 * M_PI * 440 * t + c) + 0.2 * std::sin(2 * M_PI * 3111 * t) +
            0.1 * (static_cast<int32_t>(noise) / 4294967296.0));
      }
    }
    sf_writef_float(f, s.data(), kFrames);
    sf_close(f);
    return path;
  }

  static Audio Read(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Audio a;
    if (f == nullptr) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
  }

  // process through one format; the output's samples.
  Audio Process(int format, const std::string& edition, const std::vector<std::string>& options,
                const std::string& in) {
    const std::string out = Path("out.wav");
    std::vector<std::string> args{"process", kFormats[format], "--class", edition};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << kFormatNames[format] << ": " << r.err;
    EXPECT_EQ(r.err, "");
    Audio a = Read(out);
    fs::remove(out);
    return a;
  }

  static bool SameBits(const Audio& a, const Audio& b) {
    return a.channels == b.channels && a.rate == b.rate && a.samples.size() == b.samples.size() &&
           std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0;
  }

  fs::path dir_;
};

struct Case {
  const char* name;
  int edition;
  int block;
  std::vector<std::string> options;  // --set and --automate
};

std::vector<Case> cases() {
  std::vector<std::string> ramp{"--set", "Mix=-100"};
  for (int f = 0; f < kFrames; f += 64)
    ramp.push_back("--automate=Frequency@" + std::to_string(f) + "=" + std::to_string(20 + f / 16));
  return {
      {"MonoDefaults", 0, 512, {}},
      {"MonoDownshiftBlock1", 0, 1, {"--set", "Frequency=440Hz", "--set", "Mix=-50"}},
      {"StereoSettings",
       1,
       100,
       {"--set", "Frequency=1.5 kHz", "--set", "Mix=0", "--set", "Coefficients=20", "--set",
        "Transition Bandwidth=0.0625"}},
      {"RetainedAutomation",
       2,
       512,
       {"--set",      "Frequency=7.5 Hz",
        "--automate", "Frequency@1000=10",
        "--automate", "Mix@1024=-100",  // the first frame of a block
        "--automate", "Mix@1535=37.5",  // the last frame of a block
        "--automate", "Frequency@5000=250.5",
        "--automate", "Frequency@5000=300",  // two at one frame: the later holds
        "--automate", "Coefficients@7777=4",
        "--automate", "Frequency@7777=0.5 Hz",
        "--automate", "Transition Bandwidth@9000=0.15",
        "--automate", "Frequency@11000=2 kHz"}},  // beyond the range: the maximum
      {"HostPanelRampBlock37", 3, 37, ramp},
      {"StereoCoefficientSweep",
       1,
       256,
       {"--set", "Frequency=55", "--automate", "Coefficients@300=1", "--automate",
        "Coefficients@2000=32", "--automate", "Transition Bandwidth@9001=0.2"}},
  };
}

TEST_F(VexaHostFormats, ProcessWritesTheSameSamplesInEveryFormat) {
  const std::string mono = Input(1), stereo = Input(2);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    options.push_back("--block=" + std::to_string(c.block));
    const int channels = c.edition == 1 ? 2 : 1;  // only the stereo edition has two
    const std::string& in = channels == 1 ? mono : stereo;
    const Audio vst3 = Process(0, kEditions[c.edition], options, in);
    ASSERT_EQ(vst3.samples.size(), static_cast<size_t>(kFrames * channels));
    EXPECT_FALSE(SameBits(vst3, Read(in)));  // the shifter did something
    for (int f : {1, 2}) {
      // By name in one, by index in the other: the editions keep their order.
      const std::string cls =
          f == 1 ? std::string(kEditions[c.edition]) : std::to_string(c.edition);
      EXPECT_TRUE(SameBits(Process(f, cls, options, in), vst3)) << kFormatNames[f];
    }
  }
}

// A change lands on its frame: up to it the output is the unchanged run's,
// from it on it differs (LV2 through a run split at the frame).
TEST_F(VexaHostFormats, AutomationLandsOnItsFrame) {
  const std::string in = Input(1);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(kFormatNames[f]);
    // (Frame 0 gives no proof: the first output sample is silent in both.)
    for (int frame : {1, 1535, 1536, 4099}) {
      const Audio plain = Process(f, "0", {"--block=512"}, in);
      const Audio moved =
          Process(f, "0", {"--block=512", "--automate=Mix@" + std::to_string(frame) + "=-100"}, in);
      ASSERT_EQ(plain.samples.size(), moved.samples.size());
      size_t first = 0;
      while (first < plain.samples.size() && plain.samples[first] == moved.samples[first]) ++first;
      EXPECT_EQ(first, static_cast<size_t>(frame));
    }
  }
}

TEST_F(VexaHostFormats, StateWrittenByOneRunRestoresTheNext) {
  const std::string in = Input(2);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(kFormatNames[f]);
    const std::string state = Path("state" + std::to_string(f));
    const Audio set =
        Process(f, "1", {"--set", "Frequency=300", "--set", "Mix=-80", "--state-out", state}, in);
    ASSERT_TRUE(fs::exists(state));
    const Audio restored = Process(f, "1", {"--state-in", state}, in);
    EXPECT_TRUE(SameBits(restored, set));
    EXPECT_FALSE(SameBits(restored, Process(f, "1", {}, in)));
  }
  // Another format's state, or bytes that are no state, are refused with one
  // line, and nothing is written.
  const std::string junk = Path("junk.state");
  std::ofstream(junk) << "not a state\n";
  const std::string refused[][2] = {{ZELK_CLAP, Path("state2")},
                                    {ZELK_LV2_BUNDLE, Path("state1")},
                                    {ZELK_BUNDLE, junk},
                                    {ZELK_CLAP, junk},
                                    {ZELK_LV2_BUNDLE, junk}};
  for (const auto& [plugin, state] : refused) {
    SCOPED_TRACE(plugin + " " + state);
    Result r = Run({"process", plugin, "--class", "1", "--state-in", state, in, Path("x.wav")});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.err.starts_with("vexa-host: " + state + ": the plug-in refused the state"))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("x.wav")));
  }
}

TEST_F(VexaHostFormats, MissingFilesAreReportedWithOneLine) {
  for (const std::string path : {"/nonexistent/X.clap", "/nonexistent/X.lv2"}) {
    Result r = Run({"info", path});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa-host: " + path + ": No such file or directory\n");
  }
  fs::create_directory(Path("Empty.lv2"));
  Result r = Run({"info", Path("Empty.lv2")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(r.err.starts_with("vexa-host: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(VexaHostFormats, InfoListsTheSameEditionsAndParameters) {
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(kFormatNames[f]);
    Result r = Run({"info", kFormats[f]});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t at = 0;
    for (int e = 0; e < 4; ++e) {
      const std::string heading = "\nClass " + std::to_string(e) + ": " + kEditions[e] + "\n";
      at = r.out.find(heading, at);
      ASSERT_NE(at, std::string::npos) << heading << r.out;
    }
    for (const char* p :
         {"  Frequency  ", "  Mix  ", "  Coefficients  ", "  Transition Bandwidth  "})
      EXPECT_NE(r.out.find(p), std::string::npos) << p;
  }
}

TEST_F(VexaHostFormats, BadAutomationIsRefusedWithOneLine) {
  const std::string in = Input(1);
  struct Bad {
    std::string option;
    int exit;
    std::string err;
  } bad[] = {
      {"Frequency=10", 2,
       "vexa-host: --automate takes NAME@FRAME=VALUE (FRAME a whole number from 0), not "
       "\"Frequency=10\"\n"},
      {"Frequency@-1=10", 2,
       "vexa-host: --automate takes NAME@FRAME=VALUE (FRAME a whole number from 0), not "
       "\"Frequency@-1=10\"\n"},
      {"Frequency@x=10", 2,
       "vexa-host: --automate takes NAME@FRAME=VALUE (FRAME a whole number from 0), not "
       "\"Frequency@x=10\"\n"},
      {"Volume@10=1", 1, "vexa-host: unknown parameter \"Volume\" (parameters of *"},
      {"Mix@10=loud", 1, "vexa-host: parameter \"Mix\" does not accept \"loud\"\n"},
      {"Mix@12000=0", 1,
       "vexa-host: --automate Mix@12000 lies beyond the end of " + in + " (12000 frames)\n"},
  };
  for (int f = 0; f < 3; ++f) {
    for (const Bad& b : bad) {
      SCOPED_TRACE(std::string(kFormatNames[f]) + " " + b.option);
      Result r =
          Run({"process", kFormats[f], "--class", "0", "--automate", b.option, in, Path("x.wav")});
      EXPECT_EQ(r.exit, b.exit);
      if (b.err.ends_with("*")) {
        EXPECT_TRUE(r.err.starts_with(b.err.substr(0, b.err.size() - 1))) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_EQ(r.err, b.err);
      }
      EXPECT_FALSE(fs::exists(Path("x.wav")));
    }
  }
}

// measure runs any of the three: the same figures (the shift as each format
// gives the plug-in's Frequency: VST 3 through its normalized value, so the
// last bits may differ).
TEST_F(VexaHostFormats, MeasureGivesTheSameFiguresInEveryFormat) {
  auto figures = [&](int f) {
    const std::string csv = Path("m" + std::to_string(f) + ".csv");
    Result r = Run({"measure", kFormats[f], "--class", "1", "--tones", "100,1000", "--set",
                    "Coefficients=32", "--set", "Transition Bandwidth=0.01", "--csv", csv});
    EXPECT_EQ(r.exit, 0) << kFormatNames[f] << ": " << r.err;
    // The numbers after the quoted settings, row by row.
    std::vector<std::vector<double>> rows;
    std::istringstream in(slurp(csv));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream cells(line.substr(line.rfind('"') + 2));
      std::vector<double> row;
      for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
      rows.push_back(row);
    }
    return rows;
  };
  const auto vst3 = figures(0);
  ASSERT_EQ(vst3.size(), 2u);
  ASSERT_EQ(vst3[0].size(), 12u);
  EXPECT_GT(vst3[0][6], 80);  // 32 / 0.01 keeps the image more than 80 dB down at 100 Hz
  for (int f : {1, 2}) {
    SCOPED_TRACE(kFormatNames[f]);
    const auto other = figures(f);
    ASSERT_EQ(other.size(), vst3.size());
    for (size_t r = 0; r < vst3.size(); ++r) {
      ASSERT_EQ(other[r].size(), vst3[r].size());
      for (size_t c = 0; c < vst3[r].size(); ++c)
        EXPECT_NEAR(other[r][c], vst3[r][c], 1e-6) << "row " << r << " column " << c;
    }
  }
}

// The editor on a display of the test's own, its captions from Liberation
// Sans in font folders of the test's own.
class VexaHostFormatsEditor : public VexaHostFormats {
 protected:
  void SetUp() override {
    VexaHostFormats::SetUp();
    fonts_ = std::make_unique<x11font::testing::FontEnvironment>(x11font::testing::kLiberationSans);
    auto x = vexa::host::Xvfb::Start();
    ASSERT_TRUE(x) << x.error().Text();
    xvfb_ = std::move(*x);
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  std::unique_ptr<x11font::testing::FontEnvironment> fonts_;
  std::unique_ptr<vexa::host::Xvfb> xvfb_;
};

// CLAP's gui and LV2's UI show what the VST 3 editor shows, pixel for pixel,
// at the host's scale too.
TEST_F(VexaHostFormatsEditor, ShowsTheSamePixelsInEveryFormat) {
  const std::vector<std::string> cases[] = {
      {"--class", "0", "--set", "Mix=-37.5"},
      {"--class", "2", "--set", "Frequency=440", "--scale", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1]);
    std::vector<vexa::host::PNGImage> images;
    for (int f = 0; f < 3; ++f) {
      const std::string png = Path("editor" + std::to_string(f) + ".png");
      std::vector<std::string> args{"editor", kFormats[f], "--png", png};
      args.insert(args.end(), c.begin(), c.end());
      Result r = Run(args);
      ASSERT_EQ(r.exit, 0) << kFormatNames[f] << ": " << r.err;
      auto img = vexa::host::ReadPNG(png);
      ASSERT_TRUE(img) << img.error().Text();
      images.push_back(std::move(*img));
    }
    for (int f : {1, 2}) {
      EXPECT_EQ(images[f].Width, images[0].Width) << kFormatNames[f];
      EXPECT_EQ(images[f].Height, images[0].Height) << kFormatNames[f];
      EXPECT_TRUE(images[f].Pixels == images[0].Pixels) << kFormatNames[f];
    }
  }
}

// No editor, or a scale the editor will not take (LV2 has no way to refuse
// one: its UI reads the scale factor as an option).
TEST_F(VexaHostFormatsEditor, RefusesWithOneLine) {
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(kFormatNames[f]);
    Result r = Run({"editor", kFormats[f], "--class", "3"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "vexa-host: class \"Zelk Frequency Shifter (Host Panel)\" has no editor\n");
    if (f == 2) continue;
    r = Run({"editor", kFormats[f], "--class", "0", "--scale", "9", "--png", Path("x.png")});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.err.starts_with("vexa-host: the editor refused scale 9 (")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("x.png")));
  }
}

// A user's Ctrl-click on Mix (to 20 %): each format's host hears one gesture
// with the value in its own terms, printed as it happens; closing the window
// ends the run.
TEST_F(VexaHostFormatsEditor, PrintsTheEditsOfEveryFormat) {
  const char* const want[] = {
      "begin   Mix\nperform Mix 0.6 (20.00)\nend     Mix\nwindow closed\n",
      "begin   Mix\nperform Mix 20 (20.00)\nend     Mix\nwindow closed\n",
      "begin   Mix\nperform Mix 20 (20 %)\nend     Mix\nwindow closed\n",
  };
  auto me = vexa::host::X11ParentWindow::Create(8, 8);
  ASSERT_TRUE(me) << me.error().Text();
  vexa::host::X11ParentWindow& x = **me;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(kFormatNames[f]);
    const pid_t pid = Start({"editor", kFormats[f], "--class", "0", "--seconds", "300"});
    // The window takes its final size before the click; the window manager's
    // close (WM_DELETE_WINDOW) ends the run.
    xcb_window_t top = 0;
    ASSERT_NO_FATAL_FAILURE(vexa::host::testing::CtrlClickAndClose(
        x, dir_ / "stdout", std::chrono::milliseconds(200), top));

    Result r = Finish(pid);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, want[f]);
    // The server destroys the window once it sees the connection closed; the
    // next run's window must not be mistaken for it (it may get its ID).
    for (int i = 0; i < 500; ++i) {
      auto tops = x.Children(x.root());
      ASSERT_TRUE(tops);
      if (std::find(tops->begin(), tops->end(), top) == tops->end()) break;
      ::usleep(10000);
    }
  }
}

}  // namespace
