// The port bookkeeping the serial display drivers share (the Avitek driver, avtk.h,
// and the serial RDU driver, rdu_msge_port.h): each keeps per logical port a record
// with the same lists and fields, and one port task that works through them.
//
// A port record (`Port` below) has: the work mailboxes `rdy` and `startup`; the port
// task `task_no` with its stop flag `stop`; the lists `new_rdu` (cs_new_rdu),
// `changed_rdu` (cs_changed_rdu), `device_list` (the port's comm-port lock) and
// `evaluation_list` (the queue lock of its user); the four queue users
// `sdv_queue_user` (DPORT_USER_*) and `users_allocated`; `evaluation_request`
// (cs_evaluate); the removal slots `removed_rdu`; `port_format`; `rdu_holdoff_time`,
// `rdu_startup_time` (cs_startup) and `inmainloop`. A record that also has
// `changed_set` and `evaluation_set` keeps each display at most once on those lists.
//
// A listed display carries its place in its info words: DPORT_INFO_MARKER holds the
// driver's marker while it is listed, DPORT_INFO_NODE its node on the device list,
// DPORT_INFO_PORT its logical port.
//
// The calls take no comm-port lock themselves: each says which locks its caller holds.
// Calls that report or evaluate take the caller's file and line, so that what they
// print names the driver.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/umd_time.h"
#include "exec/exec.h"
#include "platform/report.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_update.h"
#include "tally/tally_sdr.h"

constexpr WORD DPORT_NO_NODE = 0xFFFF;  // an empty list's ends, a display's missing node

// The port's queue users (sdv_queue_user).
enum DPORT_USER : WORD { DPORT_USER_NEW, DPORT_USER_CHANGED, DPORT_USER_EVALUATION, DPORT_USER_DEVICES };

// A listed display's info words.
enum DPORT_INFO : WORD { DPORT_INFO_MARKER, DPORT_INFO_NODE, DPORT_INFO_PORT };

// ---- Plain helpers ----

