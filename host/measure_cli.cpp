// vexa-host measure: runs a class of a plug-in (VST 3, CLAP or LV2) on test tones, one curve per
// group of settings, and reports per tone the wanted component, the image,
// the rejection, the residue of the input and the rest, as an aligned table on
// standard output, a CSV file and a PNG plot. Files are written only once
// every curve is measured.
#include "host/measure_cli.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/format.h"
#include "host/cli.h"
#include "host/cli_support.h"
#include "host/measure.h"
#include "host/measure_plot.h"
#include "host/measure_plugin.h"
#include "host/png.h"
#include "plugin-collection/internal/x11font/fontdirs.h"

namespace vexa::host::cli {

namespace {

namespace m = measure;

// Turns the arguments into an Options, measures one curve per group of settings, and only then
// prints and writes the results. parseArgs makes the checks that need no plug-in, so run can rely
// on a non-empty, ascending list of tones. Every group is measured with the same rate, shift and
// tones, which lets the summary, the CSV text and the plot set the curves side by side by tone
// index. Group order fixes the curve numbers, labels and colours. The helpers between parsing and
// running only format finished curves.
constexpr const char* kUsage =
    "usage: vexa-host measure BUNDLE --class NAME|INDEX [--set NAME=VALUE ...] [--compare "
    "--set NAME=VALUE ...] [--rate R] [--shift HZ] [--from HZ] [--to HZ] [--points N] "
    "[--tones HZ,HZ,...] [--png OUT.png] [--size WxH] [--csv OUT.csv]";

// groups starts with one empty group, so a --set before any --compare has a place to go and a run
// without --set still measures one curve. A rate or size left out keeps the value here; the
// optionals record whether the user gave the flag, which parseArgs needs to pick defaults and to
// refuse conflicts.
struct Options {
  std::string bundle, className;
  std::vector<std::vector<m::Setting>> groups{{}};
  double rate = m::kReferenceRate;
  std::optional<double> shift, from, to;
  std::optional<int> points;
  std::vector<double> tones;
  std::string png, csv;
  int width = 960, height = 600;
};

// The whole text must be consumed: "1e3" passes, "20Hz" and "" do not. strtod also reads "inf" and
// "nan" and overflows to infinity, and isfinite turns all of these away.
std::expected<double, Error> number(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != 0 || !std::isfinite(v))
    return Fail(Errorf("%s takes a number, not %q", flag, text));
  return v;
}

// Replaces the error from number with its own, so that "abc" and "-3" both yield the message
// asking for a positive number.
std::expected<double, Error> positive(const std::string& flag, const std::string& text) {
  auto v = number(flag, text);
  if (!v || *v <= 0) return Fail(Errorf("%s takes a positive number, not %q", flag, text));
  return v;
}

// strtol clamps on overflow to the limits of long, which the range check then rejects for the
// small ranges used here, so errno need not be read. The same check makes the cast to int
// lossless.
std::expected<int, Error> whole(const std::string& flag, const std::string& text, int lo, int hi) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != 0 || v < lo || v > hi)
    return Fail(Errorf("%s takes a whole number from %d to %d, not %q", flag, lo, hi, text));
  return static_cast<int>(v);
}

