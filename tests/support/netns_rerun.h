// Tests that need fixed, well-known ports (23, 4381, 9800 ...) run inside a network
// namespace of their own, so nothing of the host is touched or in the way: the test
// program runs itself again under `unshare --net` with loopback up, with the one test
// named and an environment variable set that tells the rerun it is inside.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qmxtest {

// Runs this test program again in a namespace of its own with only `test_name`, and
// `marker`=1 in its environment; the exit status (0: passed). The rerun is not a shard:
// with the shard variables of a sharded run it would select no test and pass. What the
// rerun printed is kept and, when it did not pass, written to this program's standard
// error, so its own failure lines stand in this run's log.
inline int run_alone_in_netns(const char* test_name, const char* marker) {
  char self[512] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  const std::string command = std::string("unshare --net sh -c 'ip link set lo up && ") + marker +
                              "=1 exec env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE " +
                              self + " --gtest_filter=" + test_name + "' 2>&1";
  fflush(stdout);
  fflush(stderr);
  FILE* rerun = popen(command.c_str(), "r");
  if (!rerun) return -1;
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, rerun)) > 0) output.append(buffer, got);
  const int status = pclose(rerun);
  if (status != 0) {
    fprintf(stderr, "\n---- %s, run alone in its own network namespace (status %d) ----\n%s\n---- end of %s ----\n",
            test_name, status, output.c_str(), test_name);
    fflush(stderr);
  }
  return status;
}

// TRUE inside the rerun started with `marker`.
inline bool in_own_netns(const char* marker) { return getenv(marker) != nullptr; }

}  // namespace qmxtest
