// The measurement against plug-ins whose answers are known, loaded from their
// built modules as a host loads them; and vexa-host measure as a user runs it:
// its errors, its comparison table, and a plot whose curve sits where its CSV
// says.
#include "host/measure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/measure_plot.h"
#include "host/measure_plugin.h"
#include "host/plugin.h"
#include "host/png.h"

namespace vexa::host::measure {
namespace {

namespace fs = std::filesystem;

const std::string kTestBundle = VEXA_TEST_BUNDLE;
const std::string kZelk = ZELK_BUNDLE;

// A few tones and short spans: the figures tested here do not need more.
Config quick(std::vector<double> tones, double rate = kReferenceRate) {
  Config c;
  c.rate = rate;
  c.tones = std::move(tones);
  c.minAnalysisSeconds = 0.05;
  return c;
}

// A gtest ASSERT needs a function returning void, so each stage records its failure with EXPECT
// and then returns an empty Curve. Callers that index tones must therefore check the count first;
// a loop over them just runs zero times.
Curve measure(const std::string& bundle, const std::string& cls,
              const std::vector<Setting>& settings, const Config& config) {
  auto library = plugin::Library::Load(bundle);
  // gtest evaluates the streamed text only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(library) << library.error().Text();
  if (!library) return {};
  auto c = (*library)->FindClass(cls);
  EXPECT_TRUE(c) << c.error().Text();
  if (!c) return {};
  // Hands the library over to the subjects, so FindClass has to run before this line and *library
  // must not be used after it.
  auto curve = MeasureCurve(PluginSubjects(std::move(*library), *c), settings, config);
  EXPECT_TRUE(curve) << curve.error().Text();
  return curve ? *curve : Curve{};
}

TEST(Measure, PassThroughHasUnitGainNoImageAndNoLatency) {
  Curve c = measure(kTestBundle, "Vexa Test Pass-Through", {}, quick({20, 1000, 20000}));
  ASSERT_EQ(c.tones.size(), 3u);
  EXPECT_EQ(c.wanted, Wanted::Tone);
  EXPECT_EQ(c.shift, 0);
  EXPECT_EQ(c.reportedLatency, 0);
  EXPECT_EQ(c.impulsePeak, 0);
  for (const ToneFigures& t : c.tones) {
    // A tolerance of 1e-4 dB allows an amplitude error of about 0.00115 percent around unit gain.
    EXPECT_NEAR(t.wanted, 0, 1e-4) << t.tone;
    EXPECT_FALSE(t.image) << "rejection is undefined without a shift";
    EXPECT_FALSE(t.rejection);
    EXPECT_LT(t.rest, -140) << t.tone;
  }
}

TEST(Measure, ImpulseFindsAKnownLatency) {
  Curve c = measure(kTestBundle, "Vexa Test Latency", {}, quick({100, 5000}));
  // The latency the plug-in claims and the place where the impulse comes out are checked apart, so
  // neither can hide an error in the other. The gain stays at 0 dB because a pure delay changes
  // only the phase.
  EXPECT_EQ(c.reportedLatency, 37);
  EXPECT_EQ(c.impulsePeak, 37);
  for (const ToneFigures& t : c.tones) EXPECT_NEAR(t.wanted, 0, 1e-4) << t.tone;
}

TEST(Measure, ShifterWithThirtyTwoCoefficientsRejectsTheImageFrom100HzTo10kHz) {
  Curve c = measure(kZelk, "Zelk Frequency Shifter Mono",
                    {{"Coefficients", "32"}, {"Transition Bandwidth", "0.01"}},
                    quick(LogTones(100, 10000, 7)));
  EXPECT_NEAR(c.shift, 100, 1e-9);
  EXPECT_EQ(c.wanted, Wanted::Plus);
  for (const ToneFigures& t : c.tones) {
    // -3.01 dB is 20 * log10(1 / sqrt(2)): the wanted sideband has about 0.707 of the tone's
    // amplitude, which is half its power.
    EXPECT_NEAR(t.wanted, -3.01, 0.05) << t.tone;
    ASSERT_TRUE(t.rejection);
    // 80 dB means the image's amplitude is less than a ten-thousandth of the wanted sideband's.
    EXPECT_GT(*t.rejection, 80) << t.tone;
    EXPECT_NEAR(t.wantedHz, t.tone + 100, 1e-9);
  }
}

TEST(Measure, ShifterDefaultsRejectLittleAtLowFrequencies) {
  // 50 Hz puts the image (-50 Hz) on the tone's own frequency and 100 Hz puts
  // it at 0 Hz: both stay apart from the wanted sideband and the residue.
  Curve c =
      measure(kZelk, "Zelk Frequency Shifter Mono", {}, quick({20, 50, 100, 200, 500, 1000, 2000}));
  // Guards the fixed indexes below: tones[1] is 50 Hz and tones[2] is 100 Hz.
  ASSERT_EQ(c.tones.size(), 7u);
  EXPECT_EQ(c.wanted, Wanted::Plus);
  for (size_t i = 0; i < c.tones.size(); ++i) {
    const ToneFigures& t = c.tones[i];
    ASSERT_TRUE(t.rejection);
    EXPECT_NEAR(t.wanted, -3.01, 3) << t.tone;
    // Rejection must rise strictly from tone to tone, which relies on the list above being in
    // ascending order. The previous entry can be dereferenced because its own ASSERT_TRUE has
    // already passed.
    if (i > 0) {
      EXPECT_GT(*t.rejection, *c.tones[i - 1].rejection) << t.tone;
    }
    ASSERT_TRUE(t.residue);
    EXPECT_LT(*t.residue, -120) << t.tone;
  }
  EXPECT_LT(*c.tones[2].rejection, 20);
  EXPECT_GT(*c.tones[2].rejection, 3);
  // The image sits at the size of tone minus shift: |50 - 100| = 50 Hz here and |100 - 100| = 0 Hz
  // below. The fallback of -1 makes a missing image fail the comparison.
  EXPECT_NEAR(c.tones[1].imageHz.value_or(-1), 50, 1e-9);
  EXPECT_NEAR(c.tones[2].imageHz.value_or(-1), 0, 1e-9);
}

TEST(Measure, ShiftScalesWithTheRateAndMixPicksTheSideband) {
  // Frequency is the shift at 44.1 kHz; at 48 kHz the oscillator turns faster.
  Curve c =
      measure(kZelk, "Zelk Frequency Shifter Mono", {{"Mix", "-100"}}, quick({1000, 3000}, 48000));
  // 100 * 48000 / 44100 is about 108.84 Hz, so with the lower sideband wanted the 1000 Hz tone is
  // expected near 891.16 Hz.
  EXPECT_NEAR(c.shift, 100 * 48000 / 44100.0, 1e-9);
  EXPECT_EQ(c.wanted, Wanted::Minus);
  for (const ToneFigures& t : c.tones) {
    EXPECT_NEAR(t.wanted, -3.01, 0.05) << t.tone;
    EXPECT_NEAR(t.wantedHz, t.tone - c.shift, 1e-9);
    // A missing rejection counts as 0 dB and so fails here without being dereferenced.
    EXPECT_GT(t.rejection.value_or(0), 50) << t.tone;
  }
}

TEST(Measure, UnknownParametersAndValuesAreErrors) {
  auto loaded = plugin::Library::Load(kZelk);
  ASSERT_TRUE(loaded);
  // Held in a shared pointer because both runs below need the same library; each call passes it
  // without giving it up.
  std::shared_ptr<plugin::Library> library = std::move(*loaded);
  auto cls = library->FindClass("0");
  ASSERT_TRUE(cls);
  auto bad = MeasureCurve(PluginSubjects(library, *cls), {{"Depth", "3"}}, quick({1000}));
  ASSERT_FALSE(bad);
  // Searches for a part of the text, so the message may carry more detail around it.
  EXPECT_NE(bad.error().Text().find("unknown parameter \"Depth\""), std::string::npos);
  bad = MeasureCurve(PluginSubjects(library, *cls), {{"Coefficients", "many"}}, quick({1000}));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("does not accept \"many\""), std::string::npos);
}

// vexa-host measure as a user runs it.

struct Result {
  // Stays outside the codes a process can exit with, so a child killed by a signal cannot match an
  // expected result.
  int exit = -1;
  std::string out, err;
};

class MeasureCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vexa-measure-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Forks, points the child's stdout and stderr at files in dir_, and executes the host binary;
  // the parent waits and reads the files back. Files rather than pipes mean that long output
  // cannot block the child. If execv fails, the child leaves through _exit with 127, so it neither
  // returns into the test run nor flushes gtest's buffers a second time.
  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), {VEXA_HOST_BIN, "measure"});
    const pid_t pid = ::fork();
    if (pid == 0) {
      // O_TRUNC lets one test call Run repeatedly, each call seeing its own output alone.
      const int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // These pointers lead into the strings of args, which must stay unchanged until execv; the
      // closing null ends the list, as execv requires.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after waitpid, when the child has finished writing both files.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "stdout"),
            slurp(dir_ / "stderr")};
  }

  fs::path dir_;
};

