/*
 * Checks parameters from building to smoothing: the three normalization laws, the setters,
 * validation errors, text conversion, list parameters and the smoother link. Most tests build a
 * parameter through the fluent chain and run a table of inputs against it, using the case name or
 * input text as the failure message. In the parsing tables a NaN expectation means that the parse
 * must fail. Comparisons are exact except where the logarithmic curve is inverted.
 */
#include "framework/param/parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa::param {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes an lvalue reference, which a chain such as New(...).Range(...) yields, while a bare
// New(...) would not bind. The temporary builder dies at the end of the caller's expression; the
// returned shared pointer keeps the parameter alive. EXPECT is used because a fatal ASSERT needs a
// function returning void.
std::shared_ptr<Parameter> mustBuild(Builder& b) {
  auto [p, err] = b.TryBuild();
  EXPECT_FALSE(err.has_value()) << err->Text();
  return p;
}

TEST(Parameter, NewSetsDefaults) {
  auto [p, err] = New(7, "Gain").TryBuild();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(p->ID, 7u);
  EXPECT_EQ(p->Name, "Gain");
  EXPECT_EQ(p->ShortName, "Gain");
  EXPECT_EQ(p->Unit, "");
  EXPECT_EQ(p->Min, 0);
  EXPECT_EQ(p->Max, 1);
  EXPECT_EQ(p->Flags, kCanAutomate);
  EXPECT_EQ(p->StepCount, 0);
  EXPECT_EQ(p->UnitID, 0);

  // Without Default the default is the position of plain 0, clamped into range.
  EXPECT_EQ(mustBuild(New(1, "a").Range(-10, 10))->DefaultValue, 0.5);
  // Plain 0 lies below 10..20: (0 - 10) / 10 is -1, which clamps to 0.
  EXPECT_EQ(mustBuild(New(1, "a").Range(10, 20))->DefaultValue, 0);
  auto q =
      mustBuild(New(1, "a").Range(0, 10).Default(2.5).ShortName("A").Unit("dB").AddFlags(0x10));
  EXPECT_EQ(q->DefaultValue, 0.25);
  EXPECT_EQ(q->GetNormalized(), 0.25);
  EXPECT_EQ(q->GetPlain(), 2.5);
  EXPECT_EQ(q->ShortName, "A");
  EXPECT_EQ(q->Unit, "dB");
  // AddFlags adds to the automation bit instead of replacing it: 1 | 0x10 is 0x11.
  EXPECT_EQ(q->Flags, 0x11u);
}

TEST(Parameter, Laws) {
  auto lin = mustBuild(New(0, "lin").Range(-5, 5));
  auto stepped = mustBuild(New(1, "steps").Range(0, 4).Steps(4));
  auto log = mustBuild(New(2, "log").Range(0, 1000).Logarithmic(100000));
  // Holds the parameter by reference, so the three shared pointers above must outlive the tables.
  struct Case {
    const char* name;
    const Parameter& p;
    double plain, normalized;  // Normalize(plain) == normalized
  };
  // Infinities clamp to the ends and NaN goes to 0. Normalizing does not snap to the grid: 2.5 of
  // 4 steps stays 0.625. The logarithmic rows use only the ends or values that clamp to them,
  // where no logarithm is taken and exact comparison holds.
  Case normalize[] = {
      {"lin mid", *lin, 0, 0.5},
      {"lin below", *lin, -7, 0},
      {"lin above", *lin, 9, 1},
      {"lin -inf", *lin, -kInf, 0},
      {"lin +inf", *lin, kInf, 1},
      {"lin nan", *lin, kNaN, 0},
      {"steps between grid points", *stepped, 2.5, 0.625},
      {"steps above", *stepped, 5, 1},
      {"steps nan", *stepped, kNaN, 0},
      {"log min", *log, 0, 0},
      {"log max", *log, 1000, 1},
      {"log above", *log, 5000, 1},
      {"log nan", *log, kNaN, 0},
  };
  for (const Case& c : normalize) EXPECT_EQ(c.p.Normalize(c.plain), c.normalized) << c.name;

  // Here the last column is the input and the plain value the expected result. For the stepped
  // law, 0.625 * 4 is 2.5 and rounds to 3, and 0.125 * 4 is 0.5 and rounds to 1. NaN is treated as
  // position 0, so it gives Min, which is -5 for the linear parameter.
  Case denormalize[] = {
      {"lin 0.25", *lin, -2.5, 0.25},
      {"lin nan", *lin, -5, kNaN},
      {"lin above", *lin, 5, 1.5},
      {"lin below", *lin, -5, -0.5},
      {"steps half away from zero", *stepped, 3, 0.625},
      {"steps 0.125", *stepped, 1, 0.125},
      {"steps nan", *stepped, 0, kNaN},
      {"log 0", *log, 0, 0},
      {"log 1", *log, 1000, 1},
      {"log nan", *log, 0, kNaN},
      {"log +inf", *log, 1000, kInf},
  };
  for (const Case& c : denormalize) EXPECT_EQ(c.p.Denormalize(c.normalized), c.plain) << c.name;

  // The logarithmic law is a curve, and it inverts within rounding.
  EXPECT_LT(log->Normalize(1), 0.5);
  // The value is about 0.40; a straight line would give 0.001 and fail this bound.
  EXPECT_GT(log->Normalize(1), 0.3);
  double prev = 0;
  // The inputs must stay in ascending order, because each result has to exceed the previous one.
  // Starting from 0 also requires the tiny 1e-9 to give a position above zero.
  for (double x : {1e-9, 1e-3, 0.5, 1.0, 10.0, 99.9, 500.0, 999.999}) {
    double n = log->Normalize(x);
    EXPECT_GT(n, prev) << x;
    prev = n;
    // The tolerance is scaled by the span of 1000, so it is 1e-9 in plain units.
    EXPECT_NEAR(log->Denormalize(n), x, 1e-12 * 1000) << x;
  }
}