void dport_post(MAILBOX* mbx);
// One token in, and at most one out again: the mailbox ends empty.
void dport_drain(MAILBOX* mbx);
// A report whose comment is formatted, at the caller's file and line.
void dport_report(WORD level, const char* cfile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Sets or clears port lport's bit in a driver's changed-ports word.
void dport_changed_bit(std::atomic<DWORD>& bits, LPORT lport, bool set);
// Empties a list of user `user`, freeing its nodes.
void dport_list_clear(WORD user, QUEUE_START& list);
// A port's first set-up: every work and transmit mailbox emptied, one token in tx_open.
void dport_tokens_reset(MAILBOX* rdy, MAILBOX* startup, MAILBOX* tx_task_rdy, MAILBOX* tx_delay, MAILBOX* tx_open);
// The stack of a port task: it evaluates expressions.
DWORD dport_task_stack();
// The logical port of row `model` that a display address names (its second character,
// a hex digit); 0xFFFF none.
WORD dport_address_port(WORD model, const char* address);
// The installer's format for the port, when it set one: copied into chosen and
// published as _READVAR_COMM<n>_FORMAT. FALSE when none is set.
bool dport_installer_format(LPORT lport, char* chosen, size_t chosen_size);
// The port keeps the first format chosen for it; a later display that asks for another
// is reported ("<what> format conflict: (<kept>,<asked>) on port <n> ").
void dport_format_keep(char* port_format, size_t format_size, const char* chosen, const char* what, LPORT lport,
                       const char* cfile, int line);
// Appends text t (as much as the `max` characters leave room for) to a direct text.
void dport_direct_text_append(DIRECT_TEXT_CTL& dt, const char* t, size_t max);
// What a transmit buffer still holds between `from` and `to` for a bounded drain
// (comasync_tx_drain): the bytes that go on the line, and the pauses its pause bytes
// ask for (`long_byte` long_ms each, `short_byte` short_ms each), which are not sent.
void dport_tx_span(const BYTE* buffer, int from, int to, BYTE long_byte, DWORD long_ms, BYTE short_byte,
                   DWORD short_ms, DWORD* bytes, DWORD* pause_ms);
// Gives a port's removal slots back to its driver's pool (stack freelist/top, lock
// cs_removed); the port has none afterwards.
void dport_slots_return(std::deque<WORD>& removed, std::recursive_mutex& cs_removed, WORD* freelist, WORD& top);

// ---- Port records ----

// The port's lists and task fields at their start values; the start-up wait at
// `startup_ms`.
template <class Port>
void dport_fields_reset(Port& p, short startup_ms) {
  p.task_no = TASK_NONE;
  p.stop = false;
  p.changed_rdu = {DPORT_NO_NODE, DPORT_NO_NODE};
  p.new_rdu = {DPORT_NO_NODE, DPORT_NO_NODE};
  p.device_list = {DPORT_NO_NODE, DPORT_NO_NODE};
  p.evaluation_list = {DPORT_NO_NODE, DPORT_NO_NODE};
  if constexpr (requires { p.changed_set; }) p.changed_set.clear();
  if constexpr (requires { p.evaluation_set; }) p.evaluation_set.clear();
  p.removed_rdu.clear();
  p.port_format[0] = '\0';
  p.rdu_holdoff_time = 0;
  p.rdu_startup_time = startup_ms;
  p.evaluation_request = FALSE;
  std::fill(std::begin(p.sdv_queue_user), std::end(p.sdv_queue_user), QUEUESDV_NO_USER);
  p.users_allocated = FALSE;
  p.inmainloop = false;
}

// The display at the head of the device list; SDVIDX_NULL none. Comm-port lock held.
template <class Port>
SDVIDX dport_head(Port& p) {
  SDVIDX index = SDVIDX_NULL;
  if (p.device_list.start != DPORT_NO_NODE)
    queueSDV_forward(p.sdv_queue_user[DPORT_USER_DEVICES], &index, p.device_list.start);
  return index;
}

// Moves the head of the device list to its end. Comm-port lock held.
template <class Port>
void dport_rotate(Port& p) {
  const WORD node = p.device_list.start;
  if (node == DPORT_NO_NODE || p.device_list.start == p.device_list.end) return;
  const WORD user = p.sdv_queue_user[DPORT_USER_DEVICES];
  queueSDV_unlink(user, nullptr, node, &p.device_list.start, &p.device_list.end);
  queueSDV_link_after(user, node, p.device_list.end, &p.device_list.start, &p.device_list.end);
}

// TRUE when the port task is to end now (a stop request: driver end and tests).
template <class Port>
bool dport_stopping(Port& p, TASKHDL task) {
  while (!exec_task_return(task)) {
    if (!p.stop.load()) return false;
    // The stop asks the executive to end this task right after it set the flag: the
    // next checkpoint ends the thread.
    umd_pause(1);
  }
  return true;
}

// Puts a display on the port's new list.
template <class Port>
void dport_new_queue(Port& p, SDVIDX index) {
  std::lock_guard<std::recursive_mutex> hold(p.cs_new_rdu);
  queueSDV_after(p.sdv_queue_user[DPORT_USER_NEW], index, p.new_rdu.end, &p.new_rdu.start, &p.new_rdu.end);
}

// A display's set-up on port lport (comm-port lock held): the port's queue users at its
// first display, the port's changed bit cleared, the display taken off any list
// (`unlist`) and put at the end of this port's device list, with `marker` in its info
// words. TRUE at the port's first display.
template <class Port>
bool dport_list_device(Port& p, std::atomic<DWORD>& changed_bits, LPORT lport, SDVIDX index, WORD marker,
                       void (*unlist)(SDVIDX)) {
  const bool first = !p.users_allocated;
  if (first) {
    for (WORD& user : p.sdv_queue_user) user = queueSDV_user_alloc();
    p.users_allocated = TRUE;
  }
  dport_changed_bit(changed_bits, lport, false);
  unlist(index);
  if (queueSDV_after(p.sdv_queue_user[DPORT_USER_DEVICES], index, p.device_list.end, &p.device_list.start,
                     &p.device_list.end)) {
    statdev_info_set(index, DPORT_INFO_MARKER, marker);
    statdev_info_set(index, DPORT_INFO_NODE, p.device_list.end);
    statdev_info_set(index, DPORT_INFO_PORT, lport);
  }
  return first;
}

// Empties the port's evaluation, changed and new lists (their own locks taken) when it
// has its queue users.
template <class Port>
void dport_lists_clear(Port& p) {
  if (!p.users_allocated) return;
  const WORD eval_user = p.sdv_queue_user[DPORT_USER_EVALUATION];
  queueSDV_lockw(eval_user);
  dport_list_clear(eval_user, p.evaluation_list);
  if constexpr (requires { p.evaluation_set; }) p.evaluation_set.clear();
  queueSDV_unlockw(eval_user);
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_changed_rdu);
    dport_list_clear(p.sdv_queue_user[DPORT_USER_CHANGED], p.changed_rdu);
    if constexpr (requires { p.changed_set; }) p.changed_set.clear();
  }
  std::lock_guard<std::recursive_mutex> hold(p.cs_new_rdu);
  dport_list_clear(p.sdv_queue_user[DPORT_USER_NEW], p.new_rdu);
}

