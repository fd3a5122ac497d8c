// Port status channels: set-up by the port layer, LED handles and status changes from
// the LED supervision, "CX" broadcasts and "CD" definitions.
#include "web/webcomm.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "comm/comled.h"
#include "config/cfgbuf.h"
#include "comm/comm_addr.h"
#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "memory/object.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "platform/timebase.h"
#include "statdev/statdev.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_records.h"
#include "web/wapi_console.h"
#include "web/wapi_report.h"

WEBCOMM_UNIT webcomm_unit = {xover_local_mode, xover_local_active, webcomm_uptime_ms, nullptr};
OBTHDL obt_webcomm_port_name = 0xFFFF;
OBTHDL obt_webcomm_socket_name = 0xFFFF;

namespace {

constexpr WORD kSocketNameSize = 48;  // port name, two colons, model and device index
constexpr WORD kPortIdNone = 1024;
constexpr WORD kModelNode = 96;
constexpr DWORD kNone32 = 0xFFFFFFFF;

std::recursive_mutex& channel_lock() {
  static std::recursive_mutex m;
  return m;
}

bool address_set(DWORD a) { return a != 0 && a != kNone32; }

// At most WEBCOMM_NAME_MAX characters of text, up to `stop` when given.
void cut_name(char* out, const char* text, const char* stop = nullptr) {
  size_t n = strlen(text);
  if (stop) {
    const char* at = strstr(text, stop);
    if (at) n = static_cast<size_t>(at - text);
  }
  if (n > WEBCOMM_NAME_MAX) n = WEBCOMM_NAME_MAX;
  memcpy(out, text, n);
  out[n] = '\0';
}

void socket_name_of(char* out, const char* port, WORD model, DEVIDX device_index) {
  snprintf(out, kSocketNameSize, "%s:%x:%x", port, static_cast<unsigned>(model), static_cast<unsigned>(device_index));
}

// The port name of a socket name: up to its first ':', bytes 0x80 and above as '?';
// FALSE without ':'.
bool shown_port_name(const char* socket_name, char* out, size_t size) {
  const char* colon = strchr(socket_name, ':');
  if (!colon) return false;
  size_t n = static_cast<size_t>(colon - socket_name);
  if (n >= size) n = size - 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(socket_name[i]);
    out[i] = c >= 0x80 ? '?' : static_cast<char>(c);
  }
  out[n] = '\0';
  return true;
}

