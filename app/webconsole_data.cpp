// The web console's data files: see webconsole_data.h.
#include "webconsole_data.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comm_model.h"
#include "option_table.h"
#include "comm_models.h"
#include "equipment_table.h"
#include "expression_help.h"
#include "statdev/statdev.h"
#include "statdev/statdev_records.h"
#include "tally/codetree.h"

namespace {

// The first value of the extended codes ("/24" names entry 0 of statdev_types2).
constexpr unsigned kExtendedCodeBase = 0x24;

const COM_MODEL* model_row(WORD model) { return model < NUM_DEVICE_MODEL ? &comm_models_table[model] : nullptr; }

std::string type_name(SDTYPE type) {
  const char* name = statdev_get_type_name(type);
  if (name != nullptr) return name;
  const COM_MODEL* row = model_row(statdev_lookup[type].model);
  return row != nullptr ? row->name : "";
}

bool network_type(SDTYPE type) {
  const COM_MODEL* row = model_row(statdev_lookup[type].model);
  return row != nullptr && (row->hardware == COMM_HW_TCPIP || row->hardware == COMM_HW_TCPIP2);
}

// A JavaScript string literal of text (names are plain ASCII; quotes and backslashes
// escaped all the same).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// One type: its name, whether its model is a TCP/IP one, the driver-table row of its model
// (the model a port channel reports) and the driver port its devices go to when their
// name names none ("RDUTSL5U~"; empty when the type has none) and the IP port its model
// reaches a device at when the name gives none (0 none).
void entry(std::string& out, const std::string& code, SDTYPE type) {
  const char* port = statdev_lookup[type].default_port_name;
  const COM_MODEL* row = model_row(statdev_lookup[type].model);
  out += "  " + quoted(code) + ": { name: " + quoted(type_name(type)) +
         ", network: " + (network_type(type) ? "true" : "false") +
         ", model: " + std::to_string(static_cast<unsigned>(statdev_lookup[type].model)) +
         ", portName: " + quoted(port != nullptr ? port : "") +
         ", ipPort: " + std::to_string(row != nullptr ? static_cast<unsigned>(row->ipport) : 0u) + " },\n";
}

// ---- The equipment rows ----

// A JavaScript string literal of a message: its NULs written \0 (\x00 before a digit,
// where \0 would read as an octal escape), quotes and backslashes escaped.
std::string message_literal(const std::string& message) {
  std::string out = "\"";
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\0')
      out += i + 1 < message.size() && std::isdigit(static_cast<unsigned char>(message[i + 1])) ? "\\x00" : "\\0";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + '"';
}

// The configuration messages of a set-up column: each text in backticks that starts with
// a mnemonic a set-up sends, the page's `\0` marks made NULs again.
std::vector<std::string> setup_messages(const std::string& setup) {
  static const char* const kMnemonics[] = {"DR", "SD", "SC", "RO", "VC", "DT", "DG"};
  std::vector<std::string> out;
  for (size_t open = setup.find('`'); open != std::string::npos;) {
    const size_t close = setup.find('`', open + 1);
    if (close == std::string::npos) break;
    const std::string text = setup.substr(open + 1, close - open - 1);
    bool message = false;
    for (const char* m : kMnemonics) message = message || text.rfind(m, 0) == 0;
    if (message) {
      std::string bytes;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
          bytes += '\0';
          ++i;
        } else {
          bytes += text[i];
        }
      }
      out.push_back(bytes);
    }
    open = setup.find('`', close + 1);
  }
  return out;
}

const char* link_word(equipment::Link link) {
  switch (link) {
    case equipment::Link::kSerial: return "serial";
    case equipment::Link::kSbus: return "sbus";
    case equipment::Link::kTcpClient: return "tcp-client";
    case equipment::Link::kTcpServer: return "tcp-server";
    case equipment::Link::kUdp: return "udp";
    case equipment::Link::kNetworkGpi: return "network-gpi";
    case equipment::Link::kWindow: return "window";
  }
  return "";
}

// The fields of the example's record an installer fills in. A DR: where the device is
// (the serial port digit, or its IP address and a backup's; the S-Bus address), its
// inputs and outputs (none on a row that takes no router: the debug port), its name and
// format. An SD: the serial port digit (a serial port's, 1-9), the address, the size
// where it is not the displays' 10 (a GPI box's points), the name field.
std::vector<const char*> installer_fields(const equipment::Row& r, const std::string& example) {
  if (example.rfind("DR", 0) == 0 && example.size() >= 28) {
    const bool routes = example.substr(22, 6) != "000000";
    std::vector<const char*> f;
    if (r.link == equipment::Link::kSerial) f = {"port"};
    else if (r.link == equipment::Link::kSbus) f = {"address1"};
    else f = {"address1", "address2"};
    if (routes) {
      f.push_back("inputs");
      f.push_back("outputs");
    }
    f.push_back("name");
    if (r.link != equipment::Link::kSbus && routes) f.push_back("format");
    return f;
  }
  if (example.rfind("SD", 0) == 0 && example.size() > 4) {
    std::vector<const char*> f;
    if (example[3] >= '1' && example[3] <= '9') f.push_back("port");
    f.push_back("address");
    const size_t nul = example.find('\0');
    if (nul != std::string::npos && example.compare(nul + 4, 2, "10") != 0) f.push_back("size");
    f.push_back("name");
    return f;
  }
  return {};
}

