// Helpers shared by the router tests: a program environment (temporary root folder,
// debug output, screen, semaphores, name-table store), a fixture that gives each test
// a fresh memory map and router table with recording upward services, and report
// capture.
#pragma once

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The sanitizer runtime's heap figure (declared by sanitizer/allocator_interface.h
// where the compiler ships it); weak, so a build without the sanitizer links too.
#include <cstddef>
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "memory/arraysize.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "exec/exec_standins.h"
#include "system/system_hooks.h"
#include "wiring.h"
#include "queue/queuebmx.h"
#include "comm/comm_driver.h"
#include "comm/comm_hooks.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "support/debug_capture.h"

namespace routertest {

constexpr WORD NONE = 0xFFFF;

class RouterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    ASSERT_TRUE(qmxtest::start_debug_on_root(dir_->path()));
    exec_init1();
    exec_init2();  // task numbers (output control's start-up task takes one)
    // Tasks asked for from here are queued as during the program's start-up: none
    // runs unless a test (in a child process) starts them.
    main_task_thread = FindCurrentThreadId();
    queueBMX_init();
    hobject_init();
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

inline ::testing::Environment* const router_environment = ::testing::AddGlobalTestEnvironment(new RouterEnvironment);

// What the recording upward services saw.
struct Recorded {
  std::vector<std::pair<WORD, MEMIDX>> gblnet;           // (event, router)
  std::vector<std::pair<MEMIDX, MEMIDX>> dest_disconnect;  // (signal, input)
  std::vector<MEMIDX> source_disconnect;
  int supervisor_events = 0;
  std::vector<std::pair<MEMIDX, DEVIDX>> dependencies;  // (I/O index, tally object index)
  // The crosspoint hand-over, in order: "vidiru O", "gblnet O 0|1", "tally O T",
  // "usl E", "newdev" (one per comm_new_device).
  std::vector<std::string> handover;
  std::vector<std::pair<MEMIDX, MEMIDX>> web_xpt;  // (router, output) changes told to the web console
  std::vector<MEMIDX> web_removed;                 // routers the web console was told are going
};
inline Recorded recorded;
// Driver tasks hand crosspoints over from their own threads while the test's thread
// does too: the hand-over list is appended to under this lock, and it is given room
// at each reset so that a reader never meets a list being moved.
inline std::mutex recorded_mutex;
inline void record_handover(std::string entry) {
  std::lock_guard<std::mutex> hold(recorded_mutex);
  recorded.handover.push_back(std::move(entry));
}

// One call of a driver's I/O-event callback.
struct IoEvent {
  PPORT port;
  MEMIDX router;
  MEMIDX io;
  WORD event;
};
inline std::vector<IoEvent> io_events;
// Answer of the recording callback to events 1 and 2, in turn (then TRUE).
inline std::vector<BOOL> io_answers;

inline BOOL recording_init_fnc(PPORT port, MEMIDX router, MEMIDX io, WORD event) {
  io_events.push_back({port, router, io, event});
  if (event != 1 && event != 2) return FALSE;
  if (io_answers.empty()) return TRUE;
  const BOOL answer = io_answers.front();
  io_answers.erase(io_answers.begin());
  return answer;
}

inline const ROUTER_HOOKS recording_hooks = {
    .gblnet_event = [](WORD event, MEMIDX router, MEMIDX) { recorded.gblnet.push_back({event, router}); },
    .vidiru_xpt_update_cancel = [](MEMIDX) {},
    .vidiru_prelock = [] {},
    .vidiru_unprelock = [] {},
    .signal_source_disconnect = [](MEMIDX signal) { recorded.source_disconnect.push_back(signal); },
    .signal_destination_disconnect =
        [](MEMIDX signal, MEMIDX input) { recorded.dest_disconnect.push_back({signal, input}); },
    .signal_reference_find = [](MEMIDX, MEMIDX*) -> BOOL { return FALSE; },
    .get_signal_name = router_hooks_default.get_signal_name,
    .onair_destination_init = router_hooks_default.onair_destination_init,
    ._tally_queue_object_insert = [](WORD, MEMIDX io, TALLY_OBJECT_TYPE, DEVIDX too, TALLY_OBJECT_TYPE, const char*,
                                     int) { recorded.dependencies.push_back({io, too}); },
    .device_supervisor_device_create_event = [] { ++recorded.supervisor_events; },
    .vidiru_xpt_update_request = [](MEMIDX o) { record_handover("vidiru " + std::to_string(o)); },
    ._gblnet_status_update =
        [](MEMIDX, MEMIDX o, BOOL change, const char*, int) {
          record_handover("gblnet " + std::to_string(o) + " " + std::to_string(change ? 1 : 0));
        },
    ._tally_queue_change_list_update =
        [](MEMIDX o, BYTE type, const char*, int) {
          record_handover("tally " + std::to_string(o) + " " + std::to_string(type));
        },
    .debug_usl_event = [](WORD, SDVIDX) {},
    .gpiport_event = router_hooks_default.gpiport_event,
    .zez_data_event = router_hooks_default.zez_data_event,
    .trace_and_migrate_event = router_hooks_default.trace_and_migrate_event,
    .tally_start_time_get = router_hooks_default.tally_start_time_get,
    .tally_start_time_set = router_hooks_default.tally_start_time_set,
    ._tally_output_object_name = router_hooks_default._tally_output_object_name,
    .tally_queue_type_name = router_hooks_default.tally_queue_type_name,
    ._tally_calc_post = router_hooks_default._tally_calc_post,
    ._tally_queue_change_list_update2 =
        [](MEMIDX o, BYTE type, const char*, int) {
          record_handover("tally2 " + std::to_string(o) + " " + std::to_string(type));
        },
    .gcfload_message_check = router_hooks_default.gcfload_message_check,
    ._GetResultTextRoc = router_hooks_default._GetResultTextRoc,
    .tally_queue_roc_debug_lock = router_hooks_default.tally_queue_roc_debug_lock,
    .tally_queue_roc_debug_unlock = router_hooks_default.tally_queue_roc_debug_unlock,
    ._tally_queue_output_object_request_evaluate = router_hooks_default._tally_queue_output_object_request_evaluate,
    .tally_refresh_request = router_hooks_default.tally_refresh_request,
    .tally_queue_evaluation_request = router_hooks_default.tally_queue_evaluation_request,
    .tally_onair_trace_request = router_hooks_default.tally_onair_trace_request,
    .get_variable = router_hooks_default.get_variable,
    .set_variable = router_hooks_default.set_variable,
    .wapi_router_xpt_report =
        [](MEMIDX r, MEMIDX o) {
          std::lock_guard<std::mutex> hold(recorded_mutex);
          recorded.web_xpt.push_back({r, o});
        },
    .wapi_router_remove_report = [](MEMIDX r) { recorded.web_removed.push_back(r); },
};

// comm_new_device walks the ordered list of driver descriptors: a recording driver in
// front of the program's own records each call.
inline void record_new_device() { record_handover("newdev"); }
inline constexpr DRIVER_DESC recording_new_device_driver = {.name = "new device", .new_device = record_new_device};

// Heap bytes in use, as the sanitizer runtime counts them (0 without it).
inline size_t heap_in_use() {
  return &__sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
}

// Everything written to standard output while `body` runs (reports included).
template <typename F>
std::string captured(F&& body) {
  return qmxtest::captured_stdout(body);
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// Each test: a fresh memory map and router table, recording hooks, fatal switch off
// (FATAL reports print and return), this unit's interface number 3.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pgm_memory_init());
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    saved_interface_ = my_interface_no;
    my_interface_no = 3;
    saved_area_count_ = name_tally_area_count;
    {
      std::lock_guard<std::mutex> hold(recorded_mutex);
      recorded = Recorded{};
      recorded.handover.reserve(1 << 16);
    }
    io_events.clear();
    io_answers.clear();
    // The application's wiring: the communication area's router rows reach these
    // routers and its driver table is installed; the core and system rows stay on
    // their stand-ins.
    const EXEC_HOOKS saved_exec = exec_hooks;
    const SYSTEM_HOOKS saved_system = system_hooks;
    wiring_fill();
    exec_hooks = saved_exec;
    system_hooks = saved_system;
    router_hooks = recording_hooks;
    drivers_.assign(1, &recording_new_device_driver);
    for (const DRIVER_DESC* const* d = comm_drivers; *d != nullptr; ++d) drivers_.push_back(*d);
    drivers_.push_back(nullptr);
    saved_drivers_ = comm_drivers;
    comm_drivers = drivers_.data();
    ASSERT_TRUE(router_init());
  }
  void TearDown() override {
    // Routers left by the test go, so their name tables leave the name-table store.
    for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    router_hooks = router_hooks_default;
    comm_hooks = comm_hooks_default;
    comm_drivers = saved_drivers_;
    if (ht_router_names != NONE) hash_router_remove(ht_router_names);
    if (ht_raddr != NONE) hash_raddr_remove(ht_raddr);
    ht_router_names = ht_raddr = NONE;
    name_tally_area_count = saved_area_count_;
    my_interface_no = saved_interface_;
    error_fatal = saved_fatal_;
  }

  // A new implicit router of that name.
  MEMIDX make_router(const char* name) {
    MEMIDX index = NONE;
    EXPECT_EQ(get_router_index(name, &index), RETVAL_CREATED) << name;
    return index;
  }

 private:
  std::vector<const DRIVER_DESC*> drivers_;
  const DRIVER_DESC* const* saved_drivers_ = nullptr;
  BOOL saved_fatal_ = TRUE;
  WORD saved_interface_ = 56;
  WORD saved_area_count_ = 4;
};

}  // namespace routertest
