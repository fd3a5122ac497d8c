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
