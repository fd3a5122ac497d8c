// libFuzzer target: the four list parsers of the communication variables (formats,
// parameters, settings, enable times), the split of a private data record and the
// argument reading of the device status report.
//
// Input: byte 0 chooses the parser, the rest is its text (for the record split: its
// bytes, held in a buffer of exactly that size so a read past them is caught; for
// the status report: four fields separated by newlines). Every result must stay in
// its bounds: overrides of at most 19 characters, parameter texts of at most 511,
// record fields inside the record, a router name of at most 20 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_private.h"
#include "support/unit_root.h"

namespace {

std::vector<COM_MODEL> g_table;
char g_root[] = "/tmp/comm_param_fuzz.XXXXXX";

// The unit's root folder goes with the process.
void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

bool start() {
  if (!mkdtemp(g_root)) return false;
  atexit(remove_root);
  if (!qmxtest::start_core_on_root(g_root)) return false;
  g_table.assign(NUM_DEVICE_MODEL, COM_MODEL{});
  for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m) {
    COM_MODEL& row = g_table[m];
    row.type = m;
    snprintf(row.name, sizeof row.name, "M%03d", m);
    row.init = null_init;
    row.setup = null_setup;
    row.remove = null_remove;
    row.lock = null_prelock;
    row.update = null_update_fnc;
  }
  snprintf(g_table[20].name, sizeof g_table[20].name, "%s", "KMW6");
  comm_models_install(g_table.data(), NUM_DEVICE_MODEL);
  comm_param_tables_clear();
  comm_paramset_init();
  return true;
}

void check_tables() {
  for (WORD port = 0; port < COMM_LOGICAL_PORTS; ++port) {
    if (strnlen(logical_port_format[port], COMM_PORT_FORMAT_SIZE) >= COMM_PORT_FORMAT_SIZE) abort();
    char copy[COMM_PARAM_INFO_SIZE];
    if (!comm_paramset_request(port, copy, sizeof copy) || strlen(copy) >= COMM_PARAM_INFO_SIZE) abort();
  }
}

void split_record(const uint8_t* data, size_t size) {
  std::vector<char> buffer(data, data + size);
  const WORD length = static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size);
  COMM_PRIVATE_RECORD record{};
  if (comm_private_record_split(buffer.data(), length, &record)) {
    const char* begin = buffer.data();
    const char* end = begin + length;
    if (record.length > length || record.info + COMM_PRIVATE_INFO_SIZE > end) abort();
    if (record.device_name <= begin || record.record_name <= record.device_name || record.info <= record.record_name)
      abort();
  }
  WORD used = 0;
  private_data_store(buffer.empty() ? nullptr : buffer.data(), &used, length, 2, 128);
}

void report_args(const std::string& text) {
  std::string fields[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t nl = text.find('\n', at);
    fields[i] = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  char router[21];
  DWORD id = 0, location = 0, length = 0;
  WORD format = 0;
  if (comm_status_report_args(fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), router,
                              sizeof router, &id, &location, &length, &format)) {
    if (strnlen(router, sizeof router) > 20 || id == 0 || format > 2 || location == 0xFFFFFFFF) abort();
  }
  char dst[300] = {};
  comm_device_status_report(fields[0].c_str(), dst, sizeof dst, fields[1].c_str(), fields[2].c_str(),
                            fields[3].c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = start();
  if (!ready || size == 0) return 0;
  const uint8_t choice = data[0] % 6;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // cut at the first NUL by the parsers
  switch (choice) {
    case 0:
      comm_format_list_apply(text.c_str());
      break;
    case 1:
      comm_parameter_list_apply(text.c_str());
      break;
    case 2:
      comm_setup_list_apply(text.c_str());
      break;
    case 3:
      comm_roctime_list_apply(text.c_str());
      break;
    case 4:
      split_record(data + 1, size - 1);
      break;
    default:
      report_args(text);
      break;
  }
  check_tables();
  return 0;
}
