// Device classification and lookups over the driver table.
#include "comm/comm_class.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "comm/comm_hooks.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "platform/report.h"
#include "platform/strutil.h"

// ---- Descriptions ----

const char* const comm_short_model_descriptions[NUM_DEVICE_MODEL] = {
    /*   0 */ "Virtual",
    /*   1 */ "GVG 7000",
    /*   2 */ "GVG 7000 Net",
    /*   3 */ "GVG HX-GPI",
    /*   4 */ "GVG 4000",
    /*   5 */ "GVG 3000",
    /*   6 */ "BTS 3000",
    /*   7 */ "PESA Lynx",
    /*   8 */ "Leitch",
    /*   9 */ "Sony DVS",
    /*  10 */ "US AVS-2",
    /*  11 */ "Pro-Bel 3",
    /*  12 */ "Datatek D-2166",
    /*  13 */ "GVG M2100",
    /*  14 */ "GVG M2100 Pnl",
    /*  15 */ "Sigma",
    /*  16 */ "BTS Saturn MPK",
    /*  17 */ "EOS-2000",
    /*  18 */ "Pesa 3500",
    /*  19 */ "KM Alarm",
    /*  20 */ "KM 73",
    /*  21 */ "Philips Mars",
    /*  22 */ "Philips DD35",
    /*  23 */ "GVG Kalypso",
    /*  24 */ "Sony RS422 Switcher",
    /*  25 */ "Quartz",
    /*  26 */ "NVISION Router",
    /*  27 */ "Pro-Bel Router",
    /*  28 */ "Sony MVS-8000",
    /*  29 */ "KM R12",
    /*  30 */ "KM L21 Decoder",
    /*  31 */ "Telex Adam Intercom ",
    /*  32 */ "KM Remote Panel",
    /*  33 */ "GVG Encore",
    /*  34 */ "GVG Encore Net",
    /*  35 */ "Snell&Wilcox Swr",
    /*  36 */ "N.E. VD6464 Router",
    /*  37 */ "NVISION Router Net",
    /*  38 */ "Nexus Router",
    /*  39 */ "Snell&Wilcox Kahuna Swr",
    /*  40 */ "Sony HKSP-R80 Ctl",
    /*  41 */ "Pesa Perc2000",
    /*  42 */ "KM Resource Pnl",
    /*  43 */ "N.E. VikinX Router",
    /*  44 */ "US SC-1/2 Router",
    /*  45 */ "US AVS-1 Router",
    /*  46 */ "US RCP-1 Router",
    /*  47 */ "Harris Router",
    /*  48 */ "Harris Router (IP)",
    /*  49 */ "pro-bel System2 Router",
    /*  50 */ "pro-bel Aurora Router",
    /*  51 */ "pro-bel Freeway Router",
    /*  52 */ "Miranda KX Router Interface",
    /*  53 */ "Evertz EQX Router",
    /*  54 */ "Evertz Symphony Router",
    /*  55 */ "GVG Kayak Switcher",
    /*  56 */ "GVG Kayenne Switcher",
    /*  57 */ "GVG Kayak Names Receiver",
    /*  58 */ "NV Compact Router (UDP)",
    /*  59 */ "Harris LRC Router (IP)",
    /*  60 */ "Utah RCP-3 protocol Router (IP)",
    /*  61 */ "SMS7000 Indexed Native (Serial)",
    /*  62 */ "SMS7000 Indexed Native (IP)",
    /*  63 */ "Harris Legacy Router (IP)",
    /*  64 */ "GVG TEN-XL ASCII",
    /*  65 */ "Sony MVS-8000X",
    /*  66 */ "Datatek D-2800 Series Router",
    /*  67 */ "Pesa Perc2000 Numeric",
    /*  68 */ "Black Magic Video Hub",
    /*  69 */ "GVG K-Frame Switcher",
    /*  70 */ "TSL protocol Switcher (Serial)",
    /*  71 */ "TSL protocol Switcher (IP Client)",
    /*  72 */ "TSL protocol Switcher (IP Server)",
    /*  73 */ "Sierra Ponderosa Router",
    /*  74 */ "Daktronics protocol Router (Serial)",
    /*  75 */ "Four-A Prod. Swr. (Serial)",
    /*  76 */ "NVISION Router Net Logical I/O",
    /*  77 */ "EVS DYVI Prod. Switcher (IP CLient)",
    /*  78 */ "OES INP Router (Serial)",
    /*  79 */ "TSL 5.0 protocol Switcher (IP Client)",
    /*  80 */ "TSL 5.0 protocol Switcher (IP Server)",
    /*  81 */ "pro-bel SWP-08 Router (IP Client)",
    /*  82 */ "Calrec Audio Console (IP Client)",
    /*  83 */ "Calrec Audio Console (Serial)",
    /*  84 */ "ATEM Switcher (UDP)",
    /*  85 */ "Sony XVS7000 Switcher",
    /*  86 */ "KMSWR Switcher (QMX is server)",
    /*  87 */ "KMSWR Switcher (QMX is client)",
    /*  88 */ "EVS SCORE (Router is REST Server)",
    /*  89 */ "Ember+ (Router is Provider/Server)",
    /*  90 */ "",
    /*  91 */ "RDU",
    /*  92 */ "DBG",
    /*  93 */ "CONS1",
    /*  94 */ "GPIO",
    /*  95 */ "GPIOV",
    /*  96 */ "QMXN",
    /*  97 */ "KALDO",
    /*  98 */ "ZNDR",
    /*  99 */ "AVNU",
    /* 100 */ "ULM16",
    /* 101 */ "ULM16",
    /* 102 */ "ULM16",
    /* 103 */ "K2",
    /* 104 */ "K2",
    /* 105 */ "BRCO",
    /* 106 */ "BRCO",
    /* 107 */ "RDU",
    /* 108 */ "ALTO",
    /* 109 */ "ALTO",
    /* 110 */ "QMXTM",
    /* 111 */ "TSL",
    /* 112 */ "MVP",
    /* 113 */ "MVP",
    /* 114 */ "AVTK",
    /* 115 */ "VIP",
    /* 116 */ "ROQDV",
    /* 117 */ "ROQOP",
    /* 118 */ "CNTRO",
    /* 119 */ "ULMHD",
    /* 120 */ "ZIZU",
    /* 121 */ "TSLC",
    /* 122 */ "TSLS",
    /* 123 */ "TSLU",
    /* 124 */ "FOURAE",
    /* 125 */ "TSLA",
    /* 126 */ "TDCA",
    /* 127 */ "VGPIDV",
    /* 128 */ "VGPIOP",
    /* 129 */ "THMUMD",
    /* 130 */ "GVSWR",
    /* 131 */ "PRED2",
    /* 132 */ "HVNET",
    /* 133 */ "HVFRM",
    /* 134 */ "LOGGER",
    /* 135 */ "TMVCTRL",
    /* 136 */ "TCR",
    /* 137 */ "LOGSRV",
    /* 138 */ "TSL5U",
    /* 139 */ "ROQDVT",
    /* 140 */ "ROQOPT",
};

