// The equipment page (docs/equipment.md): one line per driver-table row that has a
// driver, written from the table itself (model name, transport, default port), the
// status-device type tables (the SD record's type code) and a short note per row (what
// it is in a user's words, its serial line, the black-box case that shows it).
// tests/app/equipment_table_main prints the page; the module test compares it with the
// file. The web console's data writer (webconsole_data) gives the same rows to the
// console's "Add a device" view.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

namespace equipment {

// What the driver table cannot say about a row. Null fields: nothing to add.
struct Note {
  WORD row;               // model number (driver-table row)
  const char* name;       // the row's model name, as a check
  const char* kind;       // in a user's words
  const char* line;       // serial line of the driver (e.g. "9600/8/n/1")
  const char* transport;  // replaces the transport written from the row
  const char* setup;      // replaces the record and example written from the row
  const char* e2e_file;   // tests/e2e/ file of the case that shows it
  const char* e2e_case;   // "Suite, Name" as the file spells it
};

// How the unit reaches a row's device, as the driver table says (the transport column
// words it for people).
enum class Link { kSerial, kSbus, kTcpClient, kTcpServer, kUdp, kNetworkGpi, kWindow };

// One row of the page's table as the page prints it, with what the driver table says of
// its link.
struct Row {
  WORD row;
  std::string model;      // the driver table's model name
  std::string kind;       // the note's words
  std::string transport;  // the transport column
  std::string setup;      // the set-up column: the record, its example message(s) in backticks
  Link link;
  std::string line;       // a serial row's line (speed/bits/parity/stop), else empty
  std::string device;     // a serial row's device for the examples' port (ttyXR6), else empty
  WORD ip_port;           // a network row's port (0: the record gives it)
  WORD screen;            // a window row's screen row, else 0
};

// The page's rows, in row order.
std::vector<Row> rows();

// The notes, in row order.
const std::vector<Note>& notes();
// TRUE when the row has a driver of its own (its setup is not the null operation).
bool has_driver(WORD row);
// The page.
std::string page();

}  // namespace equipment
