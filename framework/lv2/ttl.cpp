/*
 * Builds the Turtle text of an LV2 bundle in memory: a manifest that points to each plug-in and
 * its UI, and one data file per plug-in. MakeTurtle creates a processor from each class and
 * derives the ports through MakeLayout, the same function the DSP instance uses, so indices and
 * symbols agree with the running code. Names and labels are escaped by quoted, while plug-in and
 * project URIs are checked by iri. The first error ends the whole run, and no files are returned.
 */
#include "framework/lv2/ttl.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "framework/base/format.h"
#include "framework/lv2/ports.h"
#include "framework/plugin/engine.h"
#include "framework/plugin/processor.h"

namespace vexa::lv2 {

namespace {

constexpr const char* kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n";

// A Turtle string literal.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other bytes pass through unchanged, so UTF-8 text keeps its form.
        out += c;
    }
  }
  return out + "\"";
}

// An IRI reference; characters Turtle does not allow in one are refused.
std::expected<std::string, Error> iri(std::string_view uri) {
  // unsigned char keeps bytes of 0x80 and above out of the first test; as negative signed values
  // they would count as below 0x20 and be refused.
  for (unsigned char c : uri) {
    if (c <= 0x20 ||
        std::string_view("<>\"{}|^`\\").find(static_cast<char>(c)) != std::string_view::npos)
      return std::unexpected(Errorf("%q is not a URI that Turtle can carry", std::string(uri)));
  }
  return "<" + std::string(uri) + ">";
}

// The file name of a plug-in's data: the last URI segment, if it is a plain name.
std::string fileName(const Plugin& p, size_t index) {
  // At index 0, "urn:x:gain" gives "gain.ttl", while "urn:x:a.b" falls back to "plugin0.ttl"
  // because of the dot. A URI ending in a separator leaves an empty name and falls back too, as
  // does "manifest", whose file name is taken.
  const size_t cut = p.URI.find_last_of("/#:");
  std::string name = cut == std::string::npos ? p.URI : p.URI.substr(cut + 1);
  const bool plain = !name.empty() && name != "manifest" &&
                     name.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyz"
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
  return (plain ? name : "plugin" + std::to_string(index)) + ".ttl";
}

// The LV2 unit of a parameter's unit label.
std::string unitOf(const std::string& label) {
  if (label == "Hz") return "units:hz";
  if (label == "kHz") return "units:khz";
  if (label == "%") return "units:pc";
  if (label == "dB") return "units:db";
  if (label == "s") return "units:s";
  if (label == "ms") return "units:ms";
  if (label == "cents" || label == "ct") return "units:cent";
  if (label == "semitones" || label == "st") return "units:semitone12TET";
  if (label == "bpm" || label == "BPM") return "units:bpm";
  // A label without a standard unit becomes an inline one: "oct" gets the render text "%f oct",
  // where the host puts the value in place of %f.
  return "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label " + quoted(label) + " ;\n\t\t\tunits:symbol " +
         quoted(label) + " ;\n\t\t\tunits:render " + quoted("%f " + label) + "\n\t\t]";
}