const char* const comm_long_model_descriptions[NUM_DEVICE_MODEL] = {
    /*   0 */ "Virtual Router",
    /*   1 */ "GVG SMS-7000 Router (COM port)",
    /*   2 */ "GVG SMS-7000 Router (TCP/IP port)",
    /*   3 */ "GVG Horizon Router HX-GPI (COM port)",
    /*   4 */ "GVG Model 4000-3 Prod. Swr. (COM port)",
    /*   5 */ "GVG Model 3000 Prod. Swr. (COM port)",
    /*   6 */ "BTS BCS-3000/Jupiter Router (COM port)",
    /*   7 */ "PESA Lynx Router (COM port)",
    /*   8 */ "Leitch Router (COM port)",
    /*   9 */ "Sony DVS Series Router (S-BUS port)",
    /*  10 */ "Utah Scientific AVS-2 Router (COM port)",
    /*  11 */ "Pro-Bel System 3 Router (COM port)",
    /*  12 */ "Datatek D-2166 Router (COM port)",
    /*  13 */ "GVG M-2100 Swr. (COM port)",
    /*  14 */ "GVG M-2100 Pnl. Assignment (COM port)",
    /*  15 */ "Sigma Series Router (COM port)",
    /*  16 */ "BTS Saturn Master Swr. MPK (COM port)",
    /*  17 */ "Talia EOS-2000 Router (COM port)",
    /*  18 */ "Pesa 3500 Router Ctrl. (COM port)",
    /*  19 */ "Kelmora Alarm Ctlr. (COM port)",
    /*  20 */ "Kelmora 73 Series Router (COM port)",
    /*  21 */ "Philips Mars Router (COM port)",
    /*  22 */ "Philips DD35 Prod. Swr. (COM port)",
    /*  23 */ "GVG Kalypso Prod. Swr. (COM port)",
    /*  24 */ "Sony RS422 Prod. Swr. (COM port)",
    /*  25 */ "Quartz Router ASCII (COM port)",
    /*  26 */ "NVISION Router (COM port)",
    /*  27 */ "Pro-Bel Router (COM port)",
    /*  28 */ "Sony MVS-8000 Prod. Swr. (COM port)",
    /*  29 */ "Kelmora R12 Router (COM port)",
    /*  30 */ "Kelmora Line 21 Decoder (COM port)",
    /*  31 */ "Telex Adam Intercom (COM port)",
    /*  32 */ "Kelmora Remote Panel (COM port)",
    /*  33 */ "GVG Encore Router (COM port)",
    /*  34 */ "GVG Encore Router (TCP/IP port)",
    /*  35 */ "Snell&Wilcox HD1000 Prod. Swr. (COM port)",
    /*  36 */ "Network Electronics VD6464 Router (COM port)",
    /*  37 */ "NVISION Router (TCP/IP port)",
    /*  38 */ "Stage Tec Nexus Router (COM port)",
    /*  39 */ "Snell&Wilcox Kahuna Prod. Swr. (COM port)",
    /*  40 */ "Sony HKSP-R80 (TCP/IP port)",
    /*  41 */ "Pesa PERC2000 Router Ctrl. (TCP/IP port)",
    /*  42 */ "Kelmora Resource Panel (COM port)",
    /*  43 */ "Network Electronics VikinX Router (TCP/IP port)",
    /*  44 */ "Utah Scientific SC-1/SC-2 Router (COM port)",
    /*  45 */ "Utah Scientific AVS-1 Router (COM port)",
    /*  46 */ "Utah Scientific RCP-1 Router (COM port)",
    /*  47 */ "Harris Router (COM port)",
    /*  48 */ "Harris Router (TCP/IP port)",
    /*  49 */ "pro-bel System 2 Router (COM port)",
    /*  50 */ "pro-bel Aurora Router (COM port)",
    /*  51 */ "pro-bel Freeway Router (COM port)",
    /*  52 */ "Miranda KX Router interface (COM port)",
    /*  53 */ "Evertz EQX Router (TCP/IP port)",
    /*  54 */ "Evertz Symphony Router (TCP/IP port)",
    /*  55 */ "GVG Kayak Switcher Prod. Swr. (COM port)",
    /*  56 */ "GVG Kayenne Prod. Swr. (COM port)",
    /*  57 */ "GVG Kayak ZIZU Names Receiver (COM port)",
    /*  58 */ "Nvision Compact Router (UDP/IP port)",
    /*  59 */ "Harris Router (LRC protocol TCP/IP port)",
    /*  60 */ "Utah Router (RCP-3 protocol TCP/IP port)",
    /*  61 */ "GVG Indexed Native protocol router (COM port)",
    /*  62 */ "GVG Indexed Native protocol router (TCP/IP port)",
    /*  63 */ "Harris Legacy Router (TCP/IP port)",
    /*  64 */ "GVG TEN-XL ASCII (COM port)",
    /*  65 */ "Sony MVS-8000X Prod. Swr. (COM port)",
    /*  66 */ "Datatek D-2800 Series Router (COM port)",
    /*  67 */ "Pesa PERC2000 Numeric Router Ctrl. (TCP/IP port)",
    /*  68 */ "Black Magic Video Hub Router (TCP/IP port)",
    /*  69 */ "GVG K-Frame Prod. Swr. (TCP/IP port)",
    /*  70 */ "TSL protocol Switcher (COM port)",
    /*  71 */ "TSL protocol Switcher (TCP/IP client port)",
    /*  72 */ "TSL protocol Switcher (TCP/IP server port)",
    /*  73 */ "Sierra Ponderosa Router (COM port)",
    /*  74 */ "Daktronics protocol Router (Serial)",
    /*  75 */ "Four-A Prod. Swr. (Serial)",
    /*  76 */ "NVISION Router Net Logical I/O",
    /*  77 */ "EVS DYVI Prod. Switcher (TCP/IP Client)",
    /*  78 */ "OES INP Router (Serial)",
    /*  79 */ "TSL 5.0 protocol Switcher (TCP/IP Client)",
    /*  80 */ "TSL 5.0 protocol Switcher (IP Server)",
    /*  81 */ "pro-bel swp-08 general remote router (TCP/IP Client)",
    /*  82 */ "Calrec Audio Console (TCP/IP Client)",
    /*  83 */ "Calrec Audio Console (Serial)",
    /*  84 */ "ATEM Switcher (UDP)",
    /*  85 */ "XVS7000 Switcher",
    /*  86 */ "KMSWR protocol Switcher (QMX is server)",
    /*  87 */ "KMSWR protocol Switcher (QMX is client)",
    /*  88 */ "EVS SCORE Router (Router is REST Server)",
    /*  89 */ "Ember+ Router (Router is Ember+ Provider/Server)",
    /*  90 */ "",
    /*  91 */ "",
    /*  92 */ "",
    /*  93 */ "",
    /*  94 */ "",
    /*  95 */ "Virtual DIO5311 Output",
    /*  96 */ "",
    /*  97 */ "",
    /*  98 */ "",
    /*  99 */ "",
    /* 100 */ "",
    /* 101 */ "",
    /* 102 */ "",
    /* 103 */ "",
    /* 104 */ "",
    /* 105 */ "",
    /* 106 */ "",
    /* 107 */ "",
    /* 108 */ "",
    /* 109 */ "",
    /* 110 */ "",
    /* 111 */ "",
    /* 112 */ "",
    /* 113 */ "",
    /* 114 */ "",
    /* 115 */ "",
    /* 116 */ "",
    /* 117 */ "",
    /* 118 */ "",
    /* 119 */ "",
    /* 120 */ "",
    /* 121 */ "",
    /* 122 */ "",
    /* 123 */ "",
    /* 124 */ "",
    /* 125 */ "",
    /* 126 */ "",
    /* 127 */ "Virtual GPI Device",
    /* 128 */ "Virtual GPI Output",
    /* 129 */ "Thomson UMD",
    /* 130 */ "GV swr names xmit",
    /* 131 */ "Harris Preadtor II MV",
    /* 132 */ "Harris HVNET",
    /* 133 */ "Harris HVFRM",
    /* 134 */ "KM TALLY LOGGER",
    /* 135 */ "GVG TMV Layout Ctrl",
    /* 136 */ "Time Code Reader",
    /* 137 */ "KM TALLY LOG SERVER",
    /* 138 */ "",
    /* 139 */ "5312 TCP/IP Device",
    /* 140 */ "5312 TCP/IP Output",
};