// args is taken by value because bare --compare entries are rewritten in place before ParseArgs
// sees them.
std::expected<Options, Error> parseArgs(std::vector<std::string> args) {
  const std::initializer_list<std::string_view> valued = {
      "--class",  "--set",   "--rate", "--shift", "--from", "--to",
      "--points", "--tones", "--png",  "--size",  "--csv",  "--compare"};
  // --compare takes no value: it starts the next group of settings. Written
  // as "--compare=" it reads as an empty value, unless it is itself the value
  // of the option before it.
  for (size_t i = 0; i < args.size(); ++i) {
    // A "--compare" still bare at i - 1 was itself left as a value, so it cannot claim the next
    // argument. In "--png --compare --compare" the first is the file name and the second starts a
    // group.
    const bool isValue = i > 0 && args[i - 1] != "--compare" &&
                         std::find(valued.begin(), valued.end(), args[i - 1]) != valued.end();
    if (args[i] == "--compare" && !isValue) args[i] = "--compare=";
  }
  auto parsed = ParseArgs(args, valued);
  if (!parsed) return Fail(parsed.error());
  Options o;
  // Options take effect in list order: a --set joins the newest group, so its place relative to
  // --compare matters. For the other options a later one replaces an earlier one.
  for (const auto& [name, value] : parsed->options) {
    if (name == "--class") {
      o.className = value;
    } else if (name == "--set") {
      auto setting = ParseSetting(value);
      if (!setting) return Fail(setting.error());
      o.groups.back().push_back({setting->name, setting->text});
    } else if (name == "--compare") {
      if (!value.empty()) return Fail(Errorf("--compare takes no value, not %q", value));
      // The new group starts empty and inherits nothing from the one before. "--compare --set A=1"
      // therefore measures the plug-in's defaults as curve 1 and A=1 as curve 2.
      o.groups.emplace_back();
    } else if (name == "--rate") {
      auto v = positive(name, value);
      if (!v) return Fail(v.error());
      if (*v < 1000 || *v > 768000)
        return Fail(Errorf("--rate takes a sample rate from 1000 to 768000 Hz, not %q", value));
      o.rate = *v;
    } else if (name == "--shift") {
      auto v = number(name, value);
      if (!v) return Fail(v.error());
      o.shift = *v;
    } else if (name == "--from" || name == "--to") {
      auto v = positive(name, value);
      if (!v) return Fail(v.error());
      (name == "--from" ? o.from : o.to) = *v;
    } else if (name == "--points") {
      auto v = whole(name, value, 1, 10000);
      if (!v) return Fail(v.error());
      o.points = *v;
    } else if (name == "--tones") {
      // A repeated --tones replaces the earlier list instead of adding to it.
      o.tones.clear();
      size_t start = 0;
      while (true) {
        const size_t comma = value.find(',', start);
        // For "100,200" the first pass takes substr(0, 3) and moves start to 4; the second finds
        // no comma, and the huge count is cut at the end of the string, giving "200". An empty
        // piece, as after a trailing comma, fails in positive.
        auto v = positive(name, value.substr(start, comma - start));
        if (!v)
          return Fail(
              Errorf("--tones takes positive frequencies in Hz separated by "
                     "commas, not %q",
                     value));
        o.tones.push_back(*v);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // Ascending order lets front() and back() serve as the range in the heading and on the
      // plot's axis. Dropping equal tones saves measuring the same one twice.
      std::sort(o.tones.begin(), o.tones.end());
      o.tones.erase(std::unique(o.tones.begin(), o.tones.end()), o.tones.end());
    } else if (name == "--png" || name == "--csv") {
      if (value.empty()) return Fail(Errorf("%s needs a file name", name));
      (name == "--png" ? o.png : o.csv) = value;
    } else {  // --size
      const size_t x = value.find('x');
      auto w = whole(name, value.substr(0, x), 200, 8000);
      // Without an "x" there is no second part to read, and x + 1 would wrap to 0, so w stands in
      // until the test below rejects the text.
      auto h = x == std::string::npos ? w : whole(name, value.substr(x + 1), 200, 8000);
      if (x == std::string::npos || !w || !h)
        return Fail(Errorf("--size takes WIDTHxHEIGHT, each from 200 to 8000, not %q", value));
      o.width = *w;
      o.height = *h;
    }
  }
  if (parsed->positional.size() != 1) return Fail(Error(kUsage));
  if (o.className.empty()) return Fail(Error("measure needs --class NAME|INDEX"));
  o.bundle = parsed->positional[0];

  // Tones are checked against the rate only after the loop, because --rate may come after --tones,
  // --from or --to.
  const double nyquist = o.rate / 2;
  if (!o.tones.empty()) {
    if (o.from || o.to || o.points)
      return Fail(Error("--tones does not go with --from, --to or --points"));
  } else {
    const double from = o.from.value_or(20);
    // The upper default stays clear of half the rate. At 44100 Hz the limit is 20947.5, so 20000
    // is used; at 32000 Hz it is 15200, so the range ends at 14400 instead.
    const double to = o.to.value_or(20000 <= 0.475 * o.rate ? 20000 : 0.45 * o.rate);
    if (from > to) return Fail(Errorf("--from (%v Hz) is above --to (%v Hz)", from, to));
    // from <= to keeps the default count at 1 or more, so the list is never empty. From 20 to
    // 20000 Hz is 9.97 octaves; times six that rounds to 60, which makes 61 tones.
    o.tones = m::LogTones(from, to, o.points.value_or(m::SixthOctavePoints(from, to)));
  }
  // Every tone is positive by now, so only the upper limit is left to test. MeasureCurve tests it
  // too, but here it fails as a usage error before a plug-in is loaded.
  for (double t : o.tones) {
    if (t >= nyquist)
      return Fail(Errorf("a tone of %v Hz is not below half the rate (%v Hz)", t, nyquist));
  }
  return o;
}

// A progress line on standard error while a long run goes on, when that is a
// terminal; wiped when the run ends.
class progressLine {
 public:
  progressLine() : on_(::isatty(STDERR_FILENO) == 1) {}
  ~progressLine() { Stop(); }
  void Show(const std::string& text) {
    if (!on_) return;
    // The carriage return goes back over the previous text, and padding to the widest text so far
    // covers what a longer one left behind.
    std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), text.c_str());
    width_ = std::max(width_, text.size());
    std::fflush(stderr);
  }
  // Safe to repeat, since width_ is 0 once the line is wiped. The destructor relies on that after
  // a normal run, and on an early error return it clears the line before Measure reports the
  // error.
  void Stop() {
    if (!on_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  bool on_;
  size_t width_ = 0;
};

// With one decimal, -0.04 prints as "-0.0" and becomes "0.0", while -0.06 prints as "-0.1" and
// keeps its sign.
std::string fixed(double v, int decimals = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // No "-0.0": a level that rounds to zero has no sign.
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// Six significant digits show every whole rate up to the 768000 Hz limit in full, without an
// exponent.
std::string hz(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g Hz", v);
  return buf;
}

// A figure with its bound marker: "<" a level at most, ">" a rejection at least.
std::string figure(const std::optional<double>& v, bool bound, char mark) {
  // The dash marks a figure that does not exist, such as the image when there is no shift, and
  // keeps the column in place.
  if (!v) return "-";
  return (bound ? std::string(1, mark) : std::string()) + fixed(*v);
}

using Rows = std::vector<std::vector<std::string>>;

// Right-aligned columns, two spaces apart, after an indent.
void printTable(const Rows& rows, const char* indent = "  ") {
  // The first pass finds each column's widest cell, so the padding computed in the second cannot
  // go below zero. Rows may differ in length.
  std::vector<size_t> width;
  for (const auto& r : rows) {
    if (width.size() < r.size()) width.resize(r.size(), 0);
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  }
  for (const auto& r : rows) {
    std::string line = indent;
    for (size_t i = 0; i < r.size(); ++i) {
      if (i > 0) line += "  ";
      line += std::string(width[i] - r[i].size(), ' ') + r[i];
    }
    std::printf("%s\n", line.c_str());
  }
}

// Folds only the ASCII letters, whatever the locale; other bytes must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What tells the curves apart: the parameters any group sets, by the plug-in's
// own titles, in the order they first appear.
std::vector<std::string> variedNames(const std::vector<m::Curve>& curves) {
  // Stays empty for a single curve, which has nothing to be told apart from. The values are not
  // compared, so a parameter set alike in every group is listed too.
  std::vector<std::string> names;
  if (curves.size() < 2) return names;
  for (const m::Curve& c : curves) {
    for (const m::Setting& s : c.settings) {
      // The name as typed is swapped for the plug-in's spelling, because valueOf and joinValues
      // compare exactly. "frequency" and "FREQUENCY" thus share one entry. A name that matches no
      // parameter stays as typed.
      std::string title = s.name;
      for (const auto& [n, v] : c.values)
        if (sameName(n, s.name)) title = n;
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n == title; }))
        names.push_back(title);
    }
  }
  return names;
}