TEST(Parameter, SetValueIgnoresNonFiniteAndClamps) {
  auto p = mustBuild(New(0, "p").Default(0.25));
  p->SetNormalized(1.7);
  EXPECT_EQ(p->GetNormalized(), 1);
  p->SetNormalized(-0.5);
  EXPECT_EQ(p->GetNormalized(), 0);
  // A value inside the range makes a wrongly accepted input visible: clamping would turn NaN and
  // -infinity into 0 and +infinity into 1.
  p->SetNormalized(0.4);
  for (double bad : {kNaN, kInf, -kInf}) {
    p->SetNormalized(bad);
    EXPECT_EQ(p->GetNormalized(), 0.4);
    p->SetPlain(bad);
    EXPECT_EQ(p->GetNormalized(), 0.4);
  }
  auto q = mustBuild(New(1, "q").Range(100, 200));
  q->SetPlain(150);
  EXPECT_EQ(q->GetNormalized(), 0.5);
  // Huge but finite, so it is clamped to the top, unlike infinity, which is ignored.
  q->SetPlain(1e300);
  EXPECT_EQ(q->GetNormalized(), 1);
}

TEST(Parameter, EmptyRangeNormalizesToZeroAndFailsToBuild) {
  auto [p, err] = New(3, "flat").Range(2, 2).TryBuild();
  ASSERT_TRUE(p);
  // Values below, at and above the single point all give 0; the division by a zero span is never
  // reached.
  for (double x : {-1.0, 2.0, 3.0}) EXPECT_EQ(p->Normalize(x), 0);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "\"flat\": min 2, max 2: parameter max must be greater than min");
  EXPECT_TRUE(Is(*err, ErrInvalidRange));

  // A NaN bound would poison every value: it is rejected as well.
  auto [q, nanErr] = New(4, "nan").Range(kNaN, 1).TryBuild();
  ASSERT_TRUE(nanErr.has_value());
  EXPECT_TRUE(Is(*nanErr, ErrInvalidRange));
  // The NaN minimum does not leak into the result, since the range test fails before the division.
  EXPECT_EQ(q->Normalize(0.5), 0);
}

