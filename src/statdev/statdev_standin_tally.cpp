// Stand-ins of the status-device services the expression evaluator calls.
#include "statdev/statdev_standin_tally.h"

#include <map>
#include <mutex>

#include "platform/report.h"
#include "statdev/statdev_dispatch.h"

namespace {

// Answers colour lookups from a device table that tests fill, and logs command-variable events,
// variable writes and refresh calls so that tests can read them back in call order. A colour
// lookup goes from device index to stored info, from the type to a row of codes, and from the
// word's class to one code. One mutex guards the table and the logs, and readers return copies
// that later calls do not change. Each clear function empties one container and leaves the others
// and the exported test settings as they are.
std::mutex standin_lock;
std::map<SDVIDX, STATDEV_STANDIN_INFO> devices;
std::vector<STATDEV_CMDVAR_RECORD> events;

// Colour classes by the word's second character.
enum ColourClass { CC_GI = 0, CC_X = 1, CC_SE = 2, CC_MO = 3, CC_OTHER = 4 };

// The empty word is tested first so that str[1] is not read past its NUL. The match is on
// capitals: "AG" gives CC_GI, while "Ag" and the one-letter "A" give CC_OTHER.
ColourClass colour_class(const char* str) {
  switch (str[0] == '\0' ? '\0' : str[1]) {
    case 'G': case 'I': return CC_GI;
    case 'X': return CC_X;
    case 'S': case 'E': return CC_SE;
    case 'M': case 'O': return CC_MO;
    default: return CC_OTHER;
  }
}

// Codes of the classes G/I, X, S/E, M/O of one row.
struct ColourRow {
  WORD code[4];
};

// The row of a device, null for a type without colour codes.
const ColourRow* colour_row(const STATDEV_STANDIN_INFO& d) {
  // The rows are static, so the returned pointer stays valid. Their columns follow the order of
  // ColourClass, which indexes them.
  static const ColourRow rdu{{85, 255, 255, 170}};
  static const ColourRow two_one{{257, 262, 262, 256}};
  static const ColourRow two_s1{{257, 258, 258, 256}};
  static const ColourRow two_s2{{261, 262, 262, 260}};
  static const ColourRow rdu2110{{1, 3, 3, 2}};
  static const ColourRow rdu2110net{{5, 15, 10, 0}};
  static const ColourRow kaleido{{1, 0, 3, 2}};
  static const ColourRow avenue{{3, 2, 2, 0}};
  static const ColourRow zandar{{84, 119, 119, 0}};
  static const ColourRow kmmv{{1, 2, 2, 0}};
  static const ColourRow tsl{{1, 4, 2, 0}};
  static const ColourRow avtk{{4, 5, 5, 0}};
  static const ColourRow vezizod{{1, 3, 3, 2}};
  static const ColourRow tslc{{1, 3, 2, 0}};
  switch (d.type) {
    case 1: case 3: case 20: case 28: case 33: return &rdu;
    // Type 2 depends on the section: a word of class CC_X gives 262 on a one-section device, 258
    // in section 1 of several and 262 in section 2.
    case 2:
      if (d.section_count == 1) return &two_one;
      return d.section == 2 ? &two_s2 : &two_s1;
    case 5: return (d.flags & 0x200) ? &rdu2110net : &rdu2110;
    case 24: case 25: case 29: return &rdu2110net;
    case 6: case 16: case 17: case 21: case 22: return &kaleido;
    case 7: return &avenue;
    case 8: return &zandar;
    case 13: case 14: case 15: case 18: case 19: return &kmmv;
    case 23: return &tsl;
    case 26: return &avtk;
    case 32: return &vezizod;
    case 35: case 36: case 37: case 39: case 45: return &tslc;
    default: return nullptr;
  }
}

}  // namespace

