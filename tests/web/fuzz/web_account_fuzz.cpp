// Fuzz target: arbitrary NP account records, "~UDef" user records and private records
// of the web console through their handlers.
//
// Input: the first byte picks the path, the rest is the record. Each record is placed
// at the very end of a cleared 420-byte heap buffer (the buffer task's size), so that
// AddressSanitizer sees any read past the record's last byte.
//   0: an NP record body through web_user_name_pass (source 2, applied and stored);
//   1: the 64 info bytes of a "~UDef" record through wapi_user_definition_retrieve;
//   2: a "PI" record of the web console (device name picked by the second byte)
//      through wapi_private_info_update.
// Checked: the length an NP record reports lies within it, an applied account's texts
// stay within their fields, and a kept private record's info holds the record's own
// bytes only (the rest of the field zero).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "config/cfg_convert.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/report.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "web/wapi_private.h"
#include "web/wapi_user.h"
#include "web/web_account.h"
#include "web/web_server.h"

namespace {

constexpr size_t kBuffer = CFG_WORK_BUFFER_SIZE;
constexpr WORD kPrivateKeep = 512;

void check(bool ok) {
  if (!ok) abort();
}

void no_sleep(DWORD) {}

void drain() {
  while (cfgbuf_storage_execute()) {
  }
}

// A cleared heap buffer of the buffer task's size with `bytes` at its very end.
struct TailBuffer {
  explicit TailBuffer(const std::string& bytes) : data(new char[kBuffer]()) {
    const size_t n = bytes.size() < kBuffer ? bytes.size() : kBuffer;
    start = data + kBuffer - n;
    memcpy(start, bytes.data(), n);
    length = static_cast<WORD>(n);
  }
  ~TailBuffer() { delete[] data; }
  TailBuffer(const TailBuffer&) = delete;
  TailBuffer& operator=(const TailBuffer&) = delete;
  char* data;
  char* start;
  WORD length;
};

bool within(const char* text, size_t size) { return memchr(text, '\0', size) != nullptr; }

void np_record(const std::string& body) {
  for (WEB_ACCOUNT_OBJECT_TAG& a : web_account) a = WEB_ACCOUNT_OBJECT_TAG{};
  TailBuffer buffer(body);
  WORD used = 0xFFFF;
  if (web_user_name_pass(buffer.start, &used, buffer.length, 2, 255)) {
    check(used <= buffer.length);
    const WEB_ACCOUNT_OBJECT_TAG& a = web_account[0];
    check(within(a.name, sizeof a.name) && within(a.password, sizeof a.password));
    check(within(a.account_page_type[0], 7) && within(a.account_page_type[1], 7) && within(a.show_all, 7));
  }
  drain();
}

void user_record(const std::string& body, uint8_t pick) {
  std::string info = body.substr(0, WAPI_PI_INFO_SIZE);
  info.resize(WAPI_PI_INFO_SIZE, static_cast<char>(pick));
  TailBuffer buffer(info);
  const char name[3] = {'u', static_cast<char>('0' + pick % 10), '\0'};
  wapi_user_definition_retrieve("~UDef", name, buffer.start);
}

void private_record(const std::string& body, uint8_t pick) {
  static const char* const kinds[] = {"~PColn", "~UDef", "~PEdit", "~SHcol", "~TlyN", "~Other"};
  const char* kind = kinds[pick % 6];
  const std::string record = std::string("PI~WEBCONSOLE") + '\0' + kind + '\0' + body;
  TailBuffer buffer(record);
  const OBJIDX kept = wapi_private_info_update(buffer.start, buffer.length);
  if (kept != 0xFFFF) {
    WAPI_PRIVATE_INFO_STRUCT pi{};
    object_read(wapi_private_info_object, kept, &pi, 0, FALSE);
    const WORD own = wapi_private_info_length(pi.device_name, pi.info, WAPI_PRIVATE_INFO_SIZE);
    check(own > 0);
    for (size_t i = own; i < sizeof pi.info && strcmp(kind, "~Other") != 0; ++i) check(pi.info[i] == '\0');
  }
  if (object_count(wapi_private_info_object) > kPrivateKeep) object_type_clear(wapi_private_info_object);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/qmxwebfuzzXXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  cfg_message_table_set(qmxtest::empty_message_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) abort();
  cfg_setup_wait_end(1);
  cfg_hooks.Sleep = no_sleep;
  cfg_hooks.web_account_init = web_account_init;
  web_init();
  web_object_types_create();
  if (!cfg_setup()) abort();
  drain();
  // The refusals are the point of most inputs: keep their reports off the output.
  error_report_level = RPT_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kBuffer) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 3) {
    case 0:
      np_record(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
      break;
    case 1:
      user_record(body, data[1]);
      break;
    default:
      private_record(body, data[1]);
      break;
  }
  return 0;
}
