#include "framework/editor/handles.h"

#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "framework/base/format.h"

namespace vexa::plugin::handles {

namespace {

struct entry {
  std::shared_ptr<void> object;
  const void* type;
};

struct table {
  std::mutex mu;
  std::map<ObjectHandle, entry> entries;  // holds no memory of its own while empty
  ObjectHandle next = 1;
};

// Never destroyed. A host may quit with views still alive; destroying the table
// in the exit handlers would destroy their editors there, and their timers would
// call back into the host and into this very table while it is being torn down.
table& global() {
  alignas(table) static unsigned char storage[sizeof(table)];
  static table& t = *new (storage) table;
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
