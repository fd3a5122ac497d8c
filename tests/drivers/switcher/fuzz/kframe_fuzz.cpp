// libFuzzer target of the K-Frame XML reader: random bytes cut at random points
// through the receive buffer handling and the scanner, on a record with its value pool
// and without port or task. The input is a list of steps, each a control byte and a
// length byte followed by that many bytes (cut at the input's end):
//   control bit 0: the step starts a new receive call (the per-call state afresh);
//   control bit 1: the record's tables start as all complete (SetComplete accepted).
// Checked after every step: the buffer fill within the buffer, the nesting and skip
// depths sane; after every input: every pool index of every table inside its part of the pool and both
// next free offsets inside their parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/switcher/kframe.h"
#include "platform/dbgout.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 16384;
std::vector<BYTE> pool(KFRAME_POOL_SIZE);

void check(bool ok) {
  if (!ok) abort();
}

void check_index(const KFRM_PORT& p, short index, bool config) {
  if (index == 0) return;
  if (config)
    check(index >= p.xml_pool_min_config && index < p.xml_pool_size_config);
  else
    check(index >= p.xml_pool_min_tally && index < p.xml_pool_size_tally);
}

void check_step(const KFRM_PORT& p) {
  check(p.rx_used <= KFRAME_RX_SIZE);
  check(p.call.depth >= 0);
  check(p.call.skip_depth >= -1);
}

void check_tables(const KFRM_PORT& p) {
  check(p.xml_pool_index_config >= p.xml_pool_min_config && p.xml_pool_index_config <= p.xml_pool_size_config);
  check(p.xml_pool_index_tally >= p.xml_pool_min_tally && p.xml_pool_index_tally <= p.xml_pool_size_tally);
  for (short i : p.ConfigTypesMEInput) check_index(p, i, true);
  for (short i : p.ConfigTypesMEOutput) check_index(p, i, true);
  for (short i : p.ConfigTypeseDPMInput) check_index(p, i, true);
  for (short i : p.ConfigTypeseDPMOutput) check_index(p, i, true);
  for (short i : p.SuiteConfigName) check_index(p, i, true);
  for (const auto& s : p.SuiteConfigVPE)
    for (const auto& v : s) check_index(p, v[1], true), check_index(p, v[2], true);
  for (const auto& e : p.EngSrc) check_index(p, e[1], false);
  for (const auto& s : p.LogSrc)
    for (const auto& e : s)
      for (int k = 5; k <= 10; ++k) check_index(p, e[k], false);
  for (const auto& e : p.OutputTally) check_index(p, e[1], false);
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < 8; ++v) {
      check_index(p, p.VPEOutputContribution[s][v][0], false);
      check_index(p, p.VPEInputContribution[s][v][0], false);
      for (const auto& o : p.VPEOutputContributionOutput[s][v]) check_index(p, o[1], false);
      for (const auto& i : p.VPEInputContributionInput[s][v]) check_index(p, i[0], false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  router_init();
  kframe_init();
  kframe_port_ctrl[0].pool = pool.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  KFRM_PORT& p = kframe_port_ctrl[0];
  kframe_reader_reset(p);
  p.task_state = KFRAME_TSKS_NORMAL;
  p.tx_cycle = 3;
  kframe_call_start(p);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    if (control & 1) {
      kframe_call_end(p);
      kframe_call_start(p);
    }
    if (control & 2) p.tally_complete = KFRAME_ALL_TABLES;
    // As a read: into the free part of the buffer, then interpreted.
    const size_t room = KFRAME_RX_SIZE - p.rx_used;
    const size_t n = length < room ? length : room;
    memcpy(p.rx_buffer + p.rx_used, data + at, n);
    p.rx_used = static_cast<WORD>(p.rx_used + n);
    at += length;
    kframe_xml_scan(p);
    check_step(p);
  }
  kframe_call_end(p);
  check_step(p);
  check_tables(p);
  return 0;
}
