// vexa-host: a command-line VST 3 host for inspecting modules and rendering
// audio files through a plug-in.
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/measure_cli.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  vexa-host info BUNDLE\n"
    "  vexa-host process BUNDLE --class NAME|INDEX [--set NAME=VALUE ...]\n"
    "            [--state-in FILE] [--state-out FILE] [--block N] IN OUT\n"
    "  vexa-host moduleinfo BUNDLE --version VERSION [--sub-categories A|B] [-o FILE]\n"
    "  vexa-host editor BUNDLE --class NAME|INDEX [--scale S] [--set NAME=VALUE ...]\n"
    "            [--png OUT.png] [--seconds N]\n"
    "  vexa-host measure BUNDLE --class NAME|INDEX [--set NAME=VALUE ...]\n"
    "            [--compare --set NAME=VALUE ...] [--rate R] [--shift HZ]\n"
    "            [--from HZ] [--to HZ] [--points N | --tones HZ,HZ,...]\n"
    "            [--png OUT.png] [--size WxH] [--csv OUT.csv]\n"
    "  vexa-host --version\n"
    "\n"
    "BUNDLE is a .vst3 bundle directory or the module's .so file.\n"
    "process renders IN (any format libsndfile reads) through one class of the\n"
    "module at the file's sample rate and writes OUT in IN's format. A class with\n"
    "more input channels than a mono IN gets the mono channel on every input.\n"
    "moduleinfo writes the bundle's moduleinfo.json (to FILE, or standard output)\n"
    "from what the module's factory reports; VERSION is the module's version.\n"
    "editor opens the class's editor in a window on $DISPLAY; with --png it writes\n"
    "what the window shows once the first frame is up, otherwise it runs until the\n"
    "window is closed (or N seconds pass, or a signal comes) and prints each\n"
    "parameter edit, then one line that says why it ended: \"window closed\",\n"
    "\"time is up\" or \"interrupted\".\n"
    "measure runs a class on test tones (log-spaced, 20 Hz to 20 kHz at a sixth of\n"
    "an octave, at 44100 Hz unless given) and prints, per tone, the levels of the\n"
    "wanted component, the image (the other sideband of a frequency shifter), the\n"
    "rejection, the residue of the tone and the rest, with the latency and the\n"
    "cost per frame; --csv writes them, --png draws them. The shift is the\n"
    "plug-in's Frequency at 44100 Hz scaled to the rate (none without one) unless\n"
    "--shift gives it; --shift 0 measures gain and distortion. Each --compare\n"
    "starts another group of --set settings: one curve each.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return vexa::host::cli::kExitUsage;
  }
  std::string command = args.front();
  args.erase(args.begin());
  if (command == "help" || command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs("vexa-host " VEXA_VERSION "\n", stdout);
    return 0;
  }
  if (command == "info") return vexa::host::cli::Info(args);
  if (command == "process") return vexa::host::cli::Process(args);
  if (command == "moduleinfo") return vexa::host::cli::ModuleInfo(args);
  if (command == "editor") return vexa::host::cli::Editor(args);
  if (command == "measure") return vexa::host::cli::Measure(args);
  return vexa::host::cli::Report("unknown command \"" + command + "\" (try vexa-host help)",
                                 vexa::host::cli::kExitUsage);
}