const WORD comm_comhdl_size[5] = {256, 64, 64, 64, 80};

namespace {

// The row's attribute bits tested for `bits`; FALSE above 140 (with a SOFTWARE
// report when `report`).
BOOL has_attrib(WORD model, DWORD bits, bool report) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) {
    if (report) REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return (row->attrib & bits) ? TRUE : FALSE;
}

BOOL lacks_attrib(WORD model, DWORD bits) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return (row->attrib & bits) ? FALSE : TRUE;
}

bool is_tcpip(const COM_MODEL* row) {
  return row && (row->hardware == COMM_HW_TCPIP || row->hardware == COMM_HW_TCPIP2);
}

}  // namespace

// ---- Predicates ----

BOOL comm_device_type_router(WORD model) { return has_attrib(model, CMA_ROUTER, false); }
BOOL comm_device_type_statdev(WORD model) { return has_attrib(model, CMA_DISPLAY, false); }
BOOL comm_device_type_server(WORD model) { return has_attrib(model, CMA_SERVER, false); }
BOOL comm_device_type_udp(WORD model) { return has_attrib(model, CMA_UDP, false); }

BOOL comm_hardware_serial(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  return row && row->hardware == COMM_HW_SERIAL ? TRUE : FALSE;
}

BOOL comm_hardware_tcpip(WORD model) { return is_tcpip(comm_model_row(model)) ? TRUE : FALSE; }