// Takes every node of `index` off one list of user `user` (the list's lock held).
inline void dport_list_forget(WORD user, QUEUE_START& list, SDVIDX index) {
  for (WORD node = list.start; node != DPORT_NO_NODE;) {
    SDVIDX at = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &at, node);
    if (at == index) unqueueSDV(user, nullptr, node, &list.start, &list.end);
    if (next == node) return;
    node = next;
  }
}

// A display being removed leaves the port's new, changed and evaluation lists (their
// own locks taken; the comm-port lock held): the port task must never take from them a
// display whose address and record are gone, nor one that another display has since
// been made on.
template <class Port>
void dport_forget(Port& p, SDVIDX index) {
  if (!p.users_allocated) return;
  const WORD eval_user = p.sdv_queue_user[DPORT_USER_EVALUATION];
  queueSDV_lockw(eval_user);
  dport_list_forget(eval_user, p.evaluation_list, index);
  if constexpr (requires { p.evaluation_set; }) p.evaluation_set.erase(index);
  queueSDV_unlockw(eval_user);
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_changed_rdu);
    dport_list_forget(p.sdv_queue_user[DPORT_USER_CHANGED], p.changed_rdu, index);
    if constexpr (requires { p.changed_set; }) p.changed_set.erase(index);
  }
  std::lock_guard<std::recursive_mutex> hold(p.cs_new_rdu);
  dport_list_forget(p.sdv_queue_user[DPORT_USER_NEW], p.new_rdu, index);
}

// The driver's end: the device list emptied and the queue users freed.
template <class Port>
void dport_users_free(Port& p) {
  if (!p.users_allocated) return;
  dport_list_clear(p.sdv_queue_user[DPORT_USER_DEVICES], p.device_list);
  for (WORD user : p.sdv_queue_user) queueSDV_user_free(user);
  p.users_allocated = FALSE;
}

// An evaluation request for one display: queued on the port's evaluation list, the
// request flag set and the port task woken. Nothing while the port has no task.
template <class Port>
void dport_evaluation_queue(Port& p, SDVIDX index) {
  if (p.task_no.load() == TASK_NONE || !p.users_allocated) return;
  const WORD user = p.sdv_queue_user[DPORT_USER_EVALUATION];
  queueSDV_lockw(user);
  bool fresh = true;
  if constexpr (requires { p.evaluation_set; }) fresh = p.evaluation_set.insert(index).second;
  if (fresh) queueSDV_after(user, index, p.evaluation_list.end, &p.evaluation_list.start, &p.evaluation_list.end);
  queueSDV_unlockw(user);
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_evaluate);
    p.evaluation_request = TRUE;
  }
  dport_post(&p.rdy);
}

// Evaluates the displays queued on the evaluation list, one at a time off the list;
// `changed` gets each whose result changed. Comm-port lock held.
template <class Port>
void dport_evaluate_queued(Port& p, void (*changed)(SDVIDX), const char* cfile, int line) {
  const WORD eval_user = p.sdv_queue_user[DPORT_USER_EVALUATION];
  for (;;) {
    SDVIDX index = SDVIDX_NULL;
    queueSDV_lockw(eval_user);
    if (p.evaluation_list.start != DPORT_NO_NODE) {
      unqueueSDV(eval_user, &index, p.evaluation_list.start, &p.evaluation_list.start, &p.evaluation_list.end);
      if constexpr (requires { p.evaluation_set; }) p.evaluation_set.erase(index);
    }
    queueSDV_unlockw(eval_user);
    if (index == SDVIDX_NULL) break;
    if (__tally_single(index, &statdev_unit, cfile, line) != 0) changed(index);
  }
}

// Evaluates every display of the device list; `changed` gets each whose result
// changed. A list that loops on itself is a FATAL report. Comm-port lock held.
template <class Port>
void dport_evaluate_all(Port& p, void (*changed)(SDVIDX), const char* cfile, int line) {
  const WORD user = p.sdv_queue_user[DPORT_USER_DEVICES];
  for (WORD node = p.device_list.start; node != DPORT_NO_NODE;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (next == node) {
      _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
      return;
    }
    if (__tally_single(index, &statdev_unit, cfile, line) != 0) changed(index);
    node = next;
  }
}
