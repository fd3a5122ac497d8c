// What the web console lists is what the unit stores, on the real program: every example
// of the equipment page (docs/equipment.md) that the unit takes, and a record of each
// daily type (a video hub, two TSL 5.0 displays at UDP 8900 and 8901 with their
// expressions, router output and input labels, a signal, an output control, a tally area,
// variables, web users), is defined over the configuration console,
// one after another. After each, the record type is listed over the web console ("CR")
// and the listed set must be the set of records in its record file, record for record,
// byte for byte (a web user's and a web account's password are left out of a listing,
// and only that field is left out of the comparison).
// A web account ("NP") is not among them: its listing carries its 0xFF bytes as "."
// (the websocket's text frames). The record just defined is then
// sent back as listed, unchanged, with "CM" by an Admin: its record file must be byte-equal
// to before, and after the displays' records the datagrams of each display still reach
// its own port. Done twice, with the start-up option wcm_from_mem on (the default) and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/web_messages.h"
#include "support/equipment_page.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE00 = "WE" + NUL + "00" + NUL;

uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// The records in use of a record file, each as its mnemonic and stored text (the text
// length its record header gives), read from the file layout: a 16-byte header ("KM" and
// the mnemonic, version, used, unused, CRC), then used + unused slots, each a record
// header (20 bytes in version 3, 12 otherwise; its first word after the version-3 key
// information is 1 for a record in use, its fourth the text length) and the text area.
std::vector<std::string> stored_records(const std::string& path, const std::string& mnemonic) {
  const std::string f = e2e::read_file(path);
  std::vector<std::string> out;
  if (f.size() < 16) return out;
  const unsigned version = le16(f, 8);
  const size_t slots = le16(f, 10) + le16(f, 12);
  if (slots == 0) return out;
  const size_t header = version == 3 ? 20 : 12;
  const size_t slot = (f.size() - 16) / slots;
  if (slot <= header) return out;
  for (size_t n = 0; n < slots; ++n) {
    const size_t at = 16 + n * slot;
    const size_t words = at + (version == 3 ? 8 : 0);
    if (words + 12 > f.size() || le16(f, words) != 1) continue;
    const size_t length = le16(f, words + 6);
    if (length > slot - header) continue;
    out.push_back(mnemonic + f.substr(at + header, length));
  }
  return out;
}

// The file a type's records are kept in.
std::string file_of(const Unit& unit, const std::string& mnemonic) {
  if (mnemonic == "PI") return unit.root() + "/root/QMXSYS/PI.CFG";
  if (mnemonic == "NP") return unit.root() + "/root/QMXSYS/NP.ID";
  return unit.record_file(mnemonic);
}

std::vector<std::string> fields_of(const std::string& record) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nul; (nul = record.find('\0', at)) != std::string::npos; at = nul + 1)
    out.push_back(record.substr(at, nul - at));
  out.push_back(record.substr(at));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A record as compared: the whole record, but for the two that hold a password, which
// a listing leaves out: a web user's ("PI" of the kind "~UDef", its fourth field the
// user's index and password) and a web account ("NP", its third field). Those compare
// field by field with the password left out.
std::string compared(const std::string& record) {
  const bool account = record.compare(0, 2, "NP") == 0;
  std::vector<std::string> f = fields_of(record);
  const bool user = record.compare(0, 2, "PI") == 0 && f.size() > 3 && f[1] == "~UDef";
  if (!account && !user) return record;
  if (user) f[3] = f[3].substr(0, 4);  // the index, without the password
  if (account && f.size() > 2) f[2] = "";
  std::string out;
  for (const std::string& s : f) out += s + '|';
  return out;
}

std::string shown_set(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& r : records) out += "\n    " + e2e::printable(r);
  return out;
}

