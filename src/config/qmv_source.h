// What the console program's project file reads of the live configuration: one
// plain record per item, handed to a visitor by the owning area (rows of
// cfg_hooks.h). Strings are the owner's, valid during the call only; a null string
// counts as empty.
#pragma once

#include "qmx_types.h"

struct HASHSCAN_WKSPC;

// A status device whose address and name could be read, as listed port by port.
struct QMV_STATDEV {
  const char* name;
  const char* address;   // interface and port characters, serial, last character
  WORD section;          // 1..3 a section of a display unit; other values none
  WORD interface_no;
  WORD physical_port;
  DWORD ip_address;      // 0 when the device has none
  WORD sdtype;           // status-device type
  WORD model;            // driver-table model
  WORD base;
  WORD size;
  WORD intensity;
  const char* text1;     // first text line
  const char* room_name;  // location
  WORD rack;
  WORD rack_unit;
  WORD monitor_type;
  BOOL under;
};

// A router other than the default one, whose name and address could be read.
struct QMV_ROUTER {
  const char* name;
  WORD model;
  WORD interface_no;
  WORD physical_port;
  const char* address;  // interface character, port character, two 8-digit hex addresses
  BOOL remote;          // not a network model and not on this unit's interface
  const char* format;   // port format, "" when none
};

// A named router input or output.
struct QMV_ITEM {
  const char* device_name;
  const char* short_name;
  const char* long_name;
  const char* router_name;
  BOOL output;
  WORD priority;
  WORD style_a;
  WORD style_b;
};

// A router output with an output control.
struct QMV_OUTPUT_CONTROL {
  const char* router_name;
  const char* device_name;
  const char* expression;
};

// One router input a signal references.
struct QMV_SIGNAL_END {
  const char* router_name;
  const char* input_name;
};

// A named signal.
struct QMV_SIGNAL {
  const char* name;
  WORD type;                  // 16 off air, 17 program, 18 preset, other values as given
  WORD flags;                 // bit 0 set: not written
  const char* router_name;    // origin; null when it has none
  const char* output_name;
  const QMV_SIGNAL_END* ends;
  WORD end_count;
};

// A global variable with the text of its value.
struct QMV_VARIABLE {
  const char* name;
  const char* value;
};

typedef void (*QMV_EACH_STATDEV)(const QMV_STATDEV* item, void* ctx);
typedef void (*QMV_EACH_ROUTER)(const QMV_ROUTER* item, void* ctx);
typedef void (*QMV_EACH_ITEM)(const QMV_ITEM* item, void* ctx);
typedef void (*QMV_EACH_OUTPUT_CONTROL)(const QMV_OUTPUT_CONTROL* item, void* ctx);
typedef void (*QMV_EACH_SIGNAL)(const QMV_SIGNAL* item, void* ctx);
typedef void (*QMV_EACH_VARIABLE)(const QMV_VARIABLE* item, void* ctx);
