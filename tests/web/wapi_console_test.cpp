// The web console's commands: frames parsed as one table of cases, every command cut
// at every byte, "CM" with recording handlers, numbered replies and their queues, and
// the record and item request rings over the real record store and buffer task's
// calls. Each case runs in a child of its own on a fresh unit root.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/extport_cfgreq.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/web_options.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

// What the web console passed on to the unit network: message, length and source.
struct Shared {
  std::string message;
  WORD source;
};
std::vector<Shared>& shared() {
  static std::vector<Shared> s;
  return s;
}
void record_cfg_share(const char* message, WORD length, WORD source, QMXM_CREATE_FN) {
  shared().push_back({std::string(message, length), source});
}
void record_msg_share(const char*, WORD, BOOL, int) {}

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL + "00" + NUL;
constexpr WORD kDR = 0, kDN = 2, kSD = 10, kPRO = 43;

// ---- Recording handlers and senders ----

struct Applied {
  std::string body;
  WORD source, priority;
};
std::vector<Applied>& applied() {
  static std::vector<Applied> a;
  return a;
}
// "SD": the body up to its NUL (included); TRUE when it starts with "OK".
BOOL record_sd(char* body, WORD* used, WORD available, WORD source, WORD priority) {
  const void* nul = memchr(body, '\0', available);
  const WORD n = nul ? static_cast<WORD>(static_cast<const char*>(nul) - body + 1) : 0;
  applied().push_back({std::string(body, n), source, priority});
  if (used) *used = n;
  return n >= 2 && body[0] == 'O' && body[1] == 'K';
}
// "PRO": uses its body up to the NUL and always refuses.
BOOL refuse_pro(char* body, WORD* used, WORD available, WORD source, WORD priority) {
  record_sd(body, used, available, source, priority);
  return FALSE;
}

const QMXM_STRING* console_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  memcpy(rows, web_message_table(), sizeof rows);
  rows[kSD].fnc = record_sd;
  rows[kPRO].fnc = refuse_pro;
  return rows;
}

std::vector<std::string> ring0() { return ring_records(0); }

// The store and the web console on root, with the recording table and sender and two
// clients counted online.
bool start(const std::string& root) {
  if (!start_web_store(root)) return false;
  cfg_message_table_set(console_table(), CFG_MTYPE_COUNT);
  ExtPortInit();
  if (define_user("op1", "0000", "pw", "Admin") == 0) return false;
  if (!statdev_init()) return false;
  wapi_install(recording_send);
  // Slot 0 is a logged-in client of Admin op1: its commands run, and its replies name
  // op1 (the session's user).
  if (open_console_slot(0, wapi_user_index_retrieve("op1", __LINE__), "op1").empty()) return false;
  websocket_taskno = 1;
  WebsocketClientCount = 2;
  applied().clear();
  sent_to_clients().clear();
  wapi_cfg_share = record_cfg_share;
  wapi_msg_share = record_msg_share;
  shared().clear();
  return true;
}

// The mtypes waiting in the item and record rings.
std::vector<WORD> item_requests() {
  std::vector<WORD> m;
  for (WORD i = extport_array_item_request_get; i != extport_array_item_request_put; i = (i + 1) % EXTPORT_REQUESTS)
    m.push_back(extport_array_item_ctrl[i].mtype);
  return m;
}
std::vector<WORD> record_requests() {
  std::vector<WORD> m;
  for (WORD i = extport_mtype_request_get; i != extport_mtype_request_put; i = (i + 1) % EXTPORT_REQUESTS)
    m.push_back(extport_mtype_request[i].mtype);
  return m;
}

// One frame's payload through the frame parser; TRUE when wholly parsed.
BOOL parse(const std::string& frame) {
  std::vector<BYTE> bytes(frame.begin(), frame.end());
  return WebSocket_rx_buffer_process(0, bytes.data(), static_cast<int>(bytes.size()));
}

// A command at the start of exactly `n` bytes of its own (so that a read past them is a
// sanitizer error); the bytes consumed.
WORD dispatch(const std::string& command, size_t n) {
  std::unique_ptr<BYTE[]> bytes(new BYTE[n ? n : 1]);
  memcpy(bytes.get(), command.data(), n);
  return wapi_event_receive(0, bytes.get(), static_cast<int>(n), FALSE);
}

