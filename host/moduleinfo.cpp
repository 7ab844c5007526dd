// vexa-host moduleinfo: the module description (Contents/Resources/moduleinfo.json)
// that hosts read to list a module's classes without loading it, written from
// what the loaded factory reports so that it cannot disagree with the module.
//
// The base factory (IPluginFactory) reports the factory information and, per
// class, its ID, category, name and cardinality. The fields it does not report
// are filled so that they match what the module declares:
//   Vendor       the factory's vendor
//   Version      --version (the module's version; also the document's)
//   SDKVersion   the VST 3 release whose interfaces the module implements
//   Sub Categories  --sub-categories for audio processor classes, none for others
//   Class Flags  0 (neither distributable nor simple-mode: the base factory says nothing)
//   Snapshots    none
// A factory that also offers IPluginFactory2 carries these fields per class,
// which this command does not read: it refuses such a module rather than
// describe it wrongly.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/format.h"
#include "host/cli.h"
#include "host/cli_support.h"
#include "host/json.h"
#include "host/module.h"

namespace vexa::host::cli {

namespace {

struct Options {
  std::string bundle, version, output;
  std::vector<std::string> subCategories;
};

std::vector<std::string> splitBar(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    std::string part = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!part.empty()) out.push_back(part);
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

std::expected<Options, Error> parseArgs(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {"--version", "--sub-categories", "--output", "-o"});
  if (!parsed) return Fail(parsed.error());
  Options o;
  std::optional<std::string> version;
  for (const auto& [name, value] : parsed->options) {
    if (name == "--version") {
      if (value.empty()) return Fail(Errorf("--version needs a value"));
      version = value;
    } else if (name == "--sub-categories") {
      o.subCategories = splitBar(value);
    } else {
      o.output = value;
    }
  }
  if (parsed->positional.size() != 1)
    return Fail(
        Errorf("moduleinfo takes one argument: BUNDLE (got %d)", parsed->positional.size()));
  if (!version) return Fail(Errorf("moduleinfo needs --version VERSION"));
  o.bundle = parsed->positional[0];
  o.version = *version;
  return o;
}

// The module's name: the bundle's (or the binary's) file name without its extension.
std::string moduleName(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) p = p.parent_path();
  return p.stem().string();
}

std::expected<std::string, Error> describe(const Module& module, const Options& o) {
  vst3::IPluginFactory* f = module.factory();
  void* f2 = nullptr;
  if (f->vtbl->queryInterface(f, vst3::IID_IPluginFactory2.data(), &f2) == vst3::kResultOk &&
      f2 != nullptr) {
    static_cast<vst3::FUnknown*>(f2)->vtbl->release(static_cast<vst3::FUnknown*>(f2));
    return Fail(Errorf("%s offers IPluginFactory2, whose class details vexa-host does not read",
                       module.binaryPath()));
  }
  auto factory = module.GetFactoryInfo();
  if (!factory) return Fail(factory.error());
  auto classes = module.Classes();
  if (!classes) return Fail(classes.error());

  JSONWriter w;
  w.BeginObject();
  w.Key("Name");
  w.String(moduleName(o.bundle));
  w.Key("Version");
  w.String(o.version);
  w.Key("Factory Info");
  w.BeginObject();
  w.Key("Vendor");
  w.String(factory->vendor);
  w.Key("URL");
  w.String(factory->url);
  w.Key("E-Mail");
  w.String(factory->email);
  w.Key("Flags");
  w.BeginObject();
  w.Key("Unicode");
  w.Bool((factory->flags & vst3::kFactoryUnicode) != 0);
  w.Key("Classes Discardable");
  w.Bool((factory->flags & vst3::kClassesDiscardable) != 0);
  w.Key("Component Non Discardable");
  w.Bool((factory->flags & vst3::kComponentNonDiscardable) != 0);
  w.EndObject();
  w.EndObject();
  w.Key("Classes");
  w.BeginArray();
  for (const auto& c : *classes) {
    w.BeginObject();
    w.Key("CID");
    w.String(ClassIDText(c.cid));
    w.Key("Category");
    w.String(c.category);
    w.Key("Name");
    w.String(c.name);
    w.Key("Vendor");
    w.String(factory->vendor);
    w.Key("Version");
    w.String(o.version);
    w.Key("SDKVersion");
    w.String(vst3::kSDKVersionString);
    w.Key("Sub Categories");
    w.BeginArray();
    if (c.category == kAudioModuleClass)
      for (const auto& s : o.subCategories) w.String(s);
    w.EndArray();
    w.Key("Class Flags");
    w.Int(0);
    w.Key("Cardinality");
    w.Int(c.cardinality);
    w.Key("Snapshots");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace

int ModuleInfo(const std::vector<std::string>& args) {
  auto o = parseArgs(args);
  if (!o) return Report(o.error().Text(), kExitUsage);
  std::string text;
  {
    auto module = Module::Load(o->bundle);
    if (!module) return Report(module.error().Text());
    auto doc = describe(**module, *o);
    if (!doc) return Report(doc.error().Text());
    text = std::move(*doc);
  }  // the module is unloaded before anything is written
  if (o->output.empty() || o->output == "-") {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      return Report(Sprintf("cannot write standard output: %s", std::strerror(errno)));
    return 0;
  }
  auto file = PendingFile::Create(o->output);
  if (!file) return Report(file.error().Text());
  if (auto s = file->Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); !s)
    return Report(s.error().Text());
  if (auto s = file->Commit(); !s) return Report(s.error().Text());
  return 0;
}

}  // namespace vexa::host::cli
