// libFuzzer target of the S-Bus link and the Sony name store's preferences. The first
// byte picks the kind:
//   even: a run of received frames through the synchronous port's frame seam and the
//         link's receive step, mixed with the driver's sends and takes. Each frame is
//         a length byte, a status byte (0, 1, 4 or 5) and that many bytes. Checked: every
//         acknowledgement is exactly 01 0D <slave>, every released frame is the one
//         sent, whole; taken frames are 3 to 1,024 bytes and the queue never holds 300.
//   odd:  a preference text for the Sony router, applied as the "_SYSVAR_PREFS_" text
//         is (the store re-reads it). Checked: 1 to 4 preference entries, each 0 to 3,
//         and a level suffix of at most 16 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/serial/comsync.h"
#include "comm/serial/serlib.h"
#include "drivers/router/sbus.h"
#include "drivers/router/sonyname.h"
#include "router/rinfo.h"
#include "router/fuzz/router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 2048;
constexpr WORD kPort = 1;
constexpr BYTE kSlave = 0x31;

void check(bool ok) {
  if (!ok) abort();
}

std::vector<std::vector<BYTE>> wire;
void take(WORD, const BYTE* frame, WORD size, void*) { wire.emplace_back(frame, frame + size); }

MEMIDX sony = 0xFFFF;

void frames(const uint8_t* data, size_t size) {
  sr_init();
  check(SBusInitialize(kPort, kSlave));
  comsync_frame_taker_set(take, nullptr);
  std::vector<BYTE> waiting;  // the frame SBusSend placed, until a poll releases it
  size_t at = 0;
  while (at + 2 <= size) {
    const BYTE length = data[at];
    const BYTE op = data[at + 1];
    at += 2;
    const size_t n = length < size - at ? length : size - at;
    std::vector<BYTE> frame(data + at, data + at + n);
    at += n;
    switch (op % 8) {
      case 6: {  // the driver sends
        const BOOLEAN ok = SBusSend(kPort, 0x84, static_cast<WORD>(frame.size()), frame.data());
        check((ok != FALSE) == waiting.empty());
        if (ok) {
          waiting = {SBUS_MASTER, 0x84, kSlave};
          waiting.insert(waiting.end(), frame.begin(), frame.end());
        }
        break;
      }
      case 7: {  // the driver takes
        BYTE out[SBUS_FRAME_MAX];
        WORD got = 0;
        if (SBusGet(kPort, &got, out)) check(got >= SBUS_HEADER && got <= SBUS_FRAME_MAX);
        break;
      }
      default: {
        static const int kStatus[] = {0, 0, 0, 1, 4, 5};
        const int status = kStatus[op % 6];
        const bool poll = frame.size() >= 3 && frame[0] == kSlave && frame[1] == SBUS_CMD_POLL && status == 0;
        wire.clear();
        comsync_frame_deliver(kPort, frame.data(), static_cast<WORD>(frame.size()), status);
        for (const std::vector<BYTE>& f : wire) {
          if (f.size() == 3 && f[1] == SBUS_CMD_ACK) {
            check(f[0] == SBUS_MASTER && f[2] == kSlave);
          } else {
            check(poll && f == waiting);
            waiting.clear();
          }
        }
        check(sbus_queued_count() < SBUS_QUEUE_ENTRIES);
        break;
      }
    }
  }
  comsync_frame_taker_set(nullptr, nullptr);
  SBusUninitialize(kPort);
}

void prefs(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  router_prefs_save(SYSVAR_TYPE{}, "SONY", text.c_str());
  check(sonyname_txname_prefs_count >= 1 && sonyname_txname_prefs_count <= 4);
  for (WORD i = 0; i < sonyname_txname_prefs_count; ++i) check(sonyname_txname_prefs[i] <= 3);
  check(strnlen(sonyname_txname_level, sizeof sonyname_txname_level) < sizeof sonyname_txname_level);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  sonyname_init();
  if (get_router_index("SONY", &sony) == RETVAL_FAIL) abort();
  router_port_set(sony, 1, sonyname_init_fnc);
  sonyname_setup(1, sony, TRUE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  if (data[0] % 2 == 0)
    frames(data + 1, size - 1);
  else
    prefs(data + 1, size - 1);
  return 0;
}
