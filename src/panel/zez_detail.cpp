// The device detail pages.
#include "panel/zez_detail.h"

#include <sys/sysinfo.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/exec.h"
#include "panel/zez_data.h"
#include "panel/zez_device.h"
#include "panel/zez_event.h"
#include "panel/zez_port.h"
#include "panel/zez_unit.h"
#include "platform/version.h"
#include "system/syscheck.h"

const char* const sMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char zez_mfr_info[4][14] = {};

WORD zez_data_resource_print(char* text_buffer, WORD text_bufsiz, DDWORD value) {
  if (!text_buffer || text_bufsiz == 0) return 0;
  int n;
  if (value > 0x40000000ULL)
    n = std::snprintf(text_buffer, text_bufsiz, "%u.%03u GB", static_cast<unsigned>(value >> 30),
                      static_cast<unsigned>((value >> 20) & 1023));
  else if (value > 0x100000ULL)
    n = std::snprintf(text_buffer, text_bufsiz, "%u.%03u MB", static_cast<unsigned>(value >> 20),
                      static_cast<unsigned>((value >> 10) & 1023));
  else if (value > 1024)
    n = std::snprintf(text_buffer, text_bufsiz, "%u.%03u KB", static_cast<unsigned>(value >> 10),
                      static_cast<unsigned>(value & 1023));
  else
    n = std::snprintf(text_buffer, text_bufsiz, "%u (Bytes)", static_cast<unsigned>(value));
  if (n < 0) return 0;
  return static_cast<WORD>(n >= text_bufsiz ? text_bufsiz - 1 : n);
}

