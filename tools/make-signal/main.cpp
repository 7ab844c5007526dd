// Writes the demo's test signals as 16-bit WAV (32-bit float with --float, so
// that two hosts' outputs can be compared sample for sample): a 1 kHz tone,
// and a harmonic chord (an A at 220 Hz with its first harmonics) whose
// partials the shifter turns inharmonic.
//   make-signal tone|chord --rate R --seconds S [--channels 1|2] [--float] OUT.wav
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: make-signal tone|chord [--rate R] [--seconds S] [--channels N] [--float] "
                 "OUT.wav\n");
    return 2;
  }
  std::string kind = argv[1];
  int rate = 44100, channels = 1;
  bool asFloat = false;
  double seconds = 2;
  const char* out = nullptr;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc)
      rate = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "--channels" && i + 1 < argc)
      channels = std::atoi(argv[++i]);
    else if (a == "--float")
      asFloat = true;
    else
      out = argv[i];
  }
  if (!out || (kind != "tone" && kind != "chord") || rate <= 0 || seconds <= 0 || channels < 1 ||
      channels > 2) {
    std::fprintf(stderr, "make-signal: bad arguments\n");
    return 2;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  SNDFILE* f = sf_open(out, SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "make-signal: %s: %s\n", out, sf_strerror(nullptr));
    return 1;
  }
  const double pi = 3.14159265358979323846;
  sf_count_t frames = static_cast<sf_count_t>(seconds * rate);
  std::vector<float> buf(static_cast<size_t>(frames * channels));
  for (sf_count_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    double v;
    if (kind == "tone") {
      v = 0.5 * std::sin(2 * pi * 1000 * t);
    } else {
      v = 0;
      for (int h = 1; h <= 6; ++h) v += 0.3 / h * std::sin(2 * pi * 220 * h * t);
    }
    // Short fades keep the edges from clicking.
    double edge = std::min(t, seconds - t) / 0.01;
    if (edge < 1) v *= edge;
    for (int c = 0; c < channels; ++c)
      buf[static_cast<size_t>(i * channels + c)] = static_cast<float>(v);
  }
  sf_count_t written = sf_writef_float(f, buf.data(), frames);
  sf_close(f);
  if (written != frames) {
    std::fprintf(stderr, "make-signal: %s: short write\n", out);
    return 1;
  }
  return 0;
}