// Reads what the instance reported after its settings were applied, not the settings themselves,
// so a group that leaves a parameter alone still shows the value it ran with.
std::string valueOf(const m::Curve& c, const std::string& name) {
  for (const auto& [n, v] : c.values)
    if (n == name) return v;
  return "?";
}

// The values follow the order of varied, matching the names that joinNames puts in the heading and
// the legend title. varied is empty here when several groups set nothing; the curves are then
// numbered from 1.
std::string curveLabel(const m::Curve& c, const std::vector<std::string>& varied, size_t index) {
  if (varied.empty()) return Sprintf("curve %d", index + 1);
  std::string label;
  for (const std::string& n : varied) label += (label.empty() ? "" : " / ") + valueOf(c, n);
  return label;
}

// printCurve skips nothing; plotOf skips the varied names, because the legend already gives those
// per curve.
std::string joinValues(const m::Curve& c, const std::vector<std::string>& skip) {
  std::string out;
  for (const auto& [n, v] : c.values) {
    if (std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
    out += (out.empty() ? "" : ", ") + n + " " + v;
  }
  return out;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " / ") + n;
  return out;
}

void printCurve(const m::Curve& c, size_t index, size_t count, double rate) {
  std::printf("\n");
  if (count > 1) std::printf("Curve %zu: ", index + 1);
  std::printf("%s\n", c.values.empty() ? "no parameters" : joinValues(c, {}).c_str());
  // MeasureCurve leaves wanted at Tone exactly when the shift is 0, whether asked for, read from
  // Frequency or for lack of that parameter; shiftFrom tells which.
  if (c.wanted == m::Wanted::Tone) {
    std::printf("  No shift (%s): the wanted component is the tone itself\n",
                c.shift == 0 && c.shiftFrom == "--shift" ? "--shift 0" : c.shiftFrom.c_str());
  } else {
    // The names fit only Wanted::Plus: plus holds the sign of the wanted side and minus that of
    // the image, so for Wanted::Minus they hold "-" and "+".
    const char* plus = c.wanted == m::Wanted::Plus ? "+" : "-";
    const char* minus = c.wanted == m::Wanted::Plus ? "-" : "+";
    std::printf("  Shift %s (%s at %s): wanted tone %s shift, image tone %s shift\n",
                hz(c.shift).c_str(), c.shiftFrom.c_str(), hz(rate).c_str(), plus, minus);
  }
  if (c.impulsePeak < 0) {
    std::printf("  Latency %lld frames reported; the impulse brought no output\n",
                static_cast<long long>(c.reportedLatency));
  } else {
    std::printf("  Latency %lld frames reported; the impulse response peaks at frame %lld\n",
                static_cast<long long>(c.reportedLatency), static_cast<long long>(c.impulsePeak));
  }
  std::printf("  Settling %s s per tone%s; analysis %s to %s s per tone\n",
              fixed(c.settleSeconds, 3).c_str(),
              c.settled ? "" : " (the impulse response had not died away: figures may hold it)",
              fixed(c.minAnalysisSeconds, 3).c_str(), fixed(c.maxAnalysisSeconds, 3).c_str());
  // Nanoseconds per frame times frames per second gives busy nanoseconds per second; 1e-7 turns
  // that into percent. 1000 ns at 48000 Hz is 4.8 % of a core.
  std::printf("  Cost %s ns per frame (%s %% of one core at %s)\n", fixed(c.nsPerFrame).c_str(),
              fixed(c.nsPerFrame * rate * 1e-7, 2).c_str(), hz(rate).c_str());
  std::printf("\n");
  // Titles and units are ordinary rows, so printTable counts them in the column widths.
  Rows rows;
  if (c.wanted == m::Wanted::Tone) {
    rows = {{"Tone", "Gain", "Rest"}, {"Hz", "dB", "dB"}};
    for (const m::ToneFigures& t : c.tones) {
      rows.push_back({fixed(t.tone), fixed(t.wanted), figure(t.rest, t.restAtFloor, '<')});
    }
  } else {
    rows = {{"Tone", "Wanted", "Image", "Rejection", "Residue", "Rest"},
            {"Hz", "dB", "dB", "dB", "dB", "dB"}};
    for (const m::ToneFigures& t : c.tones) {
      // The rejection shares the image's flag but takes the opposite mark. With the wanted level
      // at 0 and an image raised to a bound of -150, the image reads "<-150.0" and the rejection
      // ">150.0".
      rows.push_back({fixed(t.tone), fixed(t.wanted), figure(t.image, t.imageAtFloor, '<'),
                      figure(t.rejection, t.imageAtFloor, '>'),
                      figure(t.residue, t.residueAtFloor, '<'),
                      figure(t.rest, t.restAtFloor, '<')});
    }
  }
  printTable(rows);
}