std::string ud(const std::string& user, const std::string& tail = "") {
  return "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + user + NUL + "0003pw" + NUL + "User" + NUL + tail + ETX;
}
std::string pi(const std::string& kind, const std::string& name, const std::string& info) {
  return "PI~WEBCONSOLE" + NUL + kind + NUL + name + NUL + info + ETX;
}
// Editor and column permission records with one byte of each bitmap.
std::string pe(const std::string& editor, const std::string& bits = "01a5c3") {
  return "PI~WEBCONSOLE" + NUL + "~PEdit" + NUL + editor + NUL + "\x04" + bits + ETX;
}
std::string pc(const std::string& record, const std::string& bits = "01a5c3") {
  return "PI~WEBCONSOLE" + NUL + "~PColn" + NUL + record + NUL + "\x04" + "ed" + NUL + "col" + NUL + bits + ETX;
}
std::string qr_sr() { return "QRop1" + NUL + "SR10" + "00071" + NUL + "x" + NUL; }

}  // namespace

TEST(WebConsole, FramesParseAsOneTable) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    struct Case {
      const char* what;
      std::string frame;
      bool whole;
      std::vector<std::string> bodies;      // "SD" bodies applied, in order
      std::vector<std::string> echoes;      // commands of the broadcasts
      std::vector<WORD> items, records;     // requests queued
      const char* report;                   // a report the frame gives
    };
    const std::string long_tail(101, 'x');
    const Case cases[] = {
        {"CM then QR", WE + "CMop1" + NUL + "SDOK1" + NUL + ETX + WE + qr_sr() + ETX, true, {"OK1" + NUL},
         {"CM"}, {}, {}, "SR request: status device not found: "},
        {"no tag", "00" + NUL + "CMop1" + NUL + "SDOK2" + NUL + ETX, true, {"OK2" + NUL}, {"CM"}, {}, {}, nullptr},
        {"two commands, no ETX between", WE + "CMop1" + NUL + "SDOK3" + NUL + "CMop1" + NUL + "SDOK4" + NUL + ETX,
         true, {"OK3" + NUL, "OK4" + NUL}, {"CM", "CM"}, {}, {}, nullptr},
        {"lower case", WE + "cmop1" + NUL + "SDOK5" + NUL + ETX + WE + "pcop1" + NUL + pc("r1"),
         true, {"OK5" + NUL}, {"CM", "PC"}, {}, {}, nullptr},
        {"unknown command", WE + "CMop1" + NUL + "SDOK6" + NUL + ETX + WE + "XXop1" + NUL + ETX, false,
         {"OK6" + NUL}, {"CM"}, {}, {}, "parse error"},
        {"CR list", WE + "CRop1" + NUL + "Routers" + NUL + "003" + "SD" + NUL + "XX" + NUL + "DN" + NUL + ETX, true,
         {}, {}, {}, {kSD, kDN}, nullptr},
        {"CR stored", WE + "CRop1" + NUL + "Routers" + NUL + "001" + "DR" + NUL + ETX, true, {}, {}, {}, {kDR},
         nullptr},
        {"PR tail of 101", WE + "PRop1" + NUL + "op2" + NUL + "Routers" + NUL + "DR" + NUL + "01" + "000" +
                               long_tail + ETX,
         false, {}, {}, {}, {}, "Permission request parse error"},
        {"PI record without ETX", WE + "UDop1" + NUL + ud("op3", "Z"), false, {}, {}, {}, {}, "parse error"},
        {"ES", WE + "ESop1" + NUL + "ed" + NUL + "rec" + NUL + "col" + NUL + "12:00" + NUL + "02" + "a" + NUL + "b" +
                   NUL + ETX,
         true, {}, {"ES"}, {}, {}, nullptr},
        {"three PE records", WE + "PEop1" + NUL + pe("a") + pe("b") + pe("c"),
         true, {}, {"PE", "PE", "PE"}, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      applied().clear();
      ExtPortCfgRequestInit();
      BOOL whole = FALSE;
      const std::string out = qmxtest::captured_stdout([&] { whole = parse(c.frame); });
      EXPECT_EQ(whole, c.whole ? TRUE : FALSE) << out;
      std::vector<std::string> bodies;
      for (const Applied& a : applied()) {
        bodies.push_back(a.body);
        EXPECT_EQ(a.source, 13);
        EXPECT_EQ(a.priority, 255);
      }
      EXPECT_EQ(bodies, c.bodies);
      std::vector<std::string> echoes;
      for (const std::string& m : ring0()) echoes.push_back(m.substr(WE.size(), 2));
      EXPECT_EQ(echoes, c.echoes);
      EXPECT_EQ(item_requests(), c.items);
      EXPECT_EQ(record_requests(), c.records);
      if (c.report) EXPECT_NE(out.find(c.report), std::string::npos) << out;
      else EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
  });
}

