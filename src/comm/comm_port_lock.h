// Scoped port locks: one guard template over a lock call and its unlock call, with the
// forms the drivers take: a driver table row's logical port through the port locks of
// comm_port.h (checked or inline), a port's own read-write semaphore (or the driver's,
// over its ports), and a driver's own per-port lock pair. No driver writes a guard class
// of its own.
//
// A guard takes its lock when made and gives it back on every path out of its scope.
// release() and take() let the holder step out of the lock around a wait (ending a
// port task, a removal) and back in; each does nothing when the lock already is in
// the state it asks for, so the end of the scope gives back only a lock that is held.
// A guard makes exactly the lock and unlock calls its form names, with the key it was
// made with, in the order the holder asks for them.
//
// Calls that take a position (file and line: the lock-order check's records, the
// "lockoverflow" trace of the inline form) get the place the guard was made at, or the
// place take() or release() was called from. A guard made by a library template
// (std::optional::emplace) would get a place inside that template: pass __FILE__ and
// __LINE__ after the key there.
#pragma once

#include <tuple>
#include <type_traits>

#include "comm/comm_port.h"
#include "exec/rws.h"
#include "qmx_types.h"

// Lock(key..., [file, line]) when made and on take(), Unlock(key..., [file, line]) on
// release() and at the end of the scope when held. Key is what names the lock (model
// and logical port, a port number, a semaphore).
template <auto Lock, auto Unlock, typename... Key>
class CommPortLock {
 public:
  explicit CommPortLock(Key... key, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : key_(key...), file_(file), line_(line) {
    take(file, line);
  }
  ~CommPortLock() { release(file_, line_); }
  CommPortLock(const CommPortLock&) = delete;
  CommPortLock& operator=(const CommPortLock&) = delete;

  void take(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (held_) return;
    call<Lock>(file, line);
    held_ = true;
  }
  void release(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (!held_) return;
    call<Unlock>(file, line);
    held_ = false;
  }

 private:
  template <auto Fn>
  void call(const char* file, int line) {
    std::apply(
        [&](Key... key) {
          if constexpr (std::is_invocable_v<decltype(Fn), Key..., const char*, int>)
            Fn(key..., file, line);
          else
            Fn(key...);
        },
        key_);
  }

  std::tuple<Key...> key_;
  const char* file_;  // where the guard was made: the end of the scope gives back there
  int line_;
  bool held_ = false;
};

// A row's logical port through the checked calls (lockw_logical_port/unlockw_logical_port:
// an out-of-range model or port is a FATAL report).
using LogicalPortLock = CommPortLock<_lockw_logical_port, _unlockw_logical_port, WORD, LPORT>;
// A row's logical port through the inline calls (LOCKW_LOGICAL_PORT/UNLOCKW_LOGICAL_PORT:
// an out-of-range model or port is traced and locks nothing).
using LogicalPortLockInline = CommPortLock<comm_lportlock_inline, comm_lportunlock_inline, WORD, LPORT>;
// A port's own read-write semaphore, or a driver's over its ports (rws_lockw/rws_unlockw).
using RwsPortLock = CommPortLock<_rws_lockw, _rws_unlockw, RW_SEMAPHORE*>;
// A driver's own per-port lock pair, such as tmvctrl_port_lockw/tmvctrl_port_unlockw.
template <void (*Lock)(WORD), void (*Unlock)(WORD)>
using DriverPortLock = CommPortLock<Lock, Unlock, WORD>;