WORD set_stdcolour(SDVIDX statdev_index, const char* str) {
  STATDEV_STANDIN_INFO info{.type = 1, .section_count = 1, .section = 1, .flags = 0};
  {
    // The info is copied under the lock and used after it; an index not in the table keeps the
    // defaults set above.
    std::lock_guard<std::mutex> guard(standin_lock);
    if (auto it = devices.find(statdev_index); it != devices.end()) info = it->second;
  }
  const ColourRow* row = colour_row(info);
  // The type is checked before the word, so an unknown type is reported even for a word of no
  // class.
  if (row == nullptr) {
    LOG_ERROR(RPT_SOFTWARE, "AC(): Unknown UMD type");
    return 0;
  }
  const ColourClass cls = colour_class(str);
  // CC_OTHER is 4, one past the end of code, and must not reach the index.
  return cls == CC_OTHER ? 0 : row->code[cls];
}

void statdev_standin_set_info(SDVIDX statdev_index, const STATDEV_STANDIN_INFO& info) {
  std::lock_guard<std::mutex> guard(standin_lock);
  devices[statdev_index] = info;
}

void statdev_standin_clear() {
  std::lock_guard<std::mutex> guard(standin_lock);
  devices.clear();
}

void statdev_cmdvar_event(SDVIDX statdev_index, WORD event) {
  std::lock_guard<std::mutex> guard(standin_lock);
  events.push_back({statdev_index, event});
}

std::vector<STATDEV_CMDVAR_RECORD> statdev_cmdvar_events() {
  std::lock_guard<std::mutex> guard(standin_lock);
  return events;
}

void statdev_cmdvar_events_clear() {
  std::lock_guard<std::mutex> guard(standin_lock);
  events.clear();
}

BOOL statdev_standin_variable_changed = TRUE;

namespace {
std::vector<STATDEV_VARIABLE_WRITE_RECORD> variable_writes;
}  // namespace

BOOL statdev_variable_write(const char* device_name, const char* device_address, const char* variable,
                            const char* text) {
  std::lock_guard<std::mutex> guard(standin_lock);
  // A std::string cannot be built from null, so null arguments are stored as empty strings;
  // has_name alone tells a null name from an empty one.
  variable_writes.push_back({device_name != nullptr, device_name ? device_name : "",
                             device_address ? device_address : "", variable ? variable : "", text ? text : ""});
  return statdev_standin_variable_changed;
}

std::vector<STATDEV_VARIABLE_WRITE_RECORD> statdev_variable_writes() {
  std::lock_guard<std::mutex> guard(standin_lock);
  return variable_writes;
}

void statdev_standin_requests_clear() {
  std::lock_guard<std::mutex> guard(standin_lock);
  variable_writes.clear();
}

namespace {
std::vector<STATDEV_REFRESH_RECORD> refresh_records;
void record_refresh(const char* call, SDVIDX index) {
  std::lock_guard<std::mutex> guard(standin_lock);
  refresh_records.push_back({call, index});
}
}  // namespace

std::vector<SDVIDX> statdev_standin_update_devices;

void statdev_single_update(SDVIDX statdev_index) { record_refresh("single", statdev_index); }
void statdev_tally_all_update() { record_refresh("all_update", 0xFFFFFFFF); }
void statdev_tally_all_evaluate() { record_refresh("all_evaluate", 0xFFFFFFFF); }

// With devices {7, 9}, a call with start TRUE yields 7, the next yields 9, and the third returns
// TRUE. That last call is not recorded, and it resets the position to 0xFFFF, so a further call
// begins again at 7.
BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start) {
  if (start) {
    scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
    scan_ctrl->done = FALSE;
  }
  // The port object index counts the devices stepped in this pass.
  const WORD position = scan_ctrl->sdvalloc_port_objidx == 0xFFFF ? 0 : scan_ctrl->sdvalloc_port_objidx;
  if (position < statdev_standin_update_devices.size()) {
    scan_ctrl->statdev_index = statdev_standin_update_devices[position];
    scan_ctrl->sdvalloc_port_objidx = static_cast<OBJIDX>(position + 1);
    record_refresh("update_next", scan_ctrl->statdev_index);
    return FALSE;
  }
  scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
  scan_ctrl->done = TRUE;
  return TRUE;
}

std::vector<STATDEV_REFRESH_RECORD> statdev_refresh_records() {
  std::lock_guard<std::mutex> guard(standin_lock);
  return refresh_records;
}

void statdev_refresh_records_clear() {
  std::lock_guard<std::mutex> guard(standin_lock);
  refresh_records.clear();
}
