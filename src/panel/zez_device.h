// The panel's device list: one "A" record per serial port that carries a router,
// switcher or status device, and one per network connection or group of connections,
// built from the connection tables (zez_data.h) for every entry whose change flag is
// set. Also the record writer the unit's panel records share and the per-model
// description and maker tables.
//
// A record is a run of text items, each followed by a NUL: the first "<|" + letter +
// "." + item letter + "." + value, every further one "." + item letter + "." + value,
// built in a 512-byte buffer with each item cut to the room left.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr WORD ZEZ_RECORD_SIZE = 512;
constexpr WORD ZEZ_MODEL_DESCRIPTIONS = 145;
constexpr WORD ZEZ_MODEL_MAKERS = 144;

// Display bytes the panel renders.
constexpr char ZEZ_OK = '\x0A';
constexpr char ZEZ_FAULT = '\x0B';

// Description shown for each model (null: none) and the maker code the panel shows.
extern const char* const plain_model_descriptions[];
extern const char* const dev_manufacturer[];

// A panel record under construction.
struct ZEZ_RECORD {
  char buffer[ZEZ_RECORD_SIZE];
  WORD length;  // bytes up to and including the last NUL
  BOOL full;    // an item was cut
};
void zez_record_start(ZEZ_RECORD* r);
// Appends one item (printf format, the NUL added); cut to the room left.
void zez_record_item(ZEZ_RECORD* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends the record on the panel port; TRUE when it was queued.
BOOL zez_record_send(WORD port_no, ZEZ_RECORD* r, int line);

// The Encore prefix length of an IP-port entry's name: the part before the first
// character other than a letter, digit, blank or "_" of an Encore entry; 0 when none.
size_t zez_encore_prefix(WORD ipport);

// Builds and sends the next changed entry's record (or the entry `sdevice` / `ndevice`
// when not negative); TRUE when one was sent. The inactive unit of a pair sends nothing
// and leaves the change flags set.
BOOL zez_device_update(WORD port_no, int sdevice, int ndevice);
// Nothing to send: FALSE.
BOOL zez_device_status_update(WORD port_no, int sdevice, int ndevice);
