// MVS-8000 and MVS-8000X source-name buttons (see mvs8000.h): a router input of the
// switcher's own router named "N<k>" is button k; its short label (else its long one)
// is a tally expression whose result, cut to 16 characters, the port task sends as the
// button's name. Three queues per port: defined, waiting for re-evaluation, waiting for
// transmission; Router I/O events and re-evaluation requests from other threads only
// queue work for the task.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/comm_port.h"
#include "drivers/switcher/mvs8000.h"
#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "system/option_globals.h"

namespace {

// Only these three Router I/O events matter here: mvs_init_fnc drops any other number before
// queuing, and mvsbtn_execute checks again on the task.
constexpr WORD MVSBTN_EVENT_NAME_DELETE = 10;
constexpr WORD MVSBTN_EVENT_NAME_UPDATE = 12;
constexpr WORD MVSBTN_EVENT_INPUT_NEW = 18;

LPORT mvsbtn_lport(const MVS_BUILD& b, WORD record) { return b.frame->records[record].logical_port; }

// The record range is tested before the frame is read, so a bad record simply isn't traced.
// Channel 255 matches each port, and bits of 0 skips the verbosity test, so such a trace depends
// on the channel alone.
bool mvsbtn_traced(const MVS_BUILD& b, WORD record, WORD bits) {
  if (record >= MVS_PORTS) return false;
  const LPORT lport = mvsbtn_lport(b, record);
  return (debug_channel == lport || debug_channel == 255) && (bits == 0 || (debug_output_verbosity & bits));
}

// ---- Queues (under the record's queue lock) ----

void mvsbtn_q_init(MVS_BUTTON_QUEUE& q) {
  // Takes no lock itself; mvs_button_init holds it across all three queues.
  q.head = WORD_NONE;
  q.tail = WORD_NONE;
  for (WORD i = 0; i < MVS_BUTTONS_MAX; ++i) {
    q.next[i] = WORD_NONE;
    q.prev[i] = WORD_NONE;
    q.queued[i] = false;
  }
}

// Appends at the tail under the queue lock. A button already in the queue keeps its place and the
// second push is dropped, so repeated changes cost one entry. With 3 and 7 queued, pushing 5 sets
// prev[5] to 7, next[7] to 5 and tail to 5.
void mvsbtn_q_push(MVS_PORT& p, MVS_BUTTON_QUEUE& q, WORD button) {
  std::lock_guard<std::mutex> hold(p.queue_lock);
  if (button >= MVS_BUTTONS_MAX || q.queued[button]) return;
  q.queued[button] = true;
  q.next[button] = WORD_NONE;
  q.prev[button] = q.tail;
  if (q.tail != WORD_NONE)
    q.next[q.tail] = button;
  else
    q.head = button;
  q.tail = button;
}

// Takes a button out from any position by joining its neighbours, or by moving head or tail when
// it has none on that side. It doesn't lock: the caller must hold queue_lock, which is not
// recursive, so locking here would hang mvsbtn_q_pop and mvs_button_delete.
void mvsbtn_q_unlink(MVS_BUTTON_QUEUE& q, WORD button) {
  if (button >= MVS_BUTTONS_MAX || !q.queued[button]) return;
  const WORD prev = q.prev[button];
  const WORD next = q.next[button];
  if (prev != WORD_NONE)
    q.next[prev] = next;
  else
    q.head = next;
  if (next != WORD_NONE)
    q.prev[next] = prev;
  else
    q.tail = prev;
  q.queued[button] = false;
  q.next[button] = WORD_NONE;
  q.prev[button] = WORD_NONE;
}

// Removes the oldest entry, or returns WORD_NONE for an empty queue. The queued flag is cleared
// before the caller works on the button, so a change arriving meanwhile queues it again.
WORD mvsbtn_q_pop(MVS_PORT& p, MVS_BUTTON_QUEUE& q) {
  std::lock_guard<std::mutex> hold(p.queue_lock);
  const WORD button = q.head;
  if (button != WORD_NONE) mvsbtn_q_unlink(q, button);
  return button;
}

// "N<k>" or "n<k>", digits only, k from 1 to the button count: the button k - 1.
WORD mvsbtn_number(const MVS_BUILD& b, const char* name) {
  if (name[0] != 'N' && name[0] != 'n') return WORD_NONE;
  if (name[1] == '\0') return WORD_NONE;
  // "N12" gives k = 12 and button 11; "N0" and a k above the build's count give WORD_NONE. Leading
  // zeros are accepted, so "N007" is button 6.
  DWORD k = 0;
  for (const char* c = name + 1; *c; ++c) {
    if (!isdigit(static_cast<unsigned char>(*c))) return WORD_NONE;
    k = k * 10 + static_cast<DWORD>(*c - '0');
    // Checked after each digit, so k is at most 655359 here and a long digit string can't wrap the
    // DWORD round to a valid number.
    if (k > 0xFFFF) return WORD_NONE;
  }
  if (k < 1 || k > b.buttons) return WORD_NONE;
  return static_cast<WORD>(k - 1);
}

// Leaves an empty string when the record has no router or the input is WORD_NONE, so callers can
// test name[0] without looking at the length.
WORD mvsbtn_device_name(const MVS_BUILD& b, WORD record, MEMIDX input, char* name, WORD size) {
  name[0] = '\0';
  const MEMIDX router = b.frame->records[record].router_index;
  if (router == WORD_NONE || input == WORD_NONE) return 0;
  return get_router_input_name(router, name, static_cast<WORD>(size - 1), 1, input);
}

// The button an input's info word 0 names; WORD_NONE for none (SOFTWARE above the count).
WORD mvsbtn_of_input(const MVS_BUILD& b, MEMIDX input) {
  WORD k = 0;
  router_input_info_get(input, 0, &k);
  // Info word 0 holds the button number plus one, as mvs_button_create writes it, so 0 means that
  // the input stands for no button. The overload further down works from the device name instead,
  // which is what create and delete need.
  if (k == 0) return WORD_NONE;
  if (k > b.buttons) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return WORD_NONE;
  }
  return static_cast<WORD>(k - 1);
}

