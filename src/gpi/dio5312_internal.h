// The 5312 handler's records, shared by its files (see dio5312.h).
#pragma once

#include <atomic>
#include <mutex>

#include "exec/rws.h"
#include "gpi/dio5311_internal.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312udp.h"

constexpr TASKHDL DIO5312_TASK_NONE = 256;
constexpr WORD DIO5312_ADDR_NONE = 4096;

struct DIO5312GROUP {
  BYTE input_trncnt[2][8];       // [0][k] rising, [1][k] falling edges of input k
  BYTE input_status[3];          // [0] the inputs' state
  BYTE input_change_bits[2][8];  // [0][u] rising, [1][u] falling edges not yet taken by reader u
  BYTE input_defined_bitmap;
  BYTE output_status;
  BYTE output_defined_bitmap;
  WORD device_no;       // 16 none
  WORD addr_in_device;  // 4096 none
  BOOL virtual_device;
  // "5312 device not assigned on group" has been reported for the group's outputs; it
  // is reported again only after a device has served the group, or after the group's
  // last output status device has gone (guarded by "rwsdioinfo").
  BOOL unassigned_reported;
};

struct DIO5312PORT {
  // Output status devices in set-up order, by output number (guarded by "rwsdioq").
  SDVIDX gpiout_sdv[DIO5312_OUTPUTS];  // SDVIDX_NULL free
  WORD gpiout_order[DIO5312_OUTPUTS];  // output numbers in set-up order
  WORD gpiout_count;
  WORD gpioutidxfreelist[DIO5312_OUTPUTS];
  WORD gpioutidxtop;
  std::atomic<TASKHDL> main_task_no;
  std::atomic<TASKHDL> rx_task_no;
  std::atomic<BOOL> rx_task_running;
  std::recursive_mutex cs_changebits;
  RW_SEMAPHORE rws_gpiout_queue;  // "rwsdioq" 138
  RW_SEMAPHORE rws_main_task[2];  // "rwsdiom1" 132, "rwsdiom2" 134
  RW_SEMAPHORE rws_tally_info;    // "rwsdioinfo" 140
  DIO5312GROUP group[DIO5312_GROUPS];
  LONG online_timer;
  WORD input_start_group;
  WORD ioaddress;  // the port's GPI base
  WORD iolength;
  WORD virtual_ioaddress;  // 4096 none
  WORD virtual_devices[DIO5312_VIRTUALS];
  // Threads waiting for "rwsdiom2" to change outputs: the port task lets them in before
  // it waits for its next message.
  std::atomic<int> diom2_waiters;
};

struct DIO5312INPUT {
  WORD port_idx;  // 0 on the port, 1 not
  WORD group;     // port-relative; 1280 not mapped
  BYTE bit;
  BYTE bitno;
};

struct DIO5312DEVICE {
  DWORD ipaddress;
  BOOL tcpip;
};

extern DIO5312PORT dio5312_port_ctrl[1];
extern DIO5312INPUT dio5312_input_ctrl[10240];
extern DIO5312DEVICE dio5312_device[16];
extern RW_SEMAPHORE dio5312_rws_port_list;   // "rws_dioplist" 131
extern RW_SEMAPHORE dio5312_rws_input_ctrl;  // "rws_dioinp" 137

// A write hold of a read-write semaphore for the scope.
using Dio5312Hold = Dio5311Hold;

// Diagnostic counters (byte counters, wrapping), shown and cleared by the debug console:
// the handler's steps, and per networked device.
extern BYTE dio5312_event[192];
extern BYTE dio5312_device_event[16][192];
inline void dio5312_count(WORD entry) {
  if (entry < 192) __atomic_add_fetch(&dio5312_event[entry], 1, __ATOMIC_RELAXED);
}

void dio5312_port_ctrl_clear(DIO5312PORT* p);
void dio5312_inputs_clear();
bool dio5312_debug();