BOOL comm_network_device(WORD model) { return has_attrib(model, CMA_NETWORK, true); }

BOOL comm_network_router2(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return (row->attrib & CMA_NETWORK) && !(row->attrib & CMA_SERIAL) ? TRUE : FALSE;
}

BOOL comm_subscreen_device(WORD model) { return has_attrib(model, CMA_SUBSCREEN, true); }
BOOL comm_screen_device(WORD model) { return has_attrib(model, CMA_SCREEN, true); }
BOOL comm_device_should_rx(WORD model) { return lacks_attrib(model, CMA_NORX); }
BOOL comm_device_should_tx(WORD model) { return lacks_attrib(model, CMA_NOTX); }
BOOL comm_device_might_not_tx(WORD model) { return has_attrib(model, CMA_UNK_TX, true); }
BOOL comm_device_might_not_rx(WORD model) { return has_attrib(model, CMA_UNK_RX, true); }
BOOL comm_alarm_device(WORD model) { return has_attrib(model, CMA_ALMDEV, false); }
BOOL comm_switcher(WORD model) { return has_attrib(model, CMA_MIXER, false); }
BOOL comm_gpio(WORD model) { return has_attrib(model, CMA_GPIO, false); }
BOOL comm_device_server_model(WORD model) { return has_attrib(model, CMA_UMDSRV, false); }
BOOL comm_device_router_server_model(WORD model) { return has_attrib(model, CMA_RTRSRV, false); }
BOOL comm_gpi_output(WORD) { return FALSE; }
BOOL comm_gpi_port(WORD) { return FALSE; }

