// The web console application in a real browser on the real program. Each case runs in a
// network namespace of its own: the unit starts with its web server and its console over
// TCP on, the console application installed in its system folder, and then
// `node --test tests/e2e/webconsole/<case>.test.mjs` runs in the same namespace. The node
// case plays the unit's peers (a video hub on TCP 9990, a TSL 5.0 display listener on
// UDP 8900), configures the unit over its console (TCP 10015) as a user does and drives
// Debian's Chromium through playwright-core as a person uses the page. The case passes
// when node ends with status 0; node's output and the unit's log tail are printed when it
// does not. A socket the harness serves lets the node case have the unit restarted on its
// root ("restart": stopped hard, started again, its stored configuration loaded), or
// replaced by a fresh unit ("fresh": the unit stopped, its root kept for the case to read;
// a new unit on a root of its own, nothing configured, started in its place; the answer
// names the new root).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "support/child_process.h"
#include "support/fake_serial_line.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;

const std::string kSource = QMX_E2E_REPO_DIR;
constexpr long kNodeLimitMs = 270000;

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The console application to install: webconsole/ of this tree, or the copy
// QMX_E2E_WEBCONSOLE names (the cases run on another version of the console so).
std::string console_source() {
  const char* other = getenv("QMX_E2E_WEBCONSOLE");
  return other && other[0] ? other : kSource + "/webconsole";
}

// What the case needs that a machine may lack, or empty.
std::string missing_tools() {
  if (!file_exists("/usr/bin/chromium")) return "Debian's chromium is not installed (bash scripts/setup)";
  if (system("command -v node >/dev/null 2>&1") != 0) return "node is not installed (bash scripts/setup)";
  if (!file_exists(kSource + "/webconsole/node_modules/playwright-core/package.json") ||
      !file_exists(kSource + "/webconsole/node_modules/axe-core/axe.min.js"))
    return "webconsole/node_modules lacks playwright-core or axe-core (bash scripts/setup runs npm ci there)";
  return "";
}