TEST(Builder, Errors) {
  struct Case {
    const char* name;
    BuildResult got;
    std::string text;
    // Addresses of the shared error constants; Is must find each of them inside the wrapped or
    // joined error.
    std::vector<const Error*> matches;
  };
  // Each case isolates its fault. Range 0..4 with 4 steps is valid by itself, so only the clash
  // with the logarithmic law remains; the wide range is ordered correctly, but its span overflows.
  // In the combined case the rejected Steps(-1) leaves the count at 0, so no span error joins the
  // list. Errors recorded by the steps precede those found by TryBuild, one per line.
  Case cases[] = {
      {"curve factor 0",
       New(1, "f").Logarithmic(0).TryBuild(),
       "factor 0: invalid logarithmic curve factor",
       {&ErrInvalidCurveFactor}},
      {"curve factor -3",
       New(1, "f").Logarithmic(-3).TryBuild(),
       "factor -3: invalid logarithmic curve factor",
       {&ErrInvalidCurveFactor}},
      {"curve factor NaN",
       New(1, "f").Logarithmic(kNaN).TryBuild(),
       "factor NaN: invalid logarithmic curve factor",
       {&ErrInvalidCurveFactor}},
      {"steps do not span the range",
       New(1, "s").Range(0, 10).Steps(3).TryBuild(),
       "\"s\": range 0..10 does not span 3 steps: invalid step count",
       {&ErrInvalidStepCount}},
      {"logarithmic and stepped",
       New(1, "ls").Range(0, 4).Steps(4).Logarithmic(10).TryBuild(),
       "\"ls\": logarithmic normalization requires a continuous parameter: invalid step count",
       {&ErrInvalidStepCount}},
      {"logarithmic over an infinite span",
       New(1, "wide").Range(-1e308, 1e308).Logarithmic(10).TryBuild(),
       "\"wide\": logarithmic normalization requires a finite range span: parameter max must be "
       "greater than min",
       {&ErrInvalidRange}},
      {"several faults, builder steps first",
       New(1, "").Range(1, 1).Default(kNaN).Steps(-1).TryBuild(),
       "default value NaN: invalid number\n"
       "step count -1: invalid step count\n"
       "parameter name must not be empty\n"
       "\"\": min 1, max 1: parameter max must be greater than min",
       {&ErrInvalidNumber, &ErrInvalidStepCount, &ErrMissingName, &ErrInvalidRange}},
      {"quoted name",
       New(1, "a\"b").Range(1, 0).TryBuild(),
       "\"a\\\"b\": min 1, max 0: parameter max must be greater than min",
       {&ErrInvalidRange}},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.got.param) << c.name;
    ASSERT_TRUE(c.got.err.has_value()) << c.name;
    EXPECT_EQ(c.got.err->Text(), c.text) << c.name;
    for (const Error* m : c.matches) EXPECT_TRUE(Is(*c.got.err, *m)) << c.name;
    // A negative control: no builder step produces this error, so a match would mean that Is
    // accepts too much.
    EXPECT_FALSE(Is(*c.got.err, ErrDuplicateID)) << c.name;
  }

  // A rejected argument leaves the field as it was.
  auto p = New(1, "kept").Range(0, 10).Default(4).Default(kInf).Logarithmic(-1).Steps(-2).Build();
  // From Default(4) over 0..10; the later infinite default did not overwrite it.
  EXPECT_EQ(p->DefaultValue, 0.4);
  EXPECT_EQ(p->StepCount, 0);
  EXPECT_EQ(p->Denormalize(0.5), 5);  // still linear
}

