// A driver's pool of transmit buffers, shared by its serial ports: a port takes one
// buffer when its line comes up and gives it back when the line goes, so at most
// `Count` ports of the driver send at a time.
//
// The free buffers are a stack of their numbers (`freelist`, `top` entries). It starts
// full with Count-1 ... 0 from the bottom, so buffer 0 is taken first and a buffer
// given back is the next one taken. A number is given back only while the stack has
// room. `lock` guards the stack; it is innermost (no other lock is taken under it).
//
// The drivers keep their own names for the parts (`txbuffreelist`, `txbuftop`, their
// buffer array) as references into their pool.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/report.h"
#include "qmx_types.h"

template <WORD Count, WORD Size>
struct TX_POOL {
  static constexpr WORD none = Count;  // the buffer number of "no buffer"

  BYTE buffer[Count][Size] = {};
  WORD freelist[Count] = {};
  WORD top = 0;
  std::mutex lock;

  // Every buffer free, buffer 0 on top.
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    for (WORD i = 0; i < Count; ++i) freelist[i] = static_cast<WORD>(Count - 1 - i);
    top = Count;
  }

  // The number of a free buffer, now taken; `none` when every buffer is taken (the
  // caller reports that in its own words).
  WORD take() {
    std::lock_guard<std::mutex> hold(lock);
    return top > 0 ? freelist[--top] : none;
  }

  // Gives buffer `index` back; nothing for `none` or a number out of range.
  void give(WORD index) {
    if (index >= Count) return;
    std::lock_guard<std::mutex> hold(lock);
    if (top < Count) freelist[top++] = index;
  }

  // Port `lport` of a driver's port records `ports` (each keeps its buffer number in
  // `txbuf_index`, guarded by its `cs_tx`) takes a buffer. TRUE when it has one (a port
  // keeps the one it has); FALSE for a port out of range, and FALSE with the report
  // (`level`, `comment`, at the caller's cfile and line) when none is free.
  template <class Port, size_t Ports>
  BOOL take_for(Port (&ports)[Ports], LPORT lport, WORD level, const char* comment, const char* cfile, int line) {
    if (lport >= Ports) return FALSE;
    Port& p = ports[lport];
    if (p.txbuf_index < Count) return TRUE;
    const WORD taken = take();
    if (taken == none) {
      _report_error(level, comment, cfile, line, FALSE, FALSE);
      return FALSE;
    }
    std::lock_guard<std::mutex> hold(p.cs_tx);
    p.txbuf_index = taken;
    return TRUE;
  }

  // Port `lport`'s buffer back to the pool; the port has none afterwards.
  template <class Port, size_t Ports>
  void give_from(Port (&ports)[Ports], LPORT lport) {
    if (lport >= Ports) return;
    Port& p = ports[lport];
    WORD held;
    {
      std::lock_guard<std::mutex> hold(p.cs_tx);
      held = p.txbuf_index;
      p.txbuf_index = none;
    }
    give(held);
  }
};
