// Configuration churn against the real program: every row of the equipment page
// (docs/equipment.md) with an example is added, removed (a DR with inputs and outputs
// `000000`, an SD with size `00`, as the page says), added again and replaced by another
// model of its kind at the same port or key, and random sequences of the same
// operations, with port reuse across kinds and changes of the played devices, run from
// fixed seeds. Every serial device of the unit is a played line (noise, silent or
// closed) and the page's network devices are played peers (noise, silent, refusing or
// absent). After every step the unit must still run, print no FATAL report and take the
// next message: the removal of a router that does not exist, with a fresh name, must be
// printed as taken ("Router create ...<name>") within a generous bound, which also paces
// the steps. A sequence that stops the unit is printed in the page's notation, replayed
// on a fresh unit and shrunk while it still fails. Nor may a change give a SOFTWARE
// report (the unit finding its own state wrong) other than the few a device causes
// (kDeviceCaused): each such report is printed with the step it followed.
//
// The cases here are the fixed forms CI runs (short known forms, the row-by-row sequence
// in groups, a few seeds, the sequences that once stopped the unit). The long form is the
// same code driven by the environment:
// `scripts/churn` (QMX_CHURN_SEEDS=1-50 QMX_CHURN_OPS=200) runs the disabled case
// ChurnLong.SeedsAndRowsFromTheEnvironment and prints its figures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "support/equipment_page.h"
#include "support/played_devices.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using namespace qmxtest::page;
using qmxtest::LinePlay;
using qmxtest::PlayedLines;
using qmxtest::PlayedSite;
using qmxtest::SitePlay;
using qmxtest::SitePort;