// A display or a multiviewer's window or screen: what it shows is its expression.
bool shows_text(const equipment::Row& r, const std::string& example) {
  return example.rfind("SD", 0) == 0 && (r.kind.rfind("UMD", 0) == 0 || r.kind.rfind("multiviewer", 0) == 0);
}

// The row the set-up column says goes first ("row 94's example first"), or 0.
WORD first_row(const std::string& setup) {
  const std::string mark = "'s example first";
  const size_t at = setup.find(mark);
  if (at == std::string::npos) return 0;
  size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(setup[start - 1]))) --start;
  return start < at ? static_cast<WORD>(std::stoi(setup.substr(start, at - start))) : 0;
}

}  // namespace

std::string webconsole_equipment_module() {
  std::string out =
      "// Written by the build (webconsole_data, from the program's equipment table: the rows\n"
      "// docs/equipment.md prints, with the driver table's word on each row's link). Not to be\n"
      "// edited.\n"
      "export const equipmentRows = [\n";
  for (const equipment::Row& r : equipment::rows()) {
    const std::vector<std::string> messages = setup_messages(r.setup);
    std::string example;
    for (const std::string& m : messages)
      if (example.empty() && (m.rfind("DR", 0) == 0 || m.rfind("SD", 0) == 0)) example = m;
    std::string list;
    for (const std::string& m : messages) list += (list.empty() ? "" : ", ") + message_literal(m);
    std::string fields;
    for (const char* f : installer_fields(r, example)) fields += (fields.empty() ? "" : ", ") + quoted(f);
    out += "  {\n";
    out += "    row: " + std::to_string(r.row) + ", model: " + quoted(r.model) + ", kind: " + quoted(r.kind) + ",\n";
    out += "    transport: " + quoted(r.transport) + ",\n";
    out += "    setup: " + quoted(r.setup) + ",\n";
    out += std::string("    link: ") + quoted(link_word(r.link)) + ", line: " + quoted(r.line) + ", device: " + quoted(r.device) +
           ", ipPort: " + std::to_string(r.ip_port) + ", screen: " + std::to_string(r.screen) +
           ", first: " + std::to_string(first_row(r.setup)) + ",\n";
    out += "    mnemonic: " + quoted(example.substr(0, 2)) + ", example: " + message_literal(example) + ",\n";
    out += "    messages: [" + list + "],\n";
    out += "    fields: [" + fields + "], display: " + (shows_text(r, example) ? "true" : "false") +
           ", stored: " + (r.setup.find("not kept in the record file") == std::string::npos ? "true" : "false") +
           ", refused: " + (r.transport.rfind("none: the unit refuses", 0) == 0 ? "true" : "false") + ",\n";
    out += "  },\n";
  }
  return out + "];\n";
}

std::string webconsole_statdev_types_module() {
  std::string out =
      "// Written by the build (webconsole_data, from the program's status-device type tables\n"
      "// and driver table): every type code an SD record may carry, its type's name, whether\n"
      "// its model is a TCP/IP one, its model, its default driver port name and IP port. Not to\n"
      "// be edited.\n"
      "export const statdevTypes = {\n";
  std::string seen;
  for (const SDTYPE_CODE* row = statdev_types; row->code != '\0'; ++row) {
    const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(row->code)));
    if (seen.find(code) != std::string::npos) continue;
    seen += code;
    const SDTYPE type = get_status_device_type(code, nullptr);
    if (type == SD_NONE) continue;
    entry(out, std::string(1, code), type);
  }
  for (unsigned i = 0; i < STATDEV_TYPE_CODES2; ++i) {
    char code[3];
    std::snprintf(code, sizeof code, "%02x", kExtendedCodeBase + i);
    const SDTYPE type = get_status_device_type('/', code);
    if (type == SD_NONE) continue;
    entry(out, code, type);
  }
  return out + "};\n";
}

namespace {

const char* form_name(OptionForm form) {
  switch (form) {
    case OptionForm::OnOff: return "OnOff";
    case OptionForm::EnableOnOff: return "EnableOnOff";
    case OptionForm::Word: return "Word";
    case OptionForm::Text: return "Text";
    case OptionForm::FieldParser: return "FieldParser";
  }
  return "";
}

const char* kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Choice: return "Choice";
    case ValueKind::Fields: return "Fields";
    case ValueKind::AnyWord: return "AnyWord";
    case ValueKind::Folder: return "Folder";
    case ValueKind::NewFolder: return "NewFolder";
    case ValueKind::KnownName: return "KnownName";
    case ValueKind::Address: return "Address";
    case ValueKind::Interface: return "Interface";
  }
  return "";
}

