// libFuzzer target of the setup console: arbitrary datagrams through the dispatcher
// (replies recorded, never sent) and arbitrary field-15 values through the folder
// commands, on a temporary root with folders to act on. Each input is copied into a
// block of exactly its length, so a read past it is caught by the address sanitizer; a
// marker folder outside the base folder must survive every input.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/setupqmx.h"
#include "net/setupqmx_cfd.h"
#include "platform/paths.h"
#include "support/unit_root.h"

namespace {

std::string root;

void no_send(BOOL, WORD, DWORD, WORD, const BYTE*, unsigned length) {
  if (length > sizeof(PTCL5312_HEADER) + SETUPQMX_DATA_SIZE) abort();
}
void no_reboot() {}
void drop_root() {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void remake(const char* name) {
  const std::string dir = root + "/home/" + name;
  mkdir(dir.c_str(), 0755);
  if (FILE* f = fopen((dir + "/SD.CFG").c_str(), "w")) fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qmx_setupqmx_fuzz_XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  root = tmpl;
  if (!qmxtest::start_debug_on_root(root)) abort();
  std::atexit(drop_root);
  mkdir((root + "/outside").c_str(), 0755);
  if (FILE* f = fopen((root + "/outside/keep.cfg").c_str(), "w")) fclose(f);
  SetupQMX_send = no_send;
  SetupQMX_reboot = no_reboot;
  fileuser_cfg_path_state = RPS_CONSOLE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 600) return 0;
  for (const char* name : {"A", "B", "OLD"}) remake(name);
  std::vector<BYTE> body(data + 1, data + size);  // exactly its length
  if (data[0] & 1) {
    SetupQMX_rx_process((data[0] & 2) ? TRUE : FALSE, 0, 0x0A000007, 10021, body.data(),
                        static_cast<unsigned>(body.size()));
  } else {
    std::vector<BYTE> field = {'1', '5', ':'};
    field.insert(field.end(), body.begin(), body.end());
    field.push_back(0);
    SetupQMX_select_config_folder(0, 0, field.data(), static_cast<WORD>(field.size()), FALSE);
  }
  if (!exists(root + "/outside/keep.cfg")) abort();
  return 0;
}