const std::vector<PageRow>& page() {
  static const std::vector<PageRow> rows =
      qmxtest::page::page_rows(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md");
  return rows;
}

long env_number(const char* name, long otherwise) {
  const char* v = getenv(name);
  return v && v[0] ? std::atol(v) : otherwise;
}

// ---- Messages in the page's notation ----

// A message as the page prints it: `\0` for a NUL, `\xNN` for another control byte.
std::string printable(const std::string& m) {
  std::string out;
  for (unsigned char c : m) {
    if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c > 0x7e || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_sd(const std::string& m) { return m.compare(0, 2, "SD") == 0; }

// The removal form of a set-up message: a DR with inputs and outputs `000000`, an SD
// with size `00`; other messages (a port's type or base) have none: empty.
std::string removal_of(const std::string& m) {
  std::string r = m;
  if (is_dr(m) && m.size() >= 28) {
    r.replace(22, 6, "000000");
    return r;
  }
  const size_t nul = m.find('\0');
  if (is_sd(m) && nul != std::string::npos && m.size() >= nul + 6) {
    r.replace(nul + 4, 2, "00");
    return r;
  }
  return "";
}

// The key a message sets up: a DR's unit, port, addresses and name; an SD's unit, port
// and address.
std::string key_of(const std::string& m) {
  if (is_dr(m) && m.size() >= 28) return m.substr(0, 20) + m.substr(28, m.find('\0', 28) - 28);
  return m.substr(0, m.find('\0'));
}

// ---- The page's rows as churn operations ----

// The page names each example's router after its row; the churn names every router by
// its key (port and first address) instead, so that a router of another model at the
// same key is a model change of that router, as an installer makes it ("R5" on serial
// port 5, "R0C0A80A14" at the routers' network address).
std::string churn_router_name(const std::string& dr) {
  const std::string address = dr.substr(4, 8);
  return "R" + dr.substr(3, 1) + (address == "00000000" ? "" : address);
}

// A row's message as the churn sends it: a DR, and an RO naming its router, carry the
// router's churn name.
std::string churn_message(const std::string& dr, const std::string& m) {
  const size_t name_end = m.find('\0', 28);
  if (is_dr(m) && m.size() >= 28 && name_end != std::string::npos)
    return m.substr(0, 28) + churn_router_name(m) + m.substr(name_end);
  if (m.compare(0, 2, "RO") == 0 && is_dr(dr) && m.find('\0') != std::string::npos)
    return "RO" + churn_router_name(dr) + m.substr(m.find('\0'));
  return m;
}

// The message of a row that sets up the device itself (its DR or SD; a GPI port's type
// and base come before it), as the churn sends it: its removal and its key are made
// from it.
std::string device(const PageRow& r) {
  for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it)
    if (is_dr(*it) || is_sd(*it)) return churn_message(*it, *it);
  return r.example;
}

bool churnable(const PageRow& r) {
  // The debug port is set up at once and kept nowhere: its message has no removal.
  return !device(r).empty() && removal_of(device(r)) != device(r);
}

// The kind of device a row is: a DR is a router of one kind or another; an SD's kind is
// the first word of what the page says it is (UMD, multiviewer, GPI, names, logger ...).
std::string kind_of(const PageRow& r) {
  if (is_dr(device(r))) return "DR";
  return r.what.substr(0, r.what.find_first_of(" (:"));
}

// The rows a row needs set up before it: the box whose outputs it is, or its screen.
std::vector<const PageRow*> needs(const PageRow& r) {
  std::vector<const PageRow*> out;
  if (const PageRow* box = first_row(page(), r)) out.push_back(box);
  const Transport t = transport_of(r.transport);
  if (t.kind == Kind::kWindow)
    if (const PageRow* screen = find_row(page(), t.screen)) out.push_back(screen);
  return out;
}

// The row that replaces `r` at its key: the next row of the page (in turn) of the same
// kind at the same key, else the next of any kind there; null when no other row has it.
const PageRow* replacement_of(const PageRow& r) {
  const std::vector<PageRow>& rows = page();
  size_t at = 0;
  while (at < rows.size() && rows[at].row != r.row) ++at;
  const PageRow* other_kind = nullptr;
  for (size_t k = 1; k < rows.size(); ++k) {
    const PageRow& c = rows[(at + k) % rows.size()];
    if (!churnable(c) || key_of(device(c)) != key_of(device(r))) continue;
    if (kind_of(c) == kind_of(r)) return &c;
    if (!other_kind) other_kind = &c;
  }
  return other_kind;
}

// The port digit of a row's device message (its key's second character).
char port_of(const PageRow& r) { return device(r).size() > 3 ? device(r)[3] : '0'; }

// The network port the unit reaches row `r`'s device at: the transport's, or the one
// an SD's name field gives after its address.
int site_port_of(const PageRow& r, const Transport& t) {
  const std::string m = device(r);
  const size_t colon = m.find(':', m.find('\0'));
  if (is_sd(m) && colon != std::string::npos && colon + 5 <= m.size())
    return static_cast<int>(std::strtol(m.substr(colon + 1, 4).c_str(), nullptr, 16));
  return t.port;
}

// ---- Steps ----

// One step of a sequence: a configuration message, or a change of a played device.
struct Step {
  enum class What { kMessage, kLine, kSite } what = What::kMessage;
  std::string message;
  // A device's set-up: the step waits (a bounded time) until the unit reaches the
  // device, at its network port or on its serial line, so that what comes next meets a
  // driver that is talking to its device.
  int device_port = 0;
  size_t device_line = qmxtest::kUnitSerialDeviceCount;
  size_t line = 0;
  LinePlay line_play = LinePlay::kNoise;
  SitePlay site_play = SitePlay::kNoise;
};

Step message_step(const std::string& m) {
  Step s;
  s.message = m;
  return s;
}

// The serial lines the played devices may change: the unit's ports 2-11. Port 1's line
// (the serial console) and the controller boards' lines stay silent: noise on the
// console would be configuration input.
bool device_line(size_t i) {
  const std::string name = qmxtest::kUnitSerialDevices[i];
  return name != "ttyXR10" && name != "ttyXR14" && name != "ttyXR15";
}

std::string step_text(const Step& s) {
  if (s.what == Step::What::kMessage) return printable(s.message);
  if (s.what == Step::What::kLine)
    return std::string("[line ") + qmxtest::kUnitSerialDevices[s.line] + " " + line_play_name(s.line_play) + "]";
  return std::string("[network devices ") + site_play_name(s.site_play) + "]";
}

std::string sequence_text(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) out += "    " + step_text(s) + "\n";
  return out;
}

// The set-up step of row `r`'s device, marked with where the unit reaches the device.
Step device_step(const PageRow& r, const std::string& m) {
  Step s = message_step(m);
  if (m != device(r)) return s;
  // A window is reached over its screen's connection, which its own set-up waited for;
  // a node dialled only after its start-up countdown (a minute) is not waited for.
  const Transport t = transport_of(r.transport);
  if (t.kind == Kind::kSerial) s.device_line = qmxtest::unit_serial_line_of(t.device);
  if ((t.kind == Kind::kTcpClient && !t.countdown) || t.kind == Kind::kUdp) s.device_port = site_port_of(r, t);
  return s;
}

void add_row(std::vector<Step>* steps, const PageRow& r) {
  for (const PageRow* n : needs(r))
    for (const std::string& m : n->messages) steps->push_back(device_step(*n, churn_message(device(*n), m)));
  for (const std::string& m : r.messages) steps->push_back(device_step(r, churn_message(device(r), m)));
}

void remove_row(std::vector<Step>* steps, const PageRow& r) {
  steps->push_back(message_step(removal_of(device(r))));
  const std::vector<const PageRow*> before = needs(r);
  for (auto it = before.rbegin(); it != before.rend(); ++it) steps->push_back(message_step(removal_of(device(**it))));
}

// The row-by-row form for one row: added, removed, added again, replaced by another
// model at its key, and that one removed.
void churn_row(std::vector<Step>* steps, const PageRow& r) {
  add_row(steps, r);
  remove_row(steps, r);
  add_row(steps, r);
  if (const PageRow* other = replacement_of(r)) {
    add_row(steps, *other);
    remove_row(steps, *other);
  } else {
    remove_row(steps, r);
  }
}

// A random sequence of `ops` operations from `seed`: rows added, removed, replaced at
// their key, their port given to a row of another kind, and the played devices changed.
std::vector<Step> random_sequence(uint32_t seed, long ops) {
  std::mt19937 random(seed);
  std::vector<const PageRow*> rows;
  for (const PageRow& r : page())
    if (churnable(r)) rows.push_back(&r);
  std::map<std::string, const PageRow*> installed;  // by key
  std::vector<Step> steps;
  auto any_installed = [&]() -> const PageRow* {
    if (installed.empty()) return nullptr;
    auto it = installed.begin();
    std::advance(it, static_cast<long>(random() % installed.size()));
    return it->second;
  };
  for (long op = 0; op < ops; ++op) {
    const unsigned pick = random() % 100;
    const PageRow* r = rows[random() % rows.size()];
    if (pick < 35) {
      add_row(&steps, *r);
      installed[key_of(device(*r))] = r;
    } else if (pick < 60) {
      if (const PageRow* gone = any_installed()) r = gone;
      remove_row(&steps, *r);
      installed.erase(key_of(device(*r)));
    } else if (pick < 75) {
      // Replaced at its key by another model (of its kind where the page has one).
      const PageRow* old = any_installed();
      const PageRow* other = old ? replacement_of(*old) : nullptr;
      if (!other) other = r;
      add_row(&steps, *other);
      installed[key_of(device(*other))] = other;
    } else if (pick < 87) {
      // Its port given to a row of another kind: removed, the other set up there.
      const PageRow* old = any_installed();
      if (!old) old = r;
      remove_row(&steps, *old);
      installed.erase(key_of(device(*old)));
      std::vector<const PageRow*> others;
      for (const PageRow* c : rows)
        if (port_of(*c) == port_of(*old) && kind_of(*c) != kind_of(*old)) others.push_back(c);
      if (!others.empty()) {
        const PageRow* next = others[random() % others.size()];
        add_row(&steps, *next);
        installed[key_of(device(*next))] = next;
      }
    } else if (pick < 95) {
      Step s;
      s.what = Step::What::kLine;
      do s.line = random() % qmxtest::kUnitSerialDeviceCount;
      while (!device_line(s.line));
      if (random() % 2) s.line = qmxtest::unit_serial_line_of("ttyXR6");  // port 5, most rows' line
      s.line_play = static_cast<LinePlay>(random() % 3);
      steps.push_back(s);
    } else {
      Step s;
      s.what = Step::What::kSite;
      s.site_play = static_cast<SitePlay>(random() % 4);
      steps.push_back(s);
    }
  }
  return steps;
}

// ---- The played devices of the page ----

// The ports the page's network devices are reached at (an SD's name field may give
// another port than the transport's), and the ports the unit listens on for them.
std::vector<SitePort> page_ports() {
  std::set<std::string> seen;
  std::vector<SitePort> out;
  for (const PageRow& r : page()) {
    const Transport t = transport_of(r.transport);
    if (device(r).empty()) continue;
    SitePort p;
    p.port = t.port;
    if (t.kind == Kind::kTcpClient || t.kind == Kind::kUdp) {
      p.address = address_of(device(r));
      p.udp = t.kind == Kind::kUdp;
      p.port = site_port_of(r, t);
    } else if (t.kind == Kind::kTcpServer) {
      p.address = PlayedSite::kUnitAddress;
      p.unit_listens = true;
    } else {
      continue;
    }
    if (p.port <= 0 || !seen.insert(p.address + (p.udp ? "/udp/" : "/tcp/") + std::to_string(p.port)).second) continue;
    out.push_back(p);
  }
  return out;
}

// ---- Reports of the unit's own faults ----

// A SOFTWARE report tells the operator the unit found its own state wrong. The console
// prints it as "<thread> SOFTWARE: <file>-<line> <comment>" (a millisecond tick before
// the thread with time stamps on, the time instead of the thread while a debug page is
// shown, the bare "SOFTWARE: ..." on the raw route): the source file without its folder.
// A few of them a device causes, whatever the unit's state: those are the only ones a
// change may give, and they are known by their source file and their text.
struct DeviceCaused {
  const char* file;
  const char* text;  // the report's text holds this (a driver's prefix may come first)
  const char* why;
};

// clang-format off
const DeviceCaused kDeviceCaused[] = {
    // A display port's message waits for the line to take the previous one; a line whose
    // device does not read (a silent or closed line holds the bytes back) lets the wait
    // run out, and the port stops that message and goes on with the next.
    {"rdu_msge_tx.cpp", "RDU transmit timeout on COM", "a transmit time-out: the line did not take the last message"},
    // The RDU-2170 port's writer waits the same way for the line to take its burst (a
    // drained line read late on a loaded machine lets the wait run out too).
    {"rdu2170_tx.cpp", "RDU transmit timeout on COM", "a transmit time-out: the line did not take the last burst"},
    {"rdu_msg.cpp", ":RDU transmit timeout on COM", "a transmit time-out: the line did not take the last frame"},
    {"avtk_output.cpp", "AVTK: transmit timeout on COM", "a transmit time-out: the line did not take the last message"},
    // A router's receive buffer holds bytes up to a frame's end; noise that never ends a
    // frame fills it, and the driver drops what it holds and starts afresh.
    {"iprframe.cpp", "Buffer Overflow", "an overflow: bytes from the device that never end a frame"},
    // A layered router's reader drops a receive buffer the line filled whole, and says so
    // once when the line keeps doing it: a device sending more than the unit reads.
    {"sms7tran.cpp", "keeps filling the receive buffer", "an overflow: the line keeps filling every read"},
    // An EOS 2000 router asks for its tables until they have all come; a router that
    // never answers (a silent, closed or noisy line) leaves the request open, and the
    // driver resets the port every 15 passes and says so.
    {"eos2000.cpp", "Table request timeout", "a router that does not answer its table request"},
};
// clang-format on

// A report line of the unit's own fault that is not printed at the SOFTWARE level: the
// executive meeting a thread it does not know when that thread asks for its handle.
constexpr const char* kUnknownThreadReport = "GetCurrentThreadId: not found entry";

struct OwnReport {
  std::string source;  // "<file>-<line>", what tells one report from another
  std::string line;    // as printed
  size_t after_step = 0;  // kAtTheStart: printed while the unit started
};
constexpr size_t kAtTheStart = static_cast<size_t>(-1);

// The report in `line`: FALSE when it is none; else its source ("<file>-<line>") and,
// when a device caused it, the allow-list's entry (else null).
bool software_report(const std::string& line, std::string* source, const DeviceCaused** device_caused) {
  *device_caused = nullptr;
  if (line.find(kUnknownThreadReport) != std::string::npos) {
    *source = kUnknownThreadReport;
    return true;
  }
  const size_t at = line.find("SOFTWARE: ");
  if (at == std::string::npos) return false;
  const std::string rest = line.substr(at + 10);
  *source = rest.substr(0, rest.find(' '));
  const std::string file = source->substr(0, source->rfind('-'));
  const std::string comment = rest.substr(std::min(rest.size(), source->size() + 1));
  for (const DeviceCaused& d : kDeviceCaused)
    if (file == d.file && comment.find(d.text) != std::string::npos) *device_caused = &d;
  return true;
}

// ---- A unit under churn ----

// What a run (or a replay) came to.
struct Outcome {
  enum class What { kAlive, kFatal, kStopped, kStuck } what = What::kAlive;
  std::string report;     // the FATAL line, the crash's first line, or what was stuck
  size_t failed_at = 0;   // the step after which it was seen (index into the sequence)
  size_t steps_done = 0;
  long longest_hold = 0;  // ms from a probe's send to its being taken
  size_t longest_at = 0;  // the step after which that hold was
  // SOFTWARE reports seen: those a played device caused, and the unit's own (each with
  // the step after which it came).
  size_t device_reports = 0;
  std::vector<OwnReport> own_reports;
  bool failed() const { return what != What::kAlive; }
  // What tells one failure from another: the FATAL report's place, or the kind of stop.
  std::string signature() const {
    if (what == What::kFatal) {
      const size_t at = report.find("FATAL:");
      std::string s = report.substr(at == std::string::npos ? 0 : at + 6);
      while (!s.empty() && s[0] == ' ') s.erase(0, 1);
      return "FATAL " + s.substr(0, s.find_first_of(" \r\n"));
    }
    return what == What::kStopped ? "stopped" : what == What::kStuck ? "stuck" : "alive";
  }
};

// The unit's output read as it grows, from where the last read left off.
class LogFollower {
 public:
  explicit LogFollower(std::string path) : path_(std::move(path)) {}
  // The text added since the last call.
  std::string more() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_ += text.size();
    tail_ += text;
    if (tail_.size() > 200000) tail_.erase(0, tail_.size() - 100000);
    return text;
  }
  const std::string& tail() const { return tail_; }
  std::string tail(size_t n) const { return tail_.size() > n ? tail_.substr(tail_.size() - n) : tail_; }

 private:
  std::string path_;
  size_t read_ = 0;
  std::string tail_;
};

