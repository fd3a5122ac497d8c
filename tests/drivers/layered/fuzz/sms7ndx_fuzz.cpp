// libFuzzer target of the SMS-7000 indexed driver's input paths. The first byte selects:
//   0  the receiver on a slot of the indexed protocol: the rest is the router's byte
//      stream; every few bytes and at the end the reader takes and classifies every
//      published message by the indexed protocol's keywords;
//   1  the classifier: the rest, as text, is a received message's text;
//   2  and 3  a "JQ" or an "AQ" status reply's text after its keywords;
//   4  a name reply's text after "NQ\tD\t";
//   5  a flag word after "KB\tF\t".
// Checked throughout: every message handed out is NUL-terminated inside its buffer and
// of a kind of this protocol, a parsed reply holds no more records than it promises and
// its names fit their fields, a device name is three or more digits, the flags only
// ever ask for the names they stand for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/layered/sms7ndx.h"
#include "drivers/layered/sms7tran.h"

namespace {

constexpr size_t kMaxInput = 4096;
const WORD kChannel = sms7ndx_channel(0);

void check(bool ok) {
  if (!ok) abort();
}

bool device_name(const char* name) {
  const size_t n = strlen(name);
  if (n < 3 || n > 5) return false;
  for (size_t i = 0; i < n; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

void read_all() {
  RX_MSG_INFO m = {};
  while (sms7000_rx_take(kChannel, &m)) {
    const char* data = sms7000_rx_msg_buf[kChannel][m.lock_handle].data;
    check(memchr(data, '\0', SMS7_RX_DATA) != nullptr);
    check(m.data_ptr >= data + 2 && m.data_ptr <= data + SMS7_RX_DATA);
    check(m.type <= static_cast<WORD>(SMS7NDX_MSG::MSG_ER_B1_TA) && m.type != static_cast<WORD>(SMS7NDX_MSG::MSG_NONE));
    sms7000e_release_message(kChannel, &m);
  }
  check(m.type == static_cast<WORD>(SMS7NDX_MSG::MSG_NONE));
}

void receiver(const uint8_t* data, size_t size) {
  sms7000e_transport_reset(kChannel);
  for (size_t i = 0; i < size; ++i) {
    WORD code = 0;
    BOOL buffered = FALSE;
    SMS7000ServiceReceiver(kChannel, static_cast<char>(data[i]), FALSE, &code, &buffered);
    const CHAN_INFO& c = sms7000_chan_info[kChannel];
    check(c.rx_msg_get < SMS7_RX_BUFFERS && c.rx_msg_put1 < SMS7_RX_BUFFERS && c.rx_msg_put2 < SMS7_RX_BUFFERS);
    if (i % 97 == 96) read_all();
  }
  read_all();
}

void status(const std::string& text, SMS7NDX_MSG type) {
  SMS7_REPLY r;
  if (!sms7ndx_status_parse(text.c_str(), type, &r)) return;
  check(r.count < 32 && r.entries <= r.count);
  check(strnlen(r.destination, sizeof r.destination) < sizeof r.destination);
  if (type == SMS7NDX_MSG::MSG_DQ) check(device_name(r.destination));
  for (WORD i = 0; i < r.entries; ++i) {
    check(strlen(r.entry[i].source) <= 21);
    check(strlen(r.entry[i].levels) <= 8);
    if (type == SMS7NDX_MSG::MSG_DQ) check(device_name(r.entry[i].source));
  }
}

void names(const std::string& text) {
  SMS7NDX_NAMES n;
  if (!sms7ndx_names_parse(text.c_str(), &n)) return;
  check(n.count < 32 && n.entries <= n.count);
  for (WORD i = 0; i < n.entries; ++i) {
    check(strlen(n.entry[i].name) <= 20);
    check(device_name(n.entry[i].device));
  }
}

void flags(const std::string& text) {
  for (WORD s = 0; s < SMS7NDX_SLOTS; ++s) {
    sms7ndx_next_dstname_req[s] = sms7ndx_next_srcname_req[s] = 7;
    sms7ndx_next_bkf_req[s] = 0;
  }
  sms7ndx_flags(1, text.c_str());
  check((sms7ndx_next_bkf_req[1] & ~0x14u) == 0);
  check(sms7ndx_next_dstname_req[1] == ((sms7ndx_next_bkf_req[1] & 0x04) ? 1 : 7));
  check(sms7ndx_next_srcname_req[1] == ((sms7ndx_next_bkf_req[1] & 0x10) ? 1 : 7));
  check(sms7ndx_next_dstname_req[0] == 7 && sms7ndx_next_bkf_req[2] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sms7000_tables_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 6;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector) {
    case 0:
      receiver(data + 1, size - 1);
      break;
    case 1: {
      const char* content = nullptr;
      const SMS7NDX_MSG type = sms7ndx_classify(text.c_str(), &content);
      check(content >= text.c_str() && content <= text.c_str() + strlen(text.c_str()));
      check(type <= SMS7NDX_MSG::MSG_ER_B1_TA && type != SMS7NDX_MSG::MSG_NONE);
      break;
    }
    case 2:
    case 3:
      status(text, selector == 2 ? SMS7NDX_MSG::MSG_DQ : SMS7NDX_MSG::MSG_AQ);
      break;
    case 4:
      names(text);
      break;
    default:
      flags(text);
      break;
  }
  return 0;
}