// ---- Expression units ----

WORD mvsbtn_resource_name(const MVS_BUILD& b, char* name, WORD size, MEMIDX index) {
  if (name == nullptr || size == 0) return 0;
  name[0] = '\0';
  WORD owner = 0;
  router_input_info_get(index, 1, &owner);
  if (owner == 0 || owner > MVS_PORTS) return 0;
  const MEMIDX router = b.frame->records[owner - 1].router_index;
  if (router == WORD_NONE) return 0;
  char router_name[24] = "";
  char device_name[24] = "";
  get_router_name(router_name, sizeof router_name - 1, router);
  get_router_input_name(router, device_name, sizeof device_name - 1, 1, index);
  const int n = snprintf(name, size, "%s::%s", router_name, device_name);
  // snprintf returns the length it wanted, not what it wrote. With size 24 and a 30 character text
  // it returns 30, and the caller gets 23, the characters actually stored.
  return static_cast<WORD>(n < 0 ? 0 : (n >= size ? size - 1 : n));
}

// Finds the expression variable handle of the button behind an input; which is 0 for the short
// label and 1 for the long one. Both info words are range checked before they index ports and
// input_ctrl, and WORD_NONE is returned when the input has no button.
HASH_HDL mvsbtn_variable_handle(const MVS_BUILD& b, MEMIDX index, WORD which) {
  WORD k = 0;
  WORD owner = 0;
  router_input_info_get(index, 0, &k);
  router_input_info_get(index, 1, &owner);
  if (k == 0 || owner == 0) return WORD_NONE;
  if (owner > MVS_PORTS) {
    if (!b.x) REPORT_ERROR(RPT_FATAL, "");
    return WORD_NONE;
  }
  if (k > b.buttons) return WORD_NONE;
  return b.ports[owner - 1].input_ctrl[k - 1].variable_handle[which];
}