// The line of `text` holding `at`.
std::string line_at(const std::string& text, size_t at) {
  const size_t begin = text.rfind('\n', at);
  const size_t end = text.find('\n', at);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     (end == std::string::npos ? text.size() : end) - (begin == std::string::npos ? 0 : begin + 1));
}

// A fresh unit on the played devices, run through a sequence one step at a time.
class ChurnUnit {
 public:
  ChurnUnit(PlayedLines& lines, PlayedSite& site) : lines_(lines), site_(site), unit_("serial_enable=on\n") {}

  // Starts the unit with every device line and the site in the given modes (the serial
  // console's and the boards' lines silent).
  bool start(LinePlay lines, SitePlay site) {
    lines_.set_all(LinePlay::kSilent);
    for (size_t i = 0; i < lines_.count(); ++i)
      if (device_line(i)) lines_.set(i, lines);
    site_.set(site);
    if (!lines_.link(unit_.root() + "/dev") || !unit_.start()) return false;
    log_ = std::make_unique<LogFollower>(unit_.root() + "/program.log");
    if (!console_.connect() || !unit_.loaded()) return false;
    // The start's own reports are not a change's (the start-up's "Undefined function"
    // reports of the platform's missing FTP server); the executive meeting a thread it
    // does not know, on the console's first connection, is a fault wherever it comes.
    look(log_->more(), &started_);
    changing_ = true;
    return true;
  }

  // Runs steps [0, steps.size()); stops at the first failure. `hold_ms` bounds the wait
  // for the probe after each step.
  // `pace_ms`: the least time a step takes (a step the unit took sooner waits out the
  // rest), as an installer's one change a second.
  // `quiet_ms`: how long the unit is left alone after the last step (a driver's task may
  // stop it a moment after the change it could not take; a configuration activity's
  // time-out comes later) before a last probe shows it still takes a message.
  Outcome run(const std::vector<Step>& steps, long hold_ms, long pace_ms, long quiet_ms, bool verbose) {
    Outcome o = started_;
    for (size_t i = 0; i < steps.size(); ++i) {
      step_ = i;
      const auto step_start = e2e::Clock::now();
      const size_t reached_before = steps[i].device_port ? site_.reached(steps[i].device_port) : 0;
      const size_t written_before = steps[i].device_line < lines_.count() ? lines_.written(steps[i].device_line) : 0;
      apply(steps[i]);
      const long held = probe(hold_ms, &o);
      if (!o.failed()) wait_for_device(steps[i], reached_before, written_before, &o);
      if (!o.failed() && e2e::ms_since(step_start) < pace_ms) settle(pace_ms - e2e::ms_since(step_start), &o);
      o.steps_done = i + 1;
      if (o.failed()) {
        o.failed_at = i;
        return o;
      }
      if (held > o.longest_hold) {
        o.longest_hold = held;
        o.longest_at = i;
      }
      if (verbose && held > print_hold_ms_)
        printf("  step %zu held the configuration %ld ms: %s\n", i, held, step_text(steps[i]).c_str());
    }
    settle(quiet_ms, &o);
    if (!o.failed() && !steps.empty()) probe(hold_ms, &o);
    if (o.failed()) o.failed_at = steps.empty() ? 0 : steps.size() - 1;
    // The last line of the output, whole now that the run is over.
    look(log_->more() + "\n", &o);
    return o;
  }

  std::string log_tail(size_t n = 4000) const { return log_ ? log_->tail(n) : ""; }

 private:
  void apply(const Step& s) {
    if (s.what == Step::What::kMessage)
      console_.send_message(s.message);
    else if (s.what == Step::What::kLine)
      lines_.set(s.line, s.line_play);
    else
      site_.set(s.site_play);
  }

  // Looks at the output added so far: a FATAL report, or the unit gone; SOFTWARE reports
  // are counted (whole lines only: the rest waits for the next look, or the run's end).
  void look(const std::string& added, Outcome* o) {
    partial_ += added;
    for (size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
      count_report(partial_.substr(0, nl), o);
      partial_.erase(0, nl + 1);
    }
    if (partial_.size() > 8192) {
      count_report(partial_, o);
      partial_.clear();
    }
    if (o->failed()) return;  // the first failure is the one kept
    const size_t fatal = added.find("FATAL");
    if (fatal != std::string::npos) {
      o->what = Outcome::What::kFatal;
      o->report = line_at(added, fatal);
      return;
    }
    if (!unit_.running()) {
      o->what = Outcome::What::kStopped;
      const std::string& tail = log_->tail();
      size_t at = tail.find("ERROR: AddressSanitizer");
      if (at == std::string::npos) at = tail.find("runtime error");
      o->report = at != std::string::npos ? line_at(tail, at) : "the unit stopped: " + log_->tail(300);
    }
  }