// The harness's end of the control socket: one request line per connection, answered
// with "ok ..." or "failed ..." and a newline.
class Control {
 public:
  explicit Control(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Control() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Serves one connection that is waiting: reads its line, answers `handle(line)`.
  template <typename Handle>
  void serve(Handle handle) {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string line;
    char ch;
    pollfd p = {c, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(c, &ch, 1) == 1 && ch != '\n') line += ch;
    const std::string answer = handle(line) + "\n";
    if (write(c, answer.data(), answer.size()) < 0) {
    }
    close(c);
  }

 private:
  int fd_ = -1;
};

// Runs node's test runner on the case file `name` with `env` (NAME=value), serving the
// control socket meanwhile; its exit status (-1 when it was stopped at the limit) and
// output.
struct NodeResult {
  int status = -1;
  std::string output;
  std::unique_ptr<Unit> fresh;  // the unit a "fresh" request started, which runs at the end
};

NodeResult run_node(const std::string& name, const std::vector<std::string>& env, const std::string& tmp,
                    Unit& first, Control& control, const std::string& options) {
  NodeResult r;
  Unit* unit = &first;
  std::unique_ptr<Unit>& fresh = r.fresh;
  const std::string out_path = tmp + "/node.out";
  const std::string file = std::string(QMX_E2E_SOURCE_DIR) + "/webconsole/" + name + ".test.mjs";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    execlp("node", "node", "--test", "--test-reporter=spec", file.c_str(), static_cast<char*>(nullptr));
    dprintf(STDERR_FILENO, "cannot run node: %s\n", strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  const auto start = e2e::Clock::now();
  // Node's end is seen without reaping it: while it is not reaped, its number (its
  // group's) is nobody else's, so the group's kill below reaches only what node left.
  for (;;) {
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
      r.status = ended.si_code == CLD_EXITED ? ended.si_status : 128 + ended.si_status;
      break;
    }
    if (e2e::ms_since(start) > kNodeLimitMs) {
      r.output = "node stopped after " + std::to_string(kNodeLimitMs) + " ms\n";
      break;
    }
    pollfd p = {control.fd(), POLLIN, 0};
    if (poll(&p, 1, 50) == 1)
      control.serve([&](const std::string& line) -> std::string {
        if (line == "fresh") {
          if (fresh) return "failed: a fresh unit was started already";
          unit->kill_hard();
          fresh = std::make_unique<Unit>(options);
          unit = fresh.get();
          if (!unit->install_web_console(console_source())) return "failed: install: " + unit->install_complaint();
          if (!unit->start()) return "failed: the fresh unit did not start";
          if (!unit->loaded()) return "failed: the fresh unit did not load its (empty) configuration";
          return "ok " + unit->root();
        }
        if (line != "restart") return "failed: unknown request \"" + line + "\"";
        unit->kill_hard();
        if (!unit->start()) return "failed: the program did not start again";
        if (!unit->loaded()) return "failed: stored configuration not loaded after the restart";
        return "ok restarted";
      });
  }
  // Whatever node left running (Chromium among it) ends with its group; then node is reaped.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  r.output += e2e::read_file(out_path);
  return r;
}

// One browser case: the unit (web server and console on, `extra` options after), the
// console application installed, node's case `name` run against it. With `serial_lines`
// the unit's serial ports are on, each device of its serial table a pty the case holds
// (read, never answered), so a serial device set up from the page finds its line.
void run_case(const std::string& name, const std::string& extra = "", bool serial_lines = false) {
  const std::string missing = missing_tools();
  ASSERT_TRUE(missing.empty()) << missing;
  ASSERT_TRUE(file_exists(console_source() + "/windex.html"))
      << "the console application (" << console_source() << "/windex.html) is not there";
  const char* shots_env = getenv("QMX_SHOTS");
  const std::string shots_wanted = shots_env && shots_env[0] ? shots_env : "";
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    qmxtest::TempDir tmp;
    const std::string shots = shots_wanted.empty() ? tmp.path() + "/shots" : shots_wanted;
    mkdir(shots.c_str(), 0755);
    mkdir((tmp.path() + "/home").c_str(), 0755);
    const std::string options = "webserver=on\nconsole2_enable=on\n" + extra + (serial_lines ? "serial_enable=on\n" : "");
    Unit unit(options);
    ASSERT_TRUE(unit.install_web_console(console_source())) << unit.install_complaint();
    std::unique_ptr<qmxtest::FakeSerialLines> lines;
    if (serial_lines) {
      lines = std::make_unique<qmxtest::FakeSerialLines>(qmxtest::kUnitSerialDeviceCount);
      ASSERT_TRUE(lines->ok());
      for (size_t i = 0; i < qmxtest::kUnitSerialDeviceCount; ++i)
        ASSERT_TRUE(unit.link_device(qmxtest::kUnitSerialDevices[i], lines->slave_path(i)));
    }
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    Control control(tmp.path() + "/control.sock");
    ASSERT_TRUE(control.ok());
    const NodeResult n = run_node(name,
                                  {"QMX_URL=http://127.0.0.1/", "QMX_CONSOLE=127.0.0.1:10015", "QMX_SHOTS=" + shots,
                                   "QMX_ROOT=" + unit.root(), "QMX_CONTROL=" + tmp.path() + "/control.sock",
                                   // Chromium's profile and node's temporary files stay in
                                   // the case's folder.
                                   "HOME=" + tmp.path() + "/home", "TMPDIR=" + tmp.path()},
                                  tmp.path(), unit, control, options);
    // The unit running at the end: the fresh one, when the case asked for one.
    Unit& last = n.fresh ? *n.fresh : unit;
    EXPECT_EQ(n.status, 0) << n.output << "\n--- the unit's log ends:\n" << last.log_tail(4000);
    // What the case did, also when it passed.
    if (n.status == 0) printf("%s", n.output.c_str());
    EXPECT_TRUE(last.running()) << last.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.exited && r.status == 0) printf("%s", r.output.c_str());
}

}  // namespace

