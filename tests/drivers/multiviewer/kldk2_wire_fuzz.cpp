// Fuzz target: the Kaleido-K2 / Alto receiver and framer over arbitrary reads, the
// system-variable handler over any value, and the frame address and tag texts.
//
// Input: byte 0 chooses the path (modulo 4), the rest is its text (at most 12,000
// bytes). Path 0: the text, cut into reads at each 0x01 byte (each at most the read
// size), goes through the receiver's read seam; checked: at most 31 messages, each
// within the store and NUL-terminated when the call succeeds. Path 1: byte 1 chooses
// the variable (29, 32, 34, 35 or 37), the rest is its value; checked: every list name
// stays within its 39 characters. Path 2: frame addresses into buffers of 1 to 8 bytes
// (heap blocks of exactly their size) and the tag text with the first line as tag.
// Path 3: attribute escaping into a block of 1 to 64 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "drivers/umd/umd_program_start.h"
#include "platform/report.h"
#include "support/fuzz_flags.h"

namespace {

constexpr size_t kKldk2FuzzMaxInput = 12000;
std::deque<std::string> kldk2_fuzz_reads;

COMERR kldk2_fuzz_receive(WORD, BYTE* buffer, WORD* size, DWORD) {
  if (kldk2_fuzz_reads.empty()) {
    *size = 0;
    return 26;
  }
  const std::string r = kldk2_fuzz_reads.front();
  kldk2_fuzz_reads.pop_front();
  const size_t n = r.size() < *size ? r.size() : *size;
  std::memcpy(buffer, r.data(), n);
  *size = static_cast<WORD>(n);
  return 0;
}

void kldk2_fuzz_fixture() {
  static bool made = false;
  if (made) return;
  made = true;
  umdtest::bench_program_start();
  kldk2net_init();
  error_fatal = TRUE;
  kldk2_seams.receive = kldk2_fuzz_receive;
}

void kldk2_fuzz_receiver(const std::string& text) {
  kldk2_fuzz_reads.clear();
  std::string current;
  for (char c : text) {
    if (c == '\x01') {
      kldk2_fuzz_reads.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  kldk2_fuzz_reads.push_back(current);
  static KLDRXBUFCTL* rx = new KLDRXBUFCTL;
  const BOOL r = _kldk2_receiver(TRUE, 0, 1, rx, 10, __LINE__);
  if (rx->put >= KLDK2_RX_MESSAGES) abort();
  if (!r) return;
  for (WORD i = 0; i < rx->put; ++i) {
    const KLDRXBUF& m = rx->select[i];
    if (m.ptr < rx->buffer || m.ptr + m.length > rx->buffer + KLDK2_RX_STORE) abort();
    if (m.ptr + m.length < rx->buffer + KLDK2_RX_STORE && m.ptr[m.length] != '\0') abort();
    kldk2_rx_is(rx, i, "<ack/>");
  }
}

void kldk2_fuzz_variable(uint8_t selector, const std::string& value) {
  static const SYSVAR_TYPE types[] = {SV_KALEIDO_LIST, SV_KALEIDO_PARM, SV_ALTO_LIST, SV_ALTO_VERSION,
                                      SV_GATEWAY_LIST};
  kldk2_variable_hdlr(types[selector % 5], value.c_str());
  for (const KLDNODETBL* table : {kldk2_servicenode_table, kldAlto_servicenode_table})
    for (int i = 0; i < KLDK2_LIST_ENTRIES; ++i)
      if (strnlen(table[i].name, KLDK2_NAME_SIZE) >= KLDK2_NAME_SIZE || table[i].interface_no > 55) abort();
  if (strnlen(kldk2_gateway_list, KLDK2_GATEWAY_LIST_SIZE) >= KLDK2_GATEWAY_LIST_SIZE) abort();
  DWORD ip = 0;
  SDVIDX index = SDVIDX_NULL;
  kldk2_find_gateway(value.c_str(), &ip, &index);
}

void kldk2_fuzz_texts(const std::string& text) {
  for (WORD size = 1; size <= 8; ++size) {
    std::unique_ptr<char[]> address(new char[size]);
    kdlk2_address_from_name(address.get(), size, text.c_str());
    if (strnlen(address.get(), size) >= size) abort();
  }
  const size_t eol = text.find('\n');
  const std::string tag = eol == std::string::npos ? "<" : text.substr(0, eol);
  const std::string str = eol == std::string::npos ? text : text.substr(eol + 1);
  for (WORD size : {1, 16}) {
    std::unique_ptr<char[]> dst(new char[size]);
    if (get_tag_contents(dst.get(), size, str.c_str(), tag.c_str()) && strnlen(dst.get(), size) >= size) abort();
  }
}

void kldk2_fuzz_escape(const std::string& text) {
  const size_t size = 1 + (text.empty() ? 0 : static_cast<uint8_t>(text[0]) % 64);
  std::unique_ptr<char[]> dst(new char[size]);
  kldk2_attr_escape(dst.get(), size, text.c_str());
  if (strnlen(dst.get(), size) >= size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmxtest::fuzz_default_flags(argc, argv, __FILE__, "", "", kKldk2FuzzMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kKldk2FuzzMaxInput) return 0;
  kldk2_fuzz_fixture();
  // The texts stop at a NUL, as the callers' texts do; the reads carry any byte.
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text(raw.c_str());
  switch (data[0] % 4) {
    case 0: kldk2_fuzz_receiver(raw); break;
    case 1: kldk2_fuzz_variable(data[1], text.size() > 1 ? text.substr(1) : std::string()); break;
    case 2: kldk2_fuzz_texts(text); break;
    default: kldk2_fuzz_escape(text); break;
  }
  return 0;
}