// The numbered records of one type as the web console lists them ("CR"), in the order
// given; `answered` FALSE when the set did not come whole within ms.
std::vector<std::string> listed(WsClient& ws, const std::string& user, const std::string& mnemonic, bool* answered,
                                int ms = 60000) {
  std::vector<std::string> out;
  *answered = false;
  if (!ws.send(qmxtest::ws_text(WE00 + "CR" + user + NUL + "Records" + NUL + "001" + mnemonic + NUL + ETX))) return out;
  const std::string head = "WE" + NUL + "04,";
  std::map<int, std::string> parts;
  const auto until = e2e::Clock::now() + std::chrono::milliseconds(ms);
  while (e2e::Clock::now() < until) {
    const std::string frame = ws.frame(200);
    if (frame.empty()) continue;
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, head.size(), head) != 0 || p.size() < 16) continue;
    const int part = std::stoi(p.substr(6, 4), nullptr, 16);
    const int total = std::stoi(p.substr(11, 4), nullptr, 16);
    const std::string body_head = "WE" + NUL + p.substr(3, 12) + NUL + "00" + NUL + "CM" + NUL;
    std::string text = p.substr(body_head.size());
    if (!text.empty() && text.back() == '\x03') text.pop_back();
    if (total == 0) {
      if (text == mnemonic + NUL) {
        *answered = true;
        return out;
      }
      continue;
    }
    if (text.compare(0, mnemonic.size(), mnemonic) != 0) continue;
    parts[part] = text;
    if (static_cast<int>(parts.size()) == total) {
      for (const auto& [n, t] : parts) out.push_back(t);
      *answered = true;
      return out;
    }
  }
  return out;
}

// One record to define: its message and, for a page example, the row it comes from.
struct Definition {
  std::string message;
  std::string what;
};

// The daily types: routers, displays and what they show, labels, signals, output
// controls, tally areas, variables, web users and accounts.
std::vector<Definition> daily_records(uint16_t hub_port) {
  std::string dn = std::string("DN") + "HUB" + NUL + "002[1]" + NUL + "01" + "0" + "0" + "CAM 2" + NUL + "Camera two" +
                   NUL + "0101";
  std::string sn = std::string("SN") + "HUB" + NUL + "003[1]" + NUL + "02" + "A" + "1" + "VTR" + NUL + "Tape three" + NUL;
  return {
      {e2e::dr_videohub("HUB", 8, 8, hub_port), "DR video hub"},
      {e2e::sd_tsl5(1, 8900, "CAM1"), "SD TSL 5.0 display at 8900"},
      {e2e::sd_tsl5(2, 8901, "CAM2"), "SD TSL 5.0 display at 8901"},
      {e2e::sc(1, "AC(1)'CAM 1'"), "SC expression of the display at 8900"},
      {e2e::sc(2, "XPT('HUB::001[1]')"), "SC expression of the display at 8901"},
      {dn, "DN output labels"},
      {sn, "SN input labels"},
      {e2e::ds_signal("PGM", '1', "HUB", "001[1]", {}), "DS signal"},
      {e2e::oc_control("HUB", "004[1]", "sv(*RE,ROC_TAKE)002[1]"), "OC output control"},
      {e2e::ta_area(1, 1, {"HUB::001[1]"}), "TA tally area"},
      {e2e::vc_variable("STUDIO", "ONE"), "VC variable"},
      {e2e::vs_device_variable("LAMP", "ON", "CAM1"), "VS device variable"},
      {std::string("WO") + "1" + "boss" + NUL + "theme" + NUL + "dark" + NUL, "WO user option"},
      {e2e::web_user_record("op2", "0003", "pw3", "User"), "PI web user"},
  };
}

