// The frequency shifter's four parameters, declared the way its processor
// declares them, with the reference points and texts the plug-in relies on.
#include <gtest/gtest.h>

#include "framework/base/format.h"
#include "framework/param/registry.h"

namespace vexa::param {
namespace {

// Spelled as the exact double value of each single, so that the tests can compare range ends with
// EXPECT_EQ instead of a tolerance.
constexpr double kFreqMin = 0.009999999776482582;   // 0.01 as single
constexpr double kBwMin = 9.999999747378752e-6;     // 1e-5 as single
constexpr double kBwMax = 0.20000000298023224;      // 0.2 as single
constexpr double kBwDefault = 0.10000000149011612;  // 0.1 as single

std::string formatFrequency(double v) {
  // The switch to kHz is made on the unrounded value, so exactly 1000 prints as "1 kHz".
  if (v >= 1000) return Sprintf("%.4g kHz", v / 1000);
  return Sprintf("%.4g Hz", v);
}

// Builds a fresh registry and parameters for each test, so a value set in one cannot leak into
// another.
struct Shifter {
  std::shared_ptr<Registry> reg = NewRegistry();
  std::shared_ptr<Parameter> freq, mix, coeffs, bandwidth;

  Shifter() {
    freq = New(0, "Frequency")
               .ShortName("Freq.")
               .Range(kFreqMin, 1000)
               .Logarithmic(100000)
               .Default(100)
               .Unit("Hz")
               .Formatter(formatFrequency, FrequencyParser)
               .Build();
    mix = New(1, "Mix").ShortName("Mix").Range(-100, 100).Default(100).Unit("%").Build();
    coeffs = New(2, "Coefficients").ShortName("Coeff.").Range(1, 32).Default(12).Build();
    bandwidth = New(3, "Transition Bandwidth")
                    .ShortName("Bandwidth")
                    .Range(kBwMin, kBwMax)
                    .Default(kBwDefault)
                    .Formatter([](double v) { return Sprintf("%.4g", v); }, nullptr)
                    .Build();
    // Registration order gives the index, and the IDs were chosen to match it; Declarations checks
    // that the two agree.
    for (const auto& p : {freq, mix, coeffs, bandwidth}) EXPECT_TRUE(reg->Add(p).has_value());
  }
};

TEST(ShifterParameters, Declarations) {
  Shifter s;
  ASSERT_EQ(s.reg->Count(), 4);
  const char* names[][2] = {{"Frequency", "Freq."},
                            {"Mix", "Mix"},
                            {"Coefficients", "Coeff."},
                            {"Transition Bandwidth", "Bandwidth"}};
  const char* units[] = {"Hz", "%", "", ""};
  for (int32_t i = 0; i < 4; ++i) {
    Parameter* p = s.reg->GetByIndex(i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ID, static_cast<uint32_t>(i));
    EXPECT_EQ(p->Name, names[i][0]);
    EXPECT_EQ(p->ShortName, names[i][1]);
    EXPECT_EQ(p->Unit, units[i]);
    EXPECT_EQ(p->Flags, 1u);
    // Zero steps means a continuous parameter in VST 3, and that includes the coefficient count.
    EXPECT_EQ(p->StepCount, 0);
    EXPECT_EQ(p->UnitID, 0);
    EXPECT_EQ(p->GetNormalized(), p->DefaultValue);
  }
  // Every declaration is valid as written.
  for (auto* b : {&s.freq, &s.mix, &s.coeffs, &s.bandwidth}) EXPECT_TRUE(*b);
}

TEST(ShifterParameters, Frequency) {
  Shifter s;
  const Parameter& f = *s.freq;
  // The range spans about five decades and 100 Hz lies four above the minimum, so the default is
  // close to 4/5 but not exactly 0.8.
  EXPECT_EQ(f.DefaultValue, 0.8000001736387751);
  EXPECT_EQ(f.Normalize(kFreqMin), 0);
  EXPECT_EQ(f.Normalize(1000), 1);
  EXPECT_EQ(f.Denormalize(0), kFreqMin);
  EXPECT_EQ(f.Denormalize(1), 1000);
  EXPECT_NEAR(f.Denormalize(f.DefaultValue), 100, 1e-12);
  // Halfway is near the geometric mean of the ends, sqrt(0.01 * 1000) = 3.162, where a linear
  // range would give about 500.
  EXPECT_NEAR(f.Denormalize(0.5), 3.162262, 1e-6);
  EXPECT_NEAR(f.Denormalize(0.9), 316.2274, 1e-4);

  std::pair<double, const char*> texts[] = {
      {f.DefaultValue, "100 Hz"}, {1, "1 kHz"},      {0, "0.01 Hz"},
      {0.5, "3.162 Hz"},          {0.9, "316.2 Hz"}, {f.Normalize(12.345), "12.35 Hz"}};
  for (auto [n, want] : texts) EXPECT_EQ(f.FormatValue(n), want) << n;

  // Exact equality matters here: text shown for the default must parse back to the very same
  // normalized value.
  EXPECT_EQ(f.ParseValue("100 Hz").value(), f.DefaultValue);
  EXPECT_EQ(f.ParseValue("1 kHz").value(), 1);
  // 5 kHz scales to 5000, above the 1000 maximum, so it lands on the upper end and is not an
  // error.
  EXPECT_EQ(f.ParseValue("5khz").value(), 1);  // clamped
  EXPECT_NEAR(f.Denormalize(f.ParseValue(" 440hz ").value()), 440, 1e-9);
  EXPECT_FALSE(f.ParseValue("fast").has_value());
}

TEST(ShifterParameters, MixCoefficientsBandwidth) {
  Shifter s;
  EXPECT_EQ(s.mix->DefaultValue, 1);
  // The texts carry two decimals and no "%", as this parameter has no formatter of its own. For
  // 0.75 the plain value is -100 + 0.75 * 200 = 50.
  std::pair<double, const char*> mixTexts[] = {
      {1, "100.00"}, {0.5, "0.00"}, {0, "-100.00"}, {0.75, "50.00"}};
  for (auto [n, want] : mixTexts) EXPECT_EQ(s.mix->FormatValue(n), want);
  // (-50 + 100) / 200 = 0.25.
  EXPECT_EQ(s.mix->ParseValue("-50").value(), 0.25);

  // The range starts at 1, so 12 normalizes to (12 - 1) / (32 - 1).
  EXPECT_EQ(s.coeffs->DefaultValue, 11.0 / 31.0);
  EXPECT_EQ(s.coeffs->FormatValue(s.coeffs->DefaultValue), "12.00");
  EXPECT_EQ(s.coeffs->Denormalize(0), 1);
  EXPECT_EQ(s.coeffs->Denormalize(1), 32);
  // A fraction is kept as typed: 2.5 becomes (2.5 - 1) / 31 and is not rounded to a whole count.
  EXPECT_EQ(s.coeffs->ParseValue("2.5").value(), 1.5 / 31);

  const Parameter& bw = *s.bandwidth;
  EXPECT_EQ(bw.DefaultValue, (kBwDefault - kBwMin) / (kBwMax - kBwMin));
  EXPECT_EQ(bw.FormatValue(bw.DefaultValue), "0.1");
  EXPECT_EQ(bw.FormatValue(0), "1e-05");
  EXPECT_EQ(bw.FormatValue(1), "0.2");
  EXPECT_EQ(bw.ParseValue("0.5").value(), 1);
  // The maximum is 0.2 as a single, slightly above the double 0.2, so the result falls just short
  // of 1 and needs a tolerance.
  EXPECT_NEAR(bw.ParseValue("0.2").value(), 1, 1e-7);
  // No parser was given for this parameter, and text after the number is refused, unlike the unit
  // suffixes that Frequency takes.
  EXPECT_FALSE(bw.ParseValue("0.1 Hz").has_value());
}

}  // namespace
}  // namespace vexa::param
