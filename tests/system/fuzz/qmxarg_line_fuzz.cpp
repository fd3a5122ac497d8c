// libFuzzer target: the option file's line reader. Any file is read as lines, each whole
// or refused whole, never a part of one: every line the file holds (the bytes up to each
// "\n", a "\r" at its end left off, and the bytes after the last "\n") comes back once, in
// order: as its text when it fits and holds no NUL; as TooLong with its first
// QMXARG_LINE_MAX characters and its length when it does not fit; as HoldsNul with the
// text before its first NUL otherwise. Then End, and End again; the buffer is always
// terminated. The input is the file, except that 0xFE, a count n and a byte stand for
// n * 4 of that byte, so that lines at and past the bound come within the runs' reach.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/qmxarg.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// The lines as the rule above reads them.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The file the input stands for.
std::string file_of(const uint8_t* data, size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 2 < size) {
      bytes.append(static_cast<size_t>(data[i + 1]) * 4, static_cast<char>(data[i + 2]));
      i += 2;
    } else {
      bytes += static_cast<char>(data[i]);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes = file_of(data, size);
  FILE* fp = !bytes.empty() ? fmemopen(bytes.data(), bytes.size(), "r") : fopen("/dev/null", "r");
  check(fp != nullptr);
  char line[QMXARG_LINE_SIZE];
  for (const std::string& expected : lines_of(bytes)) {
    memset(line, 0x5A, sizeof line);
    const QMXARG_LINE_READ r = qmxarg_read_line(fp, line);
    check(memchr(line, '\0', sizeof line) != nullptr);
    check(r.length == expected.size());
    if (expected.size() > QMXARG_LINE_MAX) {
      check(r.kind == QmxargLine::TooLong);
      check(memcmp(line, expected.data(), QMXARG_LINE_MAX) == 0 && line[QMXARG_LINE_MAX] == '\0');
    } else if (expected.find('\0') != std::string::npos) {
      check(r.kind == QmxargLine::HoldsNul);
      check(std::string(line) == expected.substr(0, expected.find('\0')));
    } else {
      check(r.kind == QmxargLine::Text);
      check(std::string(line) == expected);
    }
  }
  check(qmxarg_read_line(fp, line).kind == QmxargLine::End && line[0] == '\0');
  check(qmxarg_read_line(fp, line).kind == QmxargLine::End);
  fclose(fp);
  return 0;
}
