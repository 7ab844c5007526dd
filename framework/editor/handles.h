// The process-wide table between the interface layer and the core: the objects
// the host holds carry plain non-zero integers, never core pointers. Handles
// are handed out from 1 upwards and never reused, so a stale one is always
// detected: looking up a deleted, unknown or differently typed handle throws a
// fault for the entry's boundary to catch, and nothing is ever followed.
//
// Threads: the host's UI thread in practice; a mutex keeps the table itself
// consistent should two hosts' UI threads meet in one process. Never used on
// the audio thread.
#pragma once

#include <cstdint>
#include <memory>

namespace vexa::plugin {

using ObjectHandle = uint64_t;

namespace handles {

// Type-erased storage; use the typed functions below.
ObjectHandle insert(std::shared_ptr<void> object, const void* type);
std::shared_ptr<void> find(ObjectHandle handle, const void* type, const char* what);
bool erase(ObjectHandle handle);
size_t count();

template <typename T>
const void* typeTag() {
  static const char tag = 0;
  return &tag;
}

}  // namespace handles

template <typename T>
ObjectHandle insertHandle(std::shared_ptr<T> object) {
  return handles::insert(std::move(object), handles::typeTag<T>());
}

// The object of a live handle; throws (a fault) for any other handle.
template <typename T>
std::shared_ptr<T> lookupHandle(ObjectHandle handle, const char* what) {
  return std::static_pointer_cast<T>(handles::find(handle, handles::typeTag<T>(), what));
}

// Forgets a handle and drops the table's reference; an unknown one is ignored
// (the object it named is gone already).
inline void deleteHandle(ObjectHandle handle) {
  handles::erase(handle);
}

// Live handles, for tests that check nothing is left behind.
inline size_t liveHandles() {
  return handles::count();
}

}  // namespace vexa::plugin