TEST(Parameter, FormatAndParse) {
  auto unit = mustBuild(New(0, "u").Range(0, 1));
  EXPECT_EQ(unit->FormatValue(0.123456), "0.12");
  // NaN becomes position 0, which is shown as Min.
  EXPECT_EQ(unit->FormatValue(kNaN), "0.00");
  auto stepped = mustBuild(New(1, "s").Range(0, 4).Steps(4));
  // Position 0.5 of 4 steps is plain 2, and stepped values are shown without decimals.
  EXPECT_EQ(stepped->FormatValue(0.5), "2");
  auto db = mustBuild(New(2, "db").Range(-60, 12).Unit("dB"));
  EXPECT_EQ(db->FormatValue(0), "-60.00");  // the unit is the host's to show

  struct Case {
    const char* text;
    double want;  // normalized; NaN: parse fails
  };
  // Parsing and clamping are separate: "-1" and "inf" parse and then clamp to 0 and 1, while
  // "1e400" fails because it overflows. "NaN" parses too and normalizes to 0, hence its expected
  // 0. Surrounding spaces, hexadecimal floats and a decimal comma are refused.
  Case cases[] = {
      {"0.25", 0.25},   {"+0.5", 0.5},  {"-1", 0},     {"2.5e-1", 0.25}, {".5", 0.5},
      {"1e400", kNaN},  {"1e-400", 0},  {"inf", 1},    {"-Infinity", 0}, {"NaN", 0},
      {" 0.5", kNaN},   {"0.5 ", kNaN}, {"", kNaN},    {"abc", kNaN},    {"+-1", kNaN},
      {"0x1p-1", kNaN}, {"1,5", kNaN},  {"--1", kNaN},
  };
  for (const Case& c : cases) {
    auto got = unit->ParseValue(c.text);
    if (std::isnan(c.want)) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_TRUE(Is(got.error(), ErrInvalidNumber)) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }

  // A custom pair replaces both directions; its error comes back unchanged.
  const Error mine("not a level");
  // The parser captures the error by reference, so that error is declared first and outlives the
  // parameter. The callbacks work in plain units: position 0.25 reaches the formatter as 25, and
  // the parsed 50 comes back as 0.5.
  auto custom = mustBuild(New(3, "c").Range(0, 100).Formatter(
      [](double v) { return std::to_string(static_cast<int>(v)) + "!"; },
      [&](std::string_view t) -> std::expected<double, Error> {
        if (t == "half") return 50.0;
        return std::unexpected(mine);
      }));
  EXPECT_EQ(custom->FormatValue(0.25), "25!");
  EXPECT_EQ(custom->ParseValue("half").value(), 0.5);
  // A valid number still fails, because a custom parser has no fallback to the number parser.
  auto bad = custom->ParseValue("0.5");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), mine);
}

