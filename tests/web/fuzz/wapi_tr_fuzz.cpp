// Fuzz target: the web console's display trace ("TW") over the real router, signal,
// on-air, status-device and expression areas. The first input byte picks what the rest
// is:
//   even: a frame payload after "WE" NUL "00" NUL "TW", through the frame parser, from
//         a client of the built-in Admin or (byte 0x02 set) of a user of privilege "User";
//   odd:  crosspoint writes (router, output, input: three bytes each) on a switcher and
//         two routers wired by signals, an on-air run, the displays evaluated again, then
//         one "TW" for the display the second byte picks.
// Every trace message sent is read back: at most 1,019 bytes, the layout whole (head,
// a known kind letter, its fields, ETX, nothing after), hex digits lower case, names at
// most 41 characters; a reply is D, then I entries each followed by as many P as it
// counts, then O entries, then E; D counts the I and O entries and E the messages
// before it; a P's hops carried are no more than its count, and when all are carried
// its last hop's input is its input's name.
#include <sanitizer/lsan_interface.h>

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
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/console_slot.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "tally/trace.h"
#include "web/display_areas.h"  // tests/web
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_user.h"
#include "web/web_server.h"
#include "web/websocket.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

constexpr int kRouters = 3;  // SW (the switcher), RA, RB
constexpr int kOutputs = 6;
constexpr int kInputs = 8;
MEMIDX routers[kRouters];
MEMIDX outputs[kRouters][kOutputs];
MEMIDX inputs[kRouters][kInputs];
constexpr int kDisplays = 4;
SDVIDX displays[kDisplays];
const char* const kKeys[kDisplays] = {"12071", "12072", "12073", "12074"};
const char* const kTexts[kDisplays] = {
    "PGM('RA::I1')PGM('RB::I2')XPT('SW::O1')",
    "PST('RB::I1')SL('SW::O2','0','80','','','','/')",
    "TSX('SW::O1','1','a','b','c')PGM('SW::I3')XPT('RA::O2')",
    "'plain'",
};

std::vector<std::string> sent;
COMERR recording_tx(BYTE, const char* message, WORD length, DWORD, BOOL, int) {
  sent.emplace_back(message, length);
  return 0;
}

bool hex_at(const std::string& m, size_t at, int width, unsigned* v) {
  if (at + static_cast<size_t>(width) > m.size()) return false;
  *v = 0;
  for (size_t i = at; i < at + static_cast<size_t>(width); ++i) {
    const char c = m[i];
    if (c >= '0' && c <= '9') *v = *v * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') *v = *v * 16 + static_cast<unsigned>(c - 'a' + 10);
    else return false;
  }
  return true;
}
// A NUL-ended name at `at` within `end`, at most 41 characters; its end after the NUL.
bool name_at(const std::string& m, size_t* at, size_t end, std::string* name) {
  const size_t nul = m.find('\0', *at);
  if (nul == std::string::npos || nul >= end) return false;
  if (name) *name = m.substr(*at, nul - *at);
  if (nul - *at > 63) return false;
  *at = nul + 1;
  return true;
}
bool io_name(const std::string& m, size_t* at, size_t end, std::string* name) {
  const size_t from = *at;
  return name_at(m, at, end, name) && *at - from - 1 <= 41;
}
bool state_at(const std::string& m, size_t at) {
  return at + 2 <= m.size() && (m[at] == 'P' || m[at] == '-') && (m[at + 1] == 'S' || m[at + 1] == '-');
}

// One message's kind and what its fields count, checked for its layout.
struct Message {
  char kind = 0;
  unsigned count = 0;      // D: entries; I: paths; P: hops; O: sources; E: messages
  unsigned carried = 0;    // P: hops carried
  std::string name;        // I: the input; P: the last hop's input
};
bool read_message(const std::string& m, const std::string& head, Message* out) {
  if (m.size() > WAPI_REPLY_MAX || m.size() < head.size() + 2 || m.compare(0, head.size(), head) != 0) return false;
  if (m.back() != '\x03') return false;
  const size_t end = m.size() - 1;
  size_t at = head.size();
  out->kind = m[at++];
  switch (out->kind) {
    case 'D': {
      std::string setting;
      if (!name_at(m, &at, end, &setting)) return false;
      if (setting != "legacy" && setting != "advanced" && setting != "both" && setting != "neither") return false;
      if (!hex_at(m, at, 4, &out->count) || at + 5 != end || m[at + 4] != '\0') return false;
      return true;
    }
    case 'I':
      if (!io_name(m, &at, end, &out->name) || !state_at(m, at) || !hex_at(m, at + 2, 2, &out->count)) return false;
      return at + 5 == end && m[at + 4] == '\0';
    case 'P': {
      unsigned bit = 0;
      if (!hex_at(m, at, 2, &bit) || bit >= 32) return false;
      if (m[at + 2] != (bit < 16 ? 'P' : 'S') || !hex_at(m, at + 3, 2, &out->count) || m[at + 5] != '\0') return false;
      at += 6;
      if (!name_at(m, &at, end, nullptr)) return false;
      while (at < end) {
        std::string output, input;
        if (!io_name(m, &at, end, &output) || !io_name(m, &at, end, &input)) return false;
        out->name = input;
        ++out->carried;
      }
      return out->carried <= out->count;
    }
    case 'O': {
      if (!io_name(m, &at, end, nullptr) || !hex_at(m, at, 2, &out->count) || m[at + 2] != '\0') return false;
      at += 3;
      for (unsigned s = 0; s < out->count; ++s) {
        if (!io_name(m, &at, end, nullptr) || !state_at(m, at)) return false;
        at += 2;
      }
      return at == end && out->count <= 20;
    }
    case 'E':
      return hex_at(m, at, 4, &out->count) && at + 5 == end && m[at + 4] == '\0';
    default:
      return false;
  }
}