WORD mvsbtn_null_get(MEMIDX) { return 0; }
int mvsbtn_null_model(MEMIDX) { return 0; }
WORD mvsbtn_null_port_idx(DWORD) { return WORD_NONE; }
void mvsbtn_null_clock(MEMIDX) {}
void mvsbtn_null_cmdvar(MEMIDX, WORD) {}

// The unit callbacks receive only an input index, so each build needs its own functions to bind
// the right MVS_BUILD, and each label its own handle function.
WORD mvsbtn_name8000(char* name, WORD size, MEMIDX index) { return mvsbtn_resource_name(mvs8000_build, name, size, index); }
WORD mvsbtn_namex(char* name, WORD size, MEMIDX index) { return mvsbtn_resource_name(mvs8000x_build, name, size, index); }
HASH_HDL mvsbtn_short8000(MEMIDX index) { return mvsbtn_variable_handle(mvs8000_build, index, 0); }
HASH_HDL mvsbtn_long8000(MEMIDX index) { return mvsbtn_variable_handle(mvs8000_build, index, 1); }
HASH_HDL mvsbtn_shortx(MEMIDX index) { return mvsbtn_variable_handle(mvs8000x_build, index, 0); }
HASH_HDL mvsbtn_longx(MEMIDX index) { return mvsbtn_variable_handle(mvs8000x_build, index, 1); }

// Short and long units differ only in the handle function, so the two labels of one input keep
// separate variable handles.
constexpr UNIT_BTN mvsbtn_unit(WORD (*get_name)(char*, WORD, MEMIDX), HASH_HDL (*handle)(MEMIDX)) {
  return UNIT_BTN{.type = EXP_RESOURCE,
                  .get_name = get_name,
                  .get_size = mvsbtn_null_get,
                  .get_id = mvsbtn_null_get,
                  .get_model = mvsbtn_null_model,
                  .get_pport = mvsbtn_null_get,
                  .get_port_idx = mvsbtn_null_port_idx,
                  .get_variable_handle = handle,
                  .clock_assignment_setup = mvsbtn_null_clock,
                  .clock_assignment_check = mvsbtn_null_clock,
                  .cmdvar_event = mvsbtn_null_cmdvar};
}
constexpr UNIT_BTN mvs8000_source_short_unit = mvsbtn_unit(mvsbtn_name8000, mvsbtn_short8000);
constexpr UNIT_BTN mvs8000_source_long_unit = mvsbtn_unit(mvsbtn_name8000, mvsbtn_long8000);
constexpr UNIT_BTN mvs8000x_source_short_unit = mvsbtn_unit(mvsbtn_namex, mvsbtn_shortx);
constexpr UNIT_BTN mvs8000x_source_long_unit = mvsbtn_unit(mvsbtn_namex, mvsbtn_longx);

// The defined buttons, in queue order.
std::vector<WORD> mvsbtn_defined(MVS_PORT& p) {
  // A copy is returned so that callers can evaluate and push buttons while they walk the list.
  // Holding queue_lock during that walk would block on the first mvsbtn_q_push, which takes the
  // same lock.
  std::vector<WORD> list;
  std::lock_guard<std::mutex> hold(p.queue_lock);
  for (WORD bt = p.button_def_queue.head; bt != WORD_NONE; bt = p.button_def_queue.next[bt]) {
    list.push_back(bt);
    // A sound queue holds each button at most once, so a longer walk means the links form a loop;
    // the break keeps it from running for ever.
    if (list.size() > MVS_BUTTONS_MAX) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
  }
  return list;
}

// Only queues, under the queue lock, so threads other than the port task may come through here. An
// input whose info word 0 names no button is ignored.
void mvsbtn_queue_input(const MVS_BUILD& b, WORD record, MEMIDX input) {
  const WORD button = mvsbtn_of_input(b, input);
  if (button == WORD_NONE) return;
  MVS_PORT& p = b.ports[record];
  mvsbtn_q_push(p, p.button_upd_queue, button);
}

