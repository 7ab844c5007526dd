// vexa-host: a command-line host of VST 3, CLAP and LV2 plug-ins for
// inspecting them, rendering audio files through them, opening their editors
// and measuring what their settings do to the sound.
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/measure_cli.h"

namespace {

// Adjacent literals join into one string, so each line needs its own newline. The text is printed
// with fputs, which would leave a percent sign as it is. It is kept by hand beside the dispatch in
// main, so a new or renamed command has to be changed in both places.
constexpr const char* kUsage =
    "usage:\n"
    "  vexa-host info BUNDLE\n"
    "  vexa-host process BUNDLE --class NAME|INDEX [--set NAME=VALUE ...]\n"
    "            [--automate NAME@FRAME=VALUE ...] [--state-in FILE] [--state-out FILE]\n"
    "            [--block N] IN OUT\n"
    "  vexa-host moduleinfo BUNDLE --version VERSION [--sub-categories A|B] [-o FILE]\n"
    "  vexa-host editor BUNDLE --class NAME|INDEX [--scale S] [--set NAME=VALUE ...]\n"
    "            [--png OUT.png] [--seconds N]\n"
    "  vexa-host measure BUNDLE --class NAME|INDEX [--set NAME=VALUE ...]\n"
    "            [--compare --set NAME=VALUE ...] [--rate R] [--shift HZ]\n"
    "            [--from HZ] [--to HZ] [--points N | --tones HZ,HZ,...]\n"
    "            [--png OUT.png] [--size WxH] [--csv OUT.csv]\n"
    "  vexa-host --version\n"
    "\n"
    "BUNDLE is a .vst3 bundle directory (or its module's .so file), a .clap file or\n"
    "an .lv2 bundle directory; info, process, editor and measure take all three.\n"
    "A class is a plug-in of the file, by its name (the same in every format) or\n"
    "its index. Values are read by the plug-in as a user types them (LV2, which\n"
    "has no such call: a number with the port's unit, kept to the port's range).\n"
    "process renders IN (any format libsndfile reads) through one class at the\n"
    "file's sample rate and writes OUT in IN's format. A class with more input\n"
    "channels than a mono IN gets the mono channel on every input. --automate\n"
    "changes a parameter at a frame of IN: sample-accurately in VST 3 (parameter\n"
    "queues) and CLAP (events); LV2 control ports hold one value per run, so the\n"
    "block is run in two at that frame. State files hold the format's own state:\n"
    "the VST 3 component state, the CLAP state stream, the LV2 state as lilv\n"
    "writes it (Turtle); one format's state does not load into another.\n"
    "moduleinfo (VST 3 only) writes the bundle's moduleinfo.json (to FILE, or\n"
    "standard output) from what the module's factory reports; VERSION is the\n"
    "module's version.\n"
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

// Takes the first argument as the command and passes the rest to its handler, whose result becomes
// the exit status. Options are not parsed here, so each handler sees its arguments exactly as
// typed.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // A call without arguments is a usage error, so the text goes to standard error with a failing
    // status. Asked for through help, the same text goes to standard output with status 0 and can
    // be piped.
    std::fputs(kUsage, stderr);
    return vexa::host::cli::kExitUsage;
  }
  std::string command = args.front();
  // Handlers get only what follows the command: "vexa-host info a.clap" leaves args holding just
  // "a.clap".
  args.erase(args.begin());
  // Only the first word is tested, so "vexa-host process --help" is passed on to Process with
  // "--help" as its argument.
  if (command == "help" || command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    // VEXA_VERSION has to be a macro that expands to a string literal, because it is joined with
    // its neighbours at compile time.
    std::fputs("vexa-host " VEXA_VERSION "\n", stdout);
    return 0;
  }
  // The names are compared exactly and with case, so at most one test matches and their order does
  // not matter.
  if (command == "info") return vexa::host::cli::Info(args);
  if (command == "process") return vexa::host::cli::Process(args);
  if (command == "moduleinfo") return vexa::host::cli::ModuleInfo(args);
  if (command == "editor") return vexa::host::cli::Editor(args);
  if (command == "measure") return vexa::host::cli::Measure(args);
  // Reached when no name matched, as with "Info" in place of "info". The word is quoted in the
  // message so that the user can see what was read.
  return vexa::host::cli::Report("unknown command \"" + command + "\" (try vexa-host help)",
                                 vexa::host::cli::kExitUsage);
}
