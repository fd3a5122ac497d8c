// ULM-16 multiviewer driver. A multiviewer (a chassis) is a status device of model
// KMMVNET (101, a TCP client to port 10001 of the multiviewer) or KMMVCOM (100, a
// serial port that exchanges no data); each window (a frame) is a device of model
// KMMVFRM (102) named "<chassis>::<frame>". A frame's result text becomes the window's
// label with its tally, colour, justification and font parameters; the chassis
// device's text selects the current frame and its command variable names the
// parameters the frame texts write.
//
// At most 16 chassis of 64 frames. Each chassis has a task (kmmv_main_task) that
// sends heartbeats, keeps the online state, evaluates and sends frames and carries out
// the removals; everything here only posts to it.
//
// Device words: chassis word 0 its chassis number; frame word 0 its chassis number and
// word 1 its frame number (16 and 64 while it belongs to no chassis).
#pragma once

#include <string>
#include <vector>

#include "comm/comm_driver.h"
#include "qmx_types.h"
#include "tally/exp.h"

constexpr WORD KMMV_CHASSIS = 16;
constexpr WORD KMMV_FRAMES = 64;
constexpr WORD KMMVCOM_MODEL = 100;
constexpr WORD KMMVNET_MODEL = 101;
constexpr WORD KMMVFRM_MODEL = 102;
constexpr WORD KMMV_IPPORT = 10001;

// Task messages of a chassis task.
constexpr WORD KMMV_MSG_EVALUATE_ALL = 1;
constexpr WORD KMMV_MSG_EVALUATE = 2;
constexpr WORD KMMV_MSG_REMOVE_CHASSIS = 15;
constexpr WORD KMMV_MSG_REMOVE_FRAME = 21;

// ---- Driver-table operations (rows KMMVCOM, KMMVNET, KMMVFRM) ----

BOOL kmmvcom_init();
BOOL kmmvnet_init();
BOOL kmmvfrm_init();
// A chassis: TRUE when bound (a known name only takes the new address or port).
// FALSE without the TCP layer, for an unreadable name, with 16 chassis bound, or when
// the socket or task cannot be had (nothing kept then).
BOOL kmmvnet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL kmmvcom_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
// A frame: FALSE for a bad name or 64 frames attached. A frame whose chassis is not
// bound is not attached (WARNING "Chassis not found for frame") but kept, and
// attached when that chassis is set up: TRUE.
BOOL kmmvfrm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL kmmvnet_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL kmmvcom_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL kmmvfrm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void kmmvcom_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void kmmvnet_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Every chassis task is told to evaluate all.
void kmmvfrm_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

void kmmvcom_change_post(SDVIDX statdev_index);
void kmmvnet_change_post(SDVIDX statdev_index);
void kmmvfrm_change_post(SDVIDX statdev_index);
// A single evaluation of a chassis or frame device, posted to its chassis's task.
BOOL kmmv_evaluation_request(UNIT_TYPE display_type, SDVIDX statdev_index);
// Posts `message_type` with the body `index` to a chassis's task, when it has one;
// true when the message was posted.
bool kmmv_task_message_send(WORD chassis_no, WORD message_type, DWORD index);
// Queues every attached frame of the chassis for a full send.
void kmmv_frame_refresh(WORD chassis_no);

// ---- Port iterator pairs (debug console) ----

BOOL kmmvcom_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL kmmvcom_port_unlock(LPORT lport, WORD* current, WORD* next);
BOOL kmmvnet_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL kmmvnet_port_unlock(LPORT lport, WORD* current, WORD* next);
BOOL kmmvfrm_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL kmmvfrm_port_unlock(LPORT lport, WORD* current, WORD* next);

// ---- Seams and inspection (tests) ----

struct KMMV_SEAMS {
  // Posts a task message. Default: the executive's send.
  MEMIDX (*post)(TASKHDL task_no, WORD type, const void* body, WORD length);
  // Called by a chassis removal while it holds the chassis's task locks, before the
  // task number goes. Default: nothing.
  void (*removal_hold)(WORD chassis_no);
};
extern KMMV_SEAMS kmmv_seams;
extern const KMMV_SEAMS kmmv_seams_default;

// The chassis of that name (as the device is named); KMMV_CHASSIS when none.
WORD kmmv_chassis_of(const char* name);
TASKHDL kmmv_task_no(WORD chassis_no);
WORD kmmv_socket(WORD chassis_no);
bool kmmv_online(WORD chassis_no);
// The frame numbers of a chassis's queues, in order.
std::vector<WORD> kmmv_frame_queue(WORD chassis_no);
std::vector<WORD> kmmv_startup_queue(WORD chassis_no);
// True while a frame of the chassis is on that device.
bool kmmv_frame_holds(WORD chassis_no, SDVIDX index);
// The frame's key; "" when the frame is free.
std::string kmmv_frame_key(WORD chassis_no, WORD frame_no);
// Frames refused for want of their chassis, waiting for it.
size_t kmmv_frames_waiting();

extern const DRIVER_DESC kmmvcom_driver;  // ULM-16 serial: how the lower areas reach it (comm/comm_driver.h)
extern const DRIVER_DESC kmmvnet_driver;  // ULM-16 networked: how the lower areas reach it (comm/comm_driver.h)
extern const DRIVER_DESC kmmvfrm_driver;  // ULM-16 frames: how the lower areas reach it (comm/comm_driver.h)