void printSummary(const std::vector<m::Curve>& curves, const std::vector<std::string>& varied) {
  // The first curve decides for the whole table whether rejection or gain is shown. In a rejection
  // table a curve without a shift gets "-".
  const bool rejection = curves[0].wanted != m::Wanted::Tone;
  std::printf("\n%s by setting (%s):\n\n", rejection ? "Image rejection (dB)" : "Gain (dB)",
              varied.empty() ? "curves" : joinNames(varied).c_str());
  Rows rows{{"Tone (Hz)"}};
  for (size_t i = 0; i < curves.size(); ++i) rows[0].push_back(curveLabel(curves[i], varied, i));
  for (size_t k = 0; k < curves[0].tones.size(); ++k) {
    std::vector<std::string> row{fixed(curves[0].tones[k].tone)};
    for (const m::Curve& c : curves) {
      // Indexing by k holds because run measures every curve with the same tones, and MeasureCurve
      // returns one entry per tone or fails.
      const m::ToneFigures& t = c.tones[k];
      row.push_back(rejection ? figure(t.rejection, t.imageAtFloor, '>') : fixed(t.wanted));
    }
    rows.push_back(row);
  }
  printTable(rows);
}

// A field with a comma, quote or line feed is wrapped in quotes and its own quotes are doubled:
// a,"b" becomes "a,""b""".
std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A missing figure becomes an empty field, so the row keeps its column count.
std::string csvNumber(const std::optional<double>& v) {
  return v ? FormatShortest(*v) : std::string();
}