  void count_report(const std::string& line, Outcome* o) {
    std::string source;
    const DeviceCaused* device = nullptr;
    if (!software_report(line, &source, &device)) return;
    if (!changing_ && source != kUnknownThreadReport) return;
    if (device) {
      ++o->device_reports;
      return;
    }
    OwnReport r;
    r.source = source;
    r.line = line;
    while (!r.line.empty() && (r.line.back() == '\r' || r.line.back() == ' ')) r.line.pop_back();
    r.after_step = changing_ ? step_ : kAtTheStart;
    o->own_reports.push_back(r);
  }

  // Sends the removal of a router that does not exist, with a fresh name, and waits
  // until the unit prints it as taken; the time that took (ms).
  long probe(long hold_ms, Outcome* o) {
    char name[16];
    snprintf(name, sizeof name, "CHK%05u", ++probes_);
    const std::string message = std::string("DR10000000000000000000000000") + name + std::string("\0\0", 2);
    const std::string taken = std::string("Router create 1") + std::string(25, '0') + name;
    const auto start = e2e::Clock::now();
    if (!console_.send_message(message)) {
      look(log_->more(), o);
      if (!o->failed()) {
        o->what = Outcome::What::kStopped;
        o->report = "the console connection was lost";
      }
      return 0;
    }
    std::string seen;
    bool stacks_kept = false;
    for (;;) {
      const std::string added = log_->more();
      seen += added;
      look(added, o);
      if (o->failed()) return e2e::ms_since(start);
      if (seen.find(taken) != std::string::npos) return e2e::ms_since(start);
      if (seen.size() > taken.size()) seen.erase(0, seen.size() - taken.size());
      if (e2e::ms_since(start) > hold_ms) {
        o->what = Outcome::What::kStuck;
        o->report = "the configuration task did not take the next message within " + std::to_string(hold_ms) + " ms";
        keep_thread_stacks("");
        return e2e::ms_since(start);
      }
      // A hold past the print threshold has the stacks taken once while it lasts (they
      // add the time gdb takes to this hold).
      if (!stacks_kept && e2e::ms_since(start) > print_hold_ms_) {
        stacks_kept = keep_thread_stacks("-step" + std::to_string(step_));
      }
      usleep(10 * 1000);
    }
  }

  // QMX_CHURN_STACKS=<folder>: a unit that holds the configuration has its threads'
  // stacks written there (gdb), to show what the configuration task waits on.
  // A step's hold past QMX_CHURN_PRINT_HOLD_MS has them taken too, once, as
  // stacks-<pid>-step<n>.txt. True when they were taken.
  bool keep_thread_stacks(const std::string& suffix) const {
    const char* dir = getenv("QMX_CHURN_STACKS");
    if (!dir || !dir[0] || unit_.pid() <= 0) return false;
    const std::string pid = std::to_string(unit_.pid());
    // Then, for each thread waiting for a mutex, the thread (LWP) that holds it.
    const std::string command = "gdb -p " + pid +
                                " -batch -ex 'thread apply all bt' -ex 'thread apply all -s frame apply all -s "
                                "p mutex->__data.__owner' >" +
                                dir + "/stacks-" + pid + suffix + ".txt 2>&1";
    if (system(command.c_str()) != 0) printf("gdb failed on unit %s\n", pid.c_str());
    return true;
  }

  // A device's set-up waits until the unit reaches the device (connects or sends to its
  // port, writes to its line), or for at most 4 s (network) or 1 s (serial: a device
  // the unit only listens to is never written to).
  void wait_for_device(const Step& s, size_t reached_before, size_t written_before, Outcome* o) {
    if (s.device_port) {
      const auto start = e2e::Clock::now();
      while (!o->failed() && site_.reached(s.device_port) == reached_before && e2e::ms_since(start) < 4000) {
        look(log_->more(), o);
        usleep(20 * 1000);
      }
    } else if (s.device_line < lines_.count()) {
      const auto start = e2e::Clock::now();
      while (!o->failed() && lines_.written(s.device_line) == written_before && e2e::ms_since(start) < 1000) {
        look(log_->more(), o);
        usleep(20 * 1000);
      }
    }
  }

  void settle(long ms, Outcome* o) {
    const auto start = e2e::Clock::now();
    while (!o->failed() && e2e::ms_since(start) < ms) {
      look(log_->more(), o);
      usleep(50 * 1000);
    }
  }

  PlayedLines& lines_;
  PlayedSite& site_;
  // A step that held the configuration longer than this is printed with its time
  // (QMX_CHURN_PRINT_HOLD_MS; 0 prints every step's).
  const long print_hold_ms_ = env_number("QMX_CHURN_PRINT_HOLD_MS", 5000);
  Unit unit_;
  Console console_;
  std::unique_ptr<LogFollower> log_;
  unsigned probes_ = 0;
  std::string partial_;  // the output's last line, not ended yet
  size_t step_ = 0;      // the step being run
  bool changing_ = false;  // the start is over: the reports from here on are the changes'
  Outcome started_;        // what the start printed that counts
};

// ---- Failures found, their shortest sequence, and the findings file ----

struct Finding {
  std::string signature;
  std::string report;
  std::vector<Step> sequence;  // the shortest that still failed the same way
  bool reproduced = false;
};

class Churner {
 public:
  Churner(PlayedLines& lines, PlayedSite& site) : lines_(lines), site_(site) {
    hold_ms_ = env_number("QMX_CHURN_HOLD_MS", 60000);
    pace_ms_ = env_number("QMX_CHURN_PACE_MS", 0);
    const char* play = getenv("QMX_CHURN_LINES");
    if (play && std::string(play) == "silent") lines_play_ = LinePlay::kSilent;
    shrink_budget_ms_ = env_number("QMX_CHURN_SHRINK_S", 90) * 1000;
    quiet_ms_ = env_number("QMX_CHURN_SETTLE_MS", 3000);
  }

  // Runs `steps` on a fresh unit; on a failure, shrinks it and keeps the finding. The
  // failing run's outcome (or the clean one).
  Outcome run(const std::string& what, const std::vector<Step>& steps) {
    ChurnUnit unit(lines_, site_);
    Outcome o;
    if (!unit.start(lines_play_, site_play_)) {
      o.what = Outcome::What::kStopped;
      o.report = "the unit did not start: " + unit.log_tail(2000);
      return o;
    }
    o = unit.run(steps, hold_ms_, pace_ms_, quiet_ms_, true);
    total_steps_ += o.steps_done;
    ++runs_;
    ++ended_[static_cast<size_t>(o.what)];
    device_reports_ += o.device_reports;
    keep_own_sequence(what, steps, o);
    for (const OwnReport& r : o.own_reports) {
      Own& own = own_[r.source];
      if (own.count++ == 0)
        own.first = r.line + "\n      (" + what + ", " +
                    (r.after_step < steps.size()
                         ? "after step " + std::to_string(r.after_step + 1) + ": " + step_text(steps[r.after_step])
                         : std::string("at the start, on the console's first connection")) + ")";
    }
    if (o.longest_hold > longest_hold_) {
      longest_hold_ = o.longest_hold;
      longest_where_ = what + ", after " + step_text(steps[o.longest_at]);
    }
    if (!o.failed()) return o;
    const std::vector<Step> failing(steps.begin(), steps.begin() + static_cast<long>(o.failed_at) + 1);
    printf("\n%s: %s after step %zu of %zu: %s\nThe sequence so far (the page's notation, each message "
           "followed by a probe):\n%s\nThe unit's output before it:\n%s\n",
           what.c_str(), o.signature().c_str(), o.failed_at + 1, steps.size(), o.report.c_str(),
           sequence_text(failing).c_str(), unit.log_tail(3000).c_str());
    fflush(stdout);
    keep(o, failing);
    return o;
  }

