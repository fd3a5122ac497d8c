// The web console's data files: see webconsole_data.h.
#include "webconsole_data.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "comm/comm_model.h"
#include "option_table.h"
#include "comm_models.h"
#include "statdev/statdev.h"
#include "statdev/statdev_records.h"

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

void entry(std::string& out, const std::string& code, SDTYPE type) {
  out += "  " + quoted(code) + ": { name: " + quoted(type_name(type)) +
         ", network: " + (network_type(type) ? "true" : "false") + " },\n";
}

}  // namespace

std::string webconsole_statdev_types_module() {
  std::string out =
      "// Written by the build (webconsole_data, from the program's status-device type tables\n"
      "// and driver table): every type code an SD record may carry, its type's name and whether\n"
      "// its model is a TCP/IP one. Not to be edited.\n"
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