// Every command cut short at every byte consumes nothing, runs nothing and reads
// nothing past the cut; whole, it consumes exactly its bytes.
TEST(WebConsole, CommandsCutAtEveryByteConsumeNothing) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::vector<std::string> commands = {
        "FTop1" + NUL + "01" + "T" + "001" + "010" + "f.txt" + NUL + "data" + ETX,
        "CQop1" + NUL + "D" + "param" + ETX,
        "DBCop1" + NUL + "K1" + "p" + ETX,
        "DBQop1" + NUL + "K1" + ETX,
        "HTop1" + NUL + "QMXINFO" + NUL,
        "CRop1" + NUL + "Routers" + NUL + "002" + "DR" + NUL + "SD" + NUL,
        qr_sr(),
        "QRop1" + NUL + "GR10" + "0001" + NUL + "e" + NUL + "l" + NUL,
        "UDop1" + NUL + ud("op4"),
        "PEop1" + NUL + pe("a"),
        "PCop1" + NUL + pc("a"),
        "TNop1" + NUL + pi("~Note", "1", "Studio"),
        "PRop1" + NUL + "op2" + NUL + "Routers" + NUL + "DR" + NUL + "01" + "002" + "rec1\x04" + "rec2\x04",
        "PRop1" + NUL + "op2" + NUL + "Routers" + NUL + "DR" + NUL + "01" + "000" + "tail",
        "ESop1" + NUL + "ed" + NUL + "rec" + NUL + "col" + NUL + "12:00" + NUL + "01" + "a" + NUL,
    };
    for (const std::string& command : commands) {
      SCOPED_TRACE(command.substr(0, 3));
      // "PR" count 0 leaves its ETX to the frame parser: whole means up to it.
      const bool pr_ask = command.compare(0, 2, "PR") == 0 && command.find("000tail") != std::string::npos;
      const std::string full = pr_ask ? command + ETX : command;
      ExtPortCfgRequestInit();
      ring0();
      std::vector<size_t> consumed;
      qmxtest::captured_stdout([&] {
        for (size_t n = 0; n < command.size(); ++n)
          if (dispatch(full, n) != 0) consumed.push_back(n);
      });
      EXPECT_TRUE(consumed.empty()) << consumed.size() << " cuts consumed, the first at " << consumed[0];
      EXPECT_TRUE(item_requests().empty());
      EXPECT_TRUE(record_requests().empty());
      EXPECT_TRUE(ring0().empty());
      EXPECT_EQ(dispatch(full, full.size()), command.size());
    }
    // "CM" cut inside its header or mnemonic.
    const std::string cm = "CMop1" + NUL + "SDOK" + NUL;
    for (size_t n = 0; n < 7; ++n) EXPECT_EQ(dispatch(cm, n), 0) << n;
    EXPECT_TRUE(applied().empty());
    // The frame ends right after a two-letter mnemonic: its handler gets no body, and
    // nothing past the frame is read.
    EXPECT_EQ(dispatch(cm, 8), 8);
    ASSERT_EQ(applied().size(), 1u);
    EXPECT_EQ(applied()[0].body, "");
  });
}

// "CM": the handler gets the body (source 13, priority 255); both clients get the echo;
// three-letter types are echoed even when refused, two-letter ones only when applied;
// the peers get exactly the mnemonic and the body used, applied or not.
TEST(WebConsole, ConfigurationMessagesAreAppliedEchoedAndShared) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    struct Case {
      std::string message;
      bool echoed;
    };
    const Case cases[] = {
        {"SDOK-display" + NUL, true},
        {"SDno" + NUL, false},
        {"PROfile" + NUL, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      shared().clear();
      const std::string command = "CMop1" + NUL + c.message + ETX + "trailing bytes of the frame";
      EXPECT_EQ(dispatch(command, command.size()), 6 + c.message.size());
      const std::vector<std::string> echoes = ring0();
      if (c.echoed) {
        ASSERT_EQ(echoes.size(), 1u);
        EXPECT_EQ(echoes[0], WE + "CMop1" + NUL + c.message + ETX);
      } else {
        EXPECT_TRUE(echoes.empty());
      }
      ASSERT_EQ(shared().size(), 1u);
      EXPECT_EQ(shared()[0].message, c.message);
      EXPECT_EQ(shared()[0].source, 13);
    }
    // An unknown mnemonic: only the header is consumed, so the frame parser reports it.
    const std::string unknown = "CMop1" + NUL + "ZZ?" + NUL;
    EXPECT_EQ(dispatch(unknown, unknown.size()), 6);
    const std::string out = qmxtest::captured_stdout([&] { parse(WE + unknown + ETX); });
    EXPECT_NE(out.find("parse error"), std::string::npos) << out;
    // No client online: the broadcast empties the rings instead.
    WebsocketClientCount = 0;
    dispatch("CMop1" + NUL + "SDOK" + NUL, 10);
    EXPECT_TRUE(ring0().empty());
  });
}