  // How the played devices answer at the start of each run.
  void play(LinePlay lines, SitePlay site) {
    lines_play_ = lines;
    site_play_ = site;
  }
  // How long the unit is left quiet after a run's last step.
  void quiet_after(long ms) { quiet_ms_ = ms; }
  void pace(long ms) { pace_ms_ = ms; }
  // The time a failing sequence may be shrunk for (0: not at all).
  void shrink_for(long ms) { shrink_budget_ms_ = ms; }
  // SOFTWARE reports over every run: those a device caused, and the unit's own (how
  // many, and in how many places of the code).
  size_t device_reports() const { return device_reports_; }
  size_t own_reports() const {
    size_t n = 0;
    for (const auto& [source, own] : own_) n += own.count;
    return n;
  }
  size_t own_report_places() const { return own_.size(); }
  // The unit's own reports from a place of `file` whose first line holds `text`.
  size_t own_reports_of(const char* file, const char* text) const {
    size_t n = 0;
    for (const auto& [source, own] : own_)
      if (source.rfind(std::string(file) + "-", 0) == 0 && own.first.find(text) != std::string::npos) n += own.count;
    return n;
  }
  // The unit's own reports, one line per place with its count and its first occurrence.
  std::string own_reports_text() const {
    std::string out;
    for (const auto& [source, own] : own_)
      out += "  " + source + " (" + std::to_string(own.count) + " times), first: " + own.first + "\n";
    return out;
  }
  const std::vector<Finding>& findings() const { return findings_; }
  size_t total_steps() const { return total_steps_; }
  size_t runs() const { return runs_; }
  // The runs that ended so (a FATAL report, another stop, a message not taken in time).
  size_t ended(Outcome::What what) const { return ended_[static_cast<size_t>(what)]; }
  long longest_hold() const { return longest_hold_; }
  const std::string& longest_where() const { return longest_where_; }

 private:
  // Replays `steps` on a fresh unit: TRUE when it fails with `signature`.
  bool fails_alike(const std::vector<Step>& steps, const std::string& signature) {
    ChurnUnit unit(lines_, site_);
    if (!unit.start(lines_play_, site_play_)) return false;
    const Outcome o = unit.run(steps, hold_ms_, pace_ms_, quiet_ms_, false);
    return o.failed() && o.signature() == signature;
  }

  // The shortest sequence found within the budget that fails as `steps` did: the
  // shortest tail that does, then runs of its steps dropped while it still does.
  std::vector<Step> shrink(const std::vector<Step>& steps, const std::string& signature, bool* reproduced) {
    const auto start = e2e::Clock::now();
    auto in_budget = [&] { return e2e::ms_since(start) < shrink_budget_ms_; };
    std::vector<Step> best = steps;
    *reproduced = false;
    for (size_t n = 1; n <= steps.size() && in_budget(); n = n < 4 ? n + 1 : n * 2) {
      const size_t take = std::min(n, steps.size());
      const std::vector<Step> tail(steps.end() - static_cast<long>(take), steps.end());
      if (fails_alike(tail, signature)) {
        best = tail;
        *reproduced = true;
        break;
      }
      if (take == steps.size()) break;
    }
    if (!*reproduced) {
      if (in_budget() && steps.size() > 1 && fails_alike(steps, signature)) *reproduced = true;
      if (!*reproduced) return steps;
    }
    // Runs of steps dropped, halving the run's length down to single steps; the last step
    // (the one the failure followed) stays.
    for (size_t run = std::max<size_t>(1, best.size() / 2);; run /= 2) {
      for (size_t i = 0; i + 1 < best.size() && in_budget();) {
        const size_t n = std::min(run, best.size() - 1 - i);
        std::vector<Step> without = best;
        without.erase(without.begin() + static_cast<long>(i), without.begin() + static_cast<long>(i + n));
        if (fails_alike(without, signature))
          best = without;
        else
          i += n;
      }
      if (run <= 1 || !in_budget()) break;
    }
    return best;
  }

  void keep(const Outcome& o, const std::vector<Step>& failing) {
    const std::string signature = o.signature();
    for (const Finding& f : findings_)
      if (f.signature == signature && f.sequence.size() <= failing.size()) {
        printf("(%s already found with %zu steps)\n", signature.c_str(), f.sequence.size());
        return;
      }
    Finding f;
    f.signature = signature;
    f.report = o.report;
    f.sequence = shrink_budget_ms_ > 0 ? shrink(failing, signature, &f.reproduced) : failing;
    printf("\n%s, %s; its shortest sequence (%zu steps):\n%s\n", signature.c_str(),
           f.reproduced ? "replayed on a fresh unit" : shrink_budget_ms_ > 0 ? "NOT replayed on a fresh unit" : "not replayed (no shrinking)",
           f.sequence.size(), sequence_text(f.sequence).c_str());
    fflush(stdout);
    write_finding(f);
    for (Finding& g : findings_)
      if (g.signature == signature) {
        g = f;
        return;
      }
    findings_.push_back(f);
  }

  // QMX_CHURN_OWN_SEQUENCES=<folder>: a run that gave SOFTWARE reports of the unit's own
  // keeps there its sequence up to the step the last of them followed, for a replay
  // (QMX_CHURN_REPLAY), and the reports with their steps beside it.
  void keep_own_sequence(const std::string& what, const std::vector<Step>& steps, const Outcome& o) const {
    const char* folder = getenv("QMX_CHURN_OWN_SEQUENCES");
    if (!folder || !folder[0]) return;
    size_t last = 0;
    std::string reports;
    for (const OwnReport& r : o.own_reports) {
      if (r.after_step >= steps.size()) continue;
      last = std::max(last, r.after_step + 1);
      reports += "after step " + std::to_string(r.after_step + 1) + ": " + r.line + "\n";
    }
    if (last == 0) return;
    std::string name = what;
    std::replace(name.begin(), name.end(), ' ', '-');
    const std::string base = std::string(folder) + "/" + name;
    std::ofstream(base + ".txt") << sequence_text(std::vector<Step>(steps.begin(), steps.begin() + last));
    std::ofstream(base + ".reports") << reports;
  }

  // QMX_CHURN_FINDINGS=<file>: each failure kind found is appended there as it is found.
  void write_finding(const Finding& f) const {
    const char* path = getenv("QMX_CHURN_FINDINGS");
    if (!path || !path[0]) return;
    // One entry per failure kind, whichever run found it first.
    if (e2e::read_file(path).find("== " + f.signature + "\n") != std::string::npos) return;
    const char* binary = getenv("QMX_E2E_BINARY");
    std::ofstream(path, std::ios::app) << "== " << f.signature << "\nreport: " << f.report << "\n"
                                       << "program: " << (binary && binary[0] ? binary : QMX_BINARY)
                                       << "; at the start the device lines play " << line_play_name(lines_play_)
                                       << ", the network devices " << site_play_name(site_play_) << "\n"
                                       << (f.reproduced ? "replayed on a fresh unit" : "not replayed on a fresh unit")
                                       << "; shortest sequence (" << f.sequence.size() << " steps, a probe after each):\n"
                                       << sequence_text(f.sequence) << "\n";
  }

  PlayedLines& lines_;
  PlayedSite& site_;
  long hold_ms_;
  long pace_ms_;
  long shrink_budget_ms_;
  LinePlay lines_play_ = LinePlay::kNoise;
  SitePlay site_play_ = SitePlay::kNoise;
  std::vector<Finding> findings_;
  size_t total_steps_ = 0;
  size_t runs_ = 0;
  size_t ended_[4] = {};
  long longest_hold_ = 0;
  std::string longest_where_;
  long quiet_ms_ = 3000;
  struct Own {
    size_t count = 0;
    std::string first;  // the line and where it came
  };
  std::map<std::string, Own> own_;  // by source
  size_t device_reports_ = 0;
};

