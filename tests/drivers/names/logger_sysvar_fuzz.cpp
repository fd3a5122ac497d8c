// libFuzzer target of the tally logger server's output-format variable: arbitrary
// values (bounded in length) through rdu_logger_s_variable_hdlr, from a random start
// format; afterwards the format word uses only its five bits, and a value without a
// ";" has changed nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "drivers/names/rdu_logger_s.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  const DWORD start = data[0] & 0x1F;
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  rdu_logger_s_output_format = start;
  rdu_logger_s_variable_hdlr(SV_RDULOGS_PARM, value.c_str());
  const DWORD after = rdu_logger_s_output_format.load();
  if ((after & ~DWORD{0x1F}) != 0) abort();
  // No item counts without its ";".
  if (value.find(';') == std::string::npos && after != start) abort();
  return 0;
}