// Carries out one Router event, taken from the queue by mvs_init_fnc_check. The port is mapped to
// its record again here, and the input's name is read now, not when the event was raised.
void mvsbtn_execute(const MVS_BUILD& b, PPORT pport, MEMIDX router_index, MEMIDX io, WORD event) {
  const WORD lport = _get_logical_port(b.model, pport, FALSE);
  if (lport >= SWITCHER_LPORTS) return;
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) return;
  if (event != MVSBTN_EVENT_INPUT_NEW && event != MVSBTN_EVENT_NAME_UPDATE && event != MVSBTN_EVENT_NAME_DELETE) return;
  char router_name[24] = "";
  // The router name itself isn't used; a length of 0 means that the router has no name, and the
  // event is dropped.
  if (get_router_name(router_name, sizeof router_name - 1, router_index) == 0) return;
  char name[24] = "";
  mvsbtn_device_name(b, record, io, name, sizeof name);
  if (!b.x) {
    if (name[0] == '\0') return;
    // On this build a name of one to three digits from 81 to 128 is no button: the input is given
    // the fixed label for that number. "81" is handled here, while "N81" goes on to the button
    // code.
    bool digits = strlen(name) <= 3;
    for (const char* c = name; *c && digits; ++c) digits = isdigit(static_cast<unsigned char>(*c)) != 0;
    const int n = digits ? atoi(name) : 0;
    if (n >= 81 && n <= 128) {
      set_router_input_name_conditionally(io, mvs8000_input_label(static_cast<WORD>(n)),
                                          mvs8000_input_label(static_cast<WORD>(n)));
      return;
    }
    if (name[0] != 'N' && name[0] != 'n') return;
    if (event == MVSBTN_EVENT_NAME_DELETE) {
      mvs_button_delete(b, record, io);
      return;
    }
    mvs_button_create(b, record, io);
    // Create has normally just queued the button, and then the queued flag makes this push do
    // nothing.
    if (event == MVSBTN_EVENT_NAME_UPDATE) mvsbtn_queue_input(b, record, io);
    return;
  }
  // On the X build a name update doesn't create a button; it only queues the one that info word 0
  // already names. The name is therefore not tested until after this branch.
  if (event == MVSBTN_EVENT_NAME_UPDATE) {
    mvsbtn_queue_input(b, record, io);
    return;
  }
  // Only a first filter on the prefix and one digit. Create and delete parse the whole name, so
  // "N1A" passes here and is refused there.
  const bool button_name = (name[0] == 'N' || name[0] == 'n') && isdigit(static_cast<unsigned char>(name[1]));
  if (!button_name) return;
  if (event == MVSBTN_EVENT_INPUT_NEW)
    mvs_button_create(b, record, io);
  else
    mvs_button_delete(b, record, io);
}

}  // namespace

// Empties the button table and all three queues under one lock, so no other thread sees them half
// reset. The handles and startup flags in input_ctrl are left as they are.
void mvs_button_init(MVS_PORT& p) {
  std::lock_guard<std::mutex> hold(p.queue_lock);
  for (MVS_BUTTON_CTRL& bt : p.button_ctrl) {
    bt.input_index = WORD_NONE;
    bt.name[0] = '\0';
  }
  mvsbtn_q_init(p.button_def_queue);
  mvsbtn_q_init(p.button_upd_queue);
  mvsbtn_q_init(p.button_tx_queue);
  p.current_button = WORD_NONE;
}

// Answers from the flag without walking the links, and takes no lock itself. A button out of range
// counts as not queued.
BOOL mvs_button_queued(const MVS_BUTTON_QUEUE& q, WORD button) {
  return button < MVS_BUTTONS_MAX && q.queued[button] ? TRUE : FALSE;
}

// Copies at most max entries, oldest first, and leaves the queue unchanged. It takes queue_lock,
// so the caller must not hold it.
WORD mvs_button_queue_list(MVS_PORT& p, const MVS_BUTTON_QUEUE& q, WORD* out, WORD max) {
  std::lock_guard<std::mutex> hold(p.queue_lock);
  WORD n = 0;
  for (WORD bt = q.head; bt != WORD_NONE && n < max; bt = q.next[bt]) out[n++] = bt;
  return n;
}