// A change made elsewhere: every client gets "CE", the origin and the message through
// ring 0; a message over one frame goes as its mnemonic alone; nothing while no client
// is online. The web console's own change is echoed as "CM" alone.
TEST(WebConsole, ChangesMadeElsewhereArePushedAsCe) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::string sd = "SD10" + std::string("00011") + NUL + "/0010" + "7F000001" + "D1" + NUL + "33";
    struct Case {
      WORD source;
      const char* origin;  // null: nothing pushed
    };
    const Case cases[] = {
        {CFG_SRC_CONSOLE, "console"},      {CFG_SRC_PEER, "peer unit"},   {CFG_SRC_EXTPORT, "external port"},
        {CFG_SRC_TM_SAVE, "TM port"},      {CFG_SRC_TM, "TM port"},       {CFG_SRC_WEB, nullptr},
        {CFG_SRC_LOAD, nullptr},           {CFG_SRC_STORE, nullptr},      {CFG_SRC_REMOVE, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.source);
      wapi_console_change_push(c.source, sd.data(), 2, static_cast<WORD>(sd.size() - 2));
      const std::vector<std::string> pushed = ring0();
      if (!c.origin) {
        EXPECT_TRUE(pushed.empty());
        continue;
      }
      ASSERT_EQ(pushed.size(), 1u);
      EXPECT_EQ(pushed[0], WE + "CE" + c.origin + NUL + sd + ETX);
    }
    // The bytes of the console's push, as docs/web-console-protocol.md shows them.
    wapi_console_change_push(CFG_SRC_CONSOLE, sd.data(), 2, static_cast<WORD>(sd.size() - 2));
    EXPECT_EQ(ring0(), std::vector<std::string>{std::string("WE\0" "00\0" "CEconsole\0" "SD1000011\0" "/00107F000001D1\0" "33\x03", 45)});
    // The body used, not what followed it.
    wapi_console_change_push(CFG_SRC_CONSOLE, sd.data(), 2, 10);
    EXPECT_EQ(ring0(), std::vector<std::string>{WE + "CEconsole" + NUL + sd.substr(0, 12) + ETX});

    // "external port" leaves 996 bytes of one frame (1,019) to the message.
    const std::string fits = "DS" + std::string(994, 'a');
    wapi_console_change_push(CFG_SRC_EXTPORT, fits.data(), 2, 994);
    std::vector<std::string> pushed = ring0();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].size(), WAPI_REPLY_MAX);
    EXPECT_EQ(pushed[0], WE + "CEexternal port" + NUL + fits + ETX);
    const std::string over = fits + "a";
    const std::string out = qmxtest::captured_stdout([&] {
      wapi_console_change_push(CFG_SRC_EXTPORT, over.data(), 2, 995);
      pushed = ring0();
    });
    EXPECT_EQ(pushed, std::vector<std::string>{WE + "CEexternal port" + NUL + "DS" + ETX});
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    const std::string pro = "PRO" + std::string(1000, 'b');
    wapi_console_change_push(CFG_SRC_TM, pro.data(), 3, 1000);
    EXPECT_EQ(ring0(), std::vector<std::string>{WE + "CETM port" + NUL + "PRO" + ETX});

    // A record with a password goes as its type alone; another private record whole.
    const std::string user_record = "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + "op2" + NUL + "0000secret" + NUL + "User" + NUL;
    const std::string editor_record = "PI~WEBCONSOLE" + NUL + "~PEdit" + NUL + "op2" + NUL + "\x04" + "01a5c3";
    const std::string account = "NPuser_2" + NUL + "op2" + NUL + "secret" + NUL + "1" + NUL;
    for (const std::string& m : {user_record, account}) {
      wapi_console_change_push(CFG_SRC_CONSOLE, m.data(), 2, static_cast<WORD>(m.size() - 2));
      EXPECT_EQ(ring0(), std::vector<std::string>{WE + "CEconsole" + NUL + m.substr(0, 2) + ETX});
    }
    wapi_console_change_push(CFG_SRC_PEER, editor_record.data(), 2, static_cast<WORD>(editor_record.size() - 2));
    EXPECT_EQ(ring0(), std::vector<std::string>{WE + "CEpeer unit" + NUL + editor_record + ETX});

    // The web console's own change goes once, as its "CM" echo: "CM" applies the
    // message itself, never through the path that reports changes made elsewhere.
    cfg_hooks.wapi_console_change_push = wapi_console_change_push;
    const std::string cm = "CMop1" + NUL + "SDOK-display" + NUL;
    dispatch(cm + ETX, cm.size() + 1);
    EXPECT_EQ(ring0(), std::vector<std::string>{WE + "CMop1" + NUL + "SDOK-display" + NUL + ETX});

    // No client online: nothing is built and the rings are emptied.
    wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>("old"), 3);
    WebsocketClientCount = 0;
    wapi_console_change_push(CFG_SRC_CONSOLE, sd.data(), 2, static_cast<WORD>(sd.size() - 2));
    WebsocketClientCount = 2;
    EXPECT_TRUE(ring0().empty());
  });
}

