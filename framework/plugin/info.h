// Class descriptions and the registration record a plug-in collection hands to
// the framework at module initialisation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/error.h"

namespace vexa::plugin {

class Processor;

using ClassID = std::array<uint8_t, 16>;

struct Info {
  std::string ID;  // stable identifier; the class ID is derived from it
  std::string Name;
  std::string Version;
  std::string Vendor;
  std::string Category;

  // The 16-byte class ID: the MD5 digest of ID with the version nibble 4 in
  // byte 6 and the variant bits 10 in byte 8.
  ClassID UID() const;
};

extern const Error& ErrEmptyPluginID;  // "plugin ID cannot be empty"
Status ValidateUID(const Info& info);
ClassID generateDeterministicUID(const std::string& id);

// What a plug-in registers once per class.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual Info GetInfo() const = 0;
  // A new processor, or null when none can be made.
  virtual std::unique_ptr<Processor> CreateProcessor() const = 0;
};

struct FactoryInfo {
  std::string Vendor;
  std::string URL;
  std::string Email;
};

// Framework defaults, used until a product registers its own factory information.
inline constexpr const char* kDefaultVendor = "Vexa";
inline constexpr const char* kDefaultURL = "https://vexa.tevlinproject.org";
inline constexpr const char* kDefaultEmail = "vexa@tevlinproject.org";

FactoryInfo globalFactoryInfo();
void SetFactoryInfo(const FactoryInfo& info);

struct Product {
  std::string Name;  // used only in error messages
  FactoryInfo Factory;
  std::vector<std::shared_ptr<const Plugin>> Classes;

  Status Register() const;
  // A registration error is fatal: the module cannot be loaded without its classes.
  void MustRegister() const;
};

Status RegisterClasses(const std::vector<std::shared_ptr<const Plugin>>& plugins);

// One registered class.
struct factoryClass {
  std::shared_ptr<const Plugin> plugin;
  ClassID cid;
  std::string name;
};

// The published class table, or null before registration.
std::shared_ptr<const std::vector<factoryClass>> factoryClasses();

// Byte strings into fixed 8-bit fields: at most maxLen-1 bytes, never ending
// inside a UTF-8 sequence, zero-filled to maxLen.
void copyStringToChar8(char* dst, size_t maxLen, std::string_view src);

}  // namespace vexa::plugin
