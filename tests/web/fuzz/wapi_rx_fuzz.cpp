// Fuzz target: the web console's router crosspoint list ("RX") and its pushes over a
// real router area. The first input byte picks what the rest is:
//   even: a frame payload after "WE" NUL "00" NUL "RX", through the frame parser;
//   odd:  crosspoint writes (output, input, mode: three bytes each) on three routers,
//         one of them larger than a message holds, then one "RX" request.
// The outputs are made last to first, so the unit's numbers run against the names'.
// Every crosspoint message sent or pushed is read back: at most 1,019 bytes, the layout whole
// (header, router index, name, three counts, count entries of an output name and an
// input name each, ETX, nothing after), hex digits lower case, every output name one
// the router has and every input name one of its inputs' or empty; a list ends with
// exactly one end marker, and the entries of one router follow each other in the order
// of the output names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/console_slot.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_router.h"
#include "web/web_server.h"
#include "web/websocket.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

constexpr int kRouters = 3;
constexpr int kOutputs[kRouters] = {4, 130, 1};
constexpr int kInputs = 6;
MEMIDX routers[kRouters];
MEMIDX outputs[kRouters][130];
MEMIDX inputs[kRouters][kInputs];

// One message read back; false when its layout is broken.
struct Message {
  std::string user;
  unsigned router = 0, outputs = 0, inputs = 0, count = 0;
  std::vector<std::string> output_names;
};
bool hex(const std::string& m, size_t at, unsigned* v) {
  if (at + 4 > m.size()) return false;
  *v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = m[i];
    if (c >= '0' && c <= '9') *v = *v * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') *v = *v * 16 + static_cast<unsigned>(c - 'a' + 10);
    else return false;
  }
  return true;
}
// "001[1]" up to the `most`th: the names the routers' outputs and inputs are made with.
bool known_io_name(const std::string& name, int most) {
  for (int n = 1; n <= most; ++n) {
    char text[16];
    snprintf(text, sizeof text, "%03d[1]", n);
    if (name == text) return true;
  }
  return false;
}
bool read_message(const std::string& m, Message* out) {
  static const std::string head("WE\0" "00\0" "RX", 8);
  if (m.size() > WAPI_REPLY_MAX || m.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  const size_t user_end = m.find('\0', at);
  if (user_end == std::string::npos) return false;
  out->user = m.substr(at, user_end - at);
  at = user_end + 1;
  if (!hex(m, at, &out->router)) return false;
  at += 4;
  const size_t name_end = m.find('\0', at);
  if (name_end == std::string::npos) return false;
  at = name_end + 1;
  if (!hex(m, at, &out->outputs) || !hex(m, at + 4, &out->inputs) || !hex(m, at + 8, &out->count)) return false;
  at += 12;
  for (unsigned n = 0; n < out->count; ++n) {
    std::string names[2];
    for (std::string& name : names) {
      const size_t end = m.find('\0', at);
      if (end == std::string::npos) return false;
      name = m.substr(at, end - at);
      at = end + 1;
    }
    if (!known_io_name(names[0], 130) || (!names[1].empty() && !known_io_name(names[1], kInputs))) return false;
    out->output_names.push_back(names[0]);
  }
  return at + 1 == m.size() && m[at] == '\x03';
}

std::vector<std::string> sent;
COMERR recording_tx(BYTE, const char* message, WORD length, DWORD, BOOL, int) {
  sent.emplace_back(message, length);
  return 0;
}

// A whole list: messages well formed, entries of a router consecutive and in ascending
// order of the output names, one end marker, last.
void check_list(const std::string& user) {
  if (sent.empty()) return;
  unsigned last_router = 0x10000, seen = 0;
  std::string last_output;
  for (size_t n = 0; n < sent.size(); ++n) {
    Message m;
    check(read_message(sent[n], &m));
    check(m.user == user);
    if (m.router == WAPI_ROUTER_END) {
      check(n + 1 == sent.size() && m.outputs == 0 && m.inputs == 0 && m.count == 0);
      continue;
    }
    if (m.router != last_router) {
      check(last_router == 0x10000 || m.router > last_router);
      last_router = m.router;
      last_output.clear();
      seen = 0;
    }
    for (const std::string& o : m.output_names) {
      check(o > last_output);
      last_output = o;
    }
    seen += m.count;
    check(seen <= m.outputs);
  }
  Message end;
  check(read_message(sent.back(), &end) && end.router == WAPI_ROUTER_END);
}

// The pushes taken out of ring 0 (namespace scope: the exit handler still uses it).
std::vector<std::string> taken;

void record_pushes() {
  taken.clear();
  while (wapi_ringbuffer_data_get(
      0,
      [](char* ring, int length, int* pos, int size, BOOL) {
        std::string m;
        for (int i = 0; i < length; ++i) m += ring[(*pos + i) % size];
        taken.push_back(m);
      },
      FALSE)) {
  }
  // Broadcasts of other commands in a frame share the ring.
  static const std::string rx_head("WE\0" "00\0" "RX", 8);
  for (const std::string& m : taken) {
    if (m.compare(0, rx_head.size(), rx_head) != 0) continue;
    Message p;
    check(read_message(m, &p));
    check(p.user.empty() && p.count <= 1);
  }
}

// The routers live for the whole run: making them is most of an input's time. Every
// third output mixes, and is given two inputs here so that its bitmap exists from the
// start (the records keep heap blocks in pool memory the leak check does not read: an
// input must take none). They go at exit, each removal pushed in the layout too.
void make_routers() {
  const char* names[kRouters] = {"VH", "BIG", "ONE"};
  for (int r = 0; r < kRouters; ++r) {
    check(get_router_index(names[r], &routers[r]) == RETVAL_CREATED);
    for (int i = 0; i < kInputs; ++i) {
      char name[16];
      snprintf(name, sizeof name, "%03d[1]", i + 1);
      inputs[r][i] = find_router_input(routers[r], name, TRUE, FALSE);
      check(inputs[r][i] != 0xFFFF);
    }
    for (int o = kOutputs[r] - 1; o >= 0; --o) {
      char name[16];
      snprintf(name, sizeof name, "%03d[1]", o + 1);
      const bool mixer = o % 3 == 2;
      outputs[r][o] = create_router_output(routers[r], name, 1, mixer ? OPT_MIXER : OPT_SWITCH, CT_PREDEFINED,
                                           CM_CREATE_NEW, 0xFFFF);
      check(outputs[r][o] != 0xFFFF);
      if (mixer) router_write_inputs(routers[r], outputs[r][o], TRUE, TRUE, 2, inputs[r]);
    }
  }
}

// The outputs the last input wrote go back to selecting nothing (the mixing ones that
// were never written keep the two inputs of the start).
std::vector<MEMIDX> written;
void clear_routers() {
  for (MEMIDX o : written) router_xpt_clear(o, nullptr, 0);
  written.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/qmx_wapi_rx_fuzz_XXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  error_report_level = RPT_FATAL + 1;  // parse errors are expected, not shown
  cfg_message_table_set(qmxtest::empty_message_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) abort();
  cfg_setup_wait_end(1);
  web_init();
  if (!cfg_setup()) abort();
  exec_init2();
  if (!router_init()) abort();
  wapi_ringbuffer_init();
  wapi_install(recording_tx);
  router_hooks.wapi_router_xpt_report = wapi_router_xpt_report;
  router_hooks.wapi_router_remove_report = wapi_router_remove_report;
  websocket_taskno = 1;
  WebsocketClientCount = 1;
  // Slot 3 is a logged-in client of the built-in Admin: its commands run.
  web_object_types_create();
  if (qmxtest::open_console_slot(3, 0, "vobre").empty()) abort();
  make_routers();
  std::atexit([] {
    record_pushes();
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    record_pushes();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > WEBSOCKET_BUFFER) return 0;
  clear_routers();
  record_pushes();
  sent.clear();
  if ((data[0] & 1) == 0) {
    // A frame around the fuzzed bytes, copied to a heap buffer of exactly its size.
    static const char head[] = "WE\0" "00\0" "RX";
    std::vector<BYTE> payload(head, head + 8);
    payload.insert(payload.end(), data + 1, data + size);
    WebSocket_rx_buffer_process(3, payload.data(), static_cast<int>(payload.size()));
    // Whatever the frame asked for, each crosspoint message it produced is whole (other
    // commands in the frame send their own replies).
    static const std::string rx_head("WE\0" "00\0" "RX", 8);
    for (const std::string& m : sent) {
      Message parsed;
      if (m.compare(0, rx_head.size(), rx_head) == 0) check(read_message(m, &parsed));
    }
  } else {
    for (size_t at = 1; at + 3 <= size; at += 3) {
      const int r = data[at] % kRouters;
      const MEMIDX o = outputs[r][data[at + 1] % kOutputs[r]];
      const MEMIDX i = inputs[r][data[at + 2] % kInputs];
      const BOOL mixer = (data[at + 2] & 0x40) ? TRUE : FALSE;
      const BOOL on = (data[at + 2] & 0x80) ? FALSE : TRUE;
      router_write_inputs(routers[r], o, on, mixer, 1, &i);
      written.push_back(o);
    }
    record_pushes();
    std::string request = std::string("RX") + "fuzz" + '\0';
    check(wapi_event_receive(3, reinterpret_cast<BYTE*>(request.data()), static_cast<int>(request.size()), FALSE) ==
          request.size());
    // The replies name the session's user, never the name the request carried.
    check_list("vobre");
    // The routers (the large one over two messages) and the end.
    check(sent.size() == 5u);
  }
  record_pushes();
  return 0;
}
