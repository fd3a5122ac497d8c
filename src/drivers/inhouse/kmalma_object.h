// The alarm model's objects as the driver's files hold them: a payload locked in the
// general object store for the life of the holder, and the creation of types and
// objects that never runs the store out.
#pragma once

#include <mutex>
#include <vector>

#include "drivers/inhouse/kmalma.h"
#include "memory/object.h"

namespace kmalma {

// A payload locked in the object store; empty (null) for a missing object.
template <class T>
class Held {
 public:
  Held(OBTHDL type, OBJIDX index) : type_(type) {
    if (type != 0xFFFF && index != 0xFFFF && object_valid(type, index))
      p_ = static_cast<T*>(object_lock(type, index));
  }
  ~Held() {
    if (p_ != nullptr) object_unlock(type_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  OBTHDL type_;
  T* p_ = nullptr;
};

// The devices of every port in the order they were made, and the device-name table;
// both change and are read under the pool lock (after any model lock).
std::mutex& pool_lock();
const std::vector<WORD>& device_list();
HASH_HDL device_names();

// A new type of binary names for the device's model; 0xFFFF (and one WARNING per
// device) when the store has no type slot left.
OBTHDL model_type(KMALMA_DEVCTRL& dev, WORD block, WORD size, WORD max_objects, WORD name_size);
// A new object named by `size` bytes of `name`; names may repeat within a type, each
// call makes its own object. 0xFFFF when the type is full.
OBJIDX model_object(OBTHDL type, const BYTE* name, WORD size);

}  // namespace kmalma