BOOL comm_network_router(WORD model, BOOL, BOOL) {
  if (!comm_netrouter_enable) return FALSE;
  const COM_MODEL* row = comm_model_row(model);
  if (!row) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return (row->attrib & CMA_NETWORK) && !(row->attrib & (CMA_SERIAL | CMA_PRDSWR)) ? TRUE : FALSE;
}

BOOL comm_network_router3(MEMIDX router_index, BOOL conditional) {
  if (conditional && !comm_netrouter_enable) return FALSE;
  const COM_MODEL* row = comm_model_row(comm_hooks.router_get_model(router_index));
  if (!row) return FALSE;
  return (row->attrib & CMA_NETWORK) && !(row->attrib & (CMA_SERIAL | CMA_PRDSWR)) ? TRUE : FALSE;
}

// ---- Field accessors ----

WORD comm_comhdl_type(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  return row->iptype;
}

WORD comm_device_iptype(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  return row ? row->iptype : 0;
}

BOOL comm_comhdl_type_valid(WORD iptype, WORD handle) {
  if (iptype >= 5) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return handle < comm_comhdl_size[iptype] ? TRUE : FALSE;
}

WORD comm_device_default_ipport(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  return row ? row->ipport : 0;
}

const char* comm_device_name(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) {
    REPORT_ERROR(RPT_FATAL, "");
    return "";
  }
  return row->name;
}

WORD comm_find_model_by_name(const char* name) {
  if (!name || !comm_models) return NUM_DEVICE_MODEL;
  for (WORD model = 0; model < max_device_model; ++model)
    if (std::strcmp(comm_models[model].name, name) == 0) return model;
  return NUM_DEVICE_MODEL;
}

const char* comm_short_device_name(WORD model) {
  if (model >= NUM_DEVICE_MODEL) return "?";
  const char* text = comm_short_model_descriptions[model];
  return text[0] ? text : nullptr;
}

const char* comm_long_device_name(WORD model) {
  if (model >= NUM_DEVICE_MODEL) return "?";
  const char* text = comm_long_model_descriptions[model];
  return text[0] ? text : nullptr;
}

namespace {

// Walks both texts: characters of `name` that are not letters or digits are skipped;
// every other one must equal the description's next character; both end together.
bool short_name_matches(const char* name, const char* description) {
  const char* d = description;
  for (const char* n = name; *n; ++n) {
    if (!std::isalnum(static_cast<unsigned char>(*n))) continue;
    if (*d != *n) return false;
    ++d;
  }
  return *d == 0;
}

}  // namespace

WORD comm_short_device_name_search(const char* name, WORD* code) {
  if (!name) return 0;
  WORD matches = 0;
  for (WORD model = 0; model < NUM_DEVICE_MODEL; ++model) {
    const char* description = comm_short_model_descriptions[model];
    if (!description[0] || !short_name_matches(name, description)) continue;
    ++matches;
    if (code) *code = model;
  }
  return matches;
}

// ---- Per-device lookups ----

WORD comm_get_device_ipport(WORD model, DEVIDX device_index) {
  const COM_MODEL* row = comm_model_row(model);
  if (!is_tcpip(row)) return 0;
  if (row->attrib & CMA_DISPLAY) {
    DWORD address = 0;
    WORD port = 0;
    comm_hooks.statdev_get_netinfo(device_index, &address, &port);
    return port ? port : row->ipport;
  }
  if (row->attrib & CMA_ROUTER) return row->ipport;
  REPORT_ERROR(RPT_FATAL, "");
  return 0;
}

