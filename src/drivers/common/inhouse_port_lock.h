// The write lock of a driver's logical port, taken at construction and released on
// every path out; release() and take() let a driver step out of it around a wait.
// The in-house drivers and the ADAM label writer (names) take it.
#pragma once

#include "comm/comm_port.h"

class InhousePortLock {
 public:
  InhousePortLock(WORD model, LPORT lport) : model_(model), lport_(lport) { take(); }
  ~InhousePortLock() { release(); }
  InhousePortLock(const InhousePortLock&) = delete;
  InhousePortLock& operator=(const InhousePortLock&) = delete;
  void take() {
    if (held_) return;
    LOCKW_LOGICAL_PORT(model_, lport_);
    held_ = true;
  }
  void release() {
    if (!held_) return;
    UNLOCKW_LOGICAL_PORT(model_, lport_);
    held_ = false;
  }

 private:
  WORD model_;
  LPORT lport_;
  bool held_ = false;
};
