// Oversized fields over the web console, on the real program: web user "op1" (privilege
// "User") sends every command of the dispatcher's table with each of its text fields at
// 0 and 1 characters, at the field's limit and one past it, filling its frame and one
// past it, and at 4 KiB. After each the unit still runs, still answers a plain request
// on the user's websocket, and prints no FATAL or SOFTWARE report. A reply names the
// session's user, never the name the request carried: the debug screen asked for with a
// 600-character user name (which once overflowed the reply frame and stopped the unit)
// answers with "op1", and so does an edit-status note, whose editor is the session's
// user too.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string EOT(1, '\x04');
const std::string WE = "WE" + NUL + "00" + NUL;
// The most payload of a client frame that the unit reads whole: it reads 1,024 bytes
// at a time, and a masked frame of that size has 8 bytes of head.
constexpr size_t kFramePayload = 1016;
constexpr size_t k4KiB = 4096;

// One text field of one command: the request with `text` in that field.
struct FieldRow {
  const char* command;
  const char* field;
  size_t limit;  // the field's own bound; 0 when only the frame bounds it
  std::function<std::string(const std::string&)> request;
};

// A user name field: op1 unless the row varies it.
std::string user_of(const std::string& text, bool varied) { return varied ? text : "op1"; }

// A "PI" record of the kind the PI family commands carry, its device name `name`.
std::string pi_record(const std::string& kind, const std::string& name) {
  std::string info = "0000pw" + NUL + "User" + NUL;
  info.resize(64, '\0');
  return "PI~WEBCONSOLE" + NUL + kind + NUL + name + NUL + info + ETX;
}

