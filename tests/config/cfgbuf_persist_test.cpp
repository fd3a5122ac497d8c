// The buffer task end to end in real processes: a child runs the executive, the
// store, the buffer's start and the real task on short periods and executes
// messages; the parent kills it (SIGKILL) at a point of the table; a second child on
// the same folder replays what had been stored, and only then releases a waiter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

// The task's periods run a hundred times faster: 3,000 ms waits take 30 ms.
RETURN_CODE short_wait(MAILBOX* mbx, DWORD timeout) {
  return exec_mailbox_pend(nullptr, mbx, timeout / 100 ? timeout / 100 : 1);
}
bool drained_not_closed() {
  return cfgbuf_storage_queue.start == 0xFFFF && cfgbuf_close_timeout_elapsed != 0 && !cfgbuf_new_message;
}
// In the process that is killed, the task's time stands still while its messages are
// drained and its files not yet closed: the point the parent kills at lasts until the
// child's main thread has seen it, rather than the 30 ms the short periods leave it,
// which a loaded machine lets pass before that thread runs.
std::atomic<bool> hold_at_drain{false};
LONG short_elapsed(LONG* stamp) {
  const LONG ms = exec_elapsed_time(stamp);
  if (hold_at_drain && drained_not_closed()) return 0;
  return ms < 10000000 ? ms * 100 : 0x7FFFFFFF;
}
void short_sleep(DWORD ms) { Sleep(ms / 100); }

template <int Row>
BOOL storing(char* message_buffer, WORD*, WORD content_length, WORD source, WORD) {
  cfg_store(Row, message_buffer, content_length, source);
  return TRUE;
}

const QMXM_STRING* storing_rows() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) rows[i] = recording_table()[i];
  rows[DR].fnc = storing<DR>;
  rows[SD].fnc = storing<SD>;
  rows[VC].fnc = storing<VC>;
  rows[DS].fnc = storing<DS>;
  return rows;
}

std::string ds_text(int n) { return "ds" + std::to_string(n) + std::string(12, 'd'); }
std::string vc_text(int n) { return "vc" + std::to_string(n) + std::string(12, 'v'); }

// The buffer's start as start-up runs it, with the executive up.
void start_buffer_task() {
  cfgbuf_clock = {short_wait, short_elapsed, short_sleep};
  cfgbuf_acvitity_gtick = cfgbuf_close_timeout_gtick = cfgbuf_hold_gtick = exec_time_stamp();
  exec_init2();
  ASSERT_TRUE(cfgbuf_init());
  ASSERT_TRUE(cfgbuf_setup());
  exec_task_thread_execute();
}

enum class Kill { AfterDrain, AfterDelete, DuringReads };

struct KillCase {
  const char* name;
  Kill when;
};

class CfgbufPersistTest : public StoreTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void TearDown() override {
    cfgbuf_clock = cfgbuf_clock_default;
    StoreTest::TearDown();
  }
};

std::atomic<int> sequence{0};
std::atomic<int> gpio_at{-1};
std::atomic<int> last_replay_at{-1};
// The first call is the set-up's, before the waiters are released; the task's passes
// ask again while the start-up lasts, and those calls may come before or after the
// waiter's turn.
BOOL note_gpio() {
  const int at = ++sequence;
  int unset = -1;
  gpio_at.compare_exchange_strong(unset, at);
  return FALSE;
}

