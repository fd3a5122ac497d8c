// Port status channels of the web console: one channel per (port, device model, device
// index), kept in the object store under its socket name "<port>:<model>:<index>"
// (hexadecimal), with its addresses and the handle of its activity LED. From them come
// the "CX" status messages (to every web client, on every LED change) and the "CD"
// port definitions (to the client that asks for the port list). A "CD", and a "CX" of a
// status the channel reported before, is followed in the same frame by the channel's
// "CT": how long the channel has had that status, with the unit's clock and its time
// since the start, so that a page shows when the unit saw the change, not when the page
// heard of it (a "CX" of a new status is the change itself, sent as the unit sees it; the
// outage of a device never heard comes with its "CT", which says so).
//
// Port names are cut to WEBCOMM_NAME_MAX characters alike at set-up and look-up. Each
// channel record is read and written under the module's lock; messages to every client
// go through transmit ring 0, so no port or LED task writes to a socket.
#pragma once

#include "qmx_types.h"

constexpr WORD WEBCOMM_NAME_MAX = 28;
constexpr WORD WEBCOMM_NONE = 0xFFFF;
constexpr WORD WEBCOMM_MSG_MAX = 512;

struct WEBPORT_INSTANCE {
  WORD usage;     // channels on this port name
  WORD instance;  // instance given to the newest channel on it
};

typedef struct tag_webcom_struct {
  OBJIDX port_name;
  WORD model;
  DEVIDX device_index;
  WORD instance;
  DWORD address1;  // IPv4 address (network) or physical port (serial); 0 none
  DWORD address2;
  WORD ipport;
  WORD port_id;  // 1024 none
  WORD comled_hdl;
  char format[20];
  int led_status;
  WORD status;
  int led_shown;     // the LED status the channel last reported ("CX", "CD"); -1 none yet
  DDWORD led_since;  // the unit's time since its start (ms) when led_shown took its value
  DDWORD link_since; // the unit's time since its start (ms) when its LED's link was set up
                     // (the channel's own set-up while none reports to it)
  BOOL at_start;     // made while the unit was starting (its stored configuration's load)
                     // and its link not set up anew since
} WEBCOM_STRUCT;

// The changeover answers the channels use (this unit's mode and whether it is the
// active unit); the program's are the front panel's.
struct WEBCOMM_UNIT {
  BOOL (*local_mode)();
  BOOL (*local_active)(WORD node);
  // The unit's time since its start in ms (null: the program's own monotonic clock,
  // webcomm_uptime_ms); tests give their own.
  DDWORD (*uptime_ms)();
  // Whether the unit is starting: its stored configuration loading, its first quiet pass
  // not over (null: the configuration buffer's own word, cfgbuf_startup).
  BOOL (*starting)();
};
extern WEBCOMM_UNIT webcomm_unit;
// Milliseconds since the program started (the time base's origin), never going back.
DDWORD webcomm_uptime_ms();

extern OBTHDL obt_webcomm_port_name;
extern OBTHDL obt_webcomm_socket_name;

// Creates the two object types; later calls do nothing.
void webcomm_init();
void webcomm_port_object_init(WEBCOM_STRUCT* s);
// Creates or refreshes a channel; its index, WEBCOMM_NONE when none is made.
LONG webcomm_status_channel_setup(const char* port_name, const char* socket_name, WORD model, DEVIDX device_index,
                                  DWORD address1, DWORD address2, WORD ipport, WORD port_id, WORD comled_hdl,
                                  const char* format);
OBJIDX webcomm_get_handle(const char* port_name, WORD model, DEVIDX device_index, WORD logical_port);
DEVIDX webcomm_get_device_index(const char* port_name, WORD model);
void webcomm_set_comled_hdl(OBJIDX webcom_index, WORD comled_hdl);
// One "CX" message to every client (ignored for WEBCOMM_NONE).
void webcomm_status_channel_update(OBJIDX webcom_index, WORD led_status, WORD status_code, WORD mflags, WORD sflags);
BOOL webcomm_status_channel_remove(const char* port_name, OBJIDX webcom_index);
// A device removed: every channel of `model` for `device_index` is removed; a port LED
// that reported to one of them reports to another channel sharing it, if any.
void webcomm_device_channels_remove(WORD model, DEVIDX device_index);
// The "CD" message of the channel after *webcom_index (WEBCOMM_NONE: the first) to one
// client; FALSE when no channel follows.
BOOL webcomm_port_definition_request(BYTE web_socket_index, WORD* webcom_index);
// The "CD" message of one channel into msg (WEBCOMM_MSG_MAX bytes); its length, 0 none.
WORD webcomm_port_definition_format(OBJIDX webcom_index, char* msg);
// The "CT" message of one channel into msg (WEBCOMM_TIME_MAX bytes): its port name and
// instance, the LED status it reported last, how long it has had it (ms), the unit's
// local clock and its time since the start, whether the link's device was ever heard (2
// hex digits: 01 heard, 00 never and the channel made at the unit's start, 02 never and
// made or its link set up anew later, ff no link) and how long ago the link was set up
// (ms); its length, 0 when there is no such channel.
constexpr WORD WEBCOMM_TIME_MAX = 128;
WORD webcomm_channel_time_format(OBJIDX webcom_index, char* msg);
// A copy of a channel; FALSE when it does not exist.
BOOL webcomm_channel_get(OBJIDX webcom_index, WEBCOM_STRUCT* s, WEBPORT_INSTANCE* port = nullptr);
// The unreached one-client forms.
BOOL webcomm_port_status_request_2(BYTE web_socket_index, const char* socket_name);
void webcomm_status_channel_remove_2();
void webcomm_status_update_2();
