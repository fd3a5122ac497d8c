// Test support: the equipment page (docs/equipment.md) read as the tests read it: its
// table's rows with their model, transport, set-up column and the configuration messages
// that column gives, and what the transport column says of the device's link. The cases
// that set up every row of the page (its examples, their churn and removal times) all read
// it through here. No program header here.
#pragma once

#include <termios.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qmxtest::page {

// One row of the page's table, as printed.
struct PageRow {
  int row = 0;
  std::string model;
  std::string what;  // what the device is ("router (SMS 7000)", "UMD (RDU-2170)" ...)
  std::string transport;
  std::string setup;
  std::string example;  // the example message, NULs in place of the page's `\0`
  std::vector<std::string> messages;  // every message of the set-up column, in its order
};

// The page's `\0` marks as NUL bytes; nothing else is escaped on the page.
inline std::string unescaped(const std::string& shown) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '0') {
      out += '\0';
      ++i;
    } else {
      out += shown[i];
    }
  }
  return out;
}

inline std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  size_t at = 1;  // past the leading "|"
  for (;;) {
    const size_t bar = line.find(" |", at);
    if (bar == std::string::npos) break;
    std::string cell = line.substr(at, bar - at);
    while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
    cells.push_back(cell);
    at = bar + 2;
  }
  return cells;
}

// The page's table rows: the lines "| <row> | `<model>` | ... |".
inline std::vector<PageRow> page_rows(const std::string& page_path) {
  std::ifstream file(page_path, std::ios::binary);
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string text = whole.str();
  std::vector<PageRow> rows;
  std::istringstream in(text);
  std::string line;
  const std::regex head(R"(^\| (\d+) \| `([^`]+)` \|)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, head)) continue;
    const std::vector<std::string> cells = cells_of(line);
    if (cells.size() != 6) continue;
    PageRow r;
    r.row = std::stoi(m[1]);
    r.model = m[2];
    r.what = cells[2];
    r.transport = cells[3];
    r.setup = cells[4];
    const std::regex message("`((DR|SD|RO|VC|DT|DG)[^`]*)`");
    for (auto it = std::sregex_iterator(r.setup.begin(), r.setup.end(), message); it != std::sregex_iterator(); ++it) {
      const std::string m = unescaped((*it)[1]);
      if (r.example.empty() && (m[0] == 'D' || m[0] == 'S')) r.example = m;
      r.messages.push_back(m);
    }
    rows.push_back(r);
  }
  return rows;
}

inline const PageRow* find_row(const std::vector<PageRow>& rows, int number) {
  for (const PageRow& r : rows)
    if (r.row == number) return &r;
  return nullptr;
}

// The row whose example the page says goes first (a box whose outputs the row sets up).
// The cases ask this of every row many times over, in loops over the whole page: the
// pattern is compiled once (a std::regex built per call cost most of a removal case's
// processor time in the sanitizer build).
inline const PageRow* first_row(const std::vector<PageRow>& rows, const PageRow& r) {
  static const std::regex first(R"(row (\d+)'s example first)");
  std::smatch m;
  return std::regex_search(r.setup, m, first) ? find_row(rows, std::stoi(m[1])) : nullptr;
}

// ---- What the page says of a row's transport ----

enum class Kind { kSerial, kTcpClient, kTcpServer, kUdp, kWindow, kRefused, kOther };

struct Transport {
  Kind kind = Kind::kOther;
  int port = 0;         // network port
  int screen = 0;       // a window's screen row
  long baud = 0;        // serial line
  unsigned bits = 0;
  char parity = 'n';
  unsigned stop = 0;
  bool unit_first = false;
  std::string device;   // the serial device the example's port opens
  bool countdown = false;  // a client dialled only after a long start-up countdown
};

// The termios speed a line at `baud` reads back: the standard rates are set as such,
// every other rate (57600, 76800) as 38400 with the UART card's custom divisor, which a
// pty refuses: such a rate is read from the program's report alone.
inline speed_t termios_speed(long baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 115200: return B115200;
    default: return B38400;
  }
}

inline Transport parse_transport(const std::string& text) {
  static const std::regex serial(R"(^serial port, (\d+)/([5-8])/([neo])/([12]) on `/dev/(\w+)`)");
  static const std::regex tcp_client(R"(^TCP client, port (\d+))");
  static const std::regex tcp_server(R"(^TCP server, port (\d+))");
  static const std::regex udp(R"(^(UDP|network GPI link), port (\d+))");
  static const std::regex window(R"(^through its screen's connection \(row (\d+)\))");
  Transport t;
  std::smatch m;
  if (std::regex_search(text, m, serial)) {
    t.kind = Kind::kSerial;
    t.device = m[5];
    t.baud = std::stol(m[1]);
    t.bits = static_cast<unsigned>(std::stoul(m[2]));
    t.parity = m[3].str()[0];
    t.stop = static_cast<unsigned>(std::stoul(m[4]));
    t.unit_first = text.find("the unit speaks first") != std::string::npos;
  } else if (std::regex_search(text, m, tcp_client)) {
    t.kind = Kind::kTcpClient;
    t.port = std::stoi(m[1]);
    t.countdown = text.find("start-up countdown") != std::string::npos;
  } else if (std::regex_search(text, m, tcp_server)) {
    t.kind = Kind::kTcpServer;
    t.port = std::stoi(m[1]);
  } else if (std::regex_search(text, m, udp)) {
    t.kind = Kind::kUdp;
    t.port = std::stoi(m[2]);
  } else if (text.rfind("none: the unit refuses the set-up", 0) == 0) {
    t.kind = Kind::kRefused;
  } else if (std::regex_search(text, m, window)) {
    t.kind = Kind::kWindow;
    t.screen = std::stoi(m[1]);
  }
  return t;
}

// What a transport column says, read once per text: the cases look every row's transport
// up inside loops over the page (a row's first rows, its replacement), and the sanitizer
// build's regular expressions made those loops most of the cases' processor time.
inline Transport transport_of(const std::string& text) {
  static std::mutex lock;
  static std::map<std::string, Transport> known;
  const std::lock_guard<std::mutex> hold(lock);
  auto it = known.find(text);
  if (it == known.end()) it = known.emplace(text, parse_transport(text)).first;
  return it->second;
}

// ---- The example's fields ----

inline bool is_dr(const std::string& m) { return m.compare(0, 2, "DR") == 0; }

// The device's IP address the example names: a DR's first address, an SD's name field.
inline std::string address_of(const std::string& m) {
  std::string hex;
  if (is_dr(m)) {
    hex = m.substr(4, 8);
  } else {
    const size_t nul = m.find('\0');
    if (nul == std::string::npos || m.size() < nul + 14) return "";
    hex = m.substr(nul + 6, 8);
  }
  const unsigned long ip = std::strtoul(hex.c_str(), nullptr, 16);
  return std::to_string((ip >> 24) & 255) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// What the record file keeps of the example: its key and fields up to the first NUL.
inline std::string stored_key(const std::string& m) { return m.substr(2, m.find('\0') - 2); }

}  // namespace qmxtest::page
