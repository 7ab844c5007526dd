/*
 * Takes a path to a running plug-in module and reads its class factory. Load resolves the binary,
 * opens it, finds the three entry points, runs the module's entry and fetches the factory; a
 * failure on the way undoes the steps already taken. The destructor undoes them all in reverse.
 * Class queries go to the factory anew on each call and turn its fixed-size records into owned
 * strings. CreateInstance passes the module's own shared pointer on, so code in use is not
 * unmapped.
 */
#include "host/module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/base/format.h"
#include "host/class_lookup.h"
#include "host/instance.h"
#include "host/utf16.h"

namespace vexa::host {

std::string ClassIDText(const ClassID& cid) {
  std::string out;
  // Padding to two digits keeps each byte in its place: 0x0A gives 0A, not A.
  for (uint8_t b : cid) out += Sprintf("%02X", b);
  return out;
}

std::string ResultName(vst3::tresult r) {
  switch (r) {
    case vst3::kNoInterface:
      return "kNoInterface";
    case vst3::kResultOk:
      return "kResultOk";
    case vst3::kResultFalse:
      return "kResultFalse";
    case vst3::kInvalidArgument:
      return "kInvalidArgument";
    case vst3::kNotImplemented:
      return "kNotImplemented";
    case vst3::kInternalError:
      return "kInternalError";
    case vst3::kNotInitialized:
      return "kNotInitialized";
    case vst3::kOutOfMemory:
      return "kOutOfMemory";
  }
  return Sprintf("%d", r);
}

Status Check(vst3::tresult r, std::string_view what) {
  // kResultFalse counts as a failure here too, like any other code but kResultOk.
  if (r == vst3::kResultOk) return {};
  return Fail(Errorf("%s returned %s", what, ResultName(r)));
}

std::expected<std::string, Error> ModuleBinaryPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(Errorf("%s: %s", path, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return path;
  std::filesystem::path bundle(path);
  // A path ending in a slash has an empty last component; without this step the module name would
  // be empty.
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // trailing slash
  std::string name = bundle.filename().string();
  // The size test leaves a bundle called just ".vst3" with its name instead of an empty one.
  if (name.size() > 5 && name.ends_with(".vst3")) name.resize(name.size() - 5);
  struct utsname un {};
  std::string machine = ::uname(&un) == 0 ? un.machine : "x86_64";
  // On x86_64, /p/A.vst3 leads to /p/A.vst3/Contents/x86_64-linux/A.so.
  std::string binary = (bundle / "Contents" / (machine + "-linux") / (name + ".so")).string();
  if (::stat(binary.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(Errorf("%s: no module binary %s", path, binary));
  return binary;
}

std::expected<std::shared_ptr<Module>, Error> Module::Load(const std::string& path) {
  auto binary = ModuleBinaryPath(path);
  if (!binary) return Fail(binary.error());

  // RTLD_NOW reports unresolved symbols here instead of at some later call. RTLD_LOCAL keeps
  // modules apart, as each exports the same entry point names.
  void* handle = ::dlopen(binary->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Fail(Errorf("load %s: %s", *binary, why ? why : "dlopen failed"));
  }
  auto getFactory =
      reinterpret_cast<vst3::GetPluginFactoryProc>(::dlsym(handle, "GetPluginFactory"));
  auto entry = reinterpret_cast<vst3::ModuleEntryProc>(::dlsym(handle, "ModuleEntry"));
  auto exit = reinterpret_cast<vst3::ModuleExitProc>(::dlsym(handle, "ModuleExit"));
  // Names the first export that is absent, in the order they are listed here.
  const char* missing = getFactory == nullptr ? "GetPluginFactory"
                        : entry == nullptr    ? "ModuleEntry"
                        : exit == nullptr     ? "ModuleExit"
                                              : nullptr;
  if (missing != nullptr) {
    ::dlclose(handle);
    return Fail(Errorf("%s does not export %s", *binary, missing));
  }
  // When the entry itself fails, ModuleExit is not called; the library is only closed.
  if (!entry(handle)) {
    ::dlclose(handle);
    return Fail(Errorf("%s: ModuleEntry failed", *binary));
  }
  vst3::IPluginFactory* factory = getFactory();
  // The entry has succeeded by now, so from here on a failure must call exit before closing the
  // library.
  if (factory == nullptr || factory->vtbl == nullptr) {
    exit();
    ::dlclose(handle);
    return Fail(Errorf("%s: GetPluginFactory returned no factory", *binary));
  }
  // The constructor is private, so make_shared cannot be used.
  std::shared_ptr<Module> m(new Module());
  m->binary_ = std::move(*binary);
  m->handle_ = handle;
  m->exit_ = exit;
  // Takes over the reference that GetPluginFactory returned without adding one, so a single
  // release balances it.
  m->factory_ = IPtr<vst3::IPluginFactory>::Adopt(factory);
  return m;
}

Module::~Module() {
  // Releasing the factory runs code inside the library, so it has to happen before the exit call
  // and well before dlclose.
  factory_.Reset();
  if (exit_) exit_();
  if (handle_) ::dlclose(handle_);
}

std::expected<FactoryInfo, Error> Module::GetFactoryInfo() const {
  vst3::PFactoryInfo info;
  // Fields the plug-in leaves unwritten then read as empty or zero.
  std::memset(&info, 0, sizeof info);
  if (auto s = Check(factory_->vtbl->getFactoryInfo(factory_.get(), &info), "getFactoryInfo"); !s)
    return Fail(s.error());
  return FactoryInfo{TakeChar8(info.vendor, sizeof info.vendor),
                     TakeChar8(info.url, sizeof info.url), TakeChar8(info.email, sizeof info.email),
                     info.flags};
}

std::expected<std::vector<ClassInfo>, Error> Module::Classes() const {
  int32_t n = factory_->vtbl->countClasses(factory_.get());
  std::vector<ClassInfo> out;
  for (int32_t i = 0; i < n; ++i) {
    vst3::PClassInfo pc;
    std::memset(&pc, 0, sizeof pc);
    // One class that cannot be read fails the whole list, so positions in the result always equal
    // factory indexes.
    if (auto s = Check(factory_->vtbl->getClassInfo(factory_.get(), i, &pc),
                       Sprintf("getClassInfo(%d)", i));
        !s)
      return Fail(s.error());
    ClassInfo ci;
    ci.index = i;
    std::memcpy(ci.cid.data(), pc.cid, 16);
    ci.cardinality = pc.cardinality;
    ci.category = TakeChar8(pc.category, sizeof pc.category);
    ci.name = TakeChar8(pc.name, sizeof pc.name);
    out.push_back(std::move(ci));
  }
  return out;
}

std::expected<ClassInfo, Error> Module::FindClass(std::string_view key) const {
  auto classes = Classes();
  if (!classes) return Fail(classes.error());
  std::vector<std::string> names;
  for (const auto& c : *classes) names.push_back(c.name);
  // The names keep the order of the classes, so the index found among them is valid for both
  // lists.
  auto i = FindClassIndex(key, names);
  if (!i) return Fail(i.error());
  return (*classes)[*i];
}

std::expected<std::unique_ptr<Instance>, Error> Module::CreateInstance(const ClassInfo& cls) {
  void* obj = nullptr;
  const char* cid = reinterpret_cast<const char*>(cls.cid.data());
  vst3::tresult r =
      factory_->vtbl->createInstance(factory_.get(), cid, vst3::IID_IComponent.data(), &obj);
  // Success with a null object is treated as a failure as well.
  if (r != vst3::kResultOk || obj == nullptr)
    return Fail(Errorf("create %q: createInstance returned %s", cls.name, ResultName(r)));
  auto component = IPtr<vst3::IComponent>::Adopt(static_cast<vst3::IComponent*>(obj));
  // shared_from_this needs a Module already owned by a shared_ptr, which Load provides.
  return Instance::Make(shared_from_this(), cls, std::move(component));
}

}  // namespace vexa::host
