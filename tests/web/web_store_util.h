// Helpers of the web account, session and user tests: each case runs in a child
// process of its own on a fresh unit root, with the core, the record store (loaded on
// that root, as the buffer task loads it), the web locks and the web console's object
// types up, and the web rows of the store's and the communication area's hook tables
// filled as the program fills them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "comm/comm_private.h"
#include "config/cfg_convert.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "web_child.h"
#include "support/console_slot.h"
#include "support/debug_capture.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_user.h"
#include "web/web_account.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace webtest {

inline void no_sleep(DWORD) {}

// The program's message table as far as these tests use it: "NP" and "PI" with their
// real handlers, every other row without one.
inline const QMXM_STRING* web_message_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  static bool made = false;
  if (!made) {
    memcpy(rows, qmxtest::empty_message_table(), sizeof rows);
    rows[WEB_MTYPE_NP].fnc = web_user_name_pass;
    rows[WEB_MTYPE_NP].rem = web_user_name_pass_remove;
    rows[WAPI_MTYPE_PI].fnc = webconsole_info_store;
    rows[WAPI_MTYPE_PI].rem = webconsole_info_remove;
    made = true;
  }
  return rows;
}

// Works the store's queue to the end, as the buffer task does after a pause.
inline int drain() {
  int n = 0;
  while (cfgbuf_storage_execute()) n++;
  return n;
}

// Storage requests worked by drain(): the queue reports busy once more after the last.
inline int stores() {
  const int n = drain();
  return n > 0 ? n - 1 : 0;
}

// Core, store and web console on root; the store's load runs (and, through its hook,
// the account table's start-up). FALSE when a step fails.
inline bool start_web_store(const std::string& root) {
  if (!qmxtest::start_core_on_root(root)) return false;
  cfg_message_table_set(web_message_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) return false;
  cfg_setup_wait_end(1);
  cfg_hooks.Sleep = no_sleep;
  cfg_hooks.web_account_init = web_account_init;
  cfg_hooks.web_set_default_info = web_set_default_info;
  cfg_hooks.web_update_user = web_update_user;
  comm_hooks.wapi_user_definition_retrieve = wapi_user_definition_retrieve;
  comm_hooks.wapi_user_console_message_write = wapi_user_console_message_write;
  web_init();  // locks and the web console's start-up (the server stays off)
  web_object_types_create();
  if (!cfg_setup()) return false;
  drain();
  return true;
}

// The stored record of a key ("user_3", NUL, 0x04 ...) of a type: its text padded to
// the type's record length, empty when none is stored.
inline std::string stored(WORD mtype, const std::string& key) {
  char text[CFG_WORK_BUFFER_SIZE] = {};
  if (!cfg_read(mtype, key.c_str(), text, sizeof text)) return "";
  return std::string(text, message_type[mtype].message_length);
}

inline std::string np_key(int slot) { return "user_" + std::to_string(slot) + std::string(1, '\0') + "\x04"; }

// An NP record body: key, name, password, level (2 bytes), rows 0 and 1, show all,
// then columns (nine words), row and index character, little-endian.
inline std::string np_record(const std::string& key, const std::string& name, const std::string& password, char level,
                             const std::string& row0 = "222222", const std::string& row1 = "222222",
                             const std::string& show = "111111", WORD column = 0xFFFF, BYTE row = 6,
                             WORD index_char = 6) {
  std::string r = key + '\0' + name + '\0' + password + '\0' + level + '\0' + row0 + '\0' + row1 + '\0' + show + '\0';
  for (int i = 0; i < 9; ++i) {
    r += static_cast<char>(column & 0xFF);
    r += static_cast<char>(column >> 8);
  }
  r += static_cast<char>(row);
  r += static_cast<char>(index_char & 0xFF);
  r += static_cast<char>(index_char >> 8);
  return r;
}

// An emptied NP record of a slot.
inline std::string np_empty(int slot) { return np_record("user_" + std::to_string(slot), "", "", '\0', "", "", "", 0, 0, 0); }

// Applies an NP record as the configuration path does: in a cleared buffer of the
// buffer task's size, from the console (source 2).
inline BOOL apply_np(const std::string& record, WORD source = 2) {
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buffer, record.data(), record.size());
  WORD used = 0;
  return web_user_name_pass(buffer, &used, static_cast<WORD>(record.size()), source, 255);
}

// A "~UDef" PI record as a "UD" command carries it: "PI", the fields, ETX.
inline std::string ud_record(const std::string& user, const std::string& index, const std::string& password,
                             const std::string& privilege) {
  return std::string("PI~WEBCONSOLE") + '\0' + "~UDef" + '\0' + user + '\0' + index + password + '\0' + privilege +
         '\0' + '\x03';
}

// Runs one "UD" user definition; the length it consumed.
inline WORD define_user(const std::string& user, const std::string& index, const std::string& password,
                        const std::string& privilege = "User") {
  std::string record = ud_record(user, index, password, privilege);
  return wapi_user_definition(0, "admin", record.data(), static_cast<WORD>(record.size()), FALSE);
}

using qmxtest::open_console_slot;

// The stored "~UDef" body of a user, as written into the record file.
inline std::string udef_body(const std::string& user, const std::string& index4, const std::string& password,
                             const std::string& privilege) {
  return std::string("~WEBCONSOLE") + '\0' + "~UDef" + '\0' + user + '\0' + index4 + password + '\0' + privilege +
         '\0';
}

inline std::string pi_key(const std::string& user) {
  return std::string("~WEBCONSOLE") + '\0' + "~UDef" + '\0' + user + '\0' + "\x04";
}

// The index a user holds, 0xFFFF when there is no such user.
inline WORD user_index(const std::string& user) {
  WAPI_USER u{};
  if (object_find2(wapi_user_list, user.c_str(), &u) == 0xFFFF) return 0xFFFF;
  return u.index;
}

// A recording sender of the web console: every message sent, with its client slot.
struct Sent {
  BYTE slot;
  std::string message;
};
inline std::vector<Sent>& sent_to_clients() {
  static std::vector<Sent> s;
  return s;
}
inline COMERR recording_send(BYTE slot, const char* message, WORD length, DWORD, BOOL, int) {
  sent_to_clients().push_back({slot, std::string(message, length)});
  return 0;
}

// The records a transmit ring holds, taken out oldest first.
inline std::vector<std::string>& ring_taken() {
  static std::vector<std::string> b;
  return b;
}
inline void take_ring(char* ring, int length, int* pos, int size, BOOL) {
  std::string m;
  for (int i = 0; i < length; ++i) m += ring[(*pos + i) % size];
  ring_taken().push_back(m);
}
inline std::vector<std::string> ring_records(WORD user) {
  ring_taken().clear();
  while (wapi_ringbuffer_data_get(user, take_ring, FALSE)) {
  }
  return ring_taken();
}

}  // namespace webtest