namespace {

constexpr int kLine = 31, kShort = 17;
constexpr char A5 = '\x05', A4 = '\x04';
constexpr int kMaxConnectionPages = 100;

// One line of a page: its text and height; `end` beyond the page's last line.
struct Line {
  std::string text;
  int height = kLine;
  bool end = false;
};

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

bool zez_detail_named(const char* n) { return n[0] != 0 && n[0] != ' '; }
const char* zez_detail_description(WORD model) {
  const char* d = model < ZEZ_MODEL_DESCRIPTIONS ? plain_model_descriptions[model] : nullptr;
  return d && d[0] ? d : nullptr;
}
std::string model_line(WORD model) {
  const char* d = model < NUM_DEVICE_MODEL && (comm_device_type_router(model) || comm_device_type_statdev(model))
                      ? zez_detail_description(model)
                      : nullptr;
  return d ? fmt("%cModel - %s", A5, d) : fmt("%cModel not specified", A5);
}
std::string address(char colour, DWORD a) {
  return fmt("%c%c%03u.%03u.%03u.%03u", A5, colour, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// ---- The unit ----

Line unit_line(WORD page, WORD item) {
  Line l;
  if (page == 0) {
    switch (item) {
      case 0: l.text = fmt("%cModel %s", A5, QMX_1000_model); break;
      case 1: l.text = fmt("%cSerial #%c%u", A5, ZEZ_OK, zez_serial_number_refresh()); break;
      case 2: l.text = fmt("%cFirmware %s", A5, QMX_short_version); break;
      case 3: l.text = fmt("%c%s %s", A5, __DATE__, __TIME__); break;
      case 4: {
        const DWORD a = exec_hooks._vidiru_get_local_IPDW ? exec_hooks._vidiru_get_local_IPDW(comtcpip_network_device[0])
                                                          : 0;
        const unsigned id = (exec_hooks.my_interface_no ? exec_hooks.my_interface_no() : 0) + 1u;
        l.text = fmt("%cID %u - %u.%u.%u.%u", A5, id, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        break;
      }
      case 5:
        l.text = get_comm_status(0) ? fmt("%c%cPanel Firmware V%s", A5, ZEZ_OK, get_firmware_version_text(0))
                                    : fmt("%c%cPanel not detected", A5, ZEZ_FAULT);
        break;
      case 6: l.text = "Memory next . . ."; l.height = kShort; break;
      default: l.end = true;
    }
  } else if (page == 1) {
    switch (item) {
      case 0: l.text = fmt("%cTotal Memory (Used)", A5); break;
      case 1: {
        struct sysinfo si {};
        if (sysinfo(&si) == 0) {
          const DDWORD total = static_cast<DDWORD>(si.totalram) * si.mem_unit;
          const DDWORD free = static_cast<DDWORD>(si.freeram) * si.mem_unit;
          if (total != 0 && total >= free) {
            char v[32];
            zez_data_resource_print(v, sizeof v, total);
            l.text = fmt("%c%s (%u%%)", A5, v, static_cast<unsigned>((total - free) * 100 / total));
          }
        }
        break;
      }
      case 2: l.text = fmt("%cTotal Flash (Used)", A5); break;
      case 3: {
        DWORD free = 0, total = 0, bsize = 0;
        syschk_get_disk_space2(&free, &total, &bsize);
        if (total != 0 && total >= free) {
          char v[32];
          zez_data_resource_print(v, sizeof v, static_cast<DDWORD>(total) * bsize);
          l.text = fmt("%c%s (%u%%)", A5, v, static_cast<unsigned>((static_cast<DDWORD>(total) - free) * 100 / total));
        } else {
          l.text = fmt("%c%cNot available", A5, ZEZ_FAULT);
        }
        break;
      }
      case 4: l.text = "Product next . . ."; l.height = kShort; break;
      default: l.end = true;
    }
  } else {
    char field[15];
    auto get = [&](int i) {
      std::memcpy(field, zez_mfr_info[i], 14);
      field[14] = 0;
    };
    switch (item) {
      case 0: l.text = fmt("%cProduct Info", A5); break;
      case 1:
        get(1);
        if (!field[0])
          l.text = fmt("%c%cNo Info", A5, ZEZ_OK);
        else if (std::strncmp(field, "4KPN", 4) == 0)
          l.text = fmt("%c%s - %s", A5, "Assembly", field + 4);
        else
          l.text = fmt("%c%s - %s", A5, "Location", field);
        break;
      case 2: {
        get(2);
        if (!field[0]) {
          l.text = fmt("%c%cNo Info", A5, ZEZ_OK);
          break;
        }
        unsigned y = 0, m = 0, d = 0;
        bool digits = std::strlen(field) >= 8;
        for (int i = 0; i < 8 && digits; ++i) digits = std::isdigit(static_cast<unsigned char>(field[i])) != 0;
        if (digits) {
          y = static_cast<unsigned>((field[0] - '0') * 1000 + (field[1] - '0') * 100 + (field[2] - '0') * 10 + (field[3] - '0'));
          m = static_cast<unsigned>((field[4] - '0') * 10 + (field[5] - '0'));
          d = static_cast<unsigned>((field[6] - '0') * 10 + (field[7] - '0'));
        }
        if (digits && y >= 2014 && m >= 1 && m <= 12 && d >= 1 && d <= 31)
          l.text = fmt("%c%s - %s. %u, %u", A5, "Date", sMonth[m - 1], d, y);
        else
          l.text = fmt("%c%c%s - %s", A5, ZEZ_FAULT, "Date", field);
        break;
      }
      case 3:
        get(3);
        l.text = field[0] ? fmt("%c%s - %c%s", A5, "Serial", ZEZ_OK, field) : fmt("%c%cNo Info", A5, ZEZ_OK);
        break;
      default: l.end = true;
    }
  }
  return l;
}

// ---- The motherboard ----

Line mb_line(WORD item) {
  static const char* const unit_text[3] = {"C/F", "C", "F"};
  Line l;
  switch (item) {
    case 0: l.text = fmt("%cFault Limits", A5); break;
    case 1:
      l.text = fmt("%cFan %u - %u RPM", A5, static_cast<unsigned>(qmx_cpu_reading_min[2]),
                   static_cast<unsigned>(qmx_cpu_reading_max[2]));
      break;
    case 2:
      l.text = fmt("%cTemp. %u - %u \xb0" "C", A5, static_cast<unsigned>(qmx_cpu_reading_min[0] / 100),
                   static_cast<unsigned>(qmx_cpu_reading_max[0] / 100));
      break;
    case 3: l.text = fmt("%cReadings in \xb0%s", A5, unit_text[cpureading_mode < 3 ? cpureading_mode : 0]); break;
    case 4: l.text = "Next to change readings . . ."; l.height = kShort; break;
    default: l.end = true;
  }
  return l;
}

// ---- A serial port ----

Line serial_line(WORD lport, WORD page, WORD item) {
  const tag_zez_comport_ctrl& c = zez_comport_ctrl[lport];
  const char* port_name = get_comm_port_name(lport);
  if (!port_name) port_name = "";
  const bool missing = c.status.status == 2;
  Line l;
  if (page == 0) {
    int n = item;
    if (missing) {
      if (n == 0) {
        l.text = fmt("%c%cDevice not connected", A4, ZEZ_FAULT);
        return l;
      }
      --n;
    }
    switch (n) {
      case 0: l.text = fmt("%cName - %s", A5, c.status.name); break;
      case 1: l.text = model_line(c.status.model); break;
      case 2: l.text = fmt("%cPort - %s", A5, port_name); break;
      case 3: l.text = fmt("%cFormat - %s", A5, lport < std::size(comm_async_format) ? comm_async_format[lport] : ""); break;
      case 4: l.text = "Connections next . . ."; l.height = kShort; break;
      default: l.end = true;
    }
    return l;
  }
  // One connection, missing when the port's LED state says no link runs.
  if (item == 0) {
    l.text = missing ? fmt("%cNot Connected", A5) : fmt("%c%u Connection%s", A5, 1u, "");
  } else if (item == 1) {
    const char* d = zez_detail_description(c.status.model);
    l.text = d ? fmt("%c%c%s", A5, missing ? ZEZ_FAULT : ZEZ_OK, d) : fmt("%c%cModel not specified", A5, missing ? ZEZ_FAULT : ZEZ_OK);
  } else {
    l.end = true;
  }
  return l;
}

// ---- A network entry or group ----

enum class Kind { single, statdev, encore };

struct Conn {
  WORD entry;
  DWORD address;
  bool faulty;
};

struct Group {
  Kind kind = Kind::single;
  WORD first = 0;
  WORD model = NUM_DEVICE_MODEL;
  size_t prefix = 0;
  std::vector<Conn> conns;
  int missing = 0;
  int pages = 2;
};

bool slot_live(const tag_zez_ipport_ctrl& e, const ZEZ_IPSLOT& s) {
  return s.socket < ZEZ_HANDLE_NONE && e.status.iptype < ZEZ_IPTYPES && zez_socket_ctrl[e.status.iptype][s.socket].timer > 0;
}

bool find_group(const char* name, Group* g) {
  bool found = false;
  for (WORD k = 0; k < ZEZ_IPPORTS && !found; ++k) {
    const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[k];
    if (!zez_detail_named(e.status.name)) continue;
    const WORD model = e.status.model;
    const size_t plen = zez_encore_prefix(k);
    found = true;
    if (model < NUM_DEVICE_MODEL && comm_device_type_statdev(model) && zez_detail_description(model) &&
        std::strcmp(zez_detail_description(model), name) == 0) {
      g->kind = Kind::statdev;
    } else if (plen && std::strlen(name) == plen && std::strncmp(e.status.name, name, plen) == 0) {
      g->kind = Kind::encore;
      g->prefix = plen;
    } else if (std::strcmp(e.status.name, name) == 0) {
      g->kind = Kind::single;
    } else {
      found = false;
      continue;
    }
    g->first = k;
    g->model = model;
  }
  if (!found) return false;
  if (g->kind == Kind::single) {
    g->pages = 2;
    return true;
  }
  bool any_live = false;
  for (WORD k = 0; k < ZEZ_IPPORTS; ++k) {
    const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[k];
    if (!zez_detail_named(e.status.name) || e.status.model != g->model) continue;
    if (g->kind == Kind::encore) {
      if (std::strncmp(e.status.name, name, g->prefix) != 0) continue;
      for (WORD i = 0; i < e.status.socket_list_length; ++i)
        if (slot_live(e, e.status.socket[i])) any_live = true;
      g->conns.push_back({k, 0, false});
      continue;
    }
    for (WORD i = 0; i < e.status.socket_list_length; ++i) {
      const ZEZ_IPSLOT& s = e.status.socket[i];
      if (s.ipaddress == 0xFFFFFFFF) continue;
      if (g->conns.size() >= static_cast<size_t>(kMaxConnectionPages) * 6) break;
      const bool faulty = !slot_live(e, s);
      g->conns.push_back({k, s.ipaddress, faulty});
      if (faulty) ++g->missing;
    }
  }
  if (g->kind == Kind::encore) {
    for (Conn& c : g->conns) c.faulty = !any_live;
    g->missing = any_live ? 0 : static_cast<int>(g->conns.size());
  }
  g->pages = 1 + static_cast<int>((g->conns.size() + 5) / 6);
  return true;
}

std::string port_line(const tag_zez_ipport_ctrl& e) {
  return fmt("%cPort - %u%s", A5, e.status.tcpip_port,
             e.status.srvflag ? " (server)" : (e.status.iptype != 0 ? " (UDP)" : ""));
}

bool page_faulty(const Group& g, int p) {
  for (size_t i = static_cast<size_t>(p - 1) * 6; i < g.conns.size() && i < static_cast<size_t>(p) * 6; ++i)
    if (g.conns[i].faulty) return true;
  return false;
}

std::string page_bar(const Group& g, int P) {
  const int last = g.pages - 1 < kMaxConnectionPages ? g.pages - 1 : kMaxConnectionPages;
  std::string bar = "\x04\x1a";
  auto colour = [&](bool fault) { return fault ? ZEZ_FAULT : ZEZ_OK; };
  const int from = 10 * ((P - 1) / 10) + 1;
  if (P > 10) {
    bool fault = false;
    for (int p = 1; p < from; ++p) fault = fault || page_faulty(g, p);
    bar += colour(fault);
    bar += '\xAB';
  }
  char pending = ' ';
  int p = from;
  for (; p <= last && p < from + 10; ++p) {
    const char mark = p == P ? '\x96' : ' ';
    if (pending == ' ') {
      bar += colour(page_faulty(g, p));
      bar += mark;
    } else {
      bar += pending;
      bar += colour(page_faulty(g, p));
    }
    bar += std::to_string(p);
    pending = mark;
  }
  bar += pending;
  if (p <= last) {
    bool fault = false;
    for (int q = p; q <= last; ++q) fault = fault || page_faulty(g, q);
    bar += colour(fault);
    bar += '\xBB';
  }
  return bar;
}

Line group_line(const Group& g, WORD page, WORD item) {
  const tag_zez_ipport_ctrl& F = zez_ipport_ctrl[g.first];
  Line l;
  if (g.kind == Kind::single) {
    if (page == 0) {
      switch (item) {
        case 0: l.text = fmt("%cName - %s", A5, F.status.name); break;
        case 1: l.text = model_line(F.status.model); break;
        case 2: l.text = port_line(F); break;
        case 3: l.text = "Connections next . . ."; l.height = kShort; break;
        default: l.end = true;
      }
    } else if (item == 0) {
      l.text = fmt("%c1 Connection", A5);
    } else if (item == 1 && F.status.socket_list_length > 0) {
      const ZEZ_IPSLOT& s = F.status.socket[0];
      l.text = address(slot_live(F, s) ? ZEZ_OK : ZEZ_FAULT, s.ipaddress);
    } else {
      l.end = true;
    }
    return l;
  }
  const unsigned count = static_cast<unsigned>(g.conns.size());
  if (page == 0) {
    int n = item;
    if (g.missing) {
      if (n == 0) {
        if (g.kind == Kind::encore || count == 1)
          l.text = fmt("%c%cDevice not connected", A4, ZEZ_FAULT);
        else
          l.text = fmt("%c%c%u device%s not connected", A4, ZEZ_FAULT, static_cast<unsigned>(g.missing),
                       g.missing == 1 ? "" : "s");
        return l;
      }
      --n;
    }
    std::vector<Line> lines;
    if (g.kind == Kind::statdev) {
      if (g.missing)
        lines.push_back({fmt("%c%u devices total", A4, count)});
      else if (count == 1)
        lines.push_back({fmt("%cDevice connected", A4)});
      else
        lines.push_back({fmt("%c\x1a%u\x10 devices connected", A4, count)});
    } else {
      lines.push_back({fmt("%cName - %.*s", A5, static_cast<int>(g.prefix), F.status.name)});
    }
    lines.push_back({model_line(g.model)});
    lines.push_back({port_line(F)});
    if (g.kind == Kind::statdev) {
      lines.push_back({"Connections next . . .", kShort});
    } else {
      lines.push_back({fmt("%c\x1a%u\x10 area%s", A4, count, count == 1 ? "" : "s")});
      lines.push_back({"Areas next . . .", kShort});
    }
    if (static_cast<size_t>(n) < lines.size()) return lines[static_cast<size_t>(n)];
    l.end = true;
    return l;
  }
  const size_t first = static_cast<size_t>(page - 1) * 6;
  const size_t on_page = count > first ? (count - first < 6 ? count - first : 6) : 0;
  if (item < on_page) {
    const Conn& c = g.conns[first + item];
    const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[c.entry];
    if (g.kind == Kind::encore) {
      const char* rest = e.status.name + g.prefix;
      if (*rest) ++rest;  // the separator
      l.text = fmt("%c%s", A5, rest);
    } else {
      l.text = address(c.faulty ? ZEZ_FAULT : ZEZ_OK, c.address);
      if (comm_device_type_statdev(g.model) && !comm_gpio(g.model)) l.text += fmt(" %s", e.status.name);
    }
  } else if (item == on_page && count > 6) {
    l.text = page_bar(g, page);
    l.height = kShort;
  } else {
    l.end = true;
  }
  return l;
}

}  // namespace

BOOL zez_device_detail_update(WORD port_no, const char* name, WORD* page, WORD* item, WORD* location, WORD request) {
  if (*item == ZEZ_DETAIL_DONE || !name) return FALSE;
  // Find the name.
  enum class Which { none, unit, mb, serial, network } which = Which::none;
  WORD lport = 0;
  Group g;
  if (std::strcmp(name, "\xFFQMX") == 0) {
    which = Which::unit;
  } else if (std::strcmp(name, "\xFFMB") == 0) {
    which = Which::mb;
  } else {
    for (WORD i = 0; i < ZEZ_COMPORTS && which == Which::none; ++i) {
      const tag_zez_comport_ctrl& c = zez_comport_ctrl[i];
      if (c.info.tcr || !zez_detail_named(c.status.name)) continue;
      const char* pn = get_comm_port_name(i);
      if (fmt("%s_%s", c.status.name, pn ? pn : "") == name) {
        which = Which::serial;
        lport = i;
      }
    }
    if (which == Which::none && find_group(name, &g)) which = Which::network;
  }
  if (which == Which::none) return FALSE;
  const int pages = which == Which::unit ? 3 : which == Which::mb ? 1 : which == Which::serial ? 2 : g.pages;

  if (request == ZEZ_DETAIL_FIRST) *page = 0;
  if (request == ZEZ_DETAIL_PREVIOUS && *page > 0) --*page;
  if (request == ZEZ_DETAIL_NEXT) {
    if (which == Which::mb)
      cpureading_mode = static_cast<WORD>(cpureading_mode >= 2 ? 0 : cpureading_mode + 1);
    else if (*page + 1 < pages)
      ++*page;
  }
  if (*page >= pages) *page = static_cast<WORD>(pages - 1);

  Line l;
  switch (which) {
    case Which::unit: l = unit_line(*page, *item); break;
    case Which::mb: l = mb_line(*item); break;
    case Which::serial: l = serial_line(lport, *page, *item); break;
    default: l = group_line(g, *page, *item); break;
  }

  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|C.a.%s", name);
  zez_record_item(&r, ".b.%u", 0u);
  const int height = l.end ? kLine : l.height;
  zez_record_item(&r, ".e.%s", l.end ? " " : l.text.c_str());
  if (l.end) {
    zez_record_item(&r, ".d.%u", static_cast<unsigned>(ZEZ_DETAIL_END));
    *item = ZEZ_DETAIL_DONE;
  } else {
    zez_record_item(&r, ".d.%u", static_cast<unsigned>(*location + height));
    ++*item;
  }
  zez_record_item(&r, ".c.%u", static_cast<unsigned>(*location));
  unsigned flags = 0;
  if (*page == 0) flags |= 2;
  if (*page + 1 >= pages) flags |= 4;
  zez_record_item(&r, ".b.%u", flags);
  *location = static_cast<WORD>(*location + height);
  zez_record_send(port_no, &r, __LINE__);
  return TRUE;
}