// Appends formatted text at *at within WEBCOMM_MSG_MAX bytes; a field that would start
// beyond the buffer is dropped. `nul` also appends a 0x00.
void put(char* msg, WORD* at, bool nul, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void put(char* msg, WORD* at, bool nul, const char* fmt, ...) {
  if (*at >= WEBCOMM_MSG_MAX - 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(msg + *at, WEBCOMM_MSG_MAX - *at, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  *at = static_cast<WORD>(*at + n < WEBCOMM_MSG_MAX - 1 ? *at + n : WEBCOMM_MSG_MAX - 1);
  if (nul && *at < WEBCOMM_MSG_MAX) msg[(*at)++] = '\0';
}

WORD webcomm_header(char* msg, const char* command) {
  memcpy(msg, "WE\0" "00\0", 6);
  memcpy(msg + 6, command, 2);
  msg[8] = '\0';
  return 9;
}

DDWORD uptime() { return webcomm_unit.uptime_ms ? webcomm_unit.uptime_ms() : webcomm_uptime_ms(); }
BOOL starting() { return webcomm_unit.starting ? webcomm_unit.starting() : cfgbuf_startup; }

// The "ever heard" of a channel's "CT": the link monitor's word on its link, and for a
// device never heard whether it has been away since the unit's start.
unsigned heard_code(const WEBCOM_STRUCT& s) {
  if (s.comled_hdl == 0xFFFF) return 0xFF;
  const WORD heard = comled_heard(s.comled_hdl);
  if (heard == COMLED_HEARD) return 0x01;
  if (heard != COMLED_UNHEARD) return 0xFF;
  return s.at_start ? 0x00 : 0x02;
}

// The channel reports `status` (in the copy `s` and in the store, when `stored`): a status
// other than the one it reported last starts its time (channel lock held).
void note_led(WEBCOM_STRUCT& s, WEBCOM_STRUCT* stored, int status) {
  if (s.led_shown == status) return;
  s.led_shown = status;
  s.led_since = uptime();
  if (stored) {
    stored->led_shown = s.led_shown;
    stored->led_since = s.led_since;
  }
}

// The "CT" of a channel shown as `shown` into out (WEBCOMM_TIME_MAX bytes): the status it
// reported last and for how long, the unit's local clock and its time since the start,
// read now; its length.
WORD time_format(const char* shown, const WEBCOM_STRUCT& s, char* out) {
  char msg[WEBCOMM_MSG_MAX];
  WORD at = webcomm_header(msg, "CT");
  const DDWORD now = uptime();
  const DDWORD age = now > s.led_since ? now - s.led_since : 0;
  SYSTEMTIME st;
  GetLocalTime(&st);
  put(msg, &at, true, "%s", shown);
  put(msg, &at, false, "%02x%04x", static_cast<unsigned>(s.instance) & 0xFF, static_cast<unsigned>(s.led_shown) & 0xFFFF);
  put(msg, &at, true, "%llu", static_cast<unsigned long long>(age));
  put(msg, &at, true, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear % 10000u, st.wMonth % 100u, st.wDay % 100u,
      st.wHour % 100u, st.wMinute % 100u, st.wSecond % 100u, st.wMilliseconds % 1000u);
  put(msg, &at, true, "%llu", static_cast<unsigned long long>(now));
  // Whether the device was ever heard since its link was set up, and how long ago that
  // was: an offline channel whose device never answered has been out of reach since then.
  const DDWORD link_age = now > s.link_since ? now - s.link_since : 0;
  put(msg, &at, false, "%02x", heard_code(s));
  put(msg, &at, true, "%llu", static_cast<unsigned long long>(link_age));
  if (at >= WEBCOMM_TIME_MAX) return 0;  // a port name is at most WEBCOMM_NAME_MAX characters: never
  msg[at++] = '\x03';
  memcpy(out, msg, at);
  return at;
}

BYTE device_class(WORD model) {
  if (comm_device_type_router(model)) {
    if (model == 0) return 3;
    if (model == 32) return 10;
    return comm_switcher(model) ? 1 : 2;
  }
  if (comm_device_type_statdev(model)) {
    switch (model) {
      case 32: return 10;
      case 94: case 116: case 117: case 139: case 140: return 8;
      case 95: case 127: case 128: return 9;
      default: return 4;
    }
  }
  // The unit's own ports (its debug port, its configuration console: the driver table's
  // system ports) drive no equipment and so have no class; they come with every port list
  // of every start, and are nothing to report.
  if (comm_model_attrib(model) & CMA_SYSPORT) return 255;
  // Any other model without a class is said once a model for the run (the line went to
  // the debug screen of every client with every port list).
  static std::atomic<uint64_t> said[4] = {};
  const uint64_t bit = uint64_t{1} << (model % 64);
  const bool first = model >= 256 || !(said[model / 64].fetch_or(bit) & bit);
  if (first) dbg_printf("\nwebcom unknown device class %d ", static_cast<int>(model));
  return 255;
}

BYTE comm_class(const WEBCOM_STRUCT& s) {
  if (s.model == 0) return 1;
  if (comm_hardware_serial(s.model)) return s.address1 < 2 ? 1 : s.address1 <= 12 ? 2 : 0;
  if (comm_device_type_udp(s.model)) return 10;
  if (comm_device_type_server(s.model)) return 8;
  return 9;
}

// Calls fn(index, channel) for every other channel of the same port name and model: the
// displays a driver serves on one port share that port's activity LED, which the LED
// supervision registers once, for the first of them (channel lock held).
template <typename Fn>
void each_sibling(OBJIDX webcom_index, const WEBCOM_STRUCT& s, Fn fn) {
  OBJIDX index = 0xFFFF;
  WEBCOM_STRUCT other;
  while (object_next2(obt_webcomm_socket_name, &index, &other)) {
    if (index == webcom_index || other.port_name != s.port_name || other.model != s.model) continue;
    fn(index, other);
  }
}

}  // namespace

DDWORD webcomm_uptime_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  struct timespec d;
  diff_timespec(&now, &timer_start_time, &d);
  if (d.tv_sec < 0) return 0;
  return static_cast<DDWORD>(d.tv_sec) * 1000ULL + static_cast<DDWORD>(d.tv_nsec / 1000000);
}

void webcomm_init() {
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  if (obt_webcomm_port_name != 0xFFFF) return;
  obt_webcomm_port_name = object_type_create(16, sizeof(WEBPORT_INSTANCE), WEBCOMM_NAME_MAX + 1, TRUE);
  obt_webcomm_socket_name = object_type_create(16, sizeof(WEBCOM_STRUCT), kSocketNameSize, TRUE);
}

void webcomm_port_object_init(WEBCOM_STRUCT* s) {
  memset(s, 0, sizeof *s);
  s->port_name = 0xFFFF;
  s->device_index = kNone32;
  s->address1 = kNone32;
  s->address2 = kNone32;
  s->ipport = 0;
  s->port_id = kPortIdNone;
  s->comled_hdl = 0xFFFF;
  s->led_status = -1;
  s->status = 2;
  s->led_shown = -1;
  s->led_since = 0;
  s->link_since = 0;
  s->at_start = FALSE;
}

LONG webcomm_status_channel_setup(const char* port_name, const char* socket_name, WORD model, DEVIDX device_index,
                                  DWORD address1, DWORD address2, WORD ipport, WORD port_id, WORD comled_hdl,
                                  const char* format) {
  if ((!port_name && !socket_name) || obt_webcomm_socket_name == 0xFFFF) return WEBCOMM_NONE;
  char pname[WEBCOMM_NAME_MAX + 1];
  if (port_name) cut_name(pname, port_name);
  else cut_name(pname, socket_name, "::");
  if (!pname[0]) {
    char sname[64] = "";
    if (comm_device_type_statdev(model) && device_index != kNone32) statdev_get_name(sname, sizeof sname, device_index);
    cut_name(pname, sname);
    if (!pname[0]) {
      dbg_printf("\nwebcom setup: Could not add the empty port_name![model=%d,device_index=%d]",
                 static_cast<int>(model), static_cast<int>(device_index));
      return WEBCOMM_NONE;
    }
  }
  WEBCOM_STRUCT s;
  webcomm_port_object_init(&s);
  if (!address_set(address1) && !address_set(address2)) {
    DWORD a1 = 0, a2 = 0;
    WORD p = 0;
    if (comm_get_device_ipinfo(model, device_index, &a1, &a2, &p)) {
      address1 = a1;
      address2 = a2;
      ipport = p;
    }
    if (!address_set(address1) && !address_set(address2) && ipport == 0) return WEBCOMM_NONE;
  }
  char sname[kSocketNameSize];
  socket_name_of(sname, pname, model, device_index);

  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  WEBPORT_INSTANCE port{};
  OBJIDX port_index = object_find2(obt_webcomm_port_name, pname, &port);
  const OBJIDX existing = object_find(obt_webcomm_socket_name, sname);
  WORD instance = 1;
  WEBCOM_STRUCT old;
  webcomm_port_object_init(&old);
  if (port_index == 0xFFFF) {
    port = {1, 1};
  } else if (existing == 0xFFFF) {
    port.usage++;
    port.instance++;
    instance = port.instance;
  } else {
    object_get_by_index(obt_webcomm_socket_name, existing, &old);
    instance = old.instance;
    comled_hdl = old.comled_hdl;
  }
  port_index = object_create2(obt_webcomm_port_name, pname, &port);
  if (port_index == 0xFFFF) return WEBCOMM_NONE;
  s.port_name = port_index;
  s.model = model;
  if (device_index != kNone32) s.device_index = device_index;
  s.instance = instance;
  s.address1 = address_set(address1) ? address1 : 0;
  s.address2 = address_set(address2) ? address2 : 0;
  s.ipport = ipport;
  s.comled_hdl = comled_hdl;
  bool shares_link = false;
  if (existing == 0xFFFF && s.comled_hdl == 0xFFFF) {
    // A further display on a port whose LED is registered already shows that LED, in the
    // status that LED reported last.
    each_sibling(WEBCOMM_NONE, s, [&](OBJIDX, const WEBCOM_STRUCT& other) {
      if (s.comled_hdl == 0xFFFF && other.comled_hdl != 0xFFFF) {
        s.comled_hdl = other.comled_hdl;
        s.led_shown = other.led_shown;
        s.link_since = other.link_since;
        shares_link = true;
      }
    });
  }
  if (existing != 0xFFFF) {
    // Set up again: the status it reported and its time go on.
    s.led_shown = old.led_shown;
    s.led_since = old.led_since;
    s.link_since = old.link_since;
    s.at_start = old.at_start;
  } else {
    // A new channel has had its status since now: "not registered" while no LED reports
    // to it (the unit's own ports, a device whose driver has not registered its link).
    if (s.comled_hdl == 0xFFFF) s.led_shown = 255;
    s.led_since = uptime();
    if (!shares_link) s.link_since = s.led_since;
    s.at_start = starting();
  }
  if (port_id < kPortIdNone) s.port_id = port_id;
  if (format) snprintf(s.format, sizeof s.format, "%s", format);
  return object_create2(obt_webcomm_socket_name, sname, &s);
}

DEVIDX webcomm_get_device_index(const char* port_name, WORD model) {
  if (!port_name || obt_webcomm_socket_name == 0xFFFF) return kNone32;
  char pname[WEBCOMM_NAME_MAX + 1];
  cut_name(pname, port_name);
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  OBJIDX index = 0xFFFF;
  for (WORD at = 0; object_sorted_next(obt_webcomm_socket_name, at, &index); ++at) {
    char name[kSocketNameSize] = "";
    object_name_get(obt_webcomm_socket_name, index, name, sizeof name);
    const char* colon = strchr(name, ':');
    if (!colon || static_cast<size_t>(colon - name) != strlen(pname) || strncmp(name, pname, strlen(pname)) != 0)
      continue;
    WEBCOM_STRUCT s;
    object_get_by_index(obt_webcomm_socket_name, index, &s);
    if (s.model == model) return s.device_index;
  }
  return kNone32;
}

OBJIDX webcomm_get_handle(const char* port_name, WORD model, DEVIDX device_index, WORD logical_port) {
  if (obt_webcomm_socket_name == 0xFFFF) return WEBCOMM_NONE;
  char name[64] = "";
  const bool serial = comm_hardware_serial(model);
  if (serial) {
    char buffer[32];
    const char* n = comm_serial_pport_name(buffer, sizeof buffer, get_physical_port(model, logical_port));
    snprintf(name, sizeof name, "%s", n ? n : "");
  } else if (port_name) {
    snprintf(name, sizeof name, "%s", port_name);
  }
  if (device_index == kNone32) {
    if (model == kModelNode) return WEBCOMM_NONE;
    const SDVIDX sdv = serial || comm_device_type_router(model) ? SDVIDX_NULL : statdev_find_index_by_name(name);
    device_index = sdv == SDVIDX_NULL ? webcomm_get_device_index(name, model) : sdv;
    if (device_index == kNone32) return WEBCOMM_NONE;
  }
  if (!serial) {
    // A display's channel carries the port name its driver gives the port layer (a
    // display named without a port name shares its driver's default port), so the
    // look-up asks the driver the same way; other devices go by their own name.
    char own[64] = "";
    const bool display = comm_device_type_statdev(model);
    if (display) {
      const char* default_name = statdev_get_default_port_name(device_index);
      char socket[64] = "";
      if (!default_name) comm_device_portname(model, device_index, own, sizeof own, nullptr);
      else if (!statdev_name_extract(device_index, socket, sizeof socket, own, sizeof own, default_name)) own[0] = 0;
    }
    if (!display && comm_get_device_name(model, device_index, own, sizeof own) == 0) return WEBCOMM_NONE;
      if (!own[0]) return WEBCOMM_NONE;
    snprintf(name, sizeof name, "%s", own);
  }
  if (!name[0]) {
    if (!port_name || !port_name[0]) return WEBCOMM_NONE;
    snprintf(name, sizeof name, "%s", port_name);
  }
  char pname[WEBCOMM_NAME_MAX + 1];
  cut_name(pname, name);
  char sname[kSocketNameSize];
  socket_name_of(sname, pname, model, device_index);
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  return object_find(obt_webcomm_socket_name, sname);
}

BOOL webcomm_channel_get(OBJIDX webcom_index, WEBCOM_STRUCT* s, WEBPORT_INSTANCE* port) {
  if (webcom_index == WEBCOMM_NONE || obt_webcomm_socket_name == 0xFFFF) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  if (!object_valid(obt_webcomm_socket_name, webcom_index)) return FALSE;
  object_get_by_index(obt_webcomm_socket_name, webcom_index, s);
  if (port && !object_get_by_index(obt_webcomm_port_name, s->port_name, port)) *port = {};
  return TRUE;
}

void webcomm_set_comled_hdl(OBJIDX webcom_index, WORD comled_hdl) {
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  WEBCOM_STRUCT s;
  if (!webcomm_channel_get(webcom_index, &s)) return;
  // The link is set up now: its device is not heard yet. The first link of a channel made
  // at the unit's start (a driver registers it when it runs, maybe after the load) is
  // the start's; a link set up anew (the driver started again) is not.
  const DDWORD now = uptime();
  const bool anew = s.comled_hdl != 0xFFFF;
  auto mark = [&](WEBCOM_STRUCT* c) {
    c->comled_hdl = comled_hdl;
    c->link_since = now;
    if (anew) c->at_start = FALSE;
  };
  auto* stored = static_cast<WEBCOM_STRUCT*>(object_memory_ptr(obt_webcomm_socket_name, webcom_index));
  if (stored) mark(stored);
  each_sibling(webcom_index, s, [&](OBJIDX index, const WEBCOM_STRUCT& other) {
    if (other.comled_hdl != 0xFFFF && other.comled_hdl != s.comled_hdl) return;
    auto* sibling = static_cast<WEBCOM_STRUCT*>(object_memory_ptr(obt_webcomm_socket_name, index));
    if (sibling) mark(sibling);
  });
}

namespace {

// A channel's copy and the port name a page shows for it (channel lock held): None when
// there is no such channel; Unreadable when its socket name (in `sname`) has no port part.
enum class Named { None, Unreadable, Named };
Named channel_named(OBJIDX webcom_index, WEBCOM_STRUCT* s, char (&sname)[kSocketNameSize],
                    char (&shown)[kSocketNameSize]) {
  if (!webcomm_channel_get(webcom_index, s)) return Named::None;
  sname[0] = '\0';
  object_name_get(obt_webcomm_socket_name, webcom_index, sname, sizeof sname);
  return shown_port_name(sname, shown, sizeof shown) ? Named::Named : Named::Unreadable;
}

// One channel's "CX" to every client; FALSE when there is no such channel.
bool status_broadcast(OBJIDX webcom_index, WORD led_status, WORD mflags, WORD sflags) {
  char msg[WEBCOMM_MSG_MAX];
  WORD at = webcomm_header(msg, "CX");
  {
    std::lock_guard<std::recursive_mutex> hold(channel_lock());
    WEBCOM_STRUCT s;
    char sname[kSocketNameSize];
    char shown[kSocketNameSize];
    const Named named = channel_named(webcom_index, &s, sname, shown);
    if (named == Named::None) return false;
    if (named == Named::Unreadable) {
      dbg_printf("webcomm: wrong socketname definition: %s", sname);
      REPORT_ERROR(RPT_FATAL, "");
      return false;
    }
    const WORD flags = static_cast<WORD>(mflags | (webcomm_unit.local_mode() ? 1 : 2));
    auto* stored = static_cast<WEBCOM_STRUCT*>(object_memory_ptr(obt_webcomm_socket_name, webcom_index));
    if (sflags & 1) {
      s.led_status = led_status;
      if (stored) stored->led_status = led_status;
    }
    put(msg, &at, true, "%s", shown);
    put(msg, &at, false, "%02x%04x%02x", static_cast<unsigned>(s.instance), static_cast<unsigned>(flags), 1u);
    put(msg, &at, false, "%04x%04x", static_cast<unsigned>(s.led_status) & 0xFFFF, static_cast<unsigned>(sflags));
    put(msg, &at, true, "%s", "");
    // A status the channel reported before (another link on its LED changed, a report
    // without a new status) is followed in the same frame by its time, since when it has
    // held; a new one begins as this message goes and comes alone, as before (a change of
    // a LED that 1,000 displays share queues 1,000 messages at once).
    // An outage of a link whose device was never heard has its time too: a page that
    // hears of it at once must say it was never reached, which the "CX" cannot (it is one
    // link's, at the unit's start or the device's definition: not 1,000 at every change).
    const bool began = s.led_shown != s.led_status;
    const bool unheard = s.led_status == 0 && s.comled_hdl != 0xFFFF && comled_heard(s.comled_hdl) != COMLED_HEARD;
    note_led(s, stored, s.led_status);
    if ((!began || unheard) && at + WEBCOMM_TIME_MAX <= WEBCOMM_MSG_MAX)
      at = static_cast<WORD>(at + time_format(shown, s, msg + at));
  }
  wapi_device_update_sendall(msg, at);
  return true;
}

}  // namespace

void webcomm_status_channel_update(OBJIDX webcom_index, WORD led_status, WORD, WORD mflags, WORD sflags) {
  if (!status_broadcast(webcom_index, led_status, mflags, sflags)) return;
  // The other displays on the port show the same LED.
  std::vector<OBJIDX> sharing;
  {
    std::lock_guard<std::recursive_mutex> hold(channel_lock());
    WEBCOM_STRUCT s;
    if (webcomm_channel_get(webcom_index, &s) && s.comled_hdl != 0xFFFF)
      each_sibling(webcom_index, s, [&](OBJIDX index, const WEBCOM_STRUCT& other) {
        if (other.comled_hdl == s.comled_hdl) sharing.push_back(index);
      });
  }
  for (const OBJIDX index : sharing) status_broadcast(index, led_status, static_cast<WORD>(mflags & ~4u), sflags);
  if (mflags & 4) webcomm_status_channel_remove(nullptr, webcom_index);
}

BOOL webcomm_status_channel_remove(const char*, OBJIDX webcom_index) {
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  WEBCOM_STRUCT s;
  WEBPORT_INSTANCE port;
  if (!webcomm_channel_get(webcom_index, &s, &port)) return FALSE;
  if (!object_valid(obt_webcomm_port_name, s.port_name)) return FALSE;
  if (port.usage < 2) {
    object_delete_by_index(obt_webcomm_port_name, s.port_name);
  } else {
    port.usage--;
    auto* stored = static_cast<WEBPORT_INSTANCE*>(object_memory_ptr(obt_webcomm_port_name, s.port_name));
    if (stored) *stored = port;
  }
  object_delete_by_index(obt_webcomm_socket_name, webcom_index);
  return TRUE;
}

void webcomm_device_channels_remove(WORD model, DEVIDX device_index) {
  if (obt_webcomm_socket_name == 0xFFFF || device_index == kNone32) return;
  std::vector<std::pair<OBJIDX, OBJIDX>> moved;  // a removed channel, the LED's next one
  {
    std::lock_guard<std::recursive_mutex> hold(channel_lock());
    std::vector<OBJIDX> gone;
    OBJIDX index = 0xFFFF;
    WEBCOM_STRUCT s;
    while (object_next2(obt_webcomm_socket_name, &index, &s))
      if (s.model == model && s.device_index == device_index) gone.push_back(index);
    for (const OBJIDX channel : gone) {
      if (!webcomm_channel_get(channel, &s)) continue;
      OBJIDX next = WEBCOMM_NONE;
      if (s.comled_hdl != 0xFFFF)
        each_sibling(channel, s, [&](OBJIDX other_index, const WEBCOM_STRUCT& other) {
          if (next == WEBCOMM_NONE && other.comled_hdl == s.comled_hdl &&
              std::find(gone.begin(), gone.end(), other_index) == gone.end())
            next = other_index;
        });
      webcomm_status_channel_remove(nullptr, channel);
      moved.emplace_back(channel, next);
    }
  }
  // The LED links are told outside the channel lock: they take theirs first.
  for (const auto& [from, to] : moved) comled_webcom_moved(from, to);
}

WORD webcomm_port_definition_format(OBJIDX webcom_index, char* msg) {
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  WEBCOM_STRUCT s;
  char sname[kSocketNameSize];
  char shown[kSocketNameSize];
  const Named named = channel_named(webcom_index, &s, sname, shown);
  if (named == Named::None) return 0;
  if (named == Named::Unreadable) {
    dbg_printf("webcomm: wrong socketname definition: %s", sname);
    return 0;
  }
  // A network router is reached at the port its driver connects to, which its record
  // need not name; the channel was made before the driver said.
  MEMIDX router_index = 0xFFFF;
  if (comm_device_type_router(s.model) && comm_hardware_tcpip(s.model) && comm_router_index(s.device_index, &router_index) &&
      router_index != 0xFFFF) {
    if (const WORD used = comm_router_ipport_in_use(router_index)) s.ipport = used;
  }
  const BYTE dclass = device_class(s.model);
  const BYTE cclass = comm_class(s);
  const unsigned flags = (comm_device_should_rx(s.model) ? 1u : 0u) | (comm_device_should_tx(s.model) ? 2u : 0u) |
                         (comm_device_might_not_rx(s.model) ? 4u : 0u) | (comm_device_might_not_tx(s.model) ? 8u : 0u);
  const WORD led = s.comled_hdl == 0xFFFF ? 255 : comled_get_runmode(s.comled_hdl);
  const bool first = address_set(s.address1) || s.ipport != 0;
  const unsigned count = (first ? 1u : 0u) + (address_set(s.address2) ? 1u : 0u);
  const bool serial = comm_hardware_serial(s.model);
  if (serial && s.address1 <= ASYNC_PORT_COUNT) snprintf(s.format, sizeof s.format, "%s", comm_async_format[s.address1]);
  auto* stored = static_cast<WEBCOM_STRUCT*>(object_memory_ptr(obt_webcomm_socket_name, webcom_index));
  if (stored) {
    stored->led_status = led;
    memcpy(stored->format, s.format, sizeof s.format);
  }
  note_led(s, stored, led);
  const char* short_name = comm_short_device_name(s.model);
  const char* long_name = comm_long_device_name(s.model);
  WORD at = webcomm_header(msg, "CD");
  put(msg, &at, false, "%02x", static_cast<unsigned>(my_interface_no_get()) & 0xFF);
  put(msg, &at, true, "%s", shown);
  put(msg, &at, false, "%02x%02x%02x%02x%02x", static_cast<unsigned>(s.instance) & 0xFF, dclass, cclass, flags,
      static_cast<unsigned>(s.model) & 0xFF);
  put(msg, &at, true, "%s", short_name ? short_name : "");
  put(msg, &at, true, "%s", long_name ? long_name : "");
  put(msg, &at, false, "%04x%02x", static_cast<unsigned>(led), count);
  if (count == 0) put(msg, &at, true, "%s", "");
  auto sub_port = [&](DWORD a) {
    if (serial) {
      char buffer[32];
      const char* pn = comm_serial_pport_name(buffer, sizeof buffer, static_cast<PPORT>(a));
      put(msg, &at, false, "%02x", static_cast<unsigned>(a) & 0xFF);
      put(msg, &at, true, "%s", s.format);
      put(msg, &at, true, "%s", pn ? pn : "");
    } else {
      put(msg, &at, true, "%u.%u.%u.%u", static_cast<unsigned>(a >> 24) & 0xFF, static_cast<unsigned>(a >> 16) & 0xFF,
          static_cast<unsigned>(a >> 8) & 0xFF, static_cast<unsigned>(a) & 0xFF);
      put(msg, &at, true, "%u", static_cast<unsigned>(s.ipport));
    }
  };
  if (first) sub_port(s.address1);
  if (address_set(s.address2)) sub_port(s.address2);
  if (at < WEBCOMM_MSG_MAX) msg[at++] = '\x03';
  return at;
}

WORD webcomm_channel_time_format(OBJIDX webcom_index, char* msg) {
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  WEBCOM_STRUCT s;
  char sname[kSocketNameSize];
  char shown[kSocketNameSize];
  if (channel_named(webcom_index, &s, sname, shown) != Named::Named) return 0;
  return time_format(shown, s, msg);
}

BOOL webcomm_port_definition_request(BYTE web_socket_index, WORD* webcom_index) {
  if (!webcom_index || obt_webcomm_socket_name == 0xFFFF) return FALSE;
  // The definition and, in the same frame, the channel's time.
  char msg[WEBCOMM_MSG_MAX + WEBCOMM_TIME_MAX];
  WORD n = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(channel_lock());
    OBJIDX index = *webcom_index;
    WEBCOM_STRUCT s;
    if (!object_next2(obt_webcomm_socket_name, &index, &s)) {
      *webcom_index = 0xFFFF;
      return FALSE;
    }
    *webcom_index = index;
    n = webcomm_port_definition_format(index, msg);
    if (n) n = static_cast<WORD>(n + webcomm_channel_time_format(index, msg + n));
  }
  if (n == 0) return FALSE;
  wapi_send(web_socket_index, msg, n, TRUE);
  return TRUE;
}

BOOL webcomm_port_status_request_2(BYTE, const char* socket_name) {
  if (!socket_name || obt_webcomm_socket_name == 0xFFFF) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(channel_lock());
  return object_find(obt_webcomm_socket_name, socket_name) != 0xFFFF;
}
void webcomm_status_channel_remove_2() {}
void webcomm_status_update_2() {}