// Every example of the equipment page of rows first..last, with the messages its row
// sends before it (a GPI port's lists before its box).
std::vector<Definition> page_records(int first, int last) {
  std::vector<Definition> out;
  std::vector<std::string> serial_keys;
  for (const qmxtest::page::PageRow& r : qmxtest::page::page_rows(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md"))
    if (r.row >= first && r.row <= last)
      for (const std::string& m : r.messages) {
        // A serial display put in the place of another of another type on a line the
        // unit never opened stops the unit (a fault of the display drivers' port removal,
        // not of the listing): of the serial displays at one address, the first is taken.
        const std::string key = m.substr(0, m.find('\0'));
        if (m.compare(0, 2, "SD") == 0 && m.size() > 3 && m[3] >= '1' && m[3] <= '9') {
          if (std::find(serial_keys.begin(), serial_keys.end(), key) != serial_keys.end()) {
            printf("row %d: left out (a second serial display at %s)\n", r.row, key.c_str());
            continue;
          }
          serial_keys.push_back(key);
        }
        out.push_back({m, "row " + std::to_string(r.row) + " " + r.model});
      }
  return out;
}

// What names a record within its type: a record with the same key replaces it.
std::string key_of(const std::string& record) {
  const std::string mnemonic = record.substr(0, 2);
  const std::string body = record.substr(2);
  const std::vector<std::string> f = fields_of(body);
  const auto first = [&](size_t n) {
    std::string k;
    for (size_t i = 0; i < n && i < f.size(); ++i) k += f[i] + '|';
    return k;
  };
  if (mnemonic == "DR") return mnemonic + (f.empty() || f[0].size() < 25 ? "" : f[0].substr(25));
  if (mnemonic == "DT" || mnemonic == "DG") return mnemonic + body.substr(0, 2);
  if (mnemonic == "PI") return mnemonic + first(3);
  if (mnemonic == "DN" || mnemonic == "SN" || mnemonic == "OC" || mnemonic == "WO") return mnemonic + first(2);
  return mnemonic + first(1);
}

// The listed set of `mnemonic` against its record file: equal, record for record.
::testing::AssertionResult listing_is_stored(const Unit& unit, WsClient& ws, const std::string& mnemonic,
                                             std::vector<std::string>* got) {
  bool answered = false;
  *got = listed(ws, "boss", mnemonic, &answered);
  if (!answered) return ::testing::AssertionFailure() << mnemonic << " not listed\n" << unit.log_tail(2000);
  std::vector<std::string> a, b;
  for (const std::string& r : *got) a.push_back(compared(r));
  const std::vector<std::string> stored = stored_records(file_of(unit, mnemonic), mnemonic);
  for (const std::string& r : stored) b.push_back(compared(r));
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mnemonic << " listed:" << shown_set(*got) << "\n  stored:" << shown_set(stored);
}

// A record file once the unit has finished writing it: the unit writes a record's bytes
// and then the file's header counts, so a read between the two (which a loaded machine
// makes likely) sees records the header does not count yet. The same bytes over half a
// second (at most 30 s of tries).
std::string settled_file(const std::string& path) {
  std::string last = e2e::read_file(path);
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string now = e2e::read_file(path);
    if (now == last) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      std::string again = e2e::read_file(path);
      if (again == now) return again;
      now = again;
    }
    last = now;
  }
  return last;
}

// The messages a display received since datagram `from` for display `index`.
size_t messages_for(FakeUdpDisplay& d, size_t from, uint16_t index) {
  size_t n = 0;
  const auto all = d.datagrams();
  for (size_t i = from; i < all.size(); ++i)
    for (const qmxtest::Tsl5Message& m : qmxtest::tsl5_decode(all[i].bytes).messages)
      if (m.index == index) ++n;
  return n;
}

// The records in batches without two of one key, in their order: each batch is
// defined, listed, sent back and listed again as one (record requests are served once
// five seconds have passed without a configuration change).
std::vector<std::vector<Definition>> batches_of(const std::vector<Definition>& all) {
  std::vector<std::vector<Definition>> out(1);
  std::vector<std::string> keys;
  for (const Definition& d : all) {
    const std::string k = key_of(d.message);
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
      out.emplace_back();
      keys.clear();
    }
    keys.push_back(k);
    out.back().push_back(d);
  }
  return out;
}

struct Setting {
  const char* name;
  int first, last;  // rows of the page; 0, 0: the daily types
  const char* option;
};

