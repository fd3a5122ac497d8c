// libFuzzer target of the K-Frame tally mapping: random table contents and random
// output device names of the four forms ("op.N", "N.VPE.output", "suite.VPE.output",
// "short.name") through the one-output procedure, the batch and the router pass, on a
// router "K" made once per process. Table texts are pool indices inside the pool: a
// few fixed names, names of 20 characters and more, and a text at the pool's end
// without its NUL. Checked: no crash, no hang, no read or write past a buffer (the
// sanitizers) and the batch's in-progress mark cleared. The names come from a small
// vocabulary, so the router's outputs stay few over a long run.
//
// The input: entry steps of four bytes (table, entry, item, value) until a 0xFF table
// byte, then output names, each a form byte and its parts' bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/switcher/kframe.h"
#include "platform/dbgout.h"
#include "router/fuzz/router_fuzz_start.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
std::vector<BYTE> kfm_pool(KFRAME_POOL_SIZE);
MEMIDX kfm_router = 0xFFFF;

void kfm_check(bool ok) {
  if (!ok) abort();
}

// The texts table entries may name, by pool offset.
const char* const kfm_texts[] = {"ME1",      "R1",       "PgmA",  "PvwA", "BkgdA", "KeyA-cut", "Main",
                                 "DPM1",     "D1",       "DIn1",  "op",   "1",     "CAM 1",    "C1",
                                 "Studio-1-Production",  "A-very-long-VPE-name-of-many-characters",
                                 "R1.PgmA.x", "", "Sub", "ME2"};
constexpr int kfm_text_count = static_cast<int>(sizeof kfm_texts / sizeof kfm_texts[0]);
short kfm_offsets[kfm_text_count + 1];

struct KfmInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  short word() { return static_cast<short>(byte() | (byte() << 8)); }
};

void kfm_pool_fill() {
  std::fill(kfm_pool.begin(), kfm_pool.end(), 0);
  size_t at = 1;
  for (int k = 0; k < kfm_text_count; ++k) {
    kfm_offsets[k] = static_cast<short>(at);
    memcpy(kfm_pool.data() + at, kfm_texts[k], strlen(kfm_texts[k]) + 1);
    at += strlen(kfm_texts[k]) + 1;
  }
  // The last text runs to the pool's end without a NUL.
  const size_t tail = 40;
  memset(kfm_pool.data() + KFRAME_POOL_SIZE - tail, 'Z', tail);
  kfm_offsets[kfm_text_count] = static_cast<short>(KFRAME_POOL_SIZE - tail);
}

short kfm_text(KfmInput& in) { return kfm_offsets[in.byte() % (kfm_text_count + 1)]; }

// One entry step: which table, which entry, which item, and the value (a text or a
// number, any number).
void kfm_entry(KFRM_PORT& p, KfmInput& in, uint8_t table) {
  const int s = in.byte() & 1;
  const int e = in.byte();
  const int item = in.byte();
  const bool text = (item & 0x80) != 0;
  const short value = text ? kfm_text(in) : static_cast<short>(in.byte() % 2 ? in.word() : in.byte() % 40);
  switch (table % 12) {
    case 0: p.ConfigTypesMEInput[e % 32] = kfm_text(in); break;
    case 1: p.ConfigTypeseDPMInput[e % 32] = kfm_text(in); break;
    case 2: p.SuiteConfigName[s] = kfm_text(in); break;
    case 3: p.SuiteConfigVPE[s][e % 8][item % 3] = item % 3 == 0 ? (value & 1) : kfm_text(in); break;
    case 4: p.EngSrc[e % 48][item % 5] = item % 5 == 1 ? kfm_text(in) : value; break;
    case 5: {
      const int k = item % 11;
      p.LogSrc[s][e % 48][k] = k >= 5 ? kfm_text(in) : value;
      break;
    }
    case 6: p.VPEOutputContribution[s][e % 8][item & 1] = item & 1 ? value : kfm_text(in); break;
    case 7: {
      const int k = item % 34;
      p.VPEOutputContributionOutput[s][e % 8][(e >> 3) % 16][k] = k == 1 ? kfm_text(in) : value;
      break;
    }
    case 8: p.VPEInputContribution[s][e % 8][item & 1] = item & 1 ? value : kfm_text(in); break;
    case 9: p.VPEInputContributionInput[s][e % 8][(e >> 3) % 32][item & 1] = item & 1 ? value : kfm_text(in); break;
    case 10: p.OutputTally[e % 128][item % 4] = item % 4 == 1 ? kfm_text(in) : value; break;
    default:
      p.MaxMEInput = in.byte() % 40 - 4;
      p.MaxeDPMInput = in.byte() % 40 - 4;
      p.MaxSuiteConfigVPE[s] = in.byte() % 12 - 2;
      break;
  }
}

// A name of one of the four forms, or any text, from a few name parts.
std::string kfm_name(KfmInput& in) {
  const auto part = [&in]() -> std::string {
    const uint8_t b = in.byte();
    if (b < 200) return kfm_texts[b % 10];
    std::string t;
    for (int k = b % 2; k >= 0; --k) t += static_cast<char>('a' + in.byte() % 2);
    return t;
  };
  switch (in.byte() % 5) {
    case 0: return "op." + std::to_string(static_cast<int>(in.byte()) - 8);
    case 1: return std::to_string(in.byte() % 4) + "." + part() + "." + part();
    case 2: return part() + "." + part() + "." + part();
    case 3: return part() + "." + part();
    default: return part();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  router_init();
  signal_init();
  kframe_init();
  get_router_index("K", &kfm_router);
  KFRM_PORT& p = kframe_port_ctrl[0];
  p.pool = kfm_pool.data();
  p.router_index = kfm_router;
  router_info_set(kfm_router, 0, 1);
  p.oplist_handle = router_output_list_register(kfm_router);
  // The router's records go at exit, so the leak check sees only what an input lost.
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  KFRM_PORT& p = kframe_port_ctrl[0];
  KfmInput in{data, size};
  kfm_pool_fill();
  kframe_reader_reset(p);  // empty tables
  p.MaxMEInput = p.MaxeDPMInput = 4;
  p.MaxSuiteConfigVPE[0] = p.MaxSuiteConfigVPE[1] = 2;
  while (!in.done()) {
    const uint8_t table = in.byte();
    if (table == 0xFF) break;
    kfm_entry(p, in, table);
  }
  std::vector<MEMIDX> outputs;
  for (int k = 0; k < 6 && !in.done(); ++k) {
    const std::string name = kfm_name(in);
    const MEMIDX o = create_router_output(kfm_router, name.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0);
    if (o != 0xFFFF) outputs.push_back(o);
  }
  _array_lockw(atp_router, __FILE__, __LINE__);
  for (MEMIDX o : outputs) kframe_tally_process_output(p, o);
  kframe_tally_process(p, static_cast<UINT>(in.word()) & KFRAME_ALL_TABLES);
  kfm_check(!p.tally_changes_inprogress);
  _array_unlockw(atp_router, __FILE__, __LINE__);
  p.tally_complete = KFRAME_ALL_TABLES;
  for (int k = 0; k < 3; ++k) kframe_router_pass(p);
  kfm_check(!p.tally_changes_inprogress);
  return 0;
}