// Numbered replies: part and total in hex, the record whole with its ETX up to one
// frame, longer ones refused, the empty-set marker, and a slot's queue emptied when its
// client leaves.
TEST(WebConsole, NumberedRepliesAndTheirQueues) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const auto record = [](WORD count, WORD total, const std::string& text) {
      std::string r(4, '\0');
      r[0] = static_cast<char>(count & 0xFF);
      r[1] = static_cast<char>(count >> 8);
      r[2] = static_cast<char>(total & 0xFF);
      r[3] = static_cast<char>(total >> 8);
      return r + text;
    };
    const std::string text500 = "DR" + std::string(497, 'a') + ETX;
    const std::string fits = "DR" + std::string(994, 'b') + ETX;  // 997 bytes: a frame's worth
    std::string r = record(0, 2, text500);
    wapi_console_message_reply_queue_put(3, kDR, 0, 2, r.data(), static_cast<WORD>(r.size()), FALSE);
    r = record(1, 2, fits);
    wapi_console_message_reply_queue_put(3, kDR, 1, 2, r.data(), static_cast<WORD>(r.size()), FALSE);
    r = record(0, 1, fits + "c");
    const std::string out = qmxtest::captured_stdout(
        [&] { wapi_console_message_reply_queue_put(3, kDR, 0, 1, r.data(), static_cast<WORD>(r.size()), FALSE); });
    EXPECT_NE(out.find("record too long for a web reply"), std::string::npos) << out;
    wapi_console_message_reply_queue_put(3, kSD, 0, 0, nullptr, 0, FALSE);
    EXPECT_EQ(wapi_console_message_reply_queue_count(3), 3);
    while (wapi_console_message_reply_queue_get(3, TRUE)) {
    }
    ASSERT_EQ(sent_to_clients().size(), 3u);
    const std::string head = "WE" + NUL + "04,";
    EXPECT_EQ(sent_to_clients()[0].message, head + "0001,0002" + NUL + "00" + NUL + "CM" + NUL + text500);
    EXPECT_EQ(sent_to_clients()[1].message, head + "0002,0002" + NUL + "00" + NUL + "CM" + NUL + fits);
    EXPECT_EQ(sent_to_clients()[1].message.size(), WAPI_REPLY_MAX);
    EXPECT_EQ(sent_to_clients()[2].message, head + "0000,0000" + NUL + "00" + NUL + "CM" + NUL + "SD" + NUL + ETX);
    for (const Sent& s : sent_to_clients()) EXPECT_EQ(s.slot, 3);

    // The client of slot 3 leaves mid-set: the next client of the slot gets none of it.
    r = record(0, 5, "DRrest" + ETX);
    wapi_console_message_reply_queue_put(3, kDR, 0, 5, r.data(), static_cast<WORD>(r.size()), FALSE);
    WebsocketClearItem(&WebsocketCtrl[3]);
    EXPECT_FALSE(wapi_console_message_reply_queue_get(3, TRUE));
  });
}