// Runs `body(churner)` in a child in a network namespace of its own, with the played
// lines and site; the child's output goes straight to the test's output (so a case cut
// short by its time-out still shows what it found), its exit status is its failures.
template <typename Body>
void churn_in_child(Body body) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    [&] {
      ASSERT_TRUE(unshare(CLONE_NEWNET) == 0 && e2e::sh("ip link set lo up") &&
                  e2e::sh("ip link add eth0 type veth peer name x0") && e2e::sh("ip link set eth0 up") &&
                  e2e::sh("ip link set x0 up"));
      PlayedSite site(page_ports(), 7);
      ASSERT_TRUE(site.ok()) << "the site's namespace was not made";
      PlayedLines lines(qmxtest::kUnitSerialDevices, qmxtest::kUnitSerialDeviceCount, 11);
      ASSERT_TRUE(lines.ok());
      Churner churner(lines, site);
      body(churner);
      printf("The played devices: the unit wrote %zu bytes to the serial lines and reached the network devices %zu "
             "times\n", lines.written(), site.reached());
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the churn child failed (status " << status << ")";
}

void expect_alive(const Outcome& o, const std::string& what) {
  EXPECT_FALSE(o.failed()) << what << ": " << o.signature() << ": " << o.report;
}

// The unit's own faults that are known and not yet mended: counted and printed with every
// case's figures, but not failed on, so that the case fails on any other. Each is a real
// fault, not a device's doing.
// None at present: a fault found by the long form is listed here, with what it is, until
// it is mended.
const std::vector<DeviceCaused> kKnownOwn = {};

// No change may give a SOFTWARE report that no device caused (kDeviceCaused), apart from
// the known faults above (kKnownOwn), which are printed.
void expect_no_own_reports(const Churner& churner) {
  std::string allowed;
  for (const DeviceCaused& d : kDeviceCaused)
    allowed += std::string("  ") + d.file + " \"" + d.text + "\": " + d.why + "\n";
  size_t known = 0;
  for (const DeviceCaused& k : kKnownOwn) {
    const size_t n = churner.own_reports_of(k.file, k.text);
    if (n) printf("known fault, not yet mended: %s \"%s\" %zu times (%s)\n", k.file, k.text, n, k.why);
    known += n;
  }
  EXPECT_EQ(churner.own_reports() - known, 0u) << "SOFTWARE reports no device caused, by place:\n"
                                               << churner.own_reports_text() << "(those a device causes:\n"
                                               << allowed << ")";
}

std::vector<Step> rows_steps(const std::vector<int>& adds_and_removes) {
  // Positive: the row added; negative: the row removed.
  std::vector<Step> steps;
  for (int n : adds_and_removes) {
    const PageRow* r = find_row(page(), n < 0 ? -n : n);
    if (!r) continue;
    if (n > 0)
      add_row(&steps, *r);
    else
      remove_row(&steps, *r);
  }
  return steps;
}

// ---- The fixed forms ----

struct Form {
  const char* name;
  const char* what;
  std::vector<int> rows;  // row n added, -n removed, in order
  LinePlay lines = LinePlay::kNoise;  // how the device lines answer
};

// clang-format off
const Form kForms[] = {
    {"Rdu2170ThenVezizodRemoved", "an RDU-2170 display on port 5, its model changed to Vezizod at the same address, then removed",
     {107, 118, -118}},
    {"Kml21ReplacedByKalypso", "a Line 21 decoder on port 5 replaced by a Kalypso switcher under the same router name",
     {30, 23, -23}},
    {"Kml21ReplacedByKalypsoOnASilentLine", "the same on a line that never answers",
     {30, 23, -23}, LinePlay::kSilent},
    {"KaleidoWindowRemovedThenRouterOnItsPort", "a serial Kaleido window removed, then a router set up on the port it left",
     {97, -97, 1, -1}},
    {"KaleidoWindowRemovedThenDisplayOnItsPort", "a serial Kaleido window removed, then another display on its port and address",
     {97, -97, 111, -111}},
    {"KaleidoWindowReplacedByDisplay", "a serial Kaleido window replaced by a TSL display at its address, then removed",
     {97, 111, -111}},
    {"Box5311ReplacedByDisplay", "a 5311 GPI box replaced by an RDU-2170 display at its address, then removed",
     {94, 107, -107}},
    {"Box5311RemovedThenRouterOnItsPort", "a 5311 GPI box removed, then a router on its port",
     {94, -94, 1, -1}},
    {"Box5311OutputsRemovedThenItsBox", "a 5311 box with outputs of the second kind: the outputs, then the box, removed; a router takes the port",
     {95, -95, 30, -30}},
    {"Box5311ReplacedByTheVirtualBox", "a 5311 box replaced by the virtual GPI box of the second kind at its address",
     {94, 95, -95, -94}},
};
// clang-format on

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class ChurnForms : public ::testing::TestWithParam<Form> {};

TEST_P(ChurnForms, TheUnitLivesAndTakesTheNextMessageAfterEveryStep) {
  const Form& form = GetParam();
  churn_in_child([&](Churner& churner) {
    const std::vector<Step> steps = rows_steps(form.rows);
    ASSERT_FALSE(steps.empty());
    churner.play(form.lines, SitePlay::kNoise);
    const Outcome o = churner.run(form.name, steps);
    expect_alive(o, form.what);
    expect_no_own_reports(churner);
    printf("%s: %zu steps, longest hold %ld ms, %zu SOFTWARE reports a device caused\n", form.name,
           churner.total_steps(), churner.longest_hold(), churner.device_reports());
  });
}