TEST_P(CfgbufPersistTest, StoredRecordsAreReplayedAfterSigkill) {
  const KillCase& c = GetParam();
  // Records and whether each must survive.
  struct Sent {
    std::string message;
    WORD mtype;
    bool kept;
  };
  std::vector<Sent> sent = {
      {"DR" + dr_text("R1"), DR, true}, {"DR" + dr_text("R2"), DR, true}, {"SD" + sd_text(1), SD, true},
      {"SD" + sd_text(2), SD, true},    {"VC" + vc_text(1), VC, true},    {"DS" + ds_text(1), DS, true},
  };
  if (c.when == Kill::AfterDelete) sent[1].kept = false;
  cfg_files_close();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    cfg_message_table_set(storing_rows(), CFG_MTYPE_COUNT);
    hold_at_drain = true;
    start_buffer_task();
    _cfg_setup_wait_ex(__FILE__, __LINE__, 1);
    for (const Sent& s : sent)
      cfgbuf_message_execute(s.message.data(), static_cast<WORD>(s.message.size()), CFG_SRC_CONSOLE, 128);
    if (c.when == Kill::AfterDelete) {
      for (int i = 0; i < 12000 && !drained_not_closed(); i++) Sleep(5);
      const std::string gone = sent[1].message.substr(2);
      cfg_delete(DR, gone.data(), static_cast<WORD>(gone.size()));
    }
    std::atomic<bool> reading{false};
    std::thread reader;
    if (c.when == Kill::DuringReads) {
      reader = std::thread([&] {
        const std::string key = key_text(SD, sd_text(1));
        char buf[512];
        for (;;) {
          cfg_read(SD, key.c_str(), buf, sizeof buf);
          reading = true;
        }
      });
    }
    // A bound for a child that never gets there (a minute), not a time it must keep.
    for (int i = 0; i < 12000 && !(drained_not_closed() && (c.when != Kill::DuringReads || reading)); i++) Sleep(5);
    if (write(fds[1], drained_not_closed() ? "k" : "x", 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(fds[1]);
  char k = 0;
  ASSERT_EQ(read(fds[0], &k, 1), 1);
  close(fds[0]);
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  ASSERT_EQ(k, 'k') << "the child never reached the point of the case";

  // The second process on the same folder.
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    for (auto& ctrl : cfg_file_ctrl) ctrl.fd = nullptr;
    handler_calls().clear();
    cfg_message_table_set(recording_table(), CFG_MTYPE_COUNT);
    cfg_hooks.gpiport_configure = note_gpio;
    start_buffer_task();
    std::atomic<int> waiter_at{-1};
    std::thread waiter([&] {
      _cfg_setup_wait_ex(__FILE__, __LINE__, 1);
      last_replay_at = static_cast<int>(handler_calls().size());
      waiter_at = ++sequence;
    });
    waiter.join();
    std::ostringstream out;
    out << "\nORDER gpio=" << gpio_at << " waiter=" << waiter_at << " replays=" << last_replay_at << "\n";
    for (const HandlerCall& h : handler_calls())
      if (h.row == DR || h.row == SD || h.row == VC || h.row == DS)
        out << "REPLAY " << h.row << " " << h.source << " " << h.content.substr(0, 24).c_str() << "\n";
    fputs(out.str().c_str(), stdout);
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  // Replayed in chain order (VC, DR, DS, SD, then the second chain's VC), source 1.
  std::vector<std::string> want;
  for (WORD m : {VC, DR, DS, SD, VC})
    for (const Sent& s : sent)
      if (s.mtype == m && s.kept) {
        const std::string text = s.message.substr(2);
        want.push_back("REPLAY " + std::to_string(m) + " 1 " + std::string(text.c_str()).substr(0, 24));
      }
  std::vector<std::string> got;
  std::istringstream lines(r.output);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("REPLAY ", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, want) << r.output;
  // The waiter is released only after the replay and the GPI set-up.
  const size_t at = r.output.find("ORDER gpio=");
  ASSERT_NE(at, std::string::npos) << r.output;
  int gpio = 0, waiter = 0;
  ASSERT_EQ(sscanf(r.output.c_str() + at, "ORDER gpio=%d waiter=%d", &gpio, &waiter), 2);
  EXPECT_GT(gpio, 0);
  EXPECT_GT(waiter, gpio);
}

const KillCase kKillCases[] = {
    {"AfterDrainBeforeClose", Kill::AfterDrain},
    {"RightAfterADelete", Kill::AfterDelete},
    {"WhileWebReadsRun", Kill::DuringReads},
};
INSTANTIATE_TEST_SUITE_P(Kill9, CfgbufPersistTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
