// Loading a VST 3 module as a host does: bundle path to shared library, dlopen,
// the three entry points, the class factory. A Module must outlive nothing the
// module made: every Instance keeps its Module alive, and the last owner's
// release unloads it (factory released, ModuleExit, dlclose). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "host/ref.h"

namespace vexa::host {

class Instance;

using ClassID = std::array<uint8_t, 16>;

// The 32 upper-case hexadecimal digits hosts show for a class ID.
std::string ClassIDText(const ClassID& cid);

// "kResultFalse", ... or the decimal value for codes outside the table.
std::string ResultName(vst3::tresult r);
// Ok for kResultOk; otherwise "<what> returned <ResultName>".
Status Check(vst3::tresult r, std::string_view what);

inline constexpr const char* kAudioModuleClass = "Audio Module Class";

struct FactoryInfo {
  std::string vendor, url, email;
  int32_t flags = 0;
};

struct ClassInfo {
  int32_t index = 0;
  ClassID cid{};
  int32_t cardinality = 0;
  std::string category;
  std::string name;
};

// The shared library of a module: <bundle>/Contents/<machine>-linux/<bundle
// name without .vst3>.so for a bundle directory; a file path as it is.
std::expected<std::string, Error> ModuleBinaryPath(const std::string& path);

class Module : public std::enable_shared_from_this<Module> {
 public:
  static std::expected<std::shared_ptr<Module>, Error> Load(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& binaryPath() const { return binary_; }
  vst3::IPluginFactory* factory() const { return factory_.get(); }

  std::expected<FactoryInfo, Error> GetFactoryInfo() const;
  std::expected<std::vector<ClassInfo>, Error> Classes() const;
  // A class by its exact name, its name ignoring ASCII case, or its index
  // written in decimal.
  std::expected<ClassInfo, Error> FindClass(std::string_view nameOrIndex) const;

  // A new instance of `cls`, created with the IComponent IID; not yet initialized.
  std::expected<std::unique_ptr<Instance>, Error> CreateInstance(const ClassInfo& cls);

 private:
  Module() = default;
  std::string binary_;
  void* handle_ = nullptr;
  vst3::ModuleExitProc exit_ = nullptr;
  IPtr<vst3::IPluginFactory> factory_;
};

}  // namespace vexa::host