// The header names and the Sprintf arguments must stay in the same order. Levels carry no "<" or
// ">" here; the last three columns hold 1 where a figure is a bound.
std::string csvText(const std::vector<m::Curve>& curves, const std::vector<std::string>& varied) {
  std::string out =
      "curve,settings,shift_hz,tone_hz,wanted_hz,image_hz,wanted_db,image_db,rejection_db,"
      "residue_db,rest_db,image_at_floor,residue_at_floor,rest_at_floor\n";
  for (size_t i = 0; i < curves.size(); ++i) {
    const m::Curve& c = curves[i];
    // The label is joined from parameter texts that may hold commas, so it goes through csvField;
    // the other fields are plain numbers.
    const std::string label =
        csvField(varied.empty() ? joinValues(c, {}) : curveLabel(c, varied, i));
    for (const m::ToneFigures& t : c.tones) {
      out += Sprintf("%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%d,%d,%d\n", i + 1, label,
                     FormatShortest(c.shift), FormatShortest(t.tone), FormatShortest(t.wantedHz),
                     csvNumber(t.imageHz), FormatShortest(t.wanted), csvNumber(t.image),
                     csvNumber(t.rejection), csvNumber(t.residue), FormatShortest(t.rest),
                     t.imageAtFloor ? 1 : 0, t.residueAtFloor ? 1 : 0, t.restAtFloor ? 1 : 0);
    }
  }
  return out;
}

m::Plot plotOf(const std::vector<m::Curve>& curves, const std::vector<std::string>& varied,
               const std::string& className, const Options& o) {
  m::Plot p;
  p.width = o.width;
  p.height = o.height;
  const bool rejection = curves[0].wanted != m::Wanted::Tone;
  p.title = className + (rejection ? ": image rejection at " : ": gain at ") + hz(o.rate);
  std::string sub = joinValues(curves[0], varied);
  // The subtitle speaks for all curves, so the shift is named only when they share it; comparing
  // two Frequency settings usually leaves it out.
  const bool oneShift = std::all_of(curves.begin(), curves.end(),
                                    [&](const m::Curve& c) { return c.shift == curves[0].shift; });
  if (rejection && oneShift)
    sub += (sub.empty() ? "" : "; ") + Sprintf("shift %s", hz(curves[0].shift));
  p.subtitle = sub;
  p.yTitle = rejection ? "Image rejection (dB)" : "Gain, and the rest thin (dB)";
  p.legendTitle = joinNames(varied);
  p.xFrom = o.tones.front();
  p.xTo = o.tones.back();
  for (size_t i = 0; i < curves.size(); ++i) {
    const m::Curve& c = curves[i];
    m::PlotSeries s;
    s.label = curves.size() > 1 ? curveLabel(c, varied, i) : "";
    // Colour follows the curve, not the series, so in a gain plot the thin line of the rest
    // matches its curve.
    s.colour = i;
    // Copied before any points are added, so it takes over only the colour; clearing the label
    // keeps it from repeating the curve's name.
    m::PlotSeries rest = s;
    rest.label.clear();
    rest.thin = true;
    for (const m::ToneFigures& t : c.tones) {
      s.hz.push_back(t.tone);
      s.db.push_back(rejection ? t.rejection.value_or(0) : t.wanted);
      s.bound.push_back(rejection && t.imageAtFloor);
      rest.hz.push_back(t.tone);
      rest.db.push_back(t.rest);
    }
    p.series.push_back(std::move(s));
    if (!rejection) p.series.push_back(std::move(rest));
  }
  if (rejection) {
    // The floor is negative and rejection positive, hence the sign change. Where the wanted
    // component is the strongest, a bounded rejection is wanted - (wanted + floor), which falls
    // exactly on this line.
    p.floorLine = -m::LeakageFloorDb();
    p.floorLabel = "leakage floor (hollow points: at least)";
  }
  return p;
}

