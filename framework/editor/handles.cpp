#include "framework/editor/handles.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "framework/base/format.h"

namespace vexa::plugin::handles {

namespace {

struct entry {
  std::shared_ptr<void> object;
  const void* type;
};

struct table {
  std::mutex mu;
  std::unordered_map<ObjectHandle, entry> entries;
  ObjectHandle next = 1;
};

table& global() {
  static table t;
  return t;
}

}  // namespace

ObjectHandle insert(std::shared_ptr<void> object, const void* type) {
  table& t = global();
  std::lock_guard lock(t.mu);
  ObjectHandle h = t.next++;
  t.entries.emplace(h, entry{std::move(object), type});
  return h;
}

std::shared_ptr<void> find(ObjectHandle handle, const void* type, const char* what) {
  table& t = global();
  std::lock_guard lock(t.mu);
  auto it = t.entries.find(handle);
  if (it == t.entries.end() || it->second.type != type) {
    throw std::logic_error(Sprintf("unknown or released %s handle %d", what, handle));
  }
  return it->second.object;
}

bool erase(ObjectHandle handle) {
  std::shared_ptr<void> object;  // released after the lock: its destructor may reach the table
  table& t = global();
  std::lock_guard lock(t.mu);
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return false;
  object = std::move(it->second.object);
  t.entries.erase(it);
  return true;
}

size_t count() {
  table& t = global();
  std::lock_guard lock(t.mu);
  return t.entries.size();
}

}  // namespace vexa::plugin::handles
