// Helpers of the store, load and file-maintenance tests: a fixture that starts every
// test on empty record files (the load run on them), and a reader of the record-file
// layout of the test's own, with its own CRC, to check what the store wrote.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_convert.h"
#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_keys.h"
#include "config/cfg_load.h"
#include "config/cfg_save.h"
#include "config/cfgbuf.h"
#include "config/msg_name.h"
#include "config_test_util.h"
#include "memory/memmap.h"
#include "system/option_globals.h"

namespace cfgtest {

// CRC-16/ARC (poly 0x8005 reflected, init 0), written here so that the reader does
// not trust the code under test.
inline uint16_t arc(const std::string& bytes, size_t from, size_t n, uint16_t crc = 0) {
  for (size_t i = from; i < from + n; i++) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int b = 0; b < 8; b++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

struct Rec {
  uint16_t used, next, prev, length, text_crc, crc;
  std::string info;  // 8 bytes of a 20-byte header, empty otherwise
  std::string text;  // the whole text area
  bool header_crc_ok, text_crc_ok;
  uint16_t record_no() const { return info.empty() ? 0xFFFF : le16(info, 0); }
};

struct FileImage {
  bool present = false;
  std::string name;
  uint16_t version = 0, used = 0, unused = 0, crc = 0;
  bool crc_ok = false;
  size_t length = 0;
  std::vector<Rec> recs;  // every whole record the length holds
};

// Reads a record file with records of text_area bytes and 20- (version 3) or
// 12-byte headers.
inline FileImage read_image(const std::string& path, size_t text_area) {
  FileImage img;
  const std::string b = read_bytes(path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || b.size() < 16) return img;
  img.present = true;
  img.length = b.size();
  img.name = std::string(b.data(), strnlen(b.data(), 8));
  img.version = le16(b, 8);
  img.used = le16(b, 10);
  img.unused = le16(b, 12);
  img.crc = le16(b, 14);
  img.crc_ok = arc(b, 0, 14) == img.crc;
  const size_t h = img.version == 3 ? 20 : 12;
  for (size_t at = 16; at + h + text_area <= b.size(); at += h + text_area) {
    Rec r{};
    const size_t c = at + h - 12;
    if (h == 20) r.info = b.substr(at, 8);
    r.used = le16(b, c);
    r.next = le16(b, c + 2);
    r.prev = le16(b, c + 4);
    r.length = le16(b, c + 6);
    r.text_crc = le16(b, c + 8);
    r.crc = le16(b, c + 10);
    r.text = b.substr(at + h, text_area);
    r.header_crc_ok = arc(b, at, h - 2) == r.crc;
    r.text_crc_ok = arc(b, at + h, text_area) == r.text_crc;
    img.recs.push_back(r);
  }
  return img;
}

inline std::string cfg_path(const char* file) { return cfg_folder() + "/" + file; }
inline std::string sys_path(const char* file) { return system_folder() + "/" + file; }

constexpr WORD DR = 0, AI = 8, DS = 9, SD = 10, VC = 13, DI = 15, NP = 37;

// A DR record: 26 fixed bytes, then the router's name (the key).
inline std::string dr_text(const std::string& name, char tag = 'x') {
  std::string t(26, tag);
  t += name;
  t += '\0';
  return t;
}
// A DI record: interface, 8-byte address (the key), the rest.
inline std::string di_text(const std::string& address8, const std::string& rest = "abcdefgh") {
  return std::string(1, '1') + address8.substr(0, 8) + rest.substr(0, 8);
}
// An SD record: 2-byte port, address string (the key), more.
inline std::string sd_text(int n) {
  std::string t = "P1";
  t += "addr" + std::to_string(n);
  t += '\0';
  t += "status device";
  return t;
}

inline std::vector<DWORD>& sleeps() {
  static std::vector<DWORD> s;
  return s;
}
inline void record_sleep(DWORD ms) { sleeps().push_back(ms); }

inline int& rpf_clears() {
  static int n = 0;
  return n;
}
inline void record_rpf_clear() { rpf_clears()++; }

// Every test starts with empty configuration and system folders and a load run on
// them (all files made anew), fast saving on, the store's pauses recorded instead of
// slept.
class StoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = false;
    if (once) return;
    once = true;
    ASSERT_TRUE(pgm_memory_init());
    ASSERT_TRUE(cfgbuf_init());
    cfg_setup_wait_end(1);  // as the buffer task does once its load is done
    web_sub_dir_init();
  }
  // Leaves the store as before any load, for the tests of the files and tables that
  // run in the same program.
  static void TearDownTestSuite() {
    cfg_files_close();
    drain();
    for (MESSAGE_TYPE& mt : message_type) {
      if (mt.ht != 0xFFFF) hash_cfg_remove(mt.ht);
      mt.ht = 0xFFFF;
      if (mt.atp_stack && *mt.atp_stack != 0xFFFF) {
        array_type_destroy(*mt.atp_stack);
        *mt.atp_stack = 0xFFFF;
      }
    }
    for (auto& ctrl : cfg_file_ctrl) ctrl = tag_cfg_file_ctrl{};
    cfg_setup_thid = 0;
    cfg_file_startup = TRUE;
    cfg_hooks = cfg_hooks_default;
    clear_folders();
  }
  void SetUp() override {
    clear_folders();
    handler_calls().clear();
    sleeps().clear();
    rpf_clears() = 0;
    cfg_hooks = cfg_hooks_default;
    cfg_hooks.Sleep = record_sleep;
    cfg_hooks.wapi_rpf_clear = record_rpf_clear;
    cfg_file_fast_save = TRUE;
    cfg_file_write = saved_write();
    for (int f : {CFG_DBG_STORE, CFG_DBG_SETUPQMX, CFG_DBG_NO_SAVE}) debug_flag[f] = FALSE;
    error_fatal = FALSE;
    load();
  }
  void TearDown() override {
    cfg_file_write = saved_write();
    cfg_files_close();
    drain();
  }
  static size_t (*&saved_write())(const void*, size_t, CFG_FHDL) {
    static size_t (*w)(const void*, size_t, CFG_FHDL) = cfg_file_write;
    return w;
  }
  static void clear_folders() {
    cfg_files_close();
    std::string cmd = "rm -rf '" + cfg_folder() + "'/* '" + system_folder() + "'/*";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // The start-up load, as the buffer task runs it.
  static void load() {
    handler_calls().clear();
    ASSERT_TRUE(cfg_setup());
    handler_calls().clear();
  }
  // Works the storage queue to the end, as the buffer task does after a pause.
  static int drain() {
    int n = 0;
    while (cfgbuf_storage_execute()) n++;
    return n;
  }
  static FileImage dr_image() { return read_image(cfg_path("DR.CFG"), message_type[DR].message_length); }
  static FileImage di_image() { return read_image(sys_path("IP.ID"), message_type[DI].message_length); }
  static FileImage image(WORD mtype) {
    const char* f = message_type[mtype].filename;
    const std::string p = (strstr(f, ".CFG") && strcmp(f, "PI.CFG") != 0) ? cfg_path(f) : sys_path(f);
    return read_image(p, message_type[mtype].message_length);
  }
  // The key table's payload of a record text (found or not).
  static bool key_of(WORD mtype, const std::string& text, RECORD_INFO_TAG* info) {
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, text.data(), text.size());
    char key[CFG_KEY_BUFFER_SIZE];
    *info = RECORD_INFO_TAG{};
    CfgLock hash(&cfg_hash_rws);
    return cfgsave_key_search(mtype, buf, key, message_type[mtype].cfg_file ? static_cast<void*>(info)
                                                                             : static_cast<void*>(&info->record_no)) !=
           0xFFFF;
  }
};

// The key of a record text, as the type's first extractor makes it.
inline std::string key_text(WORD mtype, const std::string& text) {
  char buf[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buf, text.data(), text.size());
  char key[CFG_KEY_BUFFER_SIZE] = {};
  const WORD n = message_type[mtype].msg_name[0](key, sizeof key, buf, 0);
  return std::string(key, n);
}

// The text area of a record as the store pads it.
inline std::string padded(const std::string& text, size_t area) {
  std::string t = text;
  t.resize(area, '\0');
  return t;
}

}  // namespace cfgtest