Status run(const Options& o) {
  auto loaded = plugin::Library::Load(o.bundle);
  if (!loaded) return Fail(loaded.error());
  std::shared_ptr<plugin::Library> library = std::move(*loaded);
  auto cls = library->FindClass(o.className);
  if (!cls) return Fail(cls.error());
  const std::string className = cls->name;
  const m::SubjectMaker make = m::PluginSubjects(library, *cls);

  // Declared outside the loop so that one line serves all curves and later texts overwrite earlier
  // ones.
  progressLine progress;
  m::Config config;
  config.rate = o.rate;
  config.shift = o.shift;
  config.tones = o.tones;
  std::vector<m::Curve> curves;
  for (size_t g = 0; g < o.groups.size(); ++g) {
    // Captures by reference, which holds because MeasureCurve calls it only while it runs, within
    // this pass of the loop.
    config.progress = [&](size_t tone, size_t tones) {
      progress.Show(Sprintf(
          "measuring%s: tone %d of %d (%s)",
          o.groups.size() > 1 ? Sprintf(" curve %d of %d", g + 1, o.groups.size()) : std::string(),
          tone + 1, tones, hz(o.tones[tone])));
    };
    auto curve = m::MeasureCurve(make, o.groups[g], config);
    // One failing group ends the run, and the curves already measured are dropped without being
    // printed.
    if (!curve) return Fail(curve.error());
    curves.push_back(std::move(*curve));
  }
  // The line must be gone before the first printf, or the table would start on top of it when both
  // streams share a terminal.
  progress.Stop();

  const std::vector<std::string> varied = variedNames(curves);
  // The tone's level comes from the amplitude: 0.5 of full scale is 20 log10(0.5), shown as -6.0
  // dBFS.
  std::printf("%s at %s: %zu tone%s from %s to %s at %s dBFS\n", className.c_str(),
              hz(o.rate).c_str(), o.tones.size(), o.tones.size() == 1 ? "" : "s",
              hz(o.tones.front()).c_str(), hz(o.tones.back()).c_str(),
              fixed(20 * std::log10(config.amplitude)).c_str());
  std::printf(
      "Levels in dB relative to the tone. Leakage floor %s dB below the strongest component:\n"
      "a figure beyond it is a bound, \"<\" a level at most, \">\" a rejection at least.\n",
      fixed(m::LeakageFloorDb()).c_str());
  for (size_t i = 0; i < curves.size(); ++i) printCurve(curves[i], i, curves.size(), o.rate);
  if (curves.size() > 1) printSummary(curves, varied);
  // Pushes the tables out before the files are tried, so a later error message does not overtake
  // buffered output.
  std::fflush(stdout);

  // The CSV is committed before the plot is begun, so if it fails the run ends without a PNG.
  if (!o.csv.empty()) {
    auto f = PendingFile::Create(o.csv);
    if (!f) return Fail(f.error());
    const std::string text = csvText(curves, varied);
    if (auto s = f->Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); !s)
      return s;
    if (auto s = f->Commit(); !s) return s;
  }
  if (!o.png.empty()) {
    auto faces = glyphtext::FindFaces(x11font::FontDirs(), glyphtext::kPrintableASCII);
    // Missing fonts are not an error: the reason goes to standard error, DrawPlot gets a null
    // pointer for the faces, and the picture is still written.
    if (!faces) {
      std::fprintf(stderr, "vexa-host: the plot has no text: %s\n", faces.error().Text().c_str());
    }
    const m::Plot plot = plotOf(curves, varied, className, o);
    const std::vector<uint32_t> pixels = m::DrawPlot(plot, faces ? &*faces : nullptr);
    if (auto s = WritePNG(o.png, plot.width, plot.height, pixels); !s) return s;
  }
  return {};
}

}  // namespace

int Measure(const std::vector<std::string>& args) {
  auto o = parseArgs(args);
  // Bad arguments get their own exit code, so a script can tell them from a failed load,
  // measurement or write.
  if (!o) return Report(o.error().Text(), kExitUsage);
  if (auto s = run(*o); !s) return Report(s.error().Text());
  return 0;
}

}  // namespace vexa::host::cli