INSTANTIATE_TEST_SUITE_P(Forms, ChurnForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

// ---- The row-by-row sequence, in groups ----

struct RowGroup {
  const char* name;
  int first;
  int last;
};

// Runs the row-by-row form over rows [first, last] on one unit; after a failure the
// rows after the failing one go on on a fresh unit, so one run finds every failure.
void churn_rows(Churner& churner, int first, int last, std::vector<std::string>* failures) {
  std::vector<const PageRow*> rows;
  for (const PageRow& r : page())
    if (r.row >= first && r.row <= last && churnable(r)) rows.push_back(&r);
  size_t next = 0;
  while (next < rows.size()) {
    std::vector<Step> steps;
    std::vector<size_t> row_of_step;
    for (size_t k = next; k < rows.size(); ++k) {
      churn_row(&steps, *rows[k]);
      row_of_step.resize(steps.size(), k);
    }
    const std::string what = "rows " + std::to_string(rows[next]->row) + "-" + std::to_string(rows.back()->row);
    const Outcome o = churner.run(what, steps);
    if (!o.failed()) return;
    const PageRow& at = *rows[row_of_step[o.failed_at]];
    failures->push_back("row " + std::to_string(at.row) + " (" + at.model + "): " + o.signature() + ": " + o.report);
    next = row_of_step[o.failed_at] + 1;
  }
}

void PrintTo(const RowGroup& g, std::ostream* os) { *os << g.name << " (rows " << g.first << "-" << g.last << ")"; }

class ChurnRows : public ::testing::TestWithParam<RowGroup> {};

TEST_P(ChurnRows, EachRowAddedRemovedAddedAgainAndReplacedAtItsKey) {
  const RowGroup& g = GetParam();
  churn_in_child([&](Churner& churner) {
    std::vector<std::string> failures;
    churn_rows(churner, g.first, g.last, &failures);
    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_GT(churner.total_steps(), 0u);
    expect_no_own_reports(churner);
    printf("rows %d-%d: %zu steps, longest hold %ld ms (%s), %zu SOFTWARE reports a device caused\n", g.first,
           g.last, churner.total_steps(), churner.longest_hold(), churner.longest_where().c_str(),
           churner.device_reports());
  });
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ChurnRows, ::testing::Values(
    // Groups of a dozen rows or fewer, each on its own unit: CI runs them side by side,
    // where a unit that takes its groups one after another ran for two minutes and more.
    RowGroup{"Routers1", 1, 12},
    RowGroup{"Routers2", 13, 24},
    RowGroup{"Routers3", 25, 35},
    RowGroup{"Routers4", 36, 45},
    RowGroup{"Routers5", 46, 54},
    RowGroup{"Routers6", 55, 63},
    RowGroup{"Routers7", 64, 77},
    RowGroup{"Routers8", 78, 90},
    RowGroup{"Devices1", 91, 96},
    RowGroup{"Devices2", 97, 101},
    RowGroup{"Devices3", 102, 108},
    RowGroup{"Devices4", 109, 115},
    RowGroup{"Devices5", 116, 121},
    RowGroup{"Devices6", 122, 126},
    RowGroup{"Devices7", 127, 133},
    RowGroup{"Devices8", 134, 140}),
    [](const ::testing::TestParamInfo<RowGroup>& info) { return std::string(info.param.name); });
// clang-format on

// ---- Random sequences from fixed seeds ----

class ChurnSeeds : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ChurnSeeds, ARandomSequenceOfAddsRemovesReplacementsPortReuseAndPeerChanges) {
  const uint32_t seed = GetParam();
  churn_in_child([&](Churner& churner) {
    const std::vector<Step> steps = random_sequence(seed, 80);
    const Outcome o = churner.run("seed " + std::to_string(seed), steps);
    expect_alive(o, "seed " + std::to_string(seed));
    expect_no_own_reports(churner);
    printf("seed %u: %zu steps, longest hold %ld ms, %zu SOFTWARE reports a device caused\n", seed,
           churner.total_steps(), churner.longest_hold(), churner.device_reports());
  });
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChurnSeeds, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return "Seed" + std::to_string(info.param); });

// A sequence as printed (one step a line, leading blanks ignored): a message in the
// page's notation, "[line <device> <noise|silent|closed>]" or "[network devices
// <noise|silent|refused|absent>]". Lines that are none of these are skipped.
std::vector<Step> sequence_of(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(0, line.find_first_not_of(" \t"));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    Step s;
    char device[32] = {}, play[32] = {};
    if (sscanf(line.c_str(), "[line %31s %31[a-z]]", device, play) == 2) {
      s.what = Step::What::kLine;
      s.line = qmxtest::unit_serial_line_of(device);
      if (s.line >= qmxtest::kUnitSerialDeviceCount) continue;
      for (LinePlay p : {LinePlay::kNoise, LinePlay::kSilent, LinePlay::kClosed})
        if (line_play_name(p) == std::string(play)) s.line_play = p;
    } else if (sscanf(line.c_str(), "[network devices %31[a-z]]", play) == 1) {
      s.what = Step::What::kSite;
      for (SitePlay p : {SitePlay::kNoise, SitePlay::kSilent, SitePlay::kRefused, SitePlay::kAbsent})
        if (site_play_name(p) == std::string(play)) s.site_play = p;
    } else if (line.size() > 2 && (is_dr(line) || is_sd(line) || line.compare(0, 2, "SC") == 0 ||
                                   line.compare(0, 2, "RO") == 0 || line.compare(0, 2, "DT") == 0 ||
                                   line.compare(0, 2, "DG") == 0)) {
      std::string m;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\\x") == 0 && i + 3 < line.size()) {
          m += static_cast<char>(std::strtol(line.substr(i + 2, 2).c_str(), nullptr, 16));
          i += 3;
        } else if (line.compare(i, 2, "\\0") == 0) {
          m += '\0';
          ++i;
        } else {
          m += line[i];
        }
      }
      s.message = m;
    } else {
      continue;
    }
    steps.push_back(s);
  }
  return steps;
}

TEST(ChurnSequence, APrintedSequenceReadsBackAsItsSteps) {
  std::vector<Step> steps = random_sequence(5, 60);
  Step line;
  line.what = Step::What::kLine;
  line.line = 3;
  line.line_play = LinePlay::kClosed;
  steps.push_back(line);
  steps.push_back(message_step(std::string("SD1500011") + '\0' + "A0010C\\\x03M1" + '\0'));
  const std::vector<Step> back = sequence_of(sequence_text(steps));
  ASSERT_EQ(back.size(), steps.size()) << sequence_text(steps) << "read back as\n" << sequence_text(back);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(step_text(back[i]), step_text(steps[i])) << i;
  EXPECT_EQ(back.back().message, steps.back().message);
}

// QMX_CHURN_REPLAY=<file>: the sequence of the file (as a failure prints it) on a fresh
// unit, shrunk if it fails (scripts/churn --replay <file>).
TEST(ChurnLong, DISABLED_ReplayTheSequenceOfAFile) {
  const char* path = getenv("QMX_CHURN_REPLAY");
  ASSERT_TRUE(path && path[0]) << "QMX_CHURN_REPLAY names no file";
  const std::vector<Step> steps = sequence_of(e2e::read_file(path));
  ASSERT_FALSE(steps.empty()) << path << " holds no step";
  churn_in_child([&](Churner& churner) {
    const Outcome o = churner.run(path, steps);
    expect_alive(o, path);
    expect_no_own_reports(churner);
    printf("%s: %zu of %zu steps, longest hold %ld ms, %zu SOFTWARE reports a device caused\n", path,
           o.steps_done, steps.size(), o.longest_hold, churner.device_reports());
  });
}

// ---- Sequences that stopped the unit ----

// Sequences the long form found, kept as it printed them (tests/e2e/churn_stops/, the
// played network devices' behaviour on the first step line), each replayed once on a
// fresh unit: the unit must live through it, print no report of its own, and still take
// the next message after the quiet time.
struct Stop {
  const char* name;
  const char* file;
  LinePlay lines;  // how the device lines answer (silent: read and never answered)
  long quiet_ms;   // how long the unit is left alone after the last step
  long pace_ms = 0;  // the least time each step takes
};