// Logged in, the page is live and every view shows when its tab is chosen.
TEST(WebConsole, LoginShowsEveryView) { run_case("login_views"); }
// The login through a relay as scripts/run's: every answer ends its connection, the
// modules are asked again with their tags and answered 304, the pages kept by no cache;
// the icon request answers 404; the login page's title, boxes and size at both window
// sizes; a reload of the main page leads to the plain login form.
TEST(WebConsole, LoginThroughARelayKeepsModulesAndReloadsPlainly) { run_case("login_road"); }
// A display's text and tally in the Displays view follow the hub's crosspoint changes.
TEST(WebConsole, DisplayTextAndTallyFollowTheHub) { run_case("display_follows"); }
// The Routers view follows the same changes.
TEST(WebConsole, RoutersViewFollowsTheHub) { run_case("routers_follow"); }
// The hub's port channel goes offline when the hub stops and online when it returns.
TEST(WebConsole, PortGoesOfflineAndBackWithItsPeer) { run_case("port_offline"); }
// With the hub stopped, the row of a display that reads it says the router is offline and
// since when, the display ports read "sending"; with the hub back the note goes.
TEST(WebConsole, DisplayRowSaysItsRouterIsDown) { run_case("stale_row"); }
// The hub stopped: a page open through the outage and a page opened later both say the
// router is offline since the unit's time of the change, and the Ports view counts its
// age from that time on both.
TEST(WebConsole, OutageTimesAreTheUnits) { run_case("outage_times"); }
// At a glance: every display a tile with its text and tally colours; a crosspoint change on
// the hub changes its display's tile and no other; the wall fits 1280 x 800 and 1920 x 1080.
TEST(WebConsole, TallyWallShowsEveryDisplayAndFollowsTheHub) { run_case("tally_wall"); }
// The websocket dropped under an open page: "Reconnecting … lost since", then connected
// and current again without a reload.
TEST(WebConsole, LinkDroppedUnderAnOpenPageComesBack) { run_case("link_dropped"); }
// The unit restarted under an open page: "Session ended", and current again after
// "Log in again".
TEST(WebConsole, UnitRestartedUnderAnOpenPageEndsTheSession) { run_case("unit_restarted"); }
// Eight pages at once, each its own session, all live.
TEST(WebConsole, EightPagesAtOnceAllLive) { run_case("eight_pages"); }
// The Records view open on the displays (SD): a display added, renamed and removed at the
// configuration console appears, changes and goes in the list without a reload, the
// view saying where it was changed; the Displays view follows.
TEST(WebConsole, RecordsViewShowsChangesMadeAtTheConsole) { run_case("records_elsewhere"); }
// Every request the page makes goes to the unit.
TEST(WebConsole, NoRequestLeavesTheUnit) { run_case("no_outside_requests"); }
// No WCAG 2.1 A or AA violation on any view.
TEST(WebConsole, EveryViewPassesTheAccessibilityCheck) { run_case("accessibility"); }
// At 1280 x 800 and 1920 x 1080 no view is wider than the window, every text (the
// unit's information panel among them) reads in WCAG 2.1 AA contrast by axe-core and by
// the screenshot's pixels, and no control cuts its own label.
TEST(WebConsole, EveryViewFitsTheWindowAndReadsAtAGlance) { run_case("readable"); }
// A screenshot of every view (into QMX_SHOTS when set: docs/images for the docs).
TEST(WebConsole, ScreenshotOfEveryView) { run_case("screenshots"); }
// From a fresh unit: the first start makes the first Admin and logs in again as it; that
// Admin adds a User (whose page shows the forms read-only, and whose own definition the
// unit refuses), changes its level and password, and removes it.
TEST(WebConsole, FirstStartAndWebUsers) { run_case("users"); }
// What the views say against what the unit does: the Ports view's addresses against the
// sockets the unit holds (a hub defined without a port, two displays on one display port
// at two UDP ports, each online while its listener receives it) and the unit's own ports
// named; the Displays view's port kept after an expression is sent; the Unit view's
// websocket address the relayed one the page uses; the Expression view's result while a
// new display's port starts up, its hub names both ways, and no empty text sent.
TEST(WebConsole, EveryViewSaysWhatTheUnitDoes) { run_case("views_truth"); }
// An Admin allows a User one router in the Permissions view (the unit's answer confirms
// it) and saves editor and column permissions, a tally-area name and a user option, each
// listed again after a reload; the User's Records view shows that router editable and the
// other read-only, the User's change of it is taken, and a change of the other sent all
// the same is refused with the reason shown (into QMX_SHOTS: the view's screenshot).
TEST(WebConsole, PermissionsGivenByAnAdminAndMetByAUser) { run_case("permissions"); }
// A router and a display configured over the console, backed up by an Admin web user,
// restored on a fresh unit by its own Admin: the dry run's line counts exactly its lists
// (the backup's web users not sent, the fresh unit's Admin left on it), after Apply the
// lists say what the unit took, and the fresh unit's record files hold the same records.
// With wcm_from_mem off (the lists come from the record files with that setting too).
TEST(WebConsole, BackupRestoredOnAFreshUnitGivesTheSameRecords) { run_case("backup", "wcm_from_mem=off\n"); }
// Two TSL 5.0 displays on UDP 8900 and 8901 (one with an expression, one without),
// backed up with the unit's options as they come and restored on a fresh unit by its
// built-in administrator: the backup holds the stored records and no expression the unit
// does not store, the fresh unit's record files hold the first's records byte for byte,
// each display sends at its own port, and the unit has no web user and vobre logs in.
TEST(WebConsole, BackupOfTwoDisplaysOnTwoPortsRestoresTheirRecordsAndPorts) { run_case("backup_ports"); }
// QMXARG.TXT read by an Admin web user through the file transfer; a value the option table
// refuses named beside its line and nothing written; written once every line passes.
TEST(WebConsole, OptionFileCheckedLineByLineThenWritten) { run_case("options"); }

