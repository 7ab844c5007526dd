// Reference ownership across the module boundary. IPtr holds one reference to an
// object the module made (released through its function table); Ref holds one
// reference to a host-side object of ours; RefCounted is the atomic count those
// host objects share. Module-side objects are released on the thread that drops
// the IPtr; callers keep them on the UI thread unless the interface says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "framework/vst3/abi.h"

namespace vexa::host {

// One reference to a module object whose table starts with FUnknown's slots.
template <class I>
class IPtr {
 public:
  IPtr() = default;
  ~IPtr() { Reset(); }
  IPtr(const IPtr& o) : p_(o.p_) {
    if (p_) p_->vtbl->addRef(p_);
  }
  IPtr(IPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  IPtr& operator=(IPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a reference the caller already holds (from createInstance,
  // queryInterface, GetPluginFactory ...).
  static IPtr Adopt(I* p) {
    IPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static IPtr Share(I* p) {
    if (p) p->vtbl->addRef(p);
    return Adopt(p);
  }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void Reset() {
    if (I* p = std::exchange(p_, nullptr)) p->vtbl->release(p);
  }

 private:
  I* p_ = nullptr;
};

// Asks `obj` (any interface pointer) for `iid`; an empty IPtr when it has none.
template <class I, class From>
IPtr<I> Query(From* obj, const vst3::IID& iid) {
  if (obj == nullptr || obj->vtbl == nullptr || obj->vtbl->queryInterface == nullptr) return {};
  void* out = nullptr;
  if (obj->vtbl->queryInterface(obj, iid.data(), &out) != vst3::kResultOk || out == nullptr)
    return {};
  return IPtr<I>::Adopt(static_cast<I*>(out));
}

// The atomic count of a host object. A new object starts at 1; the last
// Release deletes it (through Derived, which may have a virtual destructor).
template <class Derived>
class RefCounted {
 public:
  uint32_t AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() {
    uint32_t n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }
  // For tests that check the module gave back every reference it took.
  uint32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  std::atomic<uint32_t> refs_{1};
};

// One reference to a host object of ours.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

 private:
  T* p_ = nullptr;
};

// A face of a host object: the table pointer the module sees, and our object.
template <class Vtbl, class Owner>
struct Face {
  const Vtbl* vtbl;
  Owner* owner;
};

// Our object behind a face pointer the module called us through.
template <class Owner, class Vtbl, class I>
Owner* OwnerOf(I* self) {
  return reinterpret_cast<Face<Vtbl, Owner>*>(self)->owner;
}

// The common queryInterface of a host object face: FUnknown or `own` give the
// face with a new reference; anything else null and kNoInterface.
template <class Owner>
vst3::tresult AnswerQuery(Owner* owner, void* face, const vst3::IID& own, const char* iid,
                          void** obj) {
  if (obj == nullptr) return vst3::kInvalidArgument;
  if (iid == nullptr) {
    *obj = nullptr;
    return vst3::kInvalidArgument;
  }
  if (vst3::IID_FUnknown.Matches(iid) || own.Matches(iid)) {
    owner->AddRef();
    *obj = face;
    return vst3::kResultOk;
  }
  *obj = nullptr;
  return vst3::kNoInterface;
}

}  // namespace vexa::host