// A whole reply for `user` and `key`: the order of its messages and their counts.
void check_reply(const std::string& user, const std::string& key) {
  const std::string head = std::string("WE\0" "00\0" "TW", 8) + user + '\0' + key + '\0';
  check(!sent.empty());
  std::vector<Message> ms;
  for (const std::string& m : sent) {
    Message parsed;
    check(read_message(m, head, &parsed));
    ms.push_back(parsed);
  }
  check(ms.front().kind == 'D' && ms.back().kind == 'E' && ms.back().count == ms.size() - 1);
  unsigned entries = 0;
  bool outputs_begun = false;
  for (size_t i = 1; i + 1 < ms.size(); ++i) {
    const Message& m = ms[i];
    check(m.kind == 'I' || m.kind == 'O');
    ++entries;
    if (m.kind == 'O') {
      outputs_begun = true;
      continue;
    }
    check(!outputs_begun);
    for (unsigned p = 0; p < m.count; ++p) {
      check(i + 1 < ms.size() - 1 && ms[i + 1].kind == 'P');
      const Message& path = ms[++i];
      if (path.carried == path.count) check(path.name == m.name);
    }
  }
  check(entries == ms.front().count);
}

void make_station() {
  const char* names[kRouters] = {"SW", "RA", "RB"};
  for (int r = 0; r < kRouters; ++r) {
    check(get_router_index(names[r], &routers[r]) == RETVAL_CREATED);
    for (int i = 0; i < kInputs; ++i) {
      const std::string name = "I" + std::to_string(i + 1);
      inputs[r][i] = create_router_input(routers[r], name.c_str(), 1, CM_CREATE_NEW, 0xFFFF);
      check(inputs[r][i] != 0xFFFF);
    }
    for (int o = 0; o < kOutputs; ++o) {
      const std::string name = "O" + std::to_string(o + 1);
      outputs[r][o] =
          create_router_output(routers[r], name.c_str(), 1, o == 0 ? OPT_MIXER : OPT_SWITCH, CT_PREDEFINED,
                               CM_CREATE_NEW, 0xFFFF);
      check(outputs[r][o] != 0xFFFF);
    }
  }
  // RA's outputs feed SW's inputs 1-3, RB's output 1 feeds RA's input 8 (two levels),
  // RB's output 2 feeds RB's input 8 (a loop when RB::O2 takes it); two program signals
  // and two preset signals.
  struct Ds {
    const char* name;
    char type;
    const char* router;
    const char* output;
    const char* destination;  // "router\0input" or empty
  };
  const Ds signals[] = {
      {"LA1", '0', "RA", "O1", "SW\0I1"}, {"LA2", '0', "RA", "O2", "SW\0I2"}, {"LA3", '0', "RA", "O3", "SW\0I3"},
      {"LB1", '0', "RB", "O1", "RA\0I8"}, {"LB2", '0', "RB", "O2", "RB\0I8"}, {"PGMA", '1', "SW", "O1", ""},
      {"PGMB", '1', "SW", "O2", ""},       {"PST", '2', "SW", "O3", ""},       {"PRA", '2', "RA", "O4", ""},
  };
  for (const Ds& d : signals) {
    const bool to = d.destination[0] != '\0';
    std::string body = std::string(d.name) + '\0' + d.type + (to ? "001" : "000") + d.router + '\0' + d.output + '\0';
    if (to) body += std::string(d.destination) + '\0' + (d.destination + strlen(d.destination) + 1) + '\0';
    check(_signal_create(body.data(), nullptr, static_cast<WORD>(body.size()), 2, 255));
  }
  // The crosspoints the inputs start from: SW's program bus mixes I1 and I2, RA::O1
  // takes RB's signal through I8, RB::O2 feeds itself (a loop).
  const struct {
    int router, output, input;
    BOOL mixer;
  } start[] = {{0, 0, 0, TRUE}, {0, 0, 1, TRUE}, {0, 1, 2, FALSE}, {0, 2, 0, FALSE}, {1, 0, 7, FALSE},
               {1, 1, 1, FALSE}, {1, 2, 3, FALSE}, {1, 3, 4, FALSE}, {2, 0, 0, FALSE}, {2, 1, 7, FALSE}};
  for (const auto& x : start)
    router_write_inputs(routers[x.router], outputs[x.router][x.output], TRUE, x.mixer, 1, &inputs[x.router][x.input]);
  for (int d = 0; d < kDisplays; ++d) {
    displays[d] = webtest::make_display("TRD" + std::to_string(d), kKeys[d]);
    check(displays[d] != SDVIDX_NULL);
  }
}

