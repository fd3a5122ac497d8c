// libFuzzer target of the EOS-2000 driver. The first byte selects (its low four bits;
// table processing costs far more per input, so it gets one value of sixteen):
//   1-15: the bytes go through the receiver one at a time, as the port's events deliver
//      them (a byte of 0xFF after 0xFE marks a receive error); completed crosspoint
//      records are then handled as the driver task does;
//   0: a valid table set, built once, is patched at random places (3 bytes per patch:
//      offset high, offset low scaled over the image, value) and processed: sorting,
//      the crosspoint table walk and the mapping of the router's outputs.
// Checked: receiver state and ring positions inside their ranges, the data count
// within the frame, the mapped queues bounded; reading outside an image is ASan's to
// catch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/serialrouter/eos2000.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 2048;
constexpr LPORT kPort = 3;
// Table inputs one process runs at most (the rest of selector 0 goes to the receiver),
// so the fixed-count run stays a few seconds however the corpus leans.
constexpr unsigned kTableInputs = 1500;
constexpr size_t kUsed = EOS_MXPOINT_OFFSET + 255 * 22;
MEMIDX router = 0xFFFF;
std::vector<BYTE> images[3];
std::vector<BYTE> valid;  // a whole table image: 200 mnemonics, labels, crosspoint table

void check(bool ok) {
  if (!ok) abort();
}

EOS2000_PORT& port() { return eos2000_port_ctrl[0]; }

void put16(BYTE* at, unsigned v) {
  at[0] = static_cast<BYTE>(v >> 8);
  at[1] = static_cast<BYTE>(v & 0xFF);
}

void build_valid() {
  valid.assign(EOS_TABLE_SIZE, 0);
  BYTE* m = valid.data() + EOS_MNEMONIC_OFFSET;
  put16(m, 200);
  for (int i = 0; i < 200; ++i) {
    char name[9];
    snprintf(name, sizeof name, "%c%c%c#    ", 'A' + i % 26, 'A' + (i / 26) % 26, i % 3 ? 'M' : ' ');
    memcpy(m + 2 + 8 * i, name, 8);
  }
  memcpy(m + 2, "CAM#    ", 8);
  memcpy(m + 2 + 8, "VTR#    ", 8);
  BYTE* l = valid.data() + EOS_LABEL_OFFSET;
  const int num_vinput = 200;
  put16(l, num_vinput);
  put16(l + 2, 255);
  for (int i = 0; i <= num_vinput + 255 && i < 457; ++i) {
    put16(l + 4 + 4 * i, static_cast<unsigned>(i % 200));
    l[4 + 4 * i + 2] = static_cast<BYTE>(i / 200);
  }
  // Outputs 0 and 1 are CAM 3 and CAM 1.
  put16(l + 4 + 4 * (num_vinput + 1), 0);
  l[4 + 4 * (num_vinput + 1) + 2] = 2;
  put16(l + 4 + 4 * (num_vinput + 2), 0);
  l[4 + 4 * (num_vinput + 2) + 2] = 0;
  BYTE* x = valid.data() + EOS_MXPOINT_OFFSET;
  for (int v = 0; v < 255; ++v) {
    BYTE* e = x + 22 * v;
    put16(e, static_cast<unsigned>(v));
    for (int k = 0; k < 8; ++k) put16(e + 4 + 2 * k, static_cast<unsigned>((v + k) % 256));
  }
}

void reset_router() {
  for (WORD index = 0; array_scan2(atp_router_input, &index); ++index) router_input_destroy(router, index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  variable_init();
  get_router_index("E", &router);
  for (const char* name : {"CAM 3[2]", "CAM3X[1]", "VTR 12[9]"})
    create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  eos2000a_init();
  EOS2000_PORT& p = port();
  for (int i = 0; i < 3; ++i) {
    images[i].assign(EOS_TABLE_SIZE, 0);
    p.table[i] = images[i].data();
  }
  eos2000_port_by_logical_port[kPort] = 0;
  p.logical_port = kPort;
  p.device_index = router;
  p.slv_id = 3;
  p.oplist_handle = router_output_list_register(router);
  exec_mailbox_setup(&p.rx_rdy);
  exec_mailbox_setup(&p.tx_rdy);
  exec_mailbox_setup(&p.rts_rdy);
  p.ready = TRUE;
  build_valid();
  std::atexit([] {
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  EOS2000_PORT& p = port();
  // The receiver and the rings as a port reset leaves them; the images are not cleared
  // (the receiver only writes them).
  eos2000_port_reset(p);
  p._rx_xpt_put1 = p._rx_xpt_put2 = p._rx_xpt_get = 0;
  p._rx_xpt_open = FALSE;
  const uint8_t* bytes = data + 1;
  const size_t left = size - 1;
  static unsigned tables = 0;
  if ((data[0] & 15) != 0 || ++tables > kTableInputs) {
    for (size_t i = 0; i < left; ++i) {
      const bool error = bytes[i] == 0xFF && i > 0 && bytes[i - 1] == 0xFE;
      eos2000_receive(p, bytes[i], error ? TRUE : FALSE);
      check(p._rx_state <= ERXS_GET_CRC2);
      check(p._rx_xpt_put1 < EOS_XPT_SLOTS && p._rx_xpt_put2 < EOS_XPT_SLOTS);
      if (p._rx_state == ERXS_GET_DATA) check(p._rx_put <= p._rx_buffer.len);
    }
    if (p._rx_state == ERXS_IDLE) check(p._rx_xpt_put1 == p._rx_xpt_put2);
    return 0;
  }
  // Only the parts the valid set fills are restored and patched; the rest of the image
  // stays as it is (zero or an earlier patch's leftovers: both are inputs too).
  memcpy(p.table[0], valid.data(), kUsed);
  for (size_t i = 0; i + 2 < left; i += 3) {
    const size_t at = (static_cast<size_t>(bytes[i]) << 8 | bytes[i + 1]) % kUsed;
    p.table[0][at] = bytes[i + 2];
  }
  p.table_label_length[0] = EOS_LIMIT_LABEL;
  p._tbl_new = 0;
  p._tbl_present = 7;
  if (eos2000_table_process(p)) {
    size_t mapped = 0;
    for (WORD vl : p.mapped_queues) {
      check((vl >> 3) <= p.voutput_max);
      const auto& q = p.output_index[vl >> 3][vl & 7];
      check(!q.empty());
      mapped += q.size();
    }
    // Three outputs, each mapped at most once per matching mnemonic.
    check(mapped <= 3u * EOS_MNEMONICS);
  }
  // The inputs the reports create go now and then, so that they stay few.
  static unsigned processed = 0;
  if (++processed % 64 == 0) reset_router();
  return 0;
}