TEST_F(MeasureCommand, BadRunsEndWithOneLineAndNoFiles) {
  const std::string png = (dir_ / "out.png").string(), csv = (dir_ / "out.csv").string();
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  // Exit 2 goes with command lines that are wrong in themselves, such as --from 2000 above --to
  // 1000. Exit 1 goes with what the module has to reject, such as class Nope or Depth=3. The rate
  // case pins an exclusive limit: at 32000 Hz a tone of exactly 16000 Hz is refused.
  const std::vector<Case> cases = {
      {{kZelk, "--class", "Nope", "--tones", "1000"}, 1, "vexa-host: unknown class \"Nope\""},
      {{kZelk, "--class", "0", "--tones", "1000", "--set", "Coefficients"},
       2,
       "vexa-host: --set takes NAME=VALUE, not \"Coefficients\""},
      {{kZelk, "--class", "0", "--tones", "1000", "--set", "Depth=3"},
       1,
       "vexa-host: unknown parameter \"Depth\""},
      {{kZelk, "--class", "0", "--tones", "1000", "--compare", "--set", "Coefficients=x"},
       1,
       "vexa-host: parameter \"Coefficients\" does not accept \"x\""},
      {{kZelk, "--class", "0", "--from", "2000", "--to", "1000"},
       2,
       "vexa-host: --from (2000 Hz) is above --to (1000 Hz)"},
      {{kZelk, "--class", "0", "--points", "0"},
       2,
       "vexa-host: --points takes a whole number from 1 to 10000, not \"0\""},
      {{kZelk, "--class", "0", "--rate", "32000", "--to", "16000"},
       2,
       "vexa-host: a tone of 16000 Hz is not below half the rate (16000 Hz)"},
      {{kZelk, "--class", "0", "--compare=x"}, 2, "vexa-host: --compare takes no value, not \"x\""},
      {{kZelk, "--tones", "1000"}, 2, "vexa-host: measure needs --class NAME|INDEX"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Asking for both outputs in each case gives the last check something to find if a failed run
    // left a file behind.
    args.insert(args.end(), {"--png", png, "--csv", csv});
    const Result r = Run(args);
    EXPECT_EQ(r.exit, c.exit) << c.err;
    // Compares only the start, since a message may go on, for example with a list of the known
    // names.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_FALSE(fs::exists(png) || fs::exists(csv)) << c.err;
  }
}

TEST_F(MeasureCommand, CompareGroupsPrintOneColumnEach) {
  // The second --set follows --compare and so belongs to a second curve. A gain of 0.5 is 20 *
  // log10(0.5) = -6.02 dB and 0.25 is -12.04 dB, printed with one decimal as -6.0 and -12.0.
  const Result r = Run({kTestBundle, "--class", "Vexa Test Gain", "--shift", "0", "--tones",
                        "100,1000", "--set", "Gain=0.5", "--compare", "--set", "Gain=0.25"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string summary =
      "Gain (dB) by setting (Gain):\n"
      "\n"
      "  Tone (Hz)  0.50   0.25\n"
      "      100.0  -6.0  -12.0\n"
      "     1000.0  -6.0  -12.0\n";
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Curve 2: Gain 0.25"), std::string::npos) << r.out;
}

TEST_F(MeasureCommand, ThePlotsCurveLiesWhereTheCSVSays) {
  const std::string png = (dir_ / "plot.png").string(), csv = (dir_ / "plot.csv").string();
  const Result r = Run({kZelk, "--class", "0", "--from", "30", "--to", "1000", "--points", "6",
                        "--size", "640x400", "--png", png, "--csv", csv});
  ASSERT_EQ(r.exit, 0) << r.err;
  auto image = ReadPNG(png);
  ASSERT_TRUE(image) << image.error().Text();
  ASSERT_EQ(image->Width, 640);
  ASSERT_EQ(image->Height, 400);

  // The CSV's rows: tone and rejection, columns 4 and 9.
  std::istringstream lines(slurp(csv));
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("curve,settings,shift_hz,tone_hz,")) << line;
  PlotSeries s;
  while (std::getline(lines, line)) {
    // Fields split at commas outside double quotes.
    std::vector<std::string> cells(1);
    // The settings column may hold commas of its own. A quote flips this flag and is dropped, so
    // 1,"a,b",2 splits into the three cells 1, a,b and 2.
    bool quoted = false;
    for (char ch : line) {
      if (ch == '"') {
        quoted = !quoted;
      } else if (ch == ',' && !quoted) {
        cells.emplace_back();
      } else {
        cells.back() += ch;
      }
    }
    // Makes cells[8], the ninth column, valid to read below.
    ASSERT_GE(cells.size(), 9u) << line;
    s.hz.push_back(std::stod(cells[3]));
    s.db.push_back(std::stod(cells[8]));
  }
  ASSERT_EQ(s.hz.size(), 6u);

  // Repeats the command's own plot: LayoutPlot needs the same size, range, floor line and data, or
  // the positions worked out here would not fit the image.
  Plot p;
  p.width = 640;
  p.height = 400;
  p.subtitle = "settings";
  p.xFrom = 30;
  p.xTo = 1000;
  p.floorLine = -LeakageFloorDb();
  p.series = {s};
  const PlotFrame f = LayoutPlot(p);
  EXPECT_NEAR(f.X(30), f.left, 1e-9);
  EXPECT_NEAR(f.X(1000), f.right, 1e-9);
  // On a logarithmic axis the middle is the geometric mean, here sqrt(30 * 1000), about 173.2 Hz.
  EXPECT_NEAR(f.X(std::sqrt(30.0 * 1000)), (f.left + f.right) / 2, 1e-9);
  // Pixels are stored row by row, 640 to a row: the point (100.7, 50.2) reads index 50 * 640 + 100
  // = 32100.
  auto pixel = [&](double x, double y) {
    return image
        ->Pixels[static_cast<size_t>(std::floor(y)) * 640 + static_cast<size_t>(std::floor(x))];
  };
  for (size_t i = 0; i < s.hz.size(); ++i) {
    const double x = f.X(s.hz[i]), y = f.Y(s.db[i]);
    EXPECT_EQ(pixel(x, y), PlotColour(0)) << s.hz[i] << " Hz at " << s.db[i] << " dB";
    // Well above the point, in the same column, no curve.
    EXPECT_NE(pixel(x, y - 30), PlotColour(0)) << s.hz[i];
  }
}

}  // namespace
}  // namespace vexa::host::measure
