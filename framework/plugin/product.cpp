// Class registration: runs once at module initialisation, before any entry point
// is served; the published class table never changes afterwards.
#include <nettle/md5.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "framework/base/format.h"
#include "framework/base/immortal.h"
#include "framework/plugin/info.h"

namespace vexa::plugin {

// Callers recognise it with Is() even after RegisterClasses has wrapped it through %w.
const Error& ErrEmptyPluginID = Immortal<Error>("plugin ID cannot be empty");

namespace {

std::mutex factoryInfoMu;
// Built on first use, so it doesn't depend on the order of static initialisation. Access it just
// while holding factoryInfoMu.
FactoryInfo& factoryInfoCell() {
  static FactoryInfo& info = Immortal<FactoryInfo>(kDefaultVendor, kDefaultURL, kDefaultEmail);
  return info;
}

// Null until the first successful registration. Readers take a shared pointer to a finished table
// and need no lock.
std::atomic<std::shared_ptr<const std::vector<factoryClass>>>& classTable() {
  static auto& table = Immortal<std::atomic<std::shared_ptr<const std::vector<factoryClass>>>>();
  return table;
}

}  // namespace

// The MD5 digest of the ID text with a version nibble of 4 and variant bits 10: for "abc" byte 8
// turns from 0xD6 into 0x96. Equal texts give equal class IDs, so editing a plug-in's ID makes it
// a different class to hosts.
ClassID generateDeterministicUID(const std::string& id) {
  ClassID out{};
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, id.size(), reinterpret_cast<const uint8_t*>(id.data()));
  md5_digest(&ctx, MD5_DIGEST_SIZE, out.data());
  out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  return out;
}

ClassID Info::UID() const { return generateDeterministicUID(ID); }

Status ValidateUID(const Info& info) {
  if (info.ID.empty()) return Fail(ErrEmptyPluginID);
  return {};
}

FactoryInfo globalFactoryInfo() {
  std::lock_guard lock(factoryInfoMu);
  return factoryInfoCell();
}

void SetFactoryInfo(const FactoryInfo& info) {
  std::lock_guard lock(factoryInfoMu);
  factoryInfoCell() = info;
}

// Fills a private table and stores it at the very end, so an error at any entry leaves the
// published table as it was.
Status RegisterClasses(const std::vector<std::shared_ptr<const Plugin>>& plugins) {
  if (plugins.empty()) return Fail(Error("register classes: at least one plugin is required"));
  auto table = std::make_shared<std::vector<factoryClass>>();
  for (size_t i = 0; i < plugins.size(); ++i) {
    const auto& p = plugins[i];
    if (!p) return Fail(Errorf("register class %d: plugin is nil", i));
    Info info = p->GetInfo();
    if (auto ok = ValidateUID(info); !ok) {
      return Fail(Errorf("register class %d: %w", i, ok.error()));
    }
    ClassID cid = info.UID();
    for (const auto& existing : *table) {
      if (existing.cid == cid) {
        return Fail(Errorf("register class %d: duplicate class ID for %q", i, info.ID));
      }
    }
    table->push_back(factoryClass{p, cid, info.Name});
  }
  classTable().store(std::move(table));
  return {};
}

std::shared_ptr<const std::vector<factoryClass>> factoryClasses() { return classTable().load(); }

Status Product::Register() const {
  if (Classes.empty()) return {};
  // One non-empty field replaces all three, blanks included.
  if (!Factory.Vendor.empty() || !Factory.URL.empty() || !Factory.Email.empty()) {
    SetFactoryInfo(Factory);
  }
  if (auto ok = RegisterClasses(Classes); !ok) {
    return Fail(Errorf("%s: %w", Name, ok.error()));
  }
  return {};
}

void Product::MustRegister() const {
  if (auto ok = Register(); !ok) throw std::runtime_error(ok.error().Text());
}

void copyStringToChar8(char* dst, size_t maxLen, std::string_view src) {
  if (dst == nullptr || maxLen == 0) return;
  size_t n = src.size();
  // Keeps one byte for the terminator. If the first byte left out is a continuation byte, backs up
  // to the start of its character: five letters and a three-byte character in an 8-byte field go
  // from 7 to 5.
  if (n > maxLen - 1) {
    n = maxLen - 1;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, 0, maxLen - n);
}

}  // namespace vexa::plugin
