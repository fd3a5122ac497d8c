// libFuzzer target: the serial format text parser. Any text gives 0-4 fields; the
// parity, when set, is one of 'e', 'n', 'o'; a parse with null out pointers gives
// the same count; the stop bits are one digit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/serial/comasync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL by the parser
  DWORD baud = 0;
  WORD bits = 0, parity = 0, stop = 0;
  const WORD fields = get_comm_format(text.c_str(), &baud, &bits, &parity, &stop);
  if (fields > 4) abort();
  if (parity != 0 && parity != 'e' && parity != 'n' && parity != 'o') abort();
  if (stop > 9) abort();
  if (get_comm_format(text.c_str(), nullptr, nullptr, nullptr, nullptr) != fields) abort();
  comm_format_defaults(fields, &baud, &bits, &parity, &stop);
  if (fields < 3 && (parity != 'e' || stop != 2)) abort();
  return 0;
}