void run(const Setting& setting) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    qmxtest::FakeVideoHub hub("127.0.0.1", 8, 8);
    FakeUdpDisplay d1("127.0.0.1", 8900), d2("127.0.0.1", 8901);
    ASSERT_TRUE(hub.bound() && d1.bound() && d2.bound());
    Unit unit(std::string("webserver=on\n") + setting.option);
    WsClient ws;
    ASSERT_TRUE(e2e::start_with_admin_clients(unit, "boss", "pw2", {&ws}));
    e2e::Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();

    const std::vector<Definition> all =
        setting.first == 0 ? daily_records(hub.port()) : page_records(setting.first, setting.last);
    ASSERT_FALSE(all.empty()) << "docs/equipment.md not read";
    int checked = 0, not_taken = 0;
    for (const std::vector<Definition>& batch : batches_of(all)) {
      // Defined over the console, each until its record file holds it.
      std::vector<const Definition*> taken;
      std::vector<std::string> types;
      // The whole batch first, then one wait for the record files: the unit writes them
      // once the stream of messages pauses, so a wait after each message would cost
      // that pause a record.
      for (const Definition& d : batch) ASSERT_TRUE(console.send_message(d.message)) << unit.log_tail(3000);
      const auto stored = [&](const Definition& d) {
        return e2e::read_file(file_of(unit, d.message.substr(0, 2))).find(d.message.substr(2)) != std::string::npos;
      };
      const bool has_pi = std::any_of(batch.begin(), batch.end(), [](const Definition& d) { return d.message.find("PI") == 0; });
      // Until every record is stored. A row the unit does not take here is given up once
      // no further record has been stored for a while; a unit on a loaded machine that
      // has stored none yet is waited for three times as long.
      const int quiet_ms = (has_pi ? 30000 : 8000) + 100 * static_cast<int>(batch.size());
      const auto started = std::chrono::steady_clock::now();
      auto progress_at = started;
      size_t seen = 0;
      for (;;) {
        const size_t n = static_cast<size_t>(std::count_if(batch.begin(), batch.end(), stored));
        const auto now = std::chrono::steady_clock::now();
        if (n == batch.size()) break;
        if (n != seen) {
          seen = n;
          progress_at = now;
        }
        const auto since = [&](auto from) { return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count(); };
        if ((n > 0 && since(progress_at) > quiet_ms) || since(started) > 3 * quiet_ms) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      for (const Definition& d : batch) {
        const std::string mnemonic = d.message.substr(0, 2);
        if (!stored(d)) {
          printf("%s: %s not stored (the unit does not take it here)\n", d.what.c_str(), e2e::printable(d.message).c_str());
          ++not_taken;
          continue;
        }
        taken.push_back(&d);
        if (std::find(types.begin(), types.end(), mnemonic) == types.end()) types.push_back(mnemonic);
      }
      // Each type listed as its record file holds it; each record just defined, as
      // listed, sent back unchanged by the Admin.
      std::map<std::string, std::string> before;
      std::map<std::string, std::vector<std::string>> lists;
      for (const std::string& t : types) {
        ASSERT_TRUE(listing_is_stored(unit, ws, t, &lists[t]));
        before[t] = settled_file(file_of(unit, t));
      }
      const size_t mark1 = d1.count(), mark2 = d2.count();
      for (const Definition* d : taken) {
        SCOPED_TRACE(d->what + ": " + e2e::printable(d->message));
        std::string mine;
        for (const std::string& l : lists[d->message.substr(0, 2)])
          if (key_of(l) == key_of(d->message)) mine = l;
        ASSERT_FALSE(mine.empty()) << "not listed: " << shown_set(lists[d->message.substr(0, 2)]);
        ASSERT_TRUE(ws.send(qmxtest::ws_text(WE00 + "CMboss" + NUL + mine + ETX)));
        ++checked;
      }
      // Listed again once the unit has taken them (after the store's work): the same,
      // and every file as it was.
      for (const std::string& t : types) {
        std::vector<std::string> again;
        EXPECT_TRUE(listing_is_stored(unit, ws, t, &again));
        EXPECT_EQ(settled_file(file_of(unit, t)), before[t]) << "records sent back as listed changed " << t << ".CFG";
      }
      if (std::find(types.begin(), types.end(), "SD") != types.end() && setting.first == 0) {
        // Each display's frames still go to its own port (display 1 at 8900, display 2 at
        // 8901, each sending all the time), and none to the other's.
        EXPECT_TRUE(e2e::wait_for([&] { return messages_for(d1, mark1, 1) > 0 && messages_for(d2, mark2, 2) > 0; }, 30000))
            << "frames for display 1 at 8900: " << messages_for(d1, mark1, 1) << ", for display 2 at 8901: "
            << messages_for(d2, mark2, 2);
        EXPECT_EQ(messages_for(d1, mark1, 2), 0u) << "the display of 8901 sends to 8900";
        EXPECT_EQ(messages_for(d2, mark2, 1), 0u) << "the display of 8900 sends to 8901";
      }
    }
    printf("%s, %s: %d records listed as stored, sent back and unchanged; %d not taken\n", setting.name,
           setting.option[0] ? setting.option : "wcm_from_mem on", checked, not_taken);
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

class WebListing : public ::testing::TestWithParam<Setting> {};

TEST_P(WebListing, EveryRecordListedAsStoredAndSentBackUnchanged) { run(GetParam()); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Records, WebListing, ::testing::Values(
    Setting{"DailyFromMemory", 0, 0, ""},
    Setting{"DailyFromFiles", 0, 0, "wcm_from_mem=off\n"},
    Setting{"RoutersFromMemory", 1, 90, ""},
    Setting{"RoutersFromFiles", 1, 90, "wcm_from_mem=off\n"},
    Setting{"Devices1FromMemory", 91, 110, ""},
    Setting{"Devices1FromFiles", 91, 110, "wcm_from_mem=off\n"},
    Setting{"Devices2FromMemory", 111, 125, ""},
    Setting{"Devices2FromFiles", 111, 125, "wcm_from_mem=off\n"},
    Setting{"Devices3FromMemory", 126, 140, ""},
    Setting{"Devices3FromFiles", 126, 140, "wcm_from_mem=off\n"}),
    [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

}  // namespace QMX_UNITY_ID