// Every command of the dispatcher's table, first with its user name varied, then each
// of its other text fields.
std::vector<FieldRow> field_rows() {
  std::vector<FieldRow> rows;
  const auto both = [&](const char* command, size_t field_limit, const char* field,
                        std::function<std::string(const std::string& user, const std::string& text)> make) {
    rows.push_back({command, "user name", 23, [make](const std::string& t) { return make(user_of(t, true), "x"); }});
    if (field)
      rows.push_back({command, field, field_limit, [make](const std::string& t) { return make("op1", t); }});
  };
  both("FT", 255, "file name", [](const std::string& u, const std::string& t) {
    return WE + "FT" + u + NUL + "00R001200" + t + NUL + ETX;
  });
  rows.push_back({"FT", "payload", 512, [](const std::string& t) {
                    return WE + "FT" + "op1" + NUL + "00W001200/X.TXT" + NUL + t + ETX;
                  }});
  rows.push_back({"FT", "list pattern", 255, [](const std::string& t) {
                    return WE + "FT" + "op1" + NUL + "02Q001200/" + t + "*" + NUL + ETX;
                  }});
  both("CQ", 0, "parameter", [](const std::string& u, const std::string& t) {
    return WE + "CQ" + u + NUL + "D" + t + ETX;
  });
  both("DBC", 63, "parameter", [](const std::string& u, const std::string& t) {
    return WE + "DBC" + u + NUL + "01" + t + ETX;
  });
  both("DBQ", 0, "keys", [](const std::string& u, const std::string& t) {
    return WE + "DBQ" + u + NUL + "04" + t + ETX;
  });
  for (const char* page : {"QMXINFO", "QMXDBGH", "QMXFRM"}) {
    const std::string p = page;
    rows.push_back({"HT", "user name", 23,
                    [p](const std::string& t) { return WE + "HT" + t + NUL + p + NUL + ETX; }});
  }
  rows.push_back({"HT", "page name", 55, [](const std::string& t) { return WE + "HT" + "op1" + NUL + t + NUL + ETX; }});
  both("CR", 0, "record type name", [](const std::string& u, const std::string& t) {
    return WE + "CR" + u + NUL + t + NUL + "001" + "SD" + NUL + ETX;
  });
  rows.push_back({"CR", "mnemonic", 3, [](const std::string& t) {
                    return WE + "CR" + "op1" + NUL + "Displays" + NUL + "001" + t + NUL + ETX;
                  }});
  both("CM", 0, "message body", [](const std::string& u, const std::string& t) {
    return WE + "CM" + u + NUL + "DR" + t + ETX;
  });
  both("QR", 29, "address", [](const std::string& u, const std::string& t) {
    return WE + "QR" + u + NUL + "SR10" + t + NUL + NUL + ETX;
  });
  rows.push_back({"QR", "extra", 0, [](const std::string& t) {
                    return WE + "QR" + "op1" + NUL + "GR100001" + NUL + t + NUL + NUL + ETX;
                  }});
  for (const char* letters : {"PE", "PC", "TN", "UD"}) {
    const std::string l = letters;
    const std::string kind = l == "UD" ? "~UDef" : l == "TN" ? "~TName" : "~PEdit";
    both(letters, 23, "record name", [l, kind](const std::string& u, const std::string& t) {
      return WE + l + u + NUL + pi_record(kind, t);
    });
  }
  both("PR", 23, "user asked about", [](const std::string& u, const std::string& t) {
    return WE + "PR" + u + NUL + t + NUL + "Routers" + NUL + "DR" + NUL + "00000" + ETX;
  });
  rows.push_back({"PR", "record type name", 0, [](const std::string& t) {
                    return WE + "PR" + "op1" + NUL + "op1" + NUL + t + NUL + "DR" + NUL + "00000" + ETX;
                  }});
  rows.push_back({"PR", "record name", 0, [](const std::string& t) {
                    return WE + "PR" + "op1" + NUL + "op1" + NUL + "Routers" + NUL + "DR" + NUL + "01001" + t + EOT +
                           ETX;
                  }});
  both("ES", 0, "editor name", [](const std::string& u, const std::string& t) {
    return WE + "ES" + u + NUL + t + NUL + "DR HUB" + NUL + NUL + "2024-01-01T00:00:00" + NUL + "01" + "edit" + NUL +
           ETX;
  });
  rows.push_back({"ES", "status text", 0, [](const std::string& t) {
                    return WE + "ES" + "op1" + NUL + "op1" + NUL + "DR HUB" + NUL + NUL + "stamp" + NUL + "01" + t +
                           NUL + ETX;
                  }});
  both("RX", 0, nullptr, [](const std::string& u, const std::string&) { return WE + "RX" + u + NUL + ETX; });
  both("TW", 64, "display key", [](const std::string& u, const std::string& t) {
    return WE + "TW" + u + NUL + t + NUL + ETX;
  });
  return rows;
}

// The lengths a field is tried at: 0, 1, its limit and one past it (the frame's room
// when only the frame bounds it), filling its frame and one past it, and 4 KiB.
std::vector<size_t> lengths_of(const FieldRow& row) {
  const size_t room = kFramePayload - row.request("").size();
  std::vector<size_t> out = {0, 1};
  if (row.limit != 0 && row.limit < room) {
    out.push_back(row.limit);
    out.push_back(row.limit + 1);
  }
  out.push_back(room);
  out.push_back(room + 1);
  out.push_back(k4KiB);
  return out;
}

// Frames until one whose payload starts with `head`; its payload, empty after ms.
std::string reply_starting(WsClient& ws, const std::string& head, int ms = 30000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    const std::string frame = ws.frame(1000);
    if (frame.empty()) {
      if (ws.closed(0)) return "";
      continue;
    }
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, head.size(), head) == 0) return p;
  }
  return "";
}

// The unit's reports of program faults in `text`.
bool holds_fault(const std::string& text) {
  return text.find("FATAL") != std::string::npos || e2e::without_start_reports(text).find("SOFTWARE:") != std::string::npos;
}

}  // namespace