std::string or_null(const char* text) { return text ? quoted(text) : "null"; }

}  // namespace

std::string webconsole_options_module() {
  std::string out =
      "// Written by the build (webconsole_data, from the program's start-up option table):\n"
      "// every option row with the form of its line and the values it takes, and the on/off\n"
      "// switches. Not to be edited.\n"
      "export const options = [\n";
  for (size_t i = 0; i < option_table_count; ++i) {
    const QMXARG_OPTION& o = option_table[i];
    out += "  { name: " + quoted(o.name) + ", form: " + quoted(form_name(o.form)) + ", kind: " + quoted(kind_name(o.kind)) +
           ", takes: " + or_null(o.takes) + ", words: " + or_null(o.words) + ", min: " + std::to_string(o.min) +
           ", max: " + std::to_string(o.max) + ", fields: " + std::to_string(o.fields) + ", separator: " +
           quoted(std::string(1, o.separator)) + " },\n";
  }
  out += "];\nexport const switches = [\n";
  for (size_t i = 0; i < QMXARG_STD_BOOLEAN_COUNT; ++i)
    if (qmxarg_std_boolean[i].keyword) out += "  " + quoted(qmxarg_std_boolean[i].keyword) + ",\n";
  return out + "];\n";
}

namespace {

// A JavaScript string literal of UTF-8 text: quotes, backslashes and control characters
// escaped.
std::string text_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The expressions of the examples' page: each indented line "display <n>: <text>" and each
// indented SC record "SC<key>\\0<text>\\0FFFFFFFF" (its NULs written \\0), under the
// heading it stands below; a text given twice is listed once, under its first heading.
struct Example {
  std::string where;
  std::string text;
};

std::vector<Example> readme_examples(std::istream& in) {
  std::vector<Example> out;
  std::set<std::string> seen;
  std::string heading, line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
      heading = line.substr(line.find(' ') + 1);
      std::string plain;
      for (const char c : heading)
        if (c != '`') plain += c;
      heading = plain;
      continue;
    }
    if (line.rfind("    ", 0) != 0) continue;
    const std::string body = line.substr(4);
    std::string where, text;
    if (body.rfind("display ", 0) == 0 && body.find(": ") != std::string::npos) {
      where = body.substr(0, body.find(": "));
      text = body.substr(body.find(": ") + 2);
    } else if (body.rfind("SC", 0) == 0) {
      const size_t nul = body.find("\\0");
      const size_t end = body.rfind("\\0FFFFFFFF");
      if (nul == std::string::npos || end == std::string::npos || end <= nul + 2) continue;
      const std::string key = body.substr(2, nul - 2);
      bool plain_key = !key.empty();
      for (const char c : key) plain_key = plain_key && std::isalnum(static_cast<unsigned char>(c));
      if (!plain_key) continue;
      where = "SC " + key;
      text = body.substr(nul + 2, end - nul - 2);
    } else {
      continue;
    }
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back({heading + ", " + where, text});
  }
  return out;
}

}  // namespace

bool webconsole_expressions_module(const std::string& readme_path, std::string& out, std::string& complaint) {
  out =
      "// Written by the build (webconsole_data, from the evaluator's keyword table, each\n"
      "// keyword's line of the reference in app/expression_help.cpp, and the expressions of\n"
      "// examples/README.md). Not to be edited.\n"
      "export const keywords = [\n";
  std::set<std::string> table;
  for (WORD code = 0; pszCodes[code] != nullptr; ++code) {
    const char* name = pszCodes[code];
    table.insert(name);
    const ExpressionHelp* help = expression_help(name);
    if (help == nullptr) {
      complaint = std::string("the keyword ") + name + " has no line in app/expression_help.cpp";
      return false;
    }
    out += "  { name: " + text_literal(name) + ", code: " + std::to_string(code) + ", group: " + text_literal(help->group) +
           ", arguments: " + text_literal(help->arguments) + ", gives: " + text_literal(help->gives) + " },\n";
  }
  for (size_t i = 0; i < expression_help_count(); ++i)
    if (table.count(expression_help_row(i).keyword) == 0) {
      complaint = std::string("app/expression_help.cpp has a line for ") + expression_help_row(i).keyword +
                  ", which the keyword table does not hold";
      return false;
    }
  std::ifstream readme(readme_path);
  if (!readme) {
    complaint = "cannot read " + readme_path;
    return false;
  }
  const std::vector<Example> examples = readme_examples(readme);
  if (examples.empty()) {
    complaint = readme_path + " gives no expression";
    return false;
  }
  out += "];\nexport const examples = [\n";
  for (const Example& e : examples) out += "  { where: " + text_literal(e.where) + ", text: " + text_literal(e.text) + " },\n";
  out += "];\n";
  return true;
}