namespace {
std::mutex g_router_ipport_lock;
std::map<MEMIDX, WORD> g_router_ipport;  // router index -> the port its driver connects to
}  // namespace

void comm_router_ipport_note(MEMIDX router_index, WORD ipport) {
  std::lock_guard<std::mutex> hold(g_router_ipport_lock);
  if (ipport == 0) g_router_ipport.erase(router_index);
  else g_router_ipport[router_index] = ipport;
}

WORD comm_router_ipport_in_use(MEMIDX router_index) {
  std::lock_guard<std::mutex> hold(g_router_ipport_lock);
  const auto at = g_router_ipport.find(router_index);
  return at == g_router_ipport.end() ? 0 : at->second;
}

BOOL comm_get_device_ipinfo(WORD model, DEVIDX device_index, DWORD* ipaddress1, DWORD* ipaddress2, WORD* ipport) {
  if (ipport) *ipport = 0;
  if (ipaddress1) *ipaddress1 = 0xFFFFFFFF;
  if (ipaddress2) *ipaddress2 = 0xFFFFFFFF;
  const COM_MODEL* row = comm_model_row(model);
  if (!is_tcpip(row)) return FALSE;
  if (row->attrib & CMA_DISPLAY) {
    DWORD address = 0xFFFFFFFF;
    WORD port = 0;
    comm_hooks.statdev_get_netinfo(device_index, &address, &port);
    if (ipaddress1) *ipaddress1 = address;
    if (ipport) *ipport = port ? port : row->ipport;
    return TRUE;
  }
  if (row->attrib & CMA_ROUTER) {
    MEMIDX router_index = WORD_NONE;
    if (!comm_router_index(device_index, &router_index)) {
      REPORT_ERROR(RPT_FATAL, "");
      return FALSE;
    }
    DWORD address1 = 0xFFFFFFFF;
    DWORD address2 = 0xFFFFFFFF;
    comm_hooks.router_get_device_address(router_index, &address1, &address2);
    if (ipaddress1) *ipaddress1 = address1;
    if (ipaddress2) *ipaddress2 = address2;
    if (ipport) {
      // The port the router's driver connects to once it has said; before that the port
      // the router's format names (":9990"), else the model's default port.
      char format[32];
      DWORD port1 = 0;
      DWORD port2 = 0;
      *ipport = row->ipport;
      if (comm_hooks.get_router_comm_format(router_index, format, sizeof format) > 0 &&
          (extract_ip_port(format, &port1, &port2) & 1) && port1 != 0 && port1 <= 0xFFFF)
        *ipport = static_cast<WORD>(port1);
      if (const WORD used = comm_router_ipport_in_use(router_index)) *ipport = used;
    }
    return TRUE;
  }
  return FALSE;
}

WORD comm_get_device_name(WORD model, DEVIDX device_index, char* port_name, WORD portname_length) {
  if (!port_name || portname_length == 0) return 0;
  port_name[0] = 0;
  const COM_MODEL* row = comm_model_row(model);
  if (!row) return 0;
  WORD length = 0;
  if (row->attrib & CMA_DISPLAY) {
    length = comm_hooks.statdev_get_name(port_name, portname_length, device_index);
  } else if (row->attrib & CMA_ROUTER) {
    MEMIDX router_index = WORD_NONE;
    if (!comm_router_index(device_index, &router_index)) {
      REPORT_ERROR(RPT_WARNING, "router index out of range");
      return 0;
    }
    length = comm_hooks.router_get_name(router_index, port_name, portname_length);
  } else {
    return 0;
  }
  port_name[portname_length - 1] = 0;
  if (length == 0 || !port_name[0]) return 0;
  char* cut = std::strchr(port_name, ':');
  if (!cut) cut = std::strchr(port_name, '/');
  if (cut) *cut = 0;
  return static_cast<WORD>(std::strlen(port_name));
}

BOOL comm_device_portname(WORD model, DEVIDX device_index, char* port_name, WORD portname_length,
                          const char* default_portname) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || !row->portname) return FALSE;
  char socket_name[COMM_PORT_NAME_SIZE] = "";
  row->portname(device_index, socket_name, sizeof socket_name, port_name, portname_length, default_portname);
  return TRUE;
}