// Edit-status notes: each passed on to every client with the session's user as editor;
// the slot keeps the edits its client announced until a "closed" note of the same
// record, column and token, and when the client leaves every client gets a "closed" note,
// with the unit's time, for each edit it left open. At most four a client (the oldest
// goes); a record too long for the table is passed on and not kept.
TEST(WebConsole, EditNotesAreClosedWhenTheirEditorLeaves) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    ring0();
    // A page's note: the client's editor name is replaced by the session's user.
    const auto es = [](const std::string& record, const std::string& action, const std::string& token) {
      const std::string statuses = token.empty() ? "01" + action + NUL : "02" + action + NUL + token + NUL;
      return "ESop1" + NUL + "someone" + NUL + record + NUL + NUL + "2024-01-02T03:04:05" + NUL + statuses;
    };
    const auto relayed = [](const std::string& record, const std::string& stamp, const std::string& statuses) {
      return WE + "ESop1" + NUL + "op1" + NUL + record + NUL + NUL + stamp + NUL + statuses + ETX;
    };
    const std::string a = "SD TSL5::D2 at unit 1, port 0, address 00021";
    std::string m = es(a, "change", "t1");
    ASSERT_EQ(dispatch(m, m.size()), m.size());
    EXPECT_EQ(ring0(), std::vector<std::string>{relayed(a, "2024-01-02T03:04:05", "02change" + NUL + "t1" + NUL)});
    EXPECT_EQ(wapi_edit_status_open_count(0), 1);
    // Closed by the page (another token closes nothing).
    m = es(a, "closed", "t9");
    dispatch(m, m.size());
    EXPECT_EQ(wapi_edit_status_open_count(0), 1);
    m = es(a, "closed", "t1");
    dispatch(m, m.size());
    EXPECT_EQ(ring0().size(), 2u);
    EXPECT_EQ(wapi_edit_status_open_count(0), 0);
    // Nothing open: the client's leaving says nothing.
    wapi_edit_status_client_left(0);
    EXPECT_TRUE(ring0().empty());

    // Five edits announced, one of an older page (no token), one of a record too long to
    // keep: the four newest kept ones are closed for the others when the client leaves.
    const std::string too_long(200, 'r');
    for (const std::string& note :
         {es("OC 1", "change", "t2"), es("DR VH", "change", "t3"), es("SD D1", "remove", ""),
          es(too_long, "change", "t4"), es("SC D1", "change", "t5"), es("DS PGM", "change", "t6")})
      dispatch(note, note.size());
    EXPECT_EQ(ring0().size(), 6u);
    EXPECT_EQ(wapi_edit_status_open_count(0), 4);
    wapi_edit_status_client_left(0);
    const std::vector<std::string> closed = ring0();
    ASSERT_EQ(closed.size(), 4u);
    const std::string records[] = {"DR VH", "SD D1", "SC D1", "DS PGM"};
    const std::string tokens[] = {"t3", "", "t5", "t6"};
    for (size_t i = 0; i < closed.size(); ++i) {
      SCOPED_TRACE(records[i]);
      const std::string head = WE + "ESop1" + NUL + "op1" + NUL + records[i] + NUL + NUL;
      ASSERT_EQ(closed[i].compare(0, head.size(), head), 0) << closed[i];
      const std::string stamp = closed[i].substr(head.size(), 19);
      EXPECT_TRUE(stamp.size() == 19 && stamp[4] == '-' && stamp[10] == 'T' && stamp[13] == ':') << stamp;
      EXPECT_EQ(closed[i].substr(head.size() + 19), NUL + "02closed" + NUL + tokens[i] + NUL + ETX);
    }
    EXPECT_EQ(wapi_edit_status_open_count(0), 0);

    // The websocket's slot cleared (its client gone) does the same.
    m = es(a, "change", "t7");
    dispatch(m, m.size());
    ring0();
    WebsocketClearItem(&WebsocketCtrl[0]);
    const std::vector<std::string> gone = ring0();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone[0].find(a + NUL + NUL), std::string::npos);
    EXPECT_NE(gone[0].find("02closed" + NUL + "t7" + NUL + ETX), std::string::npos);
  });
}

namespace {

struct Reply {
  BYTE slot;
  WORD mtype, count, total;
  std::string text;
  bool null_text;
};
std::vector<Reply>& replies() {
  static std::vector<Reply> r;
  return r;
}
void recording_reply(BYTE slot, WORD mtype, WORD count, WORD total, char* message, WORD length, BOOL) {
  replies().push_back({slot, mtype, count, total, message ? std::string(message, length) : "", message == nullptr});
}

// Stores a DR record as the console does and works the store.
void store_dr(const std::string& name) {
  const std::string r = std::string("10") + "7F000001" + "00000000" + "44" + "004" + "004" + name + NUL;
  _cfg_store(kDR, r.data(), static_cast<WORD>(r.size()), CFG_SRC_CONSOLE, __FILE__, __LINE__);
  drain();
}

struct Pass {
  HASHSCAN_WKSPC workspace{};
  BOOL first = TRUE;
  WORD count = 0, total = 0;
  // One idle pass of the buffer task over the record ring.
  BOOL run() {
    const BOOL did = ExtPortCfgRequestExecute2(&workspace, &first, &count, &total);
    if (!did) {
      first = TRUE;
      count = 0;
    }
    return did;
  }
};

std::vector<std::string> extport_sent;
void recording_sender(WORD socket, const char* message, WORD length) {
  extport_sent.push_back(std::to_string(socket) + ":" + std::string(message, length));
}

WORD item_of_length(DEVIDX item, char* buffer, WORD size) {
  const WORD n = static_cast<WORD>(item == 0 ? 1019 : item == 1 ? 1020 : 3);
  memset(buffer, 'i', n < size ? n : size);
  return n;
}

}  // namespace

