// Default flags of a libFuzzer target: its dictionary, its input bound and the seed
// inputs kept beside its source are added to the command line from
// LLVMFuzzerInitialize (libFuzzer reads its flags after that call), so that the plain
// CTest step uses them; flags given on the command line win.
#pragma once

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qmxtest {

// `source_file` is the target's __FILE__; `dict` a file and `seeds` a folder beside it
// (either may be empty for none).
inline void fuzz_default_flags(int* argc, char*** argv, const char* source_file, const char* dict,
                               const char* seeds, size_t max_len) {
  static std::vector<std::string> extra;
  static std::vector<char*> args;
  std::string dir = source_file;
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  auto given = [&](const char* flag) {
    for (int i = 1; i < *argc; ++i)
      if (std::strncmp((*argv)[i], flag, std::strlen(flag)) == 0) return true;
    return false;
  };
  if (*dict && !given("-dict=")) extra.push_back("-dict=" + dir + dict);
  if (!given("-max_len=")) extra.push_back("-max_len=" + std::to_string(max_len));
  if (*seeds && !given("-seed_inputs=")) {
    std::string list = "-seed_inputs=";
    std::error_code ec;
    bool first = true;
    for (const auto& entry : std::filesystem::directory_iterator(dir + seeds, ec)) {
      list += (first ? "" : ",") + entry.path().string();
      first = false;
    }
    if (!first) extra.push_back(list);
  }
  args.assign(*argv, *argv + *argc);
  for (std::string& e : extra) args.push_back(e.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

}  // namespace qmxtest
