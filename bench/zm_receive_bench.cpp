// Receiving a 4 MB file over a pty, lrzsz sz at the far end:
//  - the unit's receiver ("rz" on the console port's line, the serial layer between);
//  - lrzsz rz on a pty pair of the same set, for comparison (the rate the far end and
//    the pty themselves allow).
// Sending a 4 MB file over a pty, lrzsz rz at the far end:
//  - the unit's sender ("sz -e big.bin", as the command line runs it, trace included);
//  - lrzsz sz into lrzsz rz on a pty pair of the same set, for comparison.
// Counters: bytes_per_second of each; the goal is the unit at half of lrzsz or more.
// Needs lrzsz (scripts/setup installs it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/comasync.h"
#include "diag/zmodem/rz.h"
#include "diag/zmodem/sz.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

namespace {

constexpr size_t kFileSize = 4u << 20;
constexpr WORD kSparePort = 5;  // never installed: nobody reads its device side

int g_master[ASYNC_PORT_COUNT];
std::string g_root;
std::string g_far;

void setup_once() {
  static const bool done = [] {
    static qmxtest::TempDir dir;
    g_root = dir.path();
    qmxtest::start_core_on_root(g_root);
    exec_init2();
    exec_task_thread_execute();
    standard_output_enable = FALSE;
    mkdir((g_root + "/dev").c_str(), 0755);
    for (WORD p = 0; p < ASYNC_PORT_COUNT; ++p) {
      g_master[p] = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(g_master[p]);
      unlockpt(g_master[p]);
      if (symlink(ptsname(g_master[p]), (g_root + port_name[p]).c_str()) != 0) abort();
    }
    serial_enable = TRUE;
    comm_async_init();
    g_far = g_root + "/far";
    mkdir(g_far.c_str(), 0755);
    std::mt19937 gen(5);
    std::string data(kFileSize, '\0');
    for (char& c : data) c = static_cast<char>(gen() & 0xFF);
    std::ofstream(g_far + "/big.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return true;
  }();
  (void)done;
}

// Runs an lrzsz program with standard input and output on fd, in dir; its exit status.
pid_t spawn(int fd, const std::string& dir, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    dup2(fd, 0);
    dup2(fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int f = 3; f < 1024; ++f) close(f);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int reap(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void BM_UnitReceivesFromSz(benchmark::State& state) {
  setup_once();
  const std::string got = g_root + "/root/QMXSYS/big.bin";
  for (auto _ : state) {
    unlink(got.c_str());
    int outcome = -1;
    char w0[] = "rz", w1[] = "-q";
    char* argv[] = {w0, w1, nullptr};
    std::thread rz([&] { outcome = RzMain(2, argv); });
    const pid_t sz = spawn(g_master[1], g_far, {"sz", "-q", "big.bin"});
    const int sz_status = reap(sz);
    rz.join();
    if (outcome != RZ_OK || sz_status != 0 || size_of(got) != static_cast<off_t>(kFileSize))
      state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_UnitReceivesFromSz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LrzszRzReceivesFromSz(benchmark::State& state) {
  setup_once();
  const std::string dir = g_root + "/lrzsz";
  mkdir(dir.c_str(), 0755);
  const std::string got = dir + "/big.bin";
  const int slave = open(ptsname(g_master[kSparePort]), O_RDWR | O_NOCTTY);
  for (auto _ : state) {
    unlink(got.c_str());
    const pid_t rz = spawn(slave, dir, {"rz", "-q", "-y"});
    const pid_t sz = spawn(g_master[kSparePort], g_far, {"sz", "-q", "big.bin"});
    const int sz_status = reap(sz);
    const int rz_status = reap(rz);
    if (sz_status != 0 || rz_status != 0 || size_of(got) != static_cast<off_t>(kFileSize))
      state.SkipWithError("transfer failed");
  }
  close(slave);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LrzszRzReceivesFromSz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnitSendsToRz(benchmark::State& state) {
  setup_once();
  const std::string area = g_root + "/root/QMXSYS";
  const std::string dir = g_root + "/fetch";
  mkdir(dir.c_str(), 0755);
  const std::string src = g_far + "/big.bin";
  const std::string copy = "cp " + src + " " + area + "/big.bin";
  if (system(copy.c_str()) != 0) state.SkipWithError("no file");
  const std::string got = dir + "/big.bin";
  for (auto _ : state) {
    unlink(got.c_str());
    unlink((area + "/szlog").c_str());
    int outcome = -1;
    char w0[] = "sz", w1[] = "-e", w2[] = "big.bin";
    char* argv[] = {w0, w1, w2, nullptr};
    std::thread sz([&] { outcome = SzMain(3, argv); });
    const pid_t rz = spawn(g_master[1], dir, {"rz", "-q", "-y"});
    const int rz_status = reap(rz);
    sz.join();
    if (outcome != SZ_OK || rz_status != 0 || size_of(got) != static_cast<off_t>(kFileSize))
      state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_UnitSendsToRz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LrzszSzSendsToRz(benchmark::State& state) {
  setup_once();
  const std::string dir = g_root + "/lrzsz_fetch";
  mkdir(dir.c_str(), 0755);
  const std::string got = dir + "/big.bin";
  const int slave = open(ptsname(g_master[kSparePort]), O_RDWR | O_NOCTTY);
  for (auto _ : state) {
    unlink(got.c_str());
    const pid_t sz = spawn(slave, g_far, {"sz", "-e", "big.bin"});
    const pid_t rz = spawn(g_master[kSparePort], dir, {"rz", "-q", "-y"});
    const int rz_status = reap(rz);
    const int sz_status = reap(sz);
    if (sz_status != 0 || rz_status != 0 || size_of(got) != static_cast<off_t>(kFileSize))
      state.SkipWithError("transfer failed");
  }
  close(slave);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LrzszSzSendsToRz)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
