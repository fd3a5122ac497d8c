// Data files of the web console written from the program's own tables, so the browser
// side never types them a second time. webconsole_data_main prints one; the build writes
// it into <build folder>/webconsole/ and scripts/install-webconsole installs it
// (webconsole/install.list).
#pragma once

#include <string>

// qmxweb/statdev_types.js: an ES module
//   export const statdevTypes = {
//     "<code>": { name: "<type name>", network: true|false },
//     ...
//   };
// one entry per type code an SD record may carry, in the tables' order: the one-character
// codes, then the extended ones as the record's last field spells them (two lower-case hex
// digits, "24" to "35"). The type is the one the record parser takes for the code (the
// first row of a code given twice); its name the type's name (the driver-table row's model
// name for a type without one); network is TRUE when that row's hardware is TCP/IP (UDP
// models included).
std::string webconsole_statdev_types_module();

// qmxweb/options.js: an ES module
//   export const options = [{name, form, kind, takes, words, min, max, fields, separator}, ...];
//   export const switches = ["<keyword>", ...];
// the start-up option table's rows (app/option_table.cpp) as the option processor matches
// them (system/qmxarg.h: the form of the line, the kind of value, the words "|" between
// them, the number range, min > max for none) and the on/off switches' keywords.
std::string webconsole_options_module();
// qmxweb/equipment.js: an ES module
//   export const equipmentRows = [
//     { row, model, kind, transport, setup, link, line, device, ipPort, screen, first,
//       mnemonic, example, messages, fields, display, stored, refused },
//     ...
//   ];
// one entry per row of the equipment page (docs/equipment.md, equipment_table.h), in row
// order: the row number, the driver table's model name, the note's words, the transport
// and set-up columns as the page prints them; link: "serial", "sbus", "tcp-client",
// "tcp-server", "udp", "network-gpi" or "window"; a serial row's line ("9600/8/n/1", ""
// when the record gives it) and device (the examples' port's, "ttyXR6"); a network row's
// port (0: the record gives it); a window's screen row and the row whose example goes
// first (0 none). The messages are those the set-up column gives, in its order, each a
// string with its NULs as they are (written "\0", or "\x00" before a digit); example is
// the first DR or SD of them (mnemonic its two letters), "" when the column gives none.
// fields names the fields of the example's record an installer fills in (the web
// console's record field names: port, address1, address2, inputs, outputs, name, format;
// port, address, size, name); display is TRUE for a display or multiviewer row (its
// expression goes in an SC record); stored FALSE where the unit keeps no record of the
// example, refused TRUE where it takes none.
std::string webconsole_equipment_module();

// qmxweb/expressions.js: an ES module
//   export const keywords = [{ name, code, group, arguments, gives }, ...];
//   export const examples = [{ where, text }, ...];
// every keyword of the evaluator's table (tally/codetree.h), in code order, with its line
// of the reference (expression_help.h), and the expressions examples/README.md gives (its
// "display <n>: <text>" lines and SC records, each under its heading). FALSE, with
// `complaint` saying why, when a keyword has no line, a line names no keyword of the table
// or the page gives no expression: the build stops rather than write a reference that
// leaves one out.
bool webconsole_expressions_module(const std::string& readme_path, std::string& out, std::string& complaint);