std::string controlPort(const Port& port) {
  const param::Parameter& p = *port.Parameter;
  std::string s = "\t\ta lv2:InputPort, lv2:ControlPort ;\n";
  s += "\t\tlv2:index " + std::to_string(port.Index) + " ;\n";
  s += "\t\tlv2:symbol " + quoted(port.Symbol) + " ;\n";
  s += "\t\tlv2:name " + quoted(port.Name) + " ;\n";
  if (!p.ShortName.empty() && p.ShortName != p.Name)
    s += "\t\tlv2:shortName " + quoted(p.ShortName.substr(0, 16)) + " ;\n";
  // DefaultValue is normalized, while the port carries plain units as Min and Max do, so it is
  // converted first.
  s += "\t\tlv2:default " + TurtleFloat(static_cast<float>(p.Denormalize(p.DefaultValue))) + " ;\n";
  s += "\t\tlv2:minimum " + TurtleFloat(static_cast<float>(p.Min)) + " ;\n";
  // The properties that may follow each bring their own leading semicolon, so the text ends
  // without one whichever of them are present.
  s += "\t\tlv2:maximum " + TurtleFloat(static_cast<float>(p.Max)) + " ";
  std::vector<std::string> props;
  if (p.StepCount > 0) props.push_back("lv2:integer");
  if (p.StepCount > 0 && (p.Flags & param::kIsList)) {
    props.push_back("lv2:enumeration");
    // A list with StepCount 3 has four entries: normalized 0, 1/3, 2/3 and 1 give the labels, and
    // Min to Min + 3 give the port values, so one step is one plain unit.
    for (int32_t i = 0; i <= p.StepCount; ++i) {
      const double normalized = static_cast<double>(i) / p.StepCount;
      s += ";\n\t\tlv2:scalePoint [\n\t\t\trdfs:label " + quoted(p.FormatValue(normalized)) +
           " ;\n\t\t\trdf:value " + TurtleFloat(static_cast<float>(p.Min + i)) + "\n\t\t] ";
    }
  }
  // Hosts take log(min): a logarithmic law only where the range stays above 0.
  if (p.IsLogarithmic() && p.StepCount <= 0 && p.Min > 0) props.push_back("pprops:logarithmic");
  if (!p.Unit.empty()) s += ";\n\t\tunits:unit " + unitOf(p.Unit) + " ";
  // Gathered first because Turtle separates several values of one property with commas: a list
  // parameter yields "lv2:portProperty lv2:integer, lv2:enumeration".
  for (size_t i = 0; i < props.size(); ++i) {
    s += (i == 0 ? ";\n\t\tlv2:portProperty " : ", ") + props[i];
  }
  return s + "\n";
}

std::string audioPort(const Port& port) {
  std::string s = "\t\ta lv2:AudioPort, ";
  s += port.Input ? "lv2:InputPort ;\n" : "lv2:OutputPort ;\n";
  s += "\t\tlv2:index " + std::to_string(port.Index) + " ;\n";
  s += "\t\tlv2:symbol " + quoted(port.Symbol) + " ;\n";
  s += "\t\tlv2:name " + quoted(port.Name) + "\n";
  return s;
}

// lv2:minorVersion and lv2:microVersion from the class's "major.minor.micro".
std::pair<int, int> versions(const std::string& version) {
  int parts[3] = {0, 0, 0};
  size_t at = 0;
  // "1.4.2" gives 4 and 2, and "1.4" gives 4 and 0. The major number is parsed but not returned,
  // and a piece without leading digits leaves its 0 in place.
  for (int i = 0; i < 3 && at <= version.size(); ++i) {
    const size_t dot = version.find('.', at);
    const std::string_view piece = std::string_view(version).substr(
        at, dot == std::string::npos ? std::string::npos : dot - at);
    std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return {parts[1], parts[2]};
}

}  // namespace