// The Records view as an Admin web user uses it: a router (a second hub), then a display
// and its expression, each added from an empty form, changed from its listed row and
// removed with its empty form; the view says "Taken by the unit", the unit's list and its
// record files show each step, and the unit connects to the hub and the display shows
// what its expression gives. Along the way, at 1280 x 800: the login page in its sans-serif
// face, the SC list within the window's width, Add a device's question over router VH (its
// size as defined, the display that reads it; the last question's result not under the
// next) and the Users form back at its named level after an Admin is added.
TEST(WebConsole, RecordsViewAddsChangesAndRemovesARouterAndADisplay) { run_case("records"); }

// The Records view's checks, as the built-in administrator uses them: a field of the
// wrong width or kind named beside it and nothing sent; messages the unit refuses shown
// "Not taken: <reason>" with its reason; the record files written afterwards hold none of
// them.
TEST(WebConsole, RecordsViewNamesAWrongFieldAndShowsTheUnitsRefusal) { run_case("records_checked"); }

// Logout: a session logged out under its open page has its websocket closed by the
// unit (a close frame) and refused when the page tries again ("Session ended"); "Log out"
// on a page ends its session, so a websocket with it is refused; other sessions stay.
TEST(WebConsole, LogoutClosesTheSessionsWebsocketAndRefusesItAgain) { run_case("logout"); }

// Expression: a display's expression read, edited and sent from the page, texts the
// unit's check cuts short refused with its reason and the old one kept; the result beside
// it and "Why", the unit's on-air path through two hubs, following the hub's crosspoint
// changes and the console's change of the text; a User no Admin allowed the record sees
// it read-only, with the reason, and changes it once an Admin allows it.
TEST(WebConsole, ExpressionEditedCheckedAndExplainedByTheUnit) { run_case("expression"); }
// The page's look at an expression before sending: a mistyped keyword, a bracket or
// quote left open, a ")" that closes nothing and a router the unit lacks are named with
// "Send to the unit" off; "Send anyway" sends the text as it is, which the unit takes.
TEST(WebConsole, ExpressionSlipsNamedBeforeSending) { run_case("expression_checked"); }
// "Add a device" asks before a send that replaces a live device (naming it) and before a
// removal (naming what goes from the unit's record); "Cancel" sends nothing.
TEST(WebConsole, AddADeviceAsksBeforeReplacingOrRemoving) { run_case("devices_asked"); }

// "Add a device": every row of the equipment table found, its example sent from the page
// byte for byte, taken by the unit, and removed again (tests/e2e/webconsole/devices.mjs),
// the unit's serial devices played by ptys.
TEST(WebConsole, AddADeviceRouterRows1To40) { run_case("devices_routers1", "", true); }
TEST(WebConsole, AddADeviceRouterRows41To90) { run_case("devices_routers2", "", true); }
TEST(WebConsole, AddADeviceEveryStatusDeviceRow) { run_case("devices_status", "", true); }

// A page opened right after a configuration change says why the unit's lists wait and by
// when (they come by then); the Unit view says the unit's number beside the panel's count
// of it, and that with no trusted_hosts every door without a login serves every host; a
// second page's "Who edits what" names a record's open form until it is closed, its view
// left (back when shown again) or the editing page gone.
TEST(WebConsole, WhoEditsWhatEndsWithTheEditingAndTheBusyUnitSaysWhy) { run_case("who_edits"); }
// With trusted_hosts in the option file the Unit view says the doors without a login serve
// only those hosts, and that the web console keeps its own login.
TEST(WebConsole, UnitViewSaysTheDoorsServeOnlyTheTrustedHosts) {
  run_case("trusted_doors", "trusted_hosts=127.0.0.1,10.9.1.2/16\n");
}

}  // namespace QMX_UNITY_ID