TEST(Parameter, FrequencyParser) {
  struct Case {
    const char* text;
    double want;  // NaN: fails
  };
  // Expected values are in hertz, not normalized, as the parser is called directly. Spaces around
  // the text and before the unit are accepted, but only some spellings of the unit: "440 HZ" and
  // "1 KHz" fail. For doubled units the order matters: "1khzkHz" gives 1000 and "1kHzkhz" fails.
  Case cases[] = {
      {"1.5 kHz", 1500}, {"440Hz", 440},     {"  440 hz \t", 440}, {"2khz", 2000},
      {"100", 100},      {" 0.01 Hz", 0.01}, {"1khzkHz", 1000},    {"5 hzHz", 5},
      {"Hz", kNaN},      {"abc Hz", kNaN},   {"440 HZ", kNaN},     {"1 KHz", kNaN},
      {"", kNaN},        {"1 kHz Hz", kNaN}, {"1kHzkhz", kNaN},    {"5 Hzhz", kNaN},
  };
  for (const Case& c : cases) {
    auto got = FrequencyParser(c.text);
    if (std::isnan(c.want)) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(Choice, FormatsParsesAndValidates) {
  auto [p, err] = Choice(5, "Switch", {{0, "Off", {}}, {1, "On", {"yes", "Aktiv"}}}).TryBuild();
  ASSERT_FALSE(err.has_value()) << err->Text();
  EXPECT_EQ(p->Flags, kCanAutomate | kIsList);
  EXPECT_EQ(p->StepCount, 1);
  EXPECT_EQ(p->Min, 0);
  EXPECT_EQ(p->Max, 1);
  EXPECT_EQ(p->DefaultValue, 0);
  EXPECT_EQ(p->FormatValue(1), "On");
  // With one step, 0.4 rounds to 0 before the formatter sees it.
  EXPECT_EQ(p->FormatValue(0.4), "Off");

  struct Case {
    const char* text;
    double want;  // normalized; NaN: unknown option
  };
  // Case is ignored for names and aliases, but only aliases tolerate surrounding spaces: " yes "
  // matches and " On " does not.
  Case cases[] = {
      {"on", 1},  {"ON", 1},      {" yes ", 1},    {"YES", 1}, {"aktiv", 1},
      {"off", 0}, {" On ", kNaN}, {"maybe", kNaN}, {"", kNaN},
  };
  for (const Case& c : cases) {
    auto got = p->ParseValue(c.text);
    if (std::isnan(c.want)) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_TRUE(Is(got.error(), ErrUnknownOption));
      // The message quotes the text as given, spaces included.
      EXPECT_EQ(got.error().Text(), std::string("unknown option: ") + c.text);
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(Choice, FormatterFallsBackToTruncatedIndex) {
  auto p = Choice(1, "Mode", {{0, "Off", {}}, {1, "On", {}}, {2, "Äußerst", {"Ω"}}}).Build();
  // Position 0.5 of 2 steps is plain 1, an exact match.
  EXPECT_EQ(p->FormatValue(0.5), "On");
  // Non-ASCII names and aliases fold case too (simple folding: ß is not SS).
  EXPECT_EQ(p->ParseValue("ÄUßERST").value(), 1);
  EXPECT_FALSE(p->ParseValue("äUSSERST").has_value());
  // The alias belongs to value 2 of 0..2, so the normalized result is 1.
  EXPECT_EQ(p->ParseValue(" ω ").value(), 1);

  // Made continuous over -1..9, the list reaches its formatter with in-between
  // plain values (-1 + 10 * normalized).
  p->StepCount = 0;
  p->Min = -1;
  p->Max = 9;
  // The positions become plain 1, 0.7, 5, -0.5, -1 and 2. 0.7 and -0.5 match no option and
  // truncate to index 0, giving "Off"; 5 and -1 lie outside the list and give "Unknown".
  std::pair<double, const char*> cases[] = {{0.2, "On"},   {0.17, "Off"},  {0.6, "Unknown"},
                                            {0.05, "Off"}, {0, "Unknown"}, {0.3, "Äußerst"}};
  for (auto [n, want] : cases) EXPECT_EQ(p->FormatValue(n), want) << n;
}

TEST(Choice, InvalidOptionLists) {
  auto [none, err] = Choice(1, "Empty", {}).TryBuild();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "\"Empty\": choice parameter requires at least one option");
  EXPECT_TRUE(Is(*err, ErrNoOptions));
  // An empty list sets neither range nor steps, so the builder's 0..1 stays and the missing
  // options are the only error.
  EXPECT_EQ(none->Min, 0);
  EXPECT_EQ(none->Max, 1);
  EXPECT_EQ(none->FormatValue(0.5), "");
  EXPECT_TRUE(none->ParseValue("0.5").has_value());  // no parser: the plain number parse

  auto [single, singleErr] = Choice(2, "One", {{0, "Only", {}}}).TryBuild();
  ASSERT_TRUE(singleErr.has_value());
  // One option means 0 steps, which skips the span check, so only the empty range is reported.
  EXPECT_EQ(singleErr->Text(), "\"One\": min 0, max 0: parameter max must be greater than min");

  // Two options give 1 step, but the values span 5.
  auto [gap, gapErr] = Choice(3, "Gap", {{0, "A", {}}, {5, "B", {}}}).TryBuild();
  ASSERT_TRUE(gapErr.has_value());
  EXPECT_TRUE(Is(*gapErr, ErrInvalidStepCount));
}

TEST(Smoother, FollowsSetValues) {
  auto p = mustBuild(New(0, "s").Range(0, 100));
  Smoother s(SmoothingType::Linear, 0.01, 1.0, 0.0);
  p->AttachSmoother(&s);
  p->SetNormalized(0.5);
  // The smoother receives the plain value: 0.5 of 0..100 is 50.
  EXPECT_EQ(s.Target(), 50);
  EXPECT_TRUE(s.Smoothing());

  Smoother t(SmoothingType::Linear, 0.01, 1.0, 50.0);
  // Replaces the first smoother; from here on only the new one follows the parameter.
  p->AttachSmoother(&t);
  p->SetNormalized(0.505);  // 50.5: a change below the threshold
  EXPECT_EQ(t.Target(), 50);
  EXPECT_FALSE(t.Smoothing());
  p->SetNormalized(0.51);  // 51: a change equal to the threshold
  EXPECT_EQ(t.Target(), 51);
  EXPECT_TRUE(t.Smoothing());
  // Set directly, because the parameter's own setters would drop these values before the smoother
  // saw them.
  t.SetTarget(kNaN);
  t.SetTarget(kInf);
  EXPECT_EQ(t.Target(), 51);
  p->AttachSmoother(nullptr);
  // Would move the target to 100 if the smoother were still attached.
  p->SetNormalized(1);
  EXPECT_EQ(t.Target(), 51);
}

}  // namespace
}  // namespace vexa::param