void evaluate_displays() {
  for (int d = 0; d < kDisplays; ++d) webtest::evaluate_display(displays[d], kTexts[d]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/qmx_wapi_tr_fuzz_XXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  error_report_level = RPT_FATAL + 1;  // refusals and parse errors are expected, not shown
  cfg_message_table_set(qmxtest::empty_message_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) abort();
  cfg_setup_wait_end(1);
  web_init();
  if (!cfg_setup()) abort();
  if (!webtest::start_display_areas()) abort();
  wapi_ringbuffer_init();
  wapi_install(recording_tx);
  websocket_taskno = 1;
  WebsocketClientCount = 1;
  web_object_types_create();
  std::string user = std::string("PI~WEBCONSOLE") + '\0' + "~UDef" + '\0' + "op1" + '\0' + "0000pw" + '\0' + "User" +
                     '\0' + '\x03';
  if (wapi_user_definition(0, "admin", user.data(), static_cast<WORD>(user.size()), FALSE) == 0) abort();
  // Slot 3 is the built-in Admin, slot 1 a user of privilege "User".
  if (qmxtest::open_console_slot(3, 0, "vobre").empty() ||
      qmxtest::open_console_slot(1, wapi_user_index_retrieve("op1", __LINE__), "op1").empty())
    abort();
  make_station();
  // The records keep heap blocks (names, mixing bitmaps) in pool memory, which the leak
  // check does not read of itself; the on-air run's lists grow while the inputs put new
  // inputs on air, so the check runs after inputs and must find those blocks held.
  for (WORD t = 0; t < ARRAY_TYPE_COUNT; ++t) {
    const ARRAY& a = array_info[t];
    if (a.memory != nullptr && a.element_size > 1)
      __lsan_register_root_region(a.memory, static_cast<size_t>(a.num_element) * a.element_size);
  }
  trace_all_onair();
  evaluate_displays();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > WEBSOCKET_BUFFER) return 0;
  sent.clear();
  if ((data[0] & 1) == 0) {
    static const char head[] = "WE\0" "00\0" "TW";
    std::vector<BYTE> payload(head, head + 8);
    payload.insert(payload.end(), data + 1, data + size);
    WebSocket_rx_buffer_process((data[0] & 2) ? 1 : 3, payload.data(), static_cast<int>(payload.size()));
    // Whatever the frame asked for, every trace message it produced is whole.
    static const std::string tr_head("WE\0" "00\0" "TW", 8);
    for (const std::string& m : sent) {
      if (m.compare(0, tr_head.size(), tr_head) != 0) continue;
      check(m.size() <= WAPI_REPLY_MAX && m.back() == '\x03');
    }
  } else {
    const int which = size > 1 ? data[1] % kDisplays : 0;
    for (size_t at = 2; at + 3 <= size; at += 3) {
      const int r = data[at] % kRouters;
      const MEMIDX o = outputs[r][data[at + 1] % kOutputs];
      const MEMIDX i = inputs[r][data[at + 2] % kInputs];
      const BOOL mixer = (data[at + 2] & 0x40) ? TRUE : FALSE;
      const BOOL on = (data[at + 2] & 0x80) ? FALSE : TRUE;
      router_write_inputs(routers[r], o, on, mixer, 1, &i);
    }
    trace_all_onair();
    evaluate_displays();
    std::string request = std::string("TW") + "fuzz" + '\0' + kKeys[which] + '\0';
    check(wapi_event_receive(3, reinterpret_cast<BYTE*>(request.data()), static_cast<int>(request.size()), FALSE) ==
          request.size());
    // The reply names the session's user, never the name the request carried.
    check_reply("vobre", kKeys[which]);
  }
  wapi_ringbuffer_clear(0);
  return 0;
}
