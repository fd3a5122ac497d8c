// libFuzzer target of the alarm queries. A fixed model (made once through the report
// handlers: devices "ALM1", "ALM2", "AB3" and "#X", channels, signals and conditions
// of every status) is queried with texts taken from the input: the first byte chooses
// the buffer size (1-300), the unit type and ALX or ALN; the rest, at most 600 bytes,
// is split at 0x00 bytes into the device, channel, signal, condition, mask, style,
// length, qty and idx texts. The result must stay within the buffer, terminated.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/inhouse/kmalma.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr size_t kAlarmQueryFuzzMax = 600;
constexpr short kAlarmQueryFuzzBuffer = 300;

std::vector<BYTE> alarm_query_fuzz_payload(size_t size, BYTE ch, const char* name, size_t at, size_t name_size) {
  std::vector<BYTE> p(size, 0);
  p[0] = ch;
  for (size_t i = 0; i < name_size; ++i) p[at + i] = i < std::strlen(name) ? static_cast<BYTE>(name[i]) : ' ';
  return p;
}

// A device of `channels` channels, `signals` signals each and `conds` conditions per
// signal, their statuses cycling through 0-4 and 8 from `first`.
void alarm_query_fuzz_device(KMALMA_COMCTRL& port, const char* name, int channels, int signals, int conds, int first) {
  const WORD index = kmalma_device_setup(port, name);
  if (index >= KMALMA_DEVICES) abort();
  KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
  std::vector<BYTE> p = alarm_query_fuzz_payload(12, 0, "", 0, 0);
  p[11] = static_cast<BYTE>(channels);
  kmalma_devsts_process(port, dev, 12, p.data());
  static const BYTE statuses[] = {0, 1, 2, 3, 4, 8};
  int k = first;
  for (int ch = 0; ch < channels; ++ch) {
    const std::string chname = ch == 1 ? "#2" : "CH" + std::to_string(ch);
    p = alarm_query_fuzz_payload(34, static_cast<BYTE>(ch), chname.c_str(), 12, 11);
    p[31] = static_cast<BYTE>(signals);
    p[32] = 10;
    p[33] = static_cast<BYTE>(signals * conds);
    kmalma_chnlcfg_process(port, dev, 34, p.data());
    std::vector<BYTE> report(1 + 30, 0);
    report[0] = static_cast<BYTE>(ch);
    for (int s = 0; s < signals; ++s) {
      const std::string sname = "S" + std::to_string(s);
      p = alarm_query_fuzz_payload(9, static_cast<BYTE>(ch), sname.c_str(), 2, 4);
      p[1] = static_cast<BYTE>(s);
      p[7] = 10;
      p[8] = static_cast<BYTE>(conds);
      kmalma_sigcfg_process(port, dev, 9, p.data());
      for (int c = 0; c < conds; ++c) {
        const std::string cname = "C" + std::to_string(s) + std::to_string(c);
        p = alarm_query_fuzz_payload(21, static_cast<BYTE>(ch), cname.c_str(), 3, 16);
        p[1] = static_cast<BYTE>(s);
        p[2] = static_cast<BYTE>(c);
        p[19] = 0;
        p[20] = 1;
        kmalma_sigsts_process(port, dev, 21, p.data());
        const BYTE v = statuses[k++ % 6];
        BYTE& b = report[static_cast<size_t>(1 + s * 5 + c / 2)];
        b = static_cast<BYTE>(c % 2 ? (b & 0x0F) | (v << 4) : (b & 0xF0) | v);
      }
    }
    kmalma_chnlsts_process(port, dev, static_cast<WORD>(report.size()), report.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  if (!qmxtest::start_core_on_root(root.path())) abort();
  error_report_level = RPT_FATAL + 1;
  kmalma_init();
  KMALMA_COMCTRL& port = kmalma_comctrl[0];
  port.link.logical_port = 0;
  alarm_query_fuzz_device(port, "ALM1", 3, 6, 10, 0);
  alarm_query_fuzz_device(port, "ALM2", 2, 3, 4, 2);
  alarm_query_fuzz_device(port, "AB3", 1, 1, 2, 4);
  alarm_query_fuzz_device(port, "#X", 1, 2, 3, 1);
  kmalma_device_setup(port, "EMPTY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t head = data[0];
  const size_t n = std::min(size - 1, kAlarmQueryFuzzMax);
  std::string texts[9];
  size_t field = 0;
  for (size_t i = 0; i < n && field < 9; ++i) {
    if (data[1 + i] == 0) {
      ++field;
      continue;
    }
    texts[field].push_back(static_cast<char>(data[1 + i]));
  }
  const short length = static_cast<short>(1 + (head * 7) % kAlarmQueryFuzzBuffer);
  const UNIT_TYPE type = head & 0x40 ? EXP_ROPC : EXP_STATDEV;
  char buffer[kAlarmQueryFuzzBuffer + 16];
  std::memset(buffer, 0x5A, sizeof buffer);
  if (head & 0x80) {
    kmalma_get_alarm_name(buffer, length, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                          texts[4].c_str(), FALSE, type);
  } else {
    kmalma_get_alarm_status(buffer, length, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                            texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), texts[7].c_str(), texts[8].c_str(),
                            FALSE, type);
  }
  // Terminated within the room, nothing written past it.
  if (std::memchr(buffer, '\0', static_cast<size_t>(length)) == nullptr) abort();
  for (size_t i = static_cast<size_t>(length); i < sizeof buffer; ++i)
    if (buffer[i] != 0x5A) abort();
  return 0;
}
