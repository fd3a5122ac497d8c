// For-A display driver over TCP (model RDU4AE, default TCP port 2010; status-device
// type 38). The unit opens one TCP connection per display address and sends each
// display's 70-byte frame on it; it reads nothing back.
//
// Displays are grouped into at most 8 driver ports by the part of their name before
// "::" (else "RDUFOURAE~"); within a port, by address into sockets. Two displays of a
// port with one display ID are a pair: they share one frame, the lower section in
// characters 0-31 and the first tally byte. Each port has a task (rdufourae_task) that
// waits out the start-up, then runs the connection states inactive / restart / reset /
// normal: two reset frames to ID 127, offline sockets with a 15 s count-down, a
// background refresh of one display or one null frame a second.
//
// Driver words of a display: word 0 0xABCD while bound, word 1 its driver port (8 when
// removed), word 2 its node in the port's device list, word 3 its socket index,
// double word 4 its pair's index (all-ones: none).
//
// Locks: the driver lock (level 32) before a port lock (level 37); each port's lists
// under their own sections (cs_direct_text before cs_changed_rdu).
#pragma once

#include "comm/comm_driver.h"
#include "drivers/umd/umd_task_state.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RDUFOURAE_PORTS = 8;
constexpr WORD RDUFOURAE_MARKER = 0xABCD;
constexpr WORD RDUFOURAE_FRAME_SIZE = 70;

namespace rdufourae {
// The frame as it goes on the wire.
struct TSL4_MESSAGE {
  BYTE header;    // 0x80 + display ID (0-126; 127 is the reset frame)
  BYTE ctrl;      // 0x30 + tally bits 0-3 (brightness 3)
  BYTE text[64];  // display text; NUL and bytes with bit 7 set go out as spaces
  BYTE cs;        // (-(8-bit sum of bytes 0..65)) & 0x7F
  BYTE vbc;       // 0x02
  BYTE xdata1;    // tally byte of the first half
  BYTE xdata2;    // tally byte of the second half
};
static_assert(sizeof(TSL4_MESSAGE) == RDUFOURAE_FRAME_SIZE, "the For-A frame is 70 bytes on the wire");
}  // namespace rdufourae

// ---- Driver-table operations (row RDU4AE) ----

// Locks, free list, control blocks; the second call does nothing. TRUE.
BOOL rdufourae_init();
// Binds a display (setup and update). FALSE for an address of 0 or all-ones, and when
// a ninth port name finds no free driver port (WARNING, nothing bound or posted).
BOOL rdufourae_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unbinds a display and its pair; its socket is closed and deleted with its last
// display. TRUE.
BOOL rdufourae_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: every port with a task evaluates its displays. Arguments unused.
void rdufourae_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// Queues the display as changed (hold-off 1 s of background refresh) and wakes its task.
void rdufourae_change_post(SDVIDX statdev_index);
// Queues the display as new and wakes its port's task.
void rdufourae_new_post(SDVIDX statdev_index);
// A single evaluation by message to the task of the display's own port (its word 1;
// `rdufourae_port` is not used): TRUE when asked or nothing to do (display unbound, no
// task), FALSE while the port is not in its normal state.
BOOL rdufourae_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD rdufourae_port, SDVIDX statdev_index);
// The display's driver port while it is bound; 256 otherwise (both unit slots).
WORD rdufourae_get_pport(SDVIDX statdev_index);
WORD rdufourae_get_port_idx(SDVIDX statdev_index);
extern const UNIT_SDV rdufourae_unit;

// ---- Frames ----

// The frame for the display's ID (low 8 bits) written over `text` (at least 70 bytes,
// `text` NUL-terminated on entry); 70, or 0 with `text` emptied when the low byte is
// above 126.
WORD rdufourae_form_cmd2(SDVIDX statdev_index, char* text, WORD tally, BYTE tally1, BYTE tally2);
// The frame for `id` (no range check), written over `text`; 70.
WORD rdufourae_form_cmd3(WORD id, char* text, WORD tally, BYTE tally1, BYTE tally2);
// The frame a display's result text gives alone or with its pair's (section order as
// in the frames), written to frame[70]; FALSE when the ID gives no frame.
BOOL rdufourae_render(WORD id, const char* own_text, WORD own_section, const char* pair_text, WORD pair_section,
                      BYTE* frame);

// ---- Inspection (console pages, tests) ----

UMD_TASK_STATE rdufourae_task_state(WORD rdufourae_port);
TASKHDL rdufourae_task_no(WORD rdufourae_port);
// The driver port of a port name; RDUFOURAE_PORTS when none.
WORD rdufourae_port_of(const char* port_name);
// Socket count and the usage of the socket named `socket_name` (-1 when absent).
WORD rdufourae_socket_count(WORD rdufourae_port);
int rdufourae_socket_usage(WORD rdufourae_port, const char* socket_name);

extern const DRIVER_DESC rdufourae_driver;  // For-A: how the lower areas reach it (comm/comm_driver.h)
