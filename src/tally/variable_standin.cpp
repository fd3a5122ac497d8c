// Stand-in of the variable store (see variable_standin.h).
#include "tally/variable_standin.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "memory/nametbl.h"
#include "platform/report.h"

namespace {

constexpr size_t kValueMax = 512;

// One lock over the texts and the tables; the per-table counts let the release of an
// empty namespace (every evaluation) skip the table scan without taking it.
std::recursive_mutex standin_lock;
std::vector<std::string> values;  // by record index
std::vector<WORD> free_records;
HASH_HDL global_table = WORD_NONE;
std::array<std::atomic<WORD>, 0x10000> table_counts{};

// The table of a class, WORD_NONE for an unknown class. Call under standin_lock.
HASH_HDL table_of(HASH_HDL handle, WORD type) {
  if (type == 2) {
    if (global_table == WORD_NONE) global_table = hash_vap_setup();
    return global_table;
  }
  return type < 2 ? handle : WORD_NONE;
}

BOOL table_get(WORD type, HASH_HDL table, const char* name, WORD* index) {
  return type == 2 ? hash_vap_get_index(table, name, index) : hash_vas_get_index(table, name, index);
}

}  // namespace

WORD set_variable2(HASH_HDL handle, WORD type, const char* name, const char* value, BOOL* chg, SDVIDX,
                   TALLY_OBJECT_TYPE) {
  if (chg != nullptr) *chg = FALSE;
  if (type > 2) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(standin_lock);
  const HASH_HDL table = table_of(handle, type);
  if (table == WORD_NONE) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  WORD index = WORD_NONE;
  if (!table_get(type, table, name, &index)) {
    if (free_records.empty()) {
      if (values.size() >= WORD_NONE) {
        LOG_ERROR(RPT_WARNING, "");
        return 0;
      }
      index = static_cast<WORD>(values.size());
      values.emplace_back();
    } else {
      index = free_records.back();
      free_records.pop_back();
      values[index].clear();
    }
    NAME_LOC loc = WORD_NONE;
    const BOOL ok = type == 2 ? hash_vap_insert(table, name, index, &loc) : hash_vas_insert(table, name, index, &loc);
    if (!ok) {
      free_records.push_back(index);
      LOG_ERROR(RPT_WARNING, "");
      return 0;
    }
    ++table_counts[table];
  }
  const std::string text(value, strnlen(value, kValueMax));
  if (chg != nullptr && type == 2) *chg = values[index] != text ? TRUE : FALSE;
  values[index] = text;
  return static_cast<WORD>(text.size());
}

WORD get_variable3(HASH_HDL handle, WORD type, const char* name, char* value, WORD value_length, SDVIDX,
                   TALLY_OBJECT_TYPE) {
  if (value_length > 0) value[0] = '\0';
  if (type > 2) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(standin_lock);
  const HASH_HDL table = table_of(handle, type);
  WORD index = WORD_NONE;
  if (table == WORD_NONE || value_length == 0 || !table_get(type, table, name, &index)) return 0;
  const std::string& text = values[index];
  const size_t n = text.size() < value_length - 1u ? text.size() : value_length - 1u;
  memcpy(value, text.data(), n);
  value[n] = '\0';
  return static_cast<WORD>(n);
}

void destroy_variables_in_namespace(HASH_HDL handle, WORD type) {
  if (type > 1) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  if (handle == WORD_NONE || table_counts[handle].load() == 0) return;
  std::lock_guard<std::recursive_mutex> guard(standin_lock);
  HASHSCAN_WKSPC scan{};
  WORD index = WORD_NONE;
  char name[28];
  std::vector<WORD> doomed;
  for (HASH_HDL h = handle; hash_vas_scan2(h, &scan, name, sizeof name - 1, &index); h = WORD_NONE)
    doomed.push_back(index);
  hash_vas_clear(handle);
  for (WORD record : doomed) free_records.push_back(record);
  table_counts[handle] = 0;
}