TEST(WebSecFields, EveryCommandWithEachFieldFromEmptyTo4KiBLeavesTheUnitServing) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));
    const size_t before = unit.log().size();
    int plain = 0;
    for (const FieldRow& row : field_rows()) {
      for (const size_t n : lengths_of(row)) {
        const std::string probe = row.request(std::string(n, 'a'));
        const std::string what = std::string(row.command) + " " + row.field + " at " + std::to_string(n);
        ASSERT_TRUE(user.send(qmxtest::ws_text(probe))) << what;
        // The plain request: the debug screen off (a row may have opened it), then a
        // display key the unit does not know, which the user alone is answered.
        const std::string key = "ZZ" + std::to_string(++plain);
        const std::string ask = WE + "DBC" + "op1" + NUL + "050" + ETX + WE + "TW" + "op1" + NUL + key + NUL + ETX;
        const std::string answer = WE + "NT" + "op1" + NUL + "TW" + NUL + NUL + "no status device " + key + NUL + ETX;
        // A frame longer than the unit reads whole is refused with whatever follows it
        // on its connection, or ends the connection: the user logs in again and asks on
        // the new one.
        if (probe.size() > kFramePayload) {
          user.close();
          ASSERT_TRUE(e2e::open_web_console(user, "op1", "pw1")) << what << "\n" << unit.log_tail();
        }
        ASSERT_TRUE(user.send(qmxtest::ws_text(ask))) << what;
        ASSERT_FALSE(reply_starting(user, answer).empty()) << what << "\n" << unit.log_tail();
        ASSERT_TRUE(unit.running()) << what << "\n" << unit.log_tail();
        ASSERT_FALSE(holds_fault(unit.log().substr(before))) << what << "\n" << unit.log_tail();
      }
    }
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecFields, RepliesNameTheSessionsUserNotTheNameTheRequestCarried) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));
    const size_t before = unit.log().size();

    // The debug screen asked for with a 600-character user name.
    const std::string long_name(600, 'a');
    ASSERT_TRUE(user.send(qmxtest::ws_text(WE + "HT" + long_name + NUL + "QMXDBGH" + NUL + ETX)));
    const std::string section = WE + "HT" + "op1" + NUL + "QMXDBGH" + NUL;
    const std::string style = reply_starting(user, WE + "HT");
    EXPECT_EQ(style.compare(0, section.size() + 1, section + "T"), 0) << style << "\n" << unit.log_tail();
    const std::string history = reply_starting(user, WE + "HT");
    EXPECT_EQ(history.compare(0, section.size() + 1, section + "S"), 0) << history << "\n" << unit.log_tail();
    EXPECT_EQ(history.find(long_name.substr(0, 24)), std::string::npos);
    EXPECT_LE(history.size(), 1019u);
    ASSERT_TRUE(user.send(qmxtest::ws_text(WE + "DBC" + "op1" + NUL + "050" + ETX)));

    // An edit-status note that claims another editor reaches every client as op1's.
    const std::string note = "DR HUB" + NUL + NUL + "2024-01-01T00:00:00" + NUL + "01" + "edit" + NUL;
    ASSERT_TRUE(user.send(qmxtest::ws_text(WE + "ES" + "boss" + NUL + "boss" + NUL + note + ETX)));
    const std::string shown = WE + "ES" + "op1" + NUL + "op1" + NUL + note + ETX;
    EXPECT_EQ(reply_starting(admin, WE + "ES"), shown) << unit.log_tail();
    EXPECT_EQ(reply_starting(user, WE + "ES"), shown) << unit.log_tail();

    // The unit still answers the user.
    ASSERT_TRUE(user.send(qmxtest::ws_text(WE + "TW" + "op1" + NUL + "ZZ1" + NUL + ETX)));
    EXPECT_EQ(reply_starting(user, WE + "NT"),
              WE + "NT" + "op1" + NUL + "TW" + NUL + NUL + "no status device ZZ1" + NUL + ETX)
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_FALSE(holds_fault(unit.log().substr(before))) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