// clang-format off
const Stop kStops[] = {
    // The configuration activity times out about 10 s after the last step and the GPI
    // port's set-up goes through the messages kept during the burst: left quiet 15 s.
    {"GpiSetupAfterABurst", "gpi-setup-after-a-burst.txt", LinePlay::kNoise, 15000},
    // Races: a task being ended while it connects to an address that never answers, and
    // a port thread's lock on a device removed under it.
    {"TaskExitWhileTheNetworkDevicesAreAbsent", "task-exit-timeout-rdu-tx.txt", LinePlay::kSilent, 3000},
    {"NamedPortLockWhileTheNetworkDevicesRefuse", "sdvalloc-lock-named-port.txt", LinePlay::kSilent, 3000},
    // A UDP TSL display made in place of a GPI group, whose removal never reaches its
    // driver; its port task sends its first pass after its start-up wait: left quiet 20 s.
    {"NamedPortDisplayMadeOnAGpiGroupKey", "sdvalloc-lock-rdutslu-gpi-key.txt", LinePlay::kNoise, 20000},
    {"NamedPortDisplayAmongRoutersAndGpiGroups", "sdvalloc-lock-rdutslu-routers.txt", LinePlay::kNoise, 20000},
    // A layout control device answering noise, removed once its task is in its passes
    // (each step 8 s: the configuration activity ends and the task starts).
    {"LayoutControlAnsweringNoiseIsRemoved", "tmvctrl-noise-holds-removal.txt", LinePlay::kNoise, 3000, 8000},
    // A display made a GPI group at its key (a serial display a 5311 group, the For-A
    // display a network GPI box), then other displays there: the group must be made
    // anew, off the display driver's lists.
    {"GpiGroupAtADisplaysKey", "gpi-group-at-a-display-key.txt", LinePlay::kNoise, 3000},
    {"GpiBoxAtAForADisplaysKey", "gpi-box-at-a-4ae-key.txt", LinePlay::kNoise, 3000},
    // A router set up on a display's serial line, and removed: the line stays the
    // display's (each step 3 s: the display's port task sends its passes).
    {"UtahRouterOnAnRdu2170DisplaysLine", "utah-router-on-an-rdu2170-line.txt", LinePlay::kNoise, 3000, 3000},
    {"EncoreRouterOnAnRdu2170DisplaysLine", "encore-router-on-an-rdu2170-line.txt", LinePlay::kSilent, 3000, 3000},
    {"SerialRoutersOnAnRdu2170DisplaysLine", "serial-routers-on-an-rdu2170-line.txt", LinePlay::kSilent, 3000, 2000},
    // A router made another model at its key: the first driver's task takes its removal
    // after the next driver's set-up (each step 3 s), and leaves that driver's port.
    {"Nv9000RouterMadeAnEncoreRouterAtItsKey", "nv9000-made-encore-at-its-key.txt", LinePlay::kNoise, 3000, 3000},
    // A ULM-16 frame removed while its chassis answers noise, then the chassis made a
    // Barco wall at its key (each step 1.5 s: the chassis is online and sends its frame).
    {"Ulm16FrameRemovedThenItsChassisMadeABarcoWall", "ulm16-frame-removed-then-chassis-made-barco.txt",
     LinePlay::kNoise, 3000, 1500},
    // A Kayenne removed (its DPM signals connected by the driver) and its router's index
    // and output records taken by others: the project file, written once the
    // configuration buffer's start-up has ended (about 20 s), must name no output through
    // another router's record. Left quiet 30 s, then the next message.
    {"ProjectFileAfterSwitchersRemovedAndReplaced", "rtridx-mismatch-after-router-churn.txt", LinePlay::kSilent,
     30000},
};
// clang-format on

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class ChurnStops : public ::testing::TestWithParam<Stop> {};

TEST_P(ChurnStops, TheUnitLivesThroughTheSequenceAndTakesTheNextMessage) {
  const Stop& stop = GetParam();
  const std::string path = std::string(QMX_E2E_SOURCE_DIR) + "/churn_stops/" + stop.file;
  const std::vector<Step> steps = sequence_of(e2e::read_file(path));
  // Read: the behaviour line and at least one step (a shrunk sequence may be a few steps).
  ASSERT_GE(steps.size(), 2u) << path << " not read";
  ASSERT_EQ(steps[0].what, Step::What::kSite) << path << ": the first step gives the network devices' behaviour";
  churn_in_child([&](Churner& churner) {
    churner.play(stop.lines, steps[0].site_play);
    churner.quiet_after(stop.quiet_ms);
    churner.pace(stop.pace_ms);
    // The sequence is already as short as the long form could make it.
    churner.shrink_for(0);
    const Outcome o = churner.run(stop.name, steps);
    expect_alive(o, stop.file);
    expect_no_own_reports(churner);
    printf("%s: %zu of %zu steps, longest hold %ld ms, %zu SOFTWARE reports a device caused\n", stop.name,
           o.steps_done, steps.size(), o.longest_hold, churner.device_reports());
  });
}

INSTANTIATE_TEST_SUITE_P(Stops, ChurnStops, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// ---- The long form ----

// Seeds from QMX_CHURN_SEEDS ("1-50", "7", "1,4,9"), QMX_CHURN_OPS operations each,
// and the row-by-row form over every row unless QMX_CHURN_ROWS=0; prints the figures.
std::vector<uint32_t> seeds_of(const std::string& text) {
  std::vector<uint32_t> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    const size_t dash = part.find('-');
    const uint32_t a = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
    const uint32_t b = dash == std::string::npos ? a : static_cast<uint32_t>(std::strtoul(part.c_str() + dash + 1, nullptr, 10));
    for (uint32_t s = a; s <= b; ++s) out.push_back(s);
    at = end + 1;
  }
  return out;
}

TEST(ChurnLong, DISABLED_SeedsAndRowsFromTheEnvironment) {
  const char* seeds_text = getenv("QMX_CHURN_SEEDS");
  const std::vector<uint32_t> seeds = seeds_of(seeds_text && seeds_text[0] ? seeds_text : "1-10");
  const long ops = env_number("QMX_CHURN_OPS", 200);
  const bool rows = env_number("QMX_CHURN_ROWS", 1) != 0;
  churn_in_child([&](Churner& churner) {
    std::vector<std::string> failures;
    const auto start = e2e::Clock::now();
    printf("Churn: %s%zu seeds of %ld operations; a line per part as it ends\n",
           rows ? "the row-by-row form over every row, then " : "", seeds.size(), ops);
    fflush(stdout);
    // A line per part as it ends (the row form, each seed): its steps, its failures, its
    // longest hold and its SOFTWARE reports, and the time so far.
    auto part_done = [&](const std::string& part, size_t steps_before, size_t failures_before, size_t own_before,
                         size_t device_before, long hold) {
      printf("%s: %zu steps, %zu failures, longest hold %ld ms, SOFTWARE reports %zu no device caused and %zu a "
             "device caused; %ld s so far\n",
             part.c_str(), churner.total_steps() - steps_before, failures.size() - failures_before, hold,
             churner.own_reports() - own_before, churner.device_reports() - device_before,
             e2e::ms_since(start) / 1000);
      fflush(stdout);
    };
    if (rows) {
      churn_rows(churner, 1, 140, &failures);
      part_done("rows 1-140", 0, 0, 0, 0, churner.longest_hold());
    }
    for (uint32_t seed : seeds) {
      const size_t steps_before = churner.total_steps(), failures_before = failures.size();
      const size_t own_before = churner.own_reports(), device_before = churner.device_reports();
      const Outcome o = churner.run("seed " + std::to_string(seed), random_sequence(seed, ops));
      if (o.failed()) failures.push_back("seed " + std::to_string(seed) + ": " + o.signature() + ": " + o.report);
      part_done("seed " + std::to_string(seed), steps_before, failures_before, own_before, device_before,
                o.longest_hold);
    }
    std::set<std::string> fatals;
    for (const Finding& f : churner.findings())
      if (f.signature.rfind("FATAL", 0) == 0) fatals.insert(f.signature);
    printf("\nChurn figures: seeds %zu (%ld operations each)%s; runs %zu, steps %zu (each a message or a device "
           "change, and a probe); stopped by a FATAL report %zu (%zu distinct reports), stopped otherwise %zu, "
           "messages not taken in time %zu; SOFTWARE reports no device caused %zu (%zu places), SOFTWARE reports "
           "a device caused %zu; longest hold %ld ms (%s); %ld s\n",
           seeds.size(), ops, rows ? " and the row-by-row form over every row" : "", churner.runs(),
           churner.total_steps(), churner.ended(Outcome::What::kFatal), fatals.size(),
           churner.ended(Outcome::What::kStopped), churner.ended(Outcome::What::kStuck), churner.own_reports(),
           churner.own_report_places(), churner.device_reports(), churner.longest_hold(),
           churner.longest_where().c_str(), e2e::ms_since(start) / 1000);
    for (const Finding& f : churner.findings())
      printf("  %s (%zu steps%s): %s\n", f.signature.c_str(), f.sequence.size(), f.reproduced ? "" : ", not replayed",
             f.report.c_str());
    for (const std::string& f : failures) ADD_FAILURE() << f;
    expect_no_own_reports(churner);
  });
}

}  // namespace

}  // namespace QMX_UNITY_ID