TEST(WebConsole, RequestRingsAsOneTable) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    for (const char* name : {"HUB1", "HUB2", "HUB3"}) store_dr(name);
    ASSERT_EQ(cfg_get_record_number(kDR), 3);

    // Three records: sequences 0, 1, 2 of total 3 in three passes, removed in the fourth.
    replies().clear();
    ASSERT_TRUE(ExtPortCfgRequest2(kDR, 4, 2, 0, 1, recording_reply));
    Pass pass;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(pass.run());
      ASSERT_EQ(replies().size(), static_cast<size_t>(i + 1));
      const Reply& r = replies().back();
      EXPECT_EQ(r.count, i);
      EXPECT_EQ(r.total, 3);
      EXPECT_EQ(r.slot, 4);
      EXPECT_EQ(static_cast<BYTE>(r.text[0]), i);
      EXPECT_EQ(r.text[2], 3);
      EXPECT_EQ(r.text.compare(4, 2, "DR"), 0);
      EXPECT_EQ(r.text.back(), '\x03');
      EXPECT_EQ(record_requests().size(), 1u);
    }
    EXPECT_TRUE(pass.run());
    EXPECT_TRUE(record_requests().empty());
    EXPECT_EQ(replies().size(), 3u);
    EXPECT_FALSE(pass.run());

    // A type with no records: one empty reply.
    replies().clear();
    ExtPortCfgRequest2(kDN, 4, 2, 0, 1, recording_reply);
    EXPECT_TRUE(pass.run());
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].total, 0);
    EXPECT_TRUE(replies()[0].null_text);

    // A request without user is removed with its report and answered empty; the next
    // request is served.
    replies().clear();
    ExtPortCfgRequest2(kDR, 5, 0, 0, 1, recording_reply);
    ExtPortCfgRequest2(kDR, 6, 2, 0, 1, recording_reply);
    std::string out = qmxtest::captured_stdout([&] {
      for (int i = 0; i < 6; ++i) pass.run();
    });
    EXPECT_EQ(out.find("unknown user"), out.rfind("unknown user")) << out;
    EXPECT_NE(out.find("unknown user"), std::string::npos) << out;
    ASSERT_EQ(replies().size(), 4u);
    EXPECT_EQ(replies()[0].slot, 5);
    EXPECT_EQ(replies()[0].total, 0);
    EXPECT_EQ(replies()[3].slot, 6);
    EXPECT_TRUE(record_requests().empty());

    // The ring holds 49: the 50th is refused and nothing is queued.
    out = qmxtest::captured_stdout([&] {
      for (int i = 0; i < 49; ++i) EXPECT_TRUE(ExtPortCfgRequest2(kDR, 1, 2, 0, 1, recording_reply));
      EXPECT_FALSE(ExtPortCfgRequest2(kDR, 1, 2, 0, 1, recording_reply));
    });
    EXPECT_NE(out.find("record request queue full"), std::string::npos) << out;
    EXPECT_EQ(record_requests().size(), 49u);
    ExtPortCfgRequestInit();

    // "ZZCFGRQ" with an unknown name and "DR": only "DR", its records on the requesting
    // slot with their ETX, and the wait ends.
    extport_cfg_sender = recording_sender;
    extport_sent.clear();
    std::atomic<bool> done{false};
    const std::string request = "02" + std::string("XX") + NUL + "DR" + NUL;
    std::thread external([&] {
      ExtPortCfgRequest(3, request.data(), static_cast<WORD>(request.size()));
      done = true;
    });
    while (record_requests().empty() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(record_requests(), std::vector<WORD>{kDR});
    while (!done) {
      pass.run();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    external.join();
    ASSERT_EQ(extport_sent.size(), 3u);
    for (const std::string& s : extport_sent) {
      EXPECT_EQ(s.compare(0, 4, "3:DR"), 0) << s;
      EXPECT_EQ(s.back(), '\x03');
      EXPECT_EQ(std::count(s.begin(), s.end(), '\x03'), 1);
    }
    extport_cfg_sender = nullptr;

    // Item requests: five routers' outputs in one pass; item texts of 1019 bytes get an
    // ETX, of 1020 not.
    replies().clear();
    const MEMHDL array = array_type_create(8, 4, 0, nullptr);
    for (int i = 0; i < 5; ++i) _array_element_assign(array, __FILE__, __LINE__);
    ASSERT_TRUE(ExtPortCfgGenericRequest(2, 2, 0, kSD, array, item_of_length, recording_reply));
    EXPECT_TRUE(ExtPortCfgGenericRequestExecute());
    EXPECT_FALSE(ExtPortCfgGenericRequestExecute());
    ASSERT_EQ(replies().size(), 5u);
    for (WORD i = 0; i < 5; ++i) {
      EXPECT_EQ(replies()[i].count, i);
      EXPECT_EQ(replies()[i].total, 5);
    }
    EXPECT_EQ(replies()[0].text.size(), 4u + 1019 + 1);
    EXPECT_EQ(replies()[0].text.back(), '\x03');
    EXPECT_EQ(replies()[1].text.size(), 4u + 1020);
    EXPECT_EQ(replies()[1].text.back(), 'i');
    EXPECT_EQ(replies()[2].text, std::string("\x02\x00\x05\x00iii\x03", 8));
    // No status device: one empty reply.
    sdvalloc_init();
    replies().clear();
    ExtPortCfgGenericRequest(2, 2, 0, kSD, atp_statdev, item_of_length, recording_reply);
    ExtPortCfgGenericRequestExecute();
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].total, 0);
    EXPECT_EQ(replies()[0].text, "");
    EXPECT_FALSE(replies()[0].null_text);
  });
}