// to_chars gives the shortest digits that read back as the same float and ignores the locale, so
// the decimal mark is a point. 440 comes out as "440" and gains ".0", since Turtle would otherwise
// read an integer; "1e+20" has an e and stays as it is.
std::string TurtleFloat(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, end);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::expected<std::vector<TurtleFile>, Error> MakeTurtle(const Product& product) {
  std::vector<TurtleFile> files;
  std::string manifest = std::string(kPrefixes) + "\n";
  // Seeded with the manifest's name so that no plug-in's file can take it.
  std::set<std::string> names = {"manifest.ttl"};
  // The project, described in every plug-in's file: hosts read the author there.
  std::optional<std::string> project;
  std::string projectText;
  if (!product.ProjectURI.empty()) {
    auto uri = iri(product.ProjectURI);
    if (!uri) return std::unexpected(uri.error());
    project = *uri;
    projectText = "\n" + *uri + "\n\ta doap:Project";
    if (!product.ProjectName.empty())
      projectText += " ;\n\tdoap:name " + quoted(product.ProjectName);
    if (!product.Vendor.empty()) {
      projectText +=
          " ;\n\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " + quoted(product.Vendor);
      if (!product.VendorURL.empty()) {
        auto home = iri(product.VendorURL);
        if (!home) return std::unexpected(home.error());
        projectText += " ;\n\t\tfoaf:homepage " + *home;
      }
      projectText += "\n\t]";
    }
    projectText += " .\n";
  }
  for (size_t i = 0; i < product.Plugins.size(); ++i) {
    const Plugin& plugin = product.Plugins[i];
    auto uri = iri(plugin.URI);
    if (!uri) return std::unexpected(uri.error());
    // Needs no check of its own: the text is the plug-in's URI, accepted just above, plus "#ui",
    // which holds no refused character.
    auto uiURI = iri(plugin.UIURI());
    auto pluginClass = iri(product.PluginClass);
    if (!pluginClass) return std::unexpected(pluginClass.error());
    const std::string file = fileName(plugin, i);
    // Fallback names can collide too: a URI ending in "/plugin1" at index 0 and one without a
    // plain last segment at index 1 both give "plugin1.ttl".
    if (!names.insert(file).second)
      return std::unexpected(Errorf("two plug-ins would be described in %s", file));

    std::unique_ptr<plugin::Processor> processor = plugin.Class->CreateProcessor();
    if (!processor) return std::unexpected(Errorf("%s: no processor", plugin.URI));
    auto layout = MakeLayout(*processor, product);
    if (!layout) return std::unexpected(Errorf("%s: %w", plugin.URI, layout.error()));
    const bool hasUI = plugin::HasEditor(*processor);
    const plugin::Info info = plugin.Class->GetInfo();
    const auto [minor, micro] = versions(info.Version);

    // Hosts read the manifest first and follow rdfs:seeAlso for the rest, so it holds only what is
    // needed to find the plug-in and its binary.
    manifest += *uri + "\n\ta lv2:Plugin ;\n\tlv2:binary <" + product.DSPBinary +
                "> ;\n\trdfs:seeAlso <" + file + "> .\n\n";
    if (hasUI) {
      manifest += *uiURI + "\n\ta ui:X11UI ;\n\tlv2:binary <" + product.UIBinary +
                  "> ;\n\trdfs:seeAlso <" + file + "> .\n\n";
    }

    // rdf is declared here and not in kPrefixes because only the plug-in files use it, for the
    // rdf:value of scale points.
    std::string t =
        std::string(kPrefixes) + "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n";
    t += *uri + "\n";
    t += "\ta lv2:Plugin" + (product.PluginClass.empty() ? std::string() : ", " + *pluginClass) +
         " ;\n";
    t += "\tdoap:name " + quoted(info.Name) + " ;\n";
    if (project) t += "\tlv2:project " + *project + " ;\n";
    t += "\tlv2:minorVersion " + std::to_string(minor) + " ;\n";
    t += "\tlv2:microVersion " + std::to_string(micro) + " ;\n";
    // Nothing is required: every host can load it. The options give the
    // largest block the host will run, which sizes the per-block stores.
    t += "\tlv2:optionalFeature lv2:hardRTCapable, urid:map, log:log, opts:options ;\n";
    t += "\topts:supportedOption bufsz:maxBlockLength ;\n";
    if (hasUI) t += "\tui:ui " + *uiURI + " ;\n";
    t += "\tlv2:port ";
    for (size_t k = 0; k < layout->Ports.size(); ++k) {
      const Port& port = layout->Ports[k];
      t += k == 0 ? "[\n" : " , [\n";
      t += port.PortKind == Port::Kind::Control ? controlPort(port) : audioPort(port);
      t += "\t]";
    }
    t += " .\n";
    if (project) t += projectText;
    if (hasUI) {
      // ui:parent and the idle calls are what the UI cannot do without; the
      // size is fixed at a scale, so hosts need not offer resizing by hand.
      t += "\n" + *uiURI + "\n";
      t += "\ta ui:X11UI ;\n";
      t += "\tlv2:requiredFeature ui:parent, ui:idleInterface ;\n";
      t += "\tlv2:optionalFeature ui:resize, ui:touch, ui:noUserResize, urid:map, log:log, "
           "opts:options ;\n";
      t += "\tlv2:extensionData ui:idleInterface ;\n";
      t += "\topts:supportedOption ui:scaleFactor .\n";
    }
    files.push_back({file, std::move(t)});
  }
  // The manifest grows with each pass of the loop, so it can be added only now; it goes in front
  // of the plug-in files, which stay in product order.
  files.insert(files.begin(), TurtleFile{"manifest.ttl", std::move(manifest)});
  return files;
}

}  // namespace vexa::lv2
