// Helpers shared by the configuration-store tests: the process set up as start-up does
// before the store starts, a root folder of the test's own, a recording message table
// and capture of what reports and debug lines print.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "support/debug_capture.h"

namespace cfgtest {

// ---- A message table of recording handlers ----

struct HandlerCall {
  int row;
  std::string content;  // the first messsage_content_length bytes handed in
  WORD content_length;
  WORD source;
  WORD priority;
};

inline std::vector<HandlerCall>& handler_calls() {
  static std::vector<HandlerCall> calls;
  return calls;
}

template <int Row>
BOOL recording_create(char* message_buffer, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  handler_calls().push_back({Row, std::string(message_buffer, content_length), content_length, source, priority});
  if (message_length) *message_length = content_length;
  return TRUE;
}

template <int Row>
void recording_remove(char*, char*, WORD) {
  handler_calls().push_back({Row, "remove", 0, 0, 0});
}

// The mnemonics and lengths of the real table, every row with a create handler but
// those the real table leaves without one (RCI, RCO and the queries other than QT,
// QY, TS, YS), remove handlers on DN.
inline const QMXM_STRING* recording_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  static std::once_flag once;
  std::call_once(once, [] {
    static const char* const mnemonics[CFG_MTYPE_COUNT] = {
        "DR", "DP", "DN", "SN", "RI", "RO", "RCI", "RCO", "AI", "DS", "SD", "SC", "SA",  "VC",  "OC", "DI", "DO",
        "LR", "QC", "QD", "QDN", "QO", "QR", "QSN", "QT", "QV", "RT", "SR", "TR", "TS",  "XD",  "YS", "YR", "QY",
        "CS", "IP", "DG", "NP", "PI", "VS", "TA", "PRR", "PRI", "PRO", "DT", "LDN", "LSN", "GN", "WO", "PD"};
    static const int without_handler[] = {6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 32, 35};
    static const QMXM_CREATE_FN creates[CFG_MTYPE_COUNT] = {
#define R(n) recording_create<n>
        R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12),
        R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25),
        R(26), R(27), R(28), R(29), R(30), R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38),
        R(39), R(40), R(41), R(42), R(43), R(44), R(45), R(46), R(47), R(48), R(49)
#undef R
    };
    for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) {
      rows[i].text = mnemonics[i];
      rows[i].length = static_cast<WORD>(strlen(mnemonics[i]));
      rows[i].msgtype = i;
      rows[i].fnc = creates[i];
      rows[i].rem = i == 2 ? recording_remove<2> : nullptr;
    }
    for (int row : without_handler) rows[row].fnc = nullptr;
  });
  return rows;
}

// ---- The process ----

// Root folder of the test program: system, log and configuration folders inside it.
inline std::string& root_path() {
  static std::string path;
  return path;
}

inline std::string cfg_folder() { return root_path() + "/cfg"; }
inline std::string system_folder() { return std::string(fileuser_system_path); }

// Sets up what start-up sets up before the store, points the root folder at a
// temporary folder and starts the store with the recording table.
class ConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    root_path() = dir_->path();
    ASSERT_TRUE(qmxtest::start_core_on_root(root_path()));
    cfg_message_table_set(recording_table(), CFG_MTYPE_COUNT);
    ASSERT_TRUE(cfg_init());
    ASSERT_TRUE(QMXcona_mnemonic_init());
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

inline ::testing::Environment* const config_environment =
    ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

// Everything printed to standard output while body runs (reports and debug lines),
// with the console's carriage returns dropped.
template <typename F>
std::string captured(F&& body) {
  std::string out = qmxtest::captured_stdout(body);
  std::erase(out, '\r');
  return out;
}

// ---- Files ----

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes from a hex text; blanks are skipped.
inline std::string hex_bytes(const char* hex) {
  std::string out;
  int nibble = -1;
  for (const char* p = hex; *p; p++) {
    if (*p == ' ') continue;
    const int v = (*p >= '0' && *p <= '9') ? *p - '0' : (*p | 0x20) - 'a' + 10;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

// A record content from pieces that may hold NUL bytes.
inline std::string bytes(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

}  // namespace cfgtest
