// Pieces of the status-device registry shared by its modules: device-lock guards,
// the name lock, and the calls of registry parts that are still stand-ins.
// Internal to the status-device area.
#pragma once

#include <mutex>

#include "qmx_types.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

namespace statdev_detail {

// Write lock of a device for a scope; `sd` is null (nothing locked) after the
// allocator's report for an index it cannot lock.
class WriteLock {
 public:
  WriteLock(SDVIDX index, const char* cfile, int line)
      : index_(index), cfile_(cfile), line_(line), sd(_sdvalloc_lock(index, TRUE, cfile, line)) {}
  ~WriteLock() {
    if (sd != nullptr) _sdvalloc_unlock(index_, cfile_, line_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  SDVIDX index_;
  const char* cfile_;
  int line_;

 public:
  STATUS_DEVICE* const sd;
};

// Read lock of a device for a scope.
class ReadLock {
 public:
  ReadLock(SDVIDX index, const char* cfile, int line)
      : index_(index), cfile_(cfile), line_(line), sd(__sdvalloc_lockr(index, cfile, line)) {}
  ~ReadLock() {
    if (sd != nullptr) __sdvalloc_unlockr(index_, cfile_, line_);
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SDVIDX index_;
  const char* cfile_;
  int line_;

 public:
  const STATUS_DEVICE* const sd;
};

#define STATDEV_WRITE(name, index) statdev_detail::WriteLock name((index), __FILE__, __LINE__)
#define STATDEV_READ(name, index) statdev_detail::ReadLock name((index), __FILE__, __LINE__)

// Serialises the look-up-then-change sequences of the name and address tables.
// Taken outside every device lock; a device lock may be taken inside it.
std::recursive_mutex& name_lock();

// Start-up: the types named by "statdev_disable=" options read before the registry
// existed become disabled.
void type_disable_take_over();

}  // namespace statdev_detail