// "CR" through the reply queue: three stored records reach the client as parts
// 0001-0003 of 0003, one per websocket pass; none stored gives exactly the empty-set
// marker; "SD" comes from the record file with wcm_from_mem on and off.
TEST(WebConsole, RecordRequestsReachTheClientNumbered) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    for (const char* name : {"HUB1", "HUB2", "HUB3"}) store_dr(name);
    const std::string cr = "CRop1" + NUL + "Routers" + NUL + "001" + "DR" + NUL;
    ASSERT_EQ(dispatch(cr, cr.size()), cr.size());
    Pass pass;
    while (pass.run()) {
    }
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(wapi_console_message_reply_queue_get(0, TRUE));
      ASSERT_EQ(sent_to_clients().size(), static_cast<size_t>(i));
      const std::string head = "WE" + NUL + "04,000" + std::to_string(i) + ",0003" + NUL + "00" + NUL + "CM" + NUL;
      EXPECT_EQ(sent_to_clients().back().message.compare(0, head.size(), head), 0) << sent_to_clients().back().message;
      EXPECT_EQ(sent_to_clients().back().message.compare(head.size(), 2, "DR"), 0);
      EXPECT_EQ(sent_to_clients().back().message.back(), '\x03');
    }
    EXPECT_FALSE(wapi_console_message_reply_queue_get(0, TRUE));

    sent_to_clients().clear();
    const std::string none = "CRop1" + NUL + "Routers" + NUL + "001" + "DP" + NUL;
    dispatch(none, none.size());
    while (pass.run()) {
    }
    EXPECT_TRUE(wapi_console_message_reply_queue_get(0, TRUE));
    ASSERT_EQ(sent_to_clients().size(), 1u);
    EXPECT_EQ(sent_to_clients()[0].message, "WE" + NUL + "04,0000,0000" + NUL + "00" + NUL + "CM" + NUL + "DP" + NUL + ETX);

    // "SD" comes from its record file with either setting (a display rebuilt from
    // memory lost its port): with wcm_from_mem on, answered for every logged-in account
    // as the in-memory sets were; with it off, through the record file's user check.
    ExtPortCfgRequestInit();
    const std::string sd = "CRop1" + NUL + "Displays" + NUL + "001" + "SD" + NUL;
    dispatch(sd, sd.size());
    EXPECT_TRUE(item_requests().empty());
    EXPECT_EQ(record_requests(), std::vector<WORD>{kSD});
    EXPECT_TRUE(extport_mtype_request[extport_mtype_request_get].any_account);
    ExtPortCfgRequestInit();
    wcm_from_mem = FALSE;
    dispatch(sd, sd.size());
    EXPECT_TRUE(item_requests().empty());
    EXPECT_EQ(record_requests(), std::vector<WORD>{kSD});
    EXPECT_FALSE(extport_mtype_request[extport_mtype_request_get].any_account);
    wcm_from_mem = TRUE;
  });
}

}  // namespace QMX_UNITY_ID
