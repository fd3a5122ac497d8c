// ULM-16 internals shared by the registry, the texts and the chassis task.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/kmmv_text.h"

// One window of a chassis. Free while `device_index` is SDVIDX_NULL.
struct KMMVFRAME {
  char frame_id[KMMV_KEY_SIZE] = "";  // "binding.Tally%02d" or "frame.<name>"
  SDVIDX device_index = SDVIDX_NULL;
  bool queued = false;          // in frame_queue
  bool startup_queued = false;  // in frame_startup_queue
  // Taken off its device by a removal: the number stays out of the free stack until the
  // chassis task takes that removal, so that no frame set up meanwhile is given it.
  bool releasing = false;
};

// One multiviewer. Free while `name` is empty. The frame queues hold frame numbers;
// a reader takes the frame's device from its record.
struct KMMVCHASSIS {
  char name[KMMV_CHASSIS_NAME_MAX + 1] = "";
  SDVIDX device_index = SDVIDX_NULL;
  std::vector<WORD> frame_free;  // free frame numbers, the next at the back
  KMMVFRAME frame[KMMV_FRAMES];
  std::deque<WORD> frame_queue;          // every attached frame, in set-up order
  std::deque<WORD> frame_startup_queue;  // frames waiting for a full send
  DWORD ipaddress = 0;
  LPORT port = 0xFFFF;
  WORD socket = 0xFFFF;
  std::atomic<TASKHDL> main_task_no{TASK_NONE};
  std::atomic<TASKHDL> receive_task_no{TASK_NONE};
  char parameter_info[KMMV_PARAM_NAMES][KMMV_PARAM_NAME_SIZE] = {};
  BOOL cmdvar_present = FALSE;
  std::recursive_mutex cs_frame_queue;  // both queues and the frames' queue marks
  // [0] posting to the task number and changing it; [1] the task's wait. [0] first.
  std::recursive_mutex cs_main_task[2];
  WORD comled_handle = 0xFFFF;
  std::atomic<bool> online{false};  // the task's online state, for inspection
  // Its device is removed and its task is yet to take the removal: the name is no
  // longer found (a chassis set up again under it takes a record of its own).
  bool removing = false;
};

extern KMMVCHASSIS* const kmmv_chassis;

// Reports of the module (its source named "kmmvcln3").
void kmmv_report(WORD level, const char* comment, int line);
// TRUE while the multiviewer traces are on (debug flag 19).
bool kmmv_traced();
// TRUE while "Simulate network" is on (debug flag 47).
bool kmmv_simulated();
// Takes a frame off the start-up queue (under cs_frame_queue).
void kmmv_startup_unqueue(WORD chassis_no, WORD frame_no);
// Puts a frame on the start-up queue unless it waits there already.
void kmmv_startup_queue(WORD chassis_no, WORD frame_no);

// The chassis task and its removals.
DWORD kmmv_main_task(void* ptr);
DWORD kmmvcom_receive_task(void* ptr);
void kmmvcom_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
void kmmvfrm_remove_execute(WORD chassis_no, WORD frame_no);
void kmmvnet_remove_execute(WORD chassis_no);