// Create, delete and evaluate give up when this is false, which keeps their changes to the button
// table and the variable handles on the port's own thread.
bool mvs_on_task(const MVS_PORT& p) {
  if (p.thread_id == std::this_thread::get_id()) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

namespace {

// The button an input of the record's router stands for, on the record's task only;
// WORD_NONE when none. Its device name in `name`.
WORD mvsbtn_of_input(const MVS_BUILD& b, WORD record, MEMIDX input, char (&name)[24]) {
  if (!mvs_on_task(b.ports[record])) return WORD_NONE;
  mvsbtn_device_name(b, record, input, name, sizeof name);
  return mvsbtn_number(b, name);
}

}  // namespace

// Ties an input to the button its name gives and queues it for evaluation. Calling it again for a
// defined button is harmless: the button keeps its place in the defined queue and its existing
// handles, and only the input index and info words are written anew.
void mvs_button_create(const MVS_BUILD& b, WORD record, MEMIDX input) {
  MVS_PORT& p = b.ports[record];
  char name[24] = "";
  const WORD button = mvsbtn_of_input(b, record, input, name);
  if (button == WORD_NONE) return;
  if (mvsbtn_traced(b, record, 0)) dbg_printf("\nMVS button create ipidx=%d name=%s ", input, name);
  MVS_BUTTON_CTRL& bt = p.button_ctrl[button];
  // Tested before input_index is set below, because WORD_NONE there is what marks the button as
  // not yet defined.
  if (bt.input_index == WORD_NONE) mvsbtn_q_push(p, p.button_def_queue, button);
  bt.input_index = input;
  // Both words are stored plus one so that 0 can mean none: button 4 on record 0 is written as 5
  // and 1. Other threads find the button through these words.
  router_input_info_set(input, 0, static_cast<WORD>(button + 1));
  router_input_info_set(input, 1, static_cast<WORD>(record + 1));
  MVS_INPUT_CTRL& in = p.input_ctrl[button];
  for (HASH_HDL& handle : in.variable_handle)
    if (handle == WORD_NONE) handle = hash_vas_setup();
  mvsbtn_q_push(p, p.button_upd_queue, button);
}

// Undoes mvs_button_create. The button number comes from the input's current name, so the name
// must still read "N<k>" when the task gets here; otherwise nothing is removed.
void mvs_button_delete(const MVS_BUILD& b, WORD record, MEMIDX input) {
  MVS_PORT& p = b.ports[record];
  char name[24] = "";
  const WORD button = mvsbtn_of_input(b, record, input, name);
  if (button == WORD_NONE) return;
  if (mvsbtn_traced(b, record, 0)) dbg_printf("\nMVS button delete ipidx=%d ", input);
  MVS_BUTTON_CTRL& bt = p.button_ctrl[button];
  if (bt.input_index != WORD_NONE) {
    std::lock_guard<std::mutex> hold(p.queue_lock);
    // The background cursor moves on first, so it never rests on a button taken out.
    if (p.current_button == button) p.current_button = p.button_def_queue.next[button];
    // All three queues are cleared under one lock, so the task can't later pop a button that has
    // lost its input. mvsbtn_q_unlink ignores a queue the button isn't in.
    mvsbtn_q_unlink(p.button_def_queue, button);
    mvsbtn_q_unlink(p.button_upd_queue, button);
    mvsbtn_q_unlink(p.button_tx_queue, button);
  }
  bt.input_index = WORD_NONE;
  // With word 0 cleared, later changes to this input queue nothing, and the unit callbacks find no
  // owner or handle.
  router_input_info_set(input, 0, 0);
  router_input_info_set(input, 1, 0);
  MVS_INPUT_CTRL& in = p.input_ctrl[button];
  for (HASH_HDL& handle : in.variable_handle) {
    if (handle != WORD_NONE) hash_vas_remove(handle);
    // Reset after removal so that a second delete doesn't remove the handle twice and the next
    // create sets up a new one.
    handle = WORD_NONE;
  }
}

// Works out the button's name from its label and returns TRUE only when the stored name changed.
// Callers decide whether to send it: mvs_evaluate queues on TRUE alone, the refresh functions
// queue in any case.
BOOL mvs_button_evaluate(const MVS_BUILD& b, WORD record, MEMIDX input) {
  MVS_PORT& p = b.ports[record];
  if (!mvs_on_task(p)) return FALSE;
  const WORD button = mvsbtn_of_input(b, input);
  if (button == WORD_NONE) return FALSE;
  MVS_BUTTON_CTRL& bt = p.button_ctrl[button];
  if (bt.input_index == WORD_NONE) return FALSE;
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnEval ", mvsbtn_lport(b, record));
  const MEMIDX router = b.frame->records[record].router_index;
  char label[MVS_LABEL_LENGTH + 1] = "";
  // The unit must match the label in use, since it supplies the variable handle: when the short
  // label is empty, both the label and the unit switch to long.
  const UNIT_BTN* unit = b.x ? &mvs8000x_source_short_unit : &mvs8000_source_short_unit;
  get_router_styled_input_name(router, input, label, MVS_LABEL_LENGTH, DS_SHORT);
  if (label[0] == '\0') {
    unit = b.x ? &mvs8000x_source_long_unit : &mvs8000_source_long_unit;
    get_router_styled_input_name(router, input, label, MVS_LABEL_LENGTH, DS_LONG);
  }
  // With neither label set there is no expression, and the last stored name stays.
  if (label[0] == '\0') return FALSE;
  char result[EXP_TEXT_SIZE] = {};
  const int length =
      _GetResultTextBtn(result, label, input, unit, nullptr, FALSE, TRUE, TOOBJ_BTN, __FILE__, __LINE__);
  if (length > EXP_TEXT_SIZE) {
    dbg_printf("\nMVS8: parse buffer overflow %s-%d-%s", label, length, result);
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // The stored name holds 16 characters: compared whole, a longer result would count
  // as changed at every evaluation and be sent again each time.
  char cut[MVS_NAME_SIZE] = {};
  // Copies at most MVS_NAME_SIZE - 1 characters into a zeroed array, so the end mark is there
  // already. "CAMERA ONE WIDE SHOT" is kept as "CAMERA ONE WIDE " and compares equal next time.
  memcpy(cut, result, strnlen(result, MVS_NAME_SIZE - 1));
  if (strcmp(cut, bt.name) == 0) return FALSE;
  memcpy(bt.name, cut, sizeof bt.name);
  return TRUE;
}

void mvs_evaluate(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  // Takes all outstanding requests at once: three requests made before this point cost one pass.
  // One that arrives during the pass raises the count again and leads to another.
  if (p.evaluation_request.exchange(0) == 0) return;
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnAll  ", mvsbtn_lport(b, record));
  const LPORT lport = mvsbtn_lport(b, record);
  RW_SEMAPHORE* lock = comm_logical_port_lock_checked(b.model, lport, __FILE__, __LINE__);
  // Held for the whole pass when the port has a lock; without one the pass still runs. queue_lock
  // is taken inside it by the pushes, so keep that order.
  if (lock) _rws_lock(lock, __FILE__, __LINE__);
  for (WORD button : mvsbtn_defined(p)) {
    const MEMIDX input = p.button_ctrl[button].input_index;
    if (input != WORD_NONE && mvs_button_evaluate(b, record, input)) mvsbtn_q_push(p, p.button_tx_queue, button);
  }
  if (lock) _rws_unlock(lock, __FILE__, __LINE__);
}

// Queues each defined button for sending even if its name is unchanged, unlike mvs_evaluate.
void mvs_button_refresh_all(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnRef  ", mvsbtn_lport(b, record));
  for (WORD button : mvsbtn_defined(p)) {
    const MEMIDX input = p.button_ctrl[button].input_index;
    if (mvsbtn_traced(b, record, 0)) dbg_printf("\nMVS button refresh ipno=%d ipidx=%d ", button + 1, input);
    if (input != WORD_NONE) mvs_button_evaluate(b, record, input);
    mvsbtn_q_push(p, p.button_tx_queue, button);
  }
}

// Handles one waiting button per call and returns FALSE only when none was waiting, so the caller
// can tell whether there was work. The button is sent even if its name came out the same.
BOOL mvs_button_refresh_new(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const WORD button = mvsbtn_q_pop(p, p.button_upd_queue);
  if (button == WORD_NONE) return FALSE;
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnNew  ", mvsbtn_lport(b, record));
  const MEMIDX input = p.button_ctrl[button].input_index;
  if (input != WORD_NONE) {
    mvs_button_evaluate(b, record, input);
    mvsbtn_q_push(p, p.button_tx_queue, button);
  }
  return TRUE;
}

// Refreshes one defined button per call, going round the queue. With 0, 1 and 2 defined,
// successive calls take 0, 1, 2 and then 0 again, because the cursor becomes WORD_NONE after the
// tail and restarts at the head.
void mvs_button_background_refresh(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  WORD button = WORD_NONE;
  {
    std::lock_guard<std::mutex> hold(p.queue_lock);
    if (p.current_button == WORD_NONE) p.current_button = p.button_def_queue.head;
    button = p.current_button;
    if (button == WORD_NONE) return;
    // Moved on under the same lock as the read, so mvs_button_delete sees a cursor that is either
    // empty or on a defined button.
    p.current_button = p.button_def_queue.next[button];
  }
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnBgnd ", mvsbtn_lport(b, record));
  const MEMIDX input = p.button_ctrl[button].input_index;
  if (input == WORD_NONE) return;
  mvs_button_evaluate(b, record, input);
  mvsbtn_q_push(p, p.button_tx_queue, button);
}

// Sends the name of one waiting button. The result is a set of bits: 1 a name was handed to
// mvs_tx_write, 2 that call returned non-zero, 4 the button's startup flag was set and has now
// been cleared. 0 means an empty queue or a blank name without that flag.
WORD mvs_button_transmit_check(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvsbtn_lport(b, record);
  const WORD button = mvsbtn_q_pop(p, p.button_tx_queue);
  if (button == WORD_NONE) return 0;
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnChk  ", lport);
  WORD result = 0;
  // Done before the blank test, so a button with no name still clears its flag and reports bit 4.
  if (b.x && p.input_ctrl[button].startup) {
    p.input_ctrl[button].startup = FALSE;
    result |= 4;
  }
  const MVS_BUTTON_CTRL& bt = p.button_ctrl[button];
  const WORD n = static_cast<WORD>(strnlen(bt.name, MVS_NAME_SIZE - 1));
  if (n == 0) {
    if (mvsbtn_traced(b, record, 0))
      dbg_printf("\n%s(%d) BtnTx: button name is blank   ", b.x ? "MVS8X" : "MVS8", lport);
    return result;
  }
  BYTE frame[MVS_TX_SIZE];
  const WORD k = static_cast<WORD>(button + 1);
  WORD length = 0;
  if (b.x) {
    // The first byte counts the bytes after it: three fixed bytes, two for the button number and
    // the n characters of the name. The number goes high byte first, so button 300 is sent as 0x01
    // 0x2C.
    frame[length++] = static_cast<BYTE>(n + 5);
    frame[length++] = 0x20;
    frame[length++] = 0xF0;
    frame[length++] = 0x50;
    frame[length++] = static_cast<BYTE>(k >> 8);
    frame[length++] = static_cast<BYTE>(k & 0xFF);
  } else {
    // Here the button number takes one byte, so the count is n + 4. "CAM1" on button 5 becomes 08
    // 20 F0 10 05 followed by the four characters, 9 bytes in all.
    frame[length++] = static_cast<BYTE>(n + 4);
    frame[length++] = 0x20;
    frame[length++] = 0xF0;
    frame[length++] = 0x10;
    frame[length++] = static_cast<BYTE>(k);
  }
  memcpy(frame + length, bt.name, n);
  length = static_cast<WORD>(length + n);
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnTx   ", lport);
  p.tx_state = MVS_TXS_NAME;
  result |= 1;
  if (mvs_tx_write(b, lport, length, frame)) result |= 2;
  return result;
}

// Called by the Router for an input event. It returns TRUE on each path, including events it
// ignores and ports that have no record here.
BOOL mvs_init_fnc(const MVS_BUILD& b, PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (io_event != MVSBTN_EVENT_INPUT_NEW && io_event != MVSBTN_EVENT_NAME_UPDATE &&
      io_event != MVSBTN_EVENT_NAME_DELETE)
    return TRUE;
  const WORD lport = _get_logical_port(b.model, pport, FALSE);
  if (lport == WORD_NONE) return TRUE;
  if (lport >= SWITCHER_LPORTS) {
    if (!b.x) REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) {
    if (!b.x) REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  // The Router holds its array here: the task does the work.
  MVS_PORT& p = b.ports[record];
  // mvsbtn_execute gets these four values back by position through mvs_init_fnc_check, so the
  // order must be the same in both places.
  const DWORD message[4] = {pport, router_index, io_index, io_event};
  _queuePRMBUF_after(message, sizeof message, p.init_fnc_queue.end, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                     __FILE__, __LINE__);
  return TRUE;
}

// Takes one queued Router event per call and runs it. FALSE means that nothing was taken, so a
// caller can repeat until then.
BOOL mvs_init_fnc_check(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  if (p.init_fnc_queue.start == WORD_NONE) return FALSE;
  DWORD message[4] = {};
  if (!_unqueuePRMBUF(message, sizeof message, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                      __FILE__, __LINE__))
    return FALSE;
  mvsbtn_execute(b, static_cast<PPORT>(message[0]), static_cast<MEMIDX>(message[1]), static_cast<MEMIDX>(message[2]),
                 static_cast<WORD>(message[3]));
  return TRUE;
}

// Handles a change notice for a port. An index of WORD_NONE asks for all its buttons to be
// evaluated; any other index queues just the button of that input.
void mvs_change(const MVS_BUILD& b, LPORT lport, MEMIDX index) {
  if (lport >= SWITCHER_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) {
    if (!b.x) REPORT_ERROR(RPT_WARNING, "port out of rqange");
    return;
  }
  MVS_PORT& p = b.ports[record];
  if (index == WORD_NONE) {
    MAILBOX_DATA d{};
    d.dword = 1;
    if (b.x) {
      // The count is raised before the post, so a task woken by it finds the request. This build
      // posts each time; a wake that finds the count already taken costs only an early return from
      // mvs_evaluate.
      ++p.evaluation_request;
      exec_mailbox_post(d, &p.chg_rdy);
    } else if (p.evaluation_request.fetch_add(1) == 0) {
      exec_mailbox_post(d, &p.rx_rdy);
    }
    return;
  }
  if (mvsbtn_traced(b, record, 8)) dbg_printf("\nMVS8(%d) BtnChg  ", lport);
  mvsbtn_queue_input(b, record, index);
}

// port_idx is the record index itself, not a logical port, so no frame lookup is made.
void mvs_single_button_evaluate(const MVS_BUILD& b, WORD port_idx, MEMIDX input) {
  if (port_idx >= MVS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (input == WORD_NONE) return;
  // Called from other threads: the button is queued for the port task, as a change is.
  mvsbtn_queue_input(b, port_idx, input);
}

// The entry points from here on only choose the build; the shared functions above do the work for
// both models.
BOOL mvs8000_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return mvs_init_fnc(mvs8000_build, pport, router_index, io_index, io_event);
}
BOOL mvs8000x_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return mvs_init_fnc(mvs8000x_build, pport, router_index, io_index, io_event);
}
// The unit type is ignored: a change is handled the same way whatever unit it came from.
void mvs8000_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX index) { mvs_change(mvs8000_build, lport, index); }
void mvs8000x_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX index) { mvs_change(mvs8000x_build, lport, index); }
void mvs8000_single_button_evaluate(WORD port_idx, MEMIDX input_index) {
  mvs_single_button_evaluate(mvs8000_build, port_idx, input_index);
}
void mvs8000x_single_button_evaluate(WORD port_idx, MEMIDX input_index) {
  mvs_single_button_evaluate(mvs8000x_build, port_idx, input_index);
}
