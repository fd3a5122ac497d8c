// The websocket server: the wire pieces on their own (accept value, frames, control
// field, message splitting) and the server on TCP port 3000 in a network namespace of
// its own, with sessions of web users, a recording command reader and a stepped clock.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "support/debug_capture.h"
#include "support/netns_rerun.h"
#include "support/unit_root.h"
#include "support/wait_until.h"
#include "support/ws_client.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_user.h"
#include "web/web_child.h"
#include "web/web_options.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "web/web_host.h"
#include "web/websocket.h"
#include "web/websocket_frame.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::WsClient;
using qmxtest::ws_frame;
using qmxtest::ws_request;
using qmxtest::ws_server_frame;
using qmxtest::ws_text;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');

// ---- The recording command reader: one command runs to the next ETX, "WE" tag or end.
std::mutex seen_lock;
std::vector<std::string> seen;
WORD recording_dispatch(BYTE, BYTE* msg, int len, BOOL) {
  int n = 0;
  while (n < len && msg[n] != 0x03 && !(n + 2 < len && msg[n] == 'W' && msg[n + 1] == 'E' && msg[n + 2] == 0)) ++n;
  std::lock_guard<std::mutex> g(seen_lock);
  seen.emplace_back(reinterpret_cast<const char*>(msg), static_cast<size_t>(n));
  return static_cast<WORD>(n);
}
std::vector<std::string> seen_now() {
  std::lock_guard<std::mutex> g(seen_lock);
  return seen;
}
void seen_clear() {
  std::lock_guard<std::mutex> g(seen_lock);
  seen.clear();
}

// ---- The stepped clock: the task's idle waits move it only within a granted budget.
std::atomic<DWORD> clock_ms{1000000};
std::atomic<DWORD> budget{0};
DWORD stepped_now() { return clock_ms; }
void stepped_wait(DWORD ms) {
  DWORD b = budget;
  if (b >= ms && budget.compare_exchange_strong(b, b - ms)) clock_ms += ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// Lets the task's idle waits pass `ms` of time, then gives it a moment to act on them.
void advance(DWORD ms) {
  budget += ms;
  while (budget != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Fixed session ids: each new session takes the next 8 bytes of this source.
std::atomic<unsigned> session_no{0};
ssize_t fixed_random(void* buffer, size_t length, unsigned int) {
  const unsigned no = session_no++;
  unsigned char bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  bytes[7] = static_cast<unsigned char>(bytes[7] + no);
  memcpy(buffer, bytes, length < 8 ? length : 8);
  return static_cast<ssize_t>(length < 8 ? length : 8);
}

void wire_start(const std::string& root) {
  ASSERT_TRUE(qmxtest::start_core_on_root(root));
  WebsocketInit();
  websocket_dispatch = recording_dispatch;
  seen_clear();
}

// The server as the program starts it, with users op1 and op2 (indexes 2 and 3) and
// the Admin ad1 (index 4).
void server_start(const std::string& root) {
  ASSERT_TRUE(qmxtest::start_core_on_root(root));
  exec_init2();
  exec_task_thread_execute();
  ASSERT_TRUE(comtcpip_sock_init());
  tcptx_init();
  webserver_enable = FALSE;
  web_init();
  web_object_types_create();
  WORD index = 0;
  ASSERT_TRUE(wapi_user_index_create("op1", "pw1", "User", nullptr, &index));
  ASSERT_EQ(index, 2);
  ASSERT_TRUE(wapi_user_index_create("op2", "pw2", "User", nullptr, &index));
  ASSERT_EQ(index, 3);
  ASSERT_TRUE(wapi_user_index_create("ad1", "pw3", "Admin", nullptr, &index));
  ASSERT_EQ(index, 4);
  web_session_ops.getrandom = fixed_random;
  websocket_time = {.now = stepped_now, .wait = stepped_wait};
  websocket_dispatch = recording_dispatch;
  ASSERT_TRUE(WebsocketStart());
}

std::string open_session(WORD account) {
  char id[WEB_SESSION_ID_SIZE] = "";
  EXPECT_TRUE(web_session_open(account, id));
  return id;
}


// The server's count of taken slots, as its last pass left it.
WORD client_count() {
  EnterCriticalSection(&cs_WebClient);
  const WORD n = WebsocketClientCount;
  LeaveCriticalSection(&cs_WebClient);
  return n;
}

// Opens a client with that protocol text; true on the exact 101 answer.
bool open_client(WsClient& c, const std::string& proto) {
  if (!c.connect()) return false;
  c.send(ws_request("km.qmx." + proto));
  return c.answer() == qmxtest::ws_answer_101(proto);
}

// Runs the named test again in a network namespace of its own; true in that rerun.
bool in_namespace(const char* name) {
  if (qmxtest::in_own_netns("QMX_WEB_NETNS")) return true;
  // The rerun runs this one case whatever shard of the suite this process is: with the
  // shard settings inherited it would run no case at all in three shards of four.
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
  EXPECT_EQ(qmxtest::run_alone_in_netns(name, "QMX_WEB_NETNS"), 0);
  return false;
}

const std::string kAlive = ws_server_frame(1, "WS" + NUL + "01" + ETX);

}  // namespace

// ---- The wire pieces ----

TEST(WebsocketWire, AcceptValueOfKeys) {
  struct Case {
    const char* key;
    const char* accept;
    BOOL ok;
  };
  const Case cases[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", TRUE},
      {"  dGhlIHNhbXBsZSBub25jZQ==  ", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", TRUE},
      {"", "", FALSE},
      // A key as long as the accept value or longer gives none.
      {"0123456789012345678901234567", "", FALSE},
  };
  for (const Case& c : cases) {
    char result[32] = "x";
    EXPECT_EQ(webkey_calc(result, c.key, 64), c.ok) << c.key;
    if (c.ok) {
      EXPECT_STREQ(result, c.accept) << c.key;
    }
  }
}

TEST(WebsocketWire, FramesBuiltWithBothLengthFormsAndSevenBitText) {
  char frame[1024];
  struct Case {
    std::string payload;
    OPCODE op;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(125, 'a'), OP_TEXT, ws_server_frame(1, std::string(125, 'a'))},
      {std::string(126, 'b'), OP_TEXT, ws_server_frame(1, std::string(126, 'b'))},
      {"a\xE9z", OP_TEXT, ws_server_frame(1, "a.z")},
      {"", OP_CLOSE, std::string("\x88\x00", 2)},
      {"x", OP_PING, ""},
      {std::string(1019, 'c'), OP_TEXT, ws_server_frame(1, std::string(1019, 'c'))},
      // One byte more than the buffer holds: no frame, and the unit goes on (the
      // caller refuses the reply with a WARNING).
      {std::string(1020, 'd'), OP_TEXT, ""},
  };
  for (const Case& c : cases) {
    const WORD n = enframe(frame, sizeof frame, c.op, c.payload.data(), static_cast<int>(c.payload.size()));
    EXPECT_EQ(std::string(frame, n), c.expected) << c.payload.size();
  }
  // From a ring, wrapping at its end.
  const char ring[8] = {'c', 'd', 0, 0, 0, 0, 'a', '\xC3'};
  int pos = 6;
  const WORD n = rb_enframe(frame, sizeof frame, OP_TEXT, ring, 4, &pos, 8);
  EXPECT_EQ(std::string(frame, n), ws_server_frame(1, "a.cd"));
  EXPECT_EQ(pos, 2);
}

TEST(WebsocketWire, FramesReadMaskedOrNotRefusedOrIncomplete) {
  struct Case {
    std::string bytes;
    int result;
    std::string payload;
    OPCODE op;
  };
  const std::string p125(125, 'x'), p126(126, 'y');
  const Case cases[] = {
      {ws_frame(0x81, p125, true), 125, p125, OP_TEXT},
      {ws_frame(0x81, p125, false), 125, p125, OP_TEXT},
      {ws_frame(0x81, p126, true), 126, p126, OP_TEXT},
      {ws_frame(0x81, p126, false), 126, p126, OP_TEXT},
      {ws_frame(0x81, "abc", true, 0x01020304, 127), WS_FRAME_REFUSED, "", OP_TEXT},
      {ws_frame(0x81, std::string(2000, 'z'), true), WS_FRAME_REFUSED, "", OP_TEXT},
      {ws_frame(0x81, p126, true).substr(0, 100), WS_FRAME_INCOMPLETE, "", OP_TEXT},
      {ws_frame(0x81, p126, true).substr(0, 3), WS_FRAME_INCOMPLETE, "", OP_TEXT},
      {ws_frame(0x81, "abc", true).substr(0, 4), WS_FRAME_INCOMPLETE, "", OP_TEXT},
      {ws_frame(0x88, std::string("\x03\xE8", 2), true), 2, std::string("\x03\xE8", 2), OP_CLOSE},
  };
  for (const Case& c : cases) {
    // Exactly the frame's bytes, so a read past them is caught.
    std::vector<char> in(c.bytes.begin(), c.bytes.end());
    std::vector<char> msg(1025);
    OPCODE op = OP_CONT;
    WORD parsed = 0;
    BOOL last = FALSE;
    const int r = deframe(msg.data(), 1024, &op, in.data(), static_cast<int>(in.size()), &parsed, &last);
    EXPECT_EQ(r, c.result) << c.bytes.size();
    if (r >= 0) {
      EXPECT_EQ(std::string(msg.data(), static_cast<size_t>(r)), c.payload);
      EXPECT_EQ(parsed, c.bytes.size());
      EXPECT_EQ(op, c.op);
      EXPECT_TRUE(last);
    }
  }
}

TEST(WebsocketWire, ClientFrameHeadsCheckedAndControlFramesBuilt) {
  struct Case {
    const char* what;
    std::string bytes;
    WORD status;
  };
  const Case cases[] = {
      {"masked text", ws_frame(0x81, "abc"), 0},
      {"masked 126 form", ws_frame(0x81, std::string(1024, 'a')), 0},
      {"masked ping", ws_frame(0x89, "p"), 0},
      {"masked close with a status", ws_frame(0x88, std::string("\x03\xE8", 2)), 0},
      {"empty close", ws_frame(0x88, ""), 0},
      {"not final text", ws_frame(0x01, "abc"), 0},
      {"one byte: too early to tell", std::string("\x81"), 0},
      {"126 form, length not yet there", ws_frame(0x81, std::string(2000, 'a')).substr(0, 3), 0},
      {"unmasked text", ws_frame(0x81, "abc", false), WS_CLOSE_PROTOCOL},
      {"unmasked, first two bytes", ws_frame(0x81, "abc", false).substr(0, 2), WS_CLOSE_PROTOCOL},
      {"RSV1", ws_frame(0xC1, "abc"), WS_CLOSE_PROTOCOL},
      {"RSV2", ws_frame(0xA1, "abc"), WS_CLOSE_PROTOCOL},
      {"RSV3", ws_frame(0x91, "abc"), WS_CLOSE_PROTOCOL},
      {"reserved opcode 3", ws_frame(0x83, "abc"), WS_CLOSE_PROTOCOL},
      {"reserved opcode 11", ws_frame(0x8B, "abc"), WS_CLOSE_PROTOCOL},
      {"ping not final", ws_frame(0x09, "p"), WS_CLOSE_PROTOCOL},
      {"ping of 126 bytes", ws_frame(0x89, std::string(126, 'p')), WS_CLOSE_PROTOCOL},
      {"close of one byte", ws_frame(0x88, "x"), WS_CLOSE_PROTOCOL},
      {"1,025 bytes", ws_frame(0x81, std::string(1025, 'a')), WS_CLOSE_TOO_BIG},
      {"64-bit form", ws_frame(0x81, "abc", true, 0x01020304, 127), WS_CLOSE_TOO_BIG},
  };
  for (const Case& c : cases) {
    std::vector<char> in(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(deframe_check(in.data(), static_cast<int>(in.size()), 1024), c.status) << c.what;
  }

  char frame[160];
  const BYTE payload[125] = {'p', 0xE9, 0x00};
  EXPECT_EQ(std::string(frame, enframe_control(frame, sizeof frame, OP_PONG, payload, 3)),
            std::string("\x8A\x03p\xE9\x00", 5));
  EXPECT_EQ(std::string(frame, enframe_control(frame, sizeof frame, OP_CLOSE, reinterpret_cast<const BYTE*>("\x03\xEA"), 2)),
            std::string("\x88\x02\x03\xEA", 4));
  EXPECT_EQ(enframe_control(frame, sizeof frame, OP_PING, payload, 125), 127);
  EXPECT_EQ(enframe_control(frame, sizeof frame, OP_PING, payload, 126), 0);
  EXPECT_EQ(enframe_control(frame, 10, OP_PONG, payload, 9), 0);
  EXPECT_EQ(enframe_control(frame, sizeof frame, OP_TEXT, payload, 3), 0);
}

TEST(WebsocketWire, ControlFieldGroupsAreDigitSums) {
  struct Case {
    std::string field;
    WORD bytes, action, p1, p2;
  };
  const Case cases[] = {
      {"00" + NUL + "CM", 3, 0, 0, 0},
      {"04,0001,0002" + NUL + "00" + NUL + "CM", 16, 0, 1, 2},
      {NUL + "CM", 1, 0, 0, 0},
      {"12,0F,00" + NUL, 9, 0, 0, 0},
      // Ends inside the field: only its own bytes are read.
      {"04,00", 5, 0, 0, 0},
      {"04", 2, 4, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> in(c.field.begin(), c.field.end());
    WORD a = 9, p1 = 9, p2 = 9;
    EXPECT_EQ(WebsocketMCFParse(in.data(), static_cast<int>(in.size()), &a, &p1, &p2), c.bytes) << c.field;
    if (c.bytes <= 4 || c.field[0] != '0' || c.field[1] != '4') continue;
    EXPECT_EQ(p1, c.p1) << c.field;
    EXPECT_EQ(p2, c.p2) << c.field;
  }
}

TEST(WebsocketWire, PayloadsAreSplitIntoCommandsInOrder) {
  struct Case {
    std::string payload;
    std::vector<std::string> commands;
    BOOL all;
  };
  const std::string we = "WE" + NUL;
  const Case cases[] = {
      {we + "00" + NUL + "CMop1" + NUL + "A" + ETX + we + "00" + NUL + "CMop1" + NUL + "B" + ETX,
       {"CMop1" + NUL + "A", "CMop1" + NUL + "B"}, TRUE},
      {"00" + NUL + "QRop1" + NUL + "SR" + ETX, {"QRop1" + NUL + "SR"}, TRUE},
      {we + "04,0001,0002" + NUL + "00" + NUL + "CRop1" + ETX, {"CRop1"}, TRUE},
      {we + NUL + "HTop1" + NUL + ETX, {"HTop1" + NUL}, TRUE},
      // "WE" straight after a command starts the next message.
      {we + "00" + NUL + "X1" + we + "00" + NUL + "X2", {"X1", "X2"}, TRUE},
      // Ends inside its control field: nothing is read past it, nothing runs.
      {we + "04,00", {}, TRUE},
      {we, {}, TRUE},
      {"", {}, TRUE},
  };
  webtest::in_child([&](const std::string& root) {
    wire_start(root);
    for (const Case& c : cases) {
      seen_clear();
      std::vector<BYTE> in(c.payload.begin(), c.payload.end());
      EXPECT_EQ(WebSocket_rx_buffer_process(0, in.data(), static_cast<int>(in.size())), c.all);
      EXPECT_EQ(seen_now(), c.commands);
    }
    // A command the reader cannot take: "parse error", the rest dropped.
    websocket_dispatch = [](BYTE, BYTE*, int, BOOL) -> WORD { return 0; };
    const std::string bad = we + "00" + NUL + "??" + ETX;
    std::vector<BYTE> in(bad.begin(), bad.end());
    const std::string out = qmxtest::captured_stdout(
        [&] { EXPECT_FALSE(WebSocket_rx_buffer_process(0, in.data(), static_cast<int>(in.size()))); });
    EXPECT_NE(out.find("parse error"), std::string::npos) << out;
  });
}

TEST(WebsocketWire, SettingsIgnoreIndexesAboveSeven) {
  webtest::in_child([](const std::string& root) {
    wire_start(root);
    for (BYTE idx : {BYTE{8}, BYTE{200}, BYTE{255}}) {
      websocket_setptr(idx, 5);
      websocket_term_setptr(idx, 5);
      websocket_term2_setptr(idx, 5);
      websocket_dbgh_setstatus(idx, TRUE);
      websocket_live_enable(idx, TRUE);
      EXPECT_EQ(websocket_getptr(idx), 0);
      EXPECT_FALSE(websocket_dbgh_status(idx));
    }
    websocket_setptr(7, 5);
    websocket_term_setptr(7, 6);
    websocket_dbgh_setstatus(7, TRUE);
    EXPECT_EQ(websocket_getptr(7), 5);
    EXPECT_EQ(websocket_term_getptr(7), 6);
    EXPECT_TRUE(websocket_dbgh_status(7));
    websocket_newtermpage();
    EXPECT_EQ(websocket_term_getptr(7), 0);
    for (const WEBPORT& c : WebsocketCtrl) EXPECT_EQ(c.socket, WEBSOCKET_FREE);
  });
}

// ---- The server ----

TEST(WebsocketServer, Handshakes) {
  if (!in_namespace("WebsocketServer.Handshakes")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  const std::string id = open_session(2);
  ASSERT_EQ(id, "0123456789abcdef");
  const std::string id2 = open_session(2);
  const std::string op2_id = open_session(3);

  WsClient first;
  ASSERT_TRUE(open_client(first, "op1." + id));

  struct Case {
    const char* what;
    std::string request;
    std::string answer;
  };
  const std::string long_user(24, 'u');
  const Case refused[] = {
      {"the same user and session while open", ws_request("km.qmx.op1." + id), qmxtest::ws_answer_400("op1." + id)},
      {"HTTP/1.0", ws_request("km.qmx.op1." + id2, "dGhlIHNhbXBsZSBub25jZQ==", "HTTP/1.0"), qmxtest::ws_answer_400("op1." + id2)},
      {"no Upgrade", ws_request("km.qmx.op1." + id2, "dGhlIHNhbXBsZSBub25jZQ==", "HTTP/1.1", false),
       qmxtest::ws_answer_400("op1." + id2)},
      {"another prefix", ws_request("x.qmx.op1." + id2), qmxtest::ws_answer_400("")},
      {"nothing after the prefix", ws_request("km.qmx."), qmxtest::ws_answer_400("")},
      {"another user's session", ws_request("km.qmx.op1." + op2_id), qmxtest::ws_answer_400("op1." + op2_id)},
      {"the former fixed id", ws_request("km.qmx.op1.385726194"), qmxtest::ws_answer_400("op1.385726194")},
      {"a 24-character user", ws_request("km.qmx." + long_user + "." + id2), qmxtest::ws_answer_400(long_user + "." + id2)},
      {"no key", ws_request("km.qmx.op1." + id2, ""), qmxtest::ws_answer_400("op1." + id2)},
      {"no protocol", ws_request(""), qmxtest::ws_answer_400("")},
      {"a character after the id", ws_request("km.qmx.op1." + id2 + "X"), qmxtest::ws_answer_400("op1." + id2 + "X")},
      {"the id in capitals", ws_request("km.qmx.op1.0123456789ABCDEF"),
       qmxtest::ws_answer_400("op1.0123456789ABCDEF")},
      {"an unknown user", ws_request("km.qmx.nosuchuser." + id2), qmxtest::ws_answer_400("nosuchuser." + id2)},
  };
  const std::string console = qmxtest::captured_stdout([&] {
    for (const Case& c : refused) {
      SCOPED_TRACE(c.what);
      WsClient w;
      ASSERT_TRUE(w.connect());
      w.send(c.request);
      EXPECT_EQ(w.answer(), c.answer);
      EXPECT_TRUE(w.closed());
    }
  });
  // The console names the refused session by its first four digits only.
  EXPECT_NE(console.find("WS: Validation Error!: op1 " + op2_id.substr(0, 4)), std::string::npos) << console;
  EXPECT_EQ(console.find("385726194"), std::string::npos) << console;
  EXPECT_EQ(console.find(op2_id), std::string::npos) << console;

  // A handshake in two segments 20 ms apart is one handshake.
  WsClient split;
  ASSERT_TRUE(split.connect());
  const std::string request = ws_request("km.qmx.op1." + id2);
  split.send(request.substr(0, 40));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  split.send(request.substr(40));
  EXPECT_EQ(split.answer(), qmxtest::ws_answer_101("op1." + id2));
  // The first client is still served.
  first.send(ws_text("WE" + NUL + "00" + NUL + "CMop1" + NUL + "still" + ETX));
  for (int i = 0; i < 200 && seen_now().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(seen_now(), std::vector<std::string>{"CMop1" + NUL + "still"});
}

TEST(WebsocketServer, SlotsWindowAndClosing) {
  if (!in_namespace("WebsocketServer.SlotsWindowAndClosing")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  debug_flag[89] = TRUE;
  debug_output_verbosity = 1;
  // Eight: four of op1, three of op2, the last an Admin's.
  WsClient clients[8];
  const struct {
    const char* user;
    WORD account;
  } owners[8] = {{"op1", 2}, {"op1", 2}, {"op1", 2}, {"op1", 2}, {"op2", 3}, {"op2", 3}, {"op2", 3}, {"ad1", 4}};
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(open_client(clients[i], std::string(owners[i].user) + "." + open_session(owners[i].account))) << i;
  advance(200);
  EXPECT_EQ(client_count(), 8);
  const std::string full = "Reached to Max Concurrent Clients numbers of 8 (limit=8)";
  const std::string out = qmxtest::captured_stdout([&] {
    WsClient ninth;
    ASSERT_TRUE(ninth.connect());
    EXPECT_TRUE(ninth.closed());
    // The line follows the close.
    EXPECT_TRUE(qmxtest::wait_until([&] { return qmxtest::stdout_so_far().find(full) != std::string::npos; }));
  });
  EXPECT_NE(out.find(full), std::string::npos) << out;
  // The eight are unaffected: each gets its alive message.
  advance(1000);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(clients[i].frame(), kAlive) << i;

  // One leaves without a word (reset): it is closed and the count drops by one.
  linger l{1, 0};
  setsockopt(clients[7].fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  clients[7].close();
  advance(1000);
  for (int i = 0; i < 200 && client_count() != 7; ++i) advance(100);
  EXPECT_EQ(client_count(), 7);

  // A handshake later than a second after the accept finds the connection closed. The
  // window starts when the task takes the connection, which can be well after the
  // client's connect returned: the clock moves only once the slot is taken.
  WsClient late;
  ASSERT_TRUE(late.connect());
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 8; }));
  advance(1100);
  EXPECT_TRUE(late.closed());
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 7; }));
  // Within the window it is taken.
  WsClient in_time;
  ASSERT_TRUE(in_time.connect());
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 8; }));
  advance(500);
  const std::string proto = "ad1." + open_session(4);
  in_time.send(ws_request("km.qmx." + proto));
  EXPECT_EQ(in_time.answer(), qmxtest::ws_answer_101(proto));
}

TEST(WebsocketServer, FramesAliveAndBroadcasts) {
  if (!in_namespace("WebsocketServer.FramesAliveAndBroadcasts")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  WsClient c;
  ASSERT_TRUE(open_client(c, "op1." + open_session(2)));
  const std::string we = "WE" + NUL + "00" + NUL;
  const std::string p125 = we + "CMop1" + NUL + std::string(125 - we.size() - 6, 'a');
  const std::string p126 = we + "CMop1" + NUL + std::string(126 - we.size() - 6, 'b');
  struct Case {
    const char* what;
    std::vector<std::string> sends;  // separate writes, 20 ms apart
    std::vector<std::string> commands;
  };
  const std::string split = ws_text(we + "CMop1" + NUL + "whole" + ETX);
  const Case cases[] = {
      {"125 masked", {ws_frame(0x81, p125, true)}, {p125.substr(we.size())}},
      {"126 masked", {ws_frame(0x81, p126, true)}, {p126.substr(we.size())}},
      {"split over two reads", {split.substr(0, 9), split.substr(9)}, {"CMop1" + NUL + "whole"}},
      {"a pong", {ws_frame(0x8A, "pong")}, {}},
      {"two messages, no tag, control fields",
       {ws_text(we + "CMop1" + NUL + "1" + ETX + we + "CMop1" + NUL + "2" + ETX + "00" + NUL + "CMop1" + NUL + "3" +
                ETX + "WE" + NUL + "04,0001,0002" + NUL + "00" + NUL + "CMop1" + NUL + "4" + ETX + "WE" + NUL +
                NUL + "CMop1" + NUL + "5" + ETX)},
       {"CMop1" + NUL + "1", "CMop1" + NUL + "2", "CMop1" + NUL + "3", "CMop1" + NUL + "4", "CMop1" + NUL + "5"}},
      {"ends inside its control field", {ws_text("WE" + NUL + "04,00")}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    seen_clear();
    for (const std::string& s : k.sends) {
      c.send(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A marker frame afterwards shows when the task has handled everything before it.
    c.send(ws_text(we + "MK" + ETX));
    std::vector<std::string> expected = k.commands;
    expected.push_back("MK");
    for (int i = 0; i < 300 && seen_now() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(seen_now(), expected);
    EXPECT_EQ(c.frame(50), "");  // nothing is answered
  }

  // Outgoing text: bytes with bit 7 set go as '.'.
  EXPECT_EQ(_WebSocket_Send_Text_Message(0, "a\xE9z", 3, 1000, TRUE, __LINE__), 0u);
  EXPECT_EQ(c.frame(), ws_server_frame(1, "a.z"));

  // Alive: one per second of idle checks, in local mode; "03" during a full upload.
  advance(3000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.frame(), kAlive) << i;
  EXPECT_EQ(c.frame(50), "");
  cfgbuf_full_upload_state = TRUE;
  advance(1000);
  EXPECT_EQ(c.frame(), ws_server_frame(1, "WS" + NUL + "03" + ETX));
  cfgbuf_full_upload_state = FALSE;

  // Broadcasts: ring 0 to every client, ring 2 to live clients only.
  WsClient live;
  ASSERT_TRUE(open_client(live, "op1." + open_session(2)));
  advance(100);
  // A client is live from its flag on, not from the task's next pass: a report pushed
  // right after the answer that made it live is not dropped as having no live client.
  EXPECT_FALSE(websocket_liveenable());
  websocket_live_enable(1, TRUE);
  EXPECT_TRUE(websocket_liveenable());
  const std::string all = we + "ALL" + ETX;
  const std::string lv = we + "LIVE" + ETX;
  wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(all.data()), static_cast<UINT>(all.size()));
  wapi_ringbuffer_buffer_put2(1, 2, reinterpret_cast<const BYTE*>(lv.data()), static_cast<UINT>(lv.size()));
  advance(100);
  EXPECT_EQ(c.frame(), ws_server_frame(1, all));
  EXPECT_EQ(live.frame(), ws_server_frame(1, all));
  EXPECT_EQ(live.frame(), ws_server_frame(1, lv));
  EXPECT_EQ(c.frame(50), "");

  // A close with 1000: an empty close frame back, then the connection ends.
  c.send(ws_frame(0x88, std::string("\x03\xE8", 2)));
  EXPECT_EQ(c.frame(), std::string("\x88\x00", 2));
  EXPECT_TRUE(c.closed());
}

}  // namespace QMX_UNITY_ID

namespace QMX_UNITY_ID {

// A session that ends closes its open websockets, and no other: a logout (the session
// closed) and the removal of an account's sessions each send a close frame on the task's
// next pass. The connection ends when the client's close frame answers it; what the
// client sends before that is not run (its session has ended) and nothing more is sent
// to it. A client that never answers is closed once WEBSOCKET_CLOSE_WAIT_MS has passed.
TEST(WebsocketServer, EndedSessionsCloseTheirClients) {
  if (!in_namespace("WebsocketServer.EndedSessionsCloseTheirClients")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  const std::string first = open_session(2), other = open_session(3), second = open_session(2);
  WsClient a, b, c;
  ASSERT_TRUE(open_client(a, "op1." + first));
  ASSERT_TRUE(open_client(b, "op2." + other));
  ASSERT_TRUE(open_client(c, "op1." + second));
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 3; }));
  const std::string logout_frame("\x88\x00", 2);

  ASSERT_TRUE(web_session_close(first.c_str()));
  advance(100);
  EXPECT_EQ(a.frame(), logout_frame);
  // Until it answers, the connection stays; a command it sent meanwhile is not run, and
  // neither it nor the unit's broadcasts bring it anything.
  EXPECT_FALSE(a.closed(200));
  const std::string we = "WE" + NUL + "00" + NUL;
  seen_clear();
  a.send(ws_text(we + "CMop1" + NUL + "late"));
  const std::string all = we + "ALL" + ETX;
  wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(all.data()), static_cast<UINT>(all.size()));
  advance(100);
  EXPECT_EQ(b.frame(), ws_server_frame(1, all));
  EXPECT_EQ(c.frame(), ws_server_frame(1, all));
  EXPECT_EQ(a.frame(100), "");
  EXPECT_TRUE(seen_now().empty());
  EXPECT_FALSE(a.closed(50));
  // Its close frame ends the connection, with nothing sent back.
  a.send(ws_frame(0x88, ""));
  EXPECT_TRUE(a.closed());
  EXPECT_FALSE(b.closed(200));
  EXPECT_FALSE(c.closed(50));

  // A client that does not answer: closed when the wait runs out.
  web_delete_session(2);
  advance(100);
  EXPECT_EQ(c.frame(), logout_frame);
  advance(WEBSOCKET_CLOSE_WAIT_MS - 300);
  EXPECT_FALSE(c.closed(50));
  advance(300);
  EXPECT_TRUE(c.closed());
  EXPECT_FALSE(b.closed(200));
  EXPECT_TRUE(qmxtest::wait_until([] { return client_count() == 1; }));
}

}  // namespace QMX_UNITY_ID

namespace QMX_UNITY_ID {

namespace {

// An opening request with its own Host, Origin (none when empty) and path.
std::string request_from(const std::string& proto, const std::string& host, const std::string& origin,
                         const std::string& path = "/qmx") {
  std::string r = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Protocol: km.qmx." +
                  proto + "\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "\r\n";
}

std::string close_frame(WORD status) {
  return std::string("\x88\x02", 2) + static_cast<char>(status >> 8) + static_cast<char>(status & 0xFF);
}

}  // namespace

// A page of another site may not open the socket: its Origin's host must be the one
// the handshake was sent to (ports aside); a handshake without Origin is a tool's.
TEST(WebsocketServer, OriginOfAnotherSiteIsRefused) {
  if (!in_namespace("WebsocketServer.OriginOfAnotherSiteIsRefused")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  // A name the unit answers to (web_hosts), so that only the Origin decides below.
  size_t names = 0;
  ASSERT_TRUE(web_host_names_set("unit.example", &names));
  struct Case {
    const char* what;
    std::string host, origin, path;
    bool taken;
  };
  const Case cases[] = {
      {"the page's host, port aside", "127.0.0.1:3000", "http://127.0.0.1", "/qmx", true},
      {"a relayed port", "127.0.0.1:13000", "http://127.0.0.1:8080", "/", true},
      {"another case", "UNIT.example:3000", "http://unit.EXAMPLE", "/", true},
      {"IPv6", "[::1]:3000", "http://[::1]", "/", true},
      {"https", "127.0.0.1:3000", "https://127.0.0.1", "/", true},
      {"no Origin (a tool)", "127.0.0.1:3000", "", "/", true},
      {"another site", "127.0.0.1:3000", "http://evil.example", "/", false},
      {"the host as a prefix", "127.0.0.1:3000", "http://127.0.0.1.evil.example", "/", false},
      {"a longer address", "127.0.0.1:3000", "http://127.0.0.11", "/", false},
      {"another IPv6 host", "[::1]:3000", "http://[::2]", "/", false},
      {"a sandboxed page", "127.0.0.1:3000", "null", "/", false},
      {"no scheme", "127.0.0.1:3000", "127.0.0.1", "/", false},
      {"200 characters", "127.0.0.1:3000", "http://" + std::string(193, 'a'), "/", false},
      {"the path posing as the header", "127.0.0.1:3000", "http://evil.example", "/x?Origin:http://127.0.0.1/", false},
      {"given twice", "127.0.0.1:3000", "http://127.0.0.1\r\nOrigin: http://evil.example", "/", false},
  };
  const std::string console = qmxtest::captured_stdout([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string proto = "op1." + open_session(2);
      WsClient w;
      ASSERT_TRUE(w.connect());
      w.send(request_from(proto, c.host, c.origin, c.path));
      EXPECT_EQ(w.answer(), c.taken ? qmxtest::ws_answer_101(proto) : qmxtest::ws_answer_400(proto));
      if (c.taken) {
        EXPECT_FALSE(w.closed(100));
        w.close();
      } else {
        EXPECT_TRUE(w.closed());
      }
      ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 0; }));
    }
  });
  EXPECT_NE(console.find("WS: Handshake of a page of another site refused (Origin http://evil.example)"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("WS: Handshake of a page of another site refused (Origin (too long or given twice))"), std::string::npos)
      << console;
}

// Connections that never finish their handshake: they count against no account, hold
// at most four slots, and end three seconds after their accept however they trickle;
// one address holds at most two of them (its next takes the place of its own oldest,
// whatever its age), and once four are held a new connection takes the place of an
// address's over its share, else of the oldest that has waited half a second; an
// Admin's handshake gets in meanwhile.
TEST(WebsocketServer, UnfinishedHandshakesGiveWayAndEndAtTheirDeadline) {
  if (!in_namespace("WebsocketServer.UnfinishedHandshakesGiveWayAndEndAtTheirDeadline")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  const std::string partial = ws_request("km.qmx.op1.0000000000000000");
  const auto source = [](int n) { return "127.0.0." + std::to_string(n); };
  WsClient tricklers[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(tricklers[i].connect_from(source(11 + i).c_str())) << i;
    tricklers[i].send(partial.substr(0, 10));
    ASSERT_TRUE(qmxtest::wait_until([&] { return client_count() == i + 1; })) << i;
  }
  // Four from four addresses, all younger than their grace time: a fifth from another
  // address finds no slot.
  {
    WsClient fifth;
    ASSERT_TRUE(fifth.connect_from(source(15).c_str()));
    EXPECT_TRUE(fifth.closed());
  }
  // Past it, a new connection takes the place of the oldest unfinished handshake.
  advance(600);
  const std::string proto = "ad1." + open_session(4);
  WsClient admin;
  ASSERT_TRUE(admin.connect());
  EXPECT_TRUE(tricklers[0].closed());
  admin.send(ws_request("km.qmx." + proto));
  EXPECT_EQ(admin.answer(), qmxtest::ws_answer_101(proto));
  // The rest trickle a byte each 400 ms: that keeps them past the 1-s idle rule, not
  // past their deadline.
  for (int round = 0; round < 8; ++round) {
    for (int i = 1; i < 4; ++i) tricklers[i].send(partial.substr(10 + round, 1));
    advance(400);
    if (round == 1) {
      for (int i = 1; i < 4; ++i) EXPECT_FALSE(tricklers[i].closed(10)) << i;
    }
  }
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(tricklers[i].closed()) << i;
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 1; }));

  // One address that keeps connecting holds two: each new one takes the place of its
  // own oldest at once.
  WsClient flood[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(flood[i].connect_from(source(21).c_str())) << i;
    ASSERT_TRUE(qmxtest::wait_until([&] { return client_count() == std::min(i, 1) + 2; })) << i;
    if (i >= 2) {
      EXPECT_TRUE(flood[i - 2].closed()) << i;
    }
  }
  EXPECT_FALSE(flood[2].closed(10));
  EXPECT_FALSE(flood[3].closed(10));
  // Two more addresses take the free slots; then four are held, and a fourth address's
  // connection takes the place of the flooding address's oldest, young as it is.
  WsClient others[3];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(others[i].connect_from(source(31 + i).c_str())) << i;
    ASSERT_TRUE(qmxtest::wait_until([&] { return client_count() == i + 4; })) << i;
  }
  ASSERT_TRUE(others[2].connect_from(source(33).c_str()));
  EXPECT_TRUE(flood[2].closed());
  for (WsClient* c : {&flood[3], &others[0], &others[1], &others[2]}) EXPECT_FALSE(c->closed(10));
  // The Admin's client is served throughout.
  advance(1000);
  std::string frame;
  for (int i = 0; i < 5 && (frame = admin.frame()) != kAlive; ++i) {
  }
  EXPECT_EQ(frame, kAlive);
}

// No account holds more than four sockets, and User accounts never take the last free
// slot: it goes to an Admin's handshake, however many sockets Users opened.
TEST(WebsocketServer, UsersLeaveTheLastSlotToAnAdmin) {
  if (!in_namespace("WebsocketServer.UsersLeaveTheLastSlotToAnAdmin")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  WsClient op1[6], op2[4], admin;
  // A handshake the slot bounds refuse: 400, and the connection closed.
  const auto refused = [](WsClient& c, const std::string& proto) {
    ASSERT_TRUE(c.connect());
    c.send(ws_request("km.qmx." + proto));
    EXPECT_EQ(c.answer(), qmxtest::ws_answer_400(proto));
    EXPECT_TRUE(c.closed());
  };
  const std::string console = qmxtest::captured_stdout([&] {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(open_client(op1[i], "op1." + open_session(2))) << i;
    for (int i = 4; i < 6; ++i) refused(op1[i], "op1." + open_session(2));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(open_client(op2[i], "op2." + open_session(3))) << i;
    refused(op2[3], "op2." + open_session(3));
    EXPECT_TRUE(open_client(admin, "ad1." + open_session(4)));
  });
  EXPECT_NE(console.find("websocket of op1 refused: it holds its share of 4 of the unit's 8"), std::string::npos)
      << console;
  EXPECT_NE(console.find("websocket of op2 refused: the last free one is kept for an Admin"), std::string::npos)
      << console;
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 8; }));
  // The refusals left the others as they were.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(op1[i].closed(10)) << i;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(op2[i].closed(10)) << i;
}

// With seven sockets open, an address that keeps connecting (more than eight a second)
// holds the last slot only until another address's connection comes, however young its
// handshake: an Admin's takes it, and the crowding address's next connections never
// take it back.
TEST(WebsocketServer, ACrowdingAddressGivesTheLastSlotToAnAdmin) {
  if (!in_namespace("WebsocketServer.ACrowdingAddressGivesTheLastSlotToAnAdmin")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  WsClient op1[4], op2[3], flood[12], admin;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(open_client(op1[i], "op1." + open_session(2))) << i;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(open_client(op2[i], "op2." + open_session(3))) << i;
  // The first takes the only slot left, the rest find none.
  ASSERT_TRUE(flood[0].connect_from("127.0.0.21"));
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 8; }));
  for (int i = 1; i < 10; ++i) {
    ASSERT_TRUE(flood[i].connect_from("127.0.0.21")) << i;
    EXPECT_TRUE(flood[i].closed()) << i;
  }
  EXPECT_FALSE(flood[0].closed(10));
  // Young as it is, it gives way to the Admin's connection.
  const std::string proto = "ad1." + open_session(4);
  ASSERT_TRUE(admin.connect());
  EXPECT_TRUE(flood[0].closed());
  ASSERT_TRUE(flood[10].connect_from("127.0.0.21"));
  EXPECT_TRUE(flood[10].closed()) << "the crowding address takes no other's place";
  admin.send(ws_request("km.qmx." + proto));
  EXPECT_EQ(admin.answer(), qmxtest::ws_answer_101(proto));
  ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 8; }));
}

// A frame RFC 6455 does not allow from a client, or one too big for the unit, is
// answered with a close frame giving the reason and the connection ends (nothing after
// it in the batch runs); a ping is answered with a pong of the same payload.
TEST(WebsocketServer, BadFramesCloseWithTheirStatusAndPingsAreAnswered) {
  if (!in_namespace("WebsocketServer.BadFramesCloseWithTheirStatusAndPingsAreAnswered")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  const std::string we = "WE" + NUL + "00" + NUL;
  const std::string after = ws_text(we + "CMop1" + NUL + "lost" + ETX);
  struct Case {
    const char* what;
    std::string frame;
    WORD status;
  };
  const Case cases[] = {
      {"unmasked text", ws_frame(0x81, we + "CMop1" + NUL + "x" + ETX, false), WS_CLOSE_PROTOCOL},
      {"RSV1", ws_frame(0xC1, we + "CMop1" + NUL + "x" + ETX), WS_CLOSE_PROTOCOL},
      {"RSV3", ws_frame(0x91, we + "CMop1" + NUL + "x" + ETX), WS_CLOSE_PROTOCOL},
      {"reserved opcode", ws_frame(0x83, "abc"), WS_CLOSE_PROTOCOL},
      {"unmasked ping", ws_frame(0x89, "p", false), WS_CLOSE_PROTOCOL},
      {"fragmented ping", ws_frame(0x09, "p"), WS_CLOSE_PROTOCOL},
      {"64-bit length", ws_frame(0x81, "abc", true, 0x11223344, 127), WS_CLOSE_TOO_BIG},
      {"2,000 announced", ws_frame(0x81, std::string(2000, 'z')).substr(0, 300), WS_CLOSE_TOO_BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen_clear();
    WsClient w;
    ASSERT_TRUE(open_client(w, "op1." + open_session(2)));
    w.send(c.frame + after);
    EXPECT_EQ(w.frame(), close_frame(c.status));
    EXPECT_TRUE(w.closed());
    EXPECT_EQ(seen_now(), std::vector<std::string>{});
    ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 0; }));
  }

  WsClient w;
  ASSERT_TRUE(open_client(w, "op1." + open_session(2)));
  const std::string payloads[] = {"", "ping", std::string("\x00\xE9\xFF", 3), std::string(125, 'q')};
  for (const std::string& p : payloads) {
    w.send(ws_frame(0x89, p));
    EXPECT_EQ(w.frame(), ws_server_frame(10, p)) << p.size();
  }
  // Still open and served.
  seen_clear();
  w.send(ws_text(we + "CMop1" + NUL + "after" + ETX));
  EXPECT_TRUE(qmxtest::wait_until([] { return seen_now() == std::vector<std::string>{"CMop1" + NUL + "after"}; }));
}

}  // namespace QMX_UNITY_ID

namespace QMX_UNITY_ID {

namespace {

// A reader that answers: "LG" gets a long answer of 64 frames (as the debug screen's
// history is), "MK" a short one; every command is recorded as well.
WORD answering_dispatch(BYTE idx, BYTE* msg, int len, BOOL immediate) {
  const WORD n = recording_dispatch(idx, msg, len, immediate);
  if (n >= 2 && msg[0] == 'L' && msg[1] == 'G') {
    const std::string part(900, 'h');
    for (int i = 0; i < 64; ++i)
      _WebSocket_Send_Text_Message(idx, part.data(), static_cast<WORD>(part.size()), 250, TRUE, __LINE__);
  } else if (n >= 2 && msg[0] == 'M' && msg[1] == 'K') {
    _WebSocket_Send_Text_Message(idx, "OK", 2, 250, TRUE, __LINE__);
  }
  return n;
}

}  // namespace

// A client that sends a request with a long answer and closes its connection at once
// holds nobody: nothing more is sent on a connection once its peer is known gone or a
// send to it failed (each such send would wait out its time-out, and one task serves
// every client), and another client's request is answered at once. The request with
// the long answer is still read whole, the last bytes of its frame with the close, or
// in one read.
TEST(WebsocketServer, AClientThatLeftWithALongAnswerDueHoldsNoOtherClient) {
  if (!in_namespace("WebsocketServer.AClientThatLeftWithALongAnswerDueHoldsNoOtherClient")) return;
  qmxtest::TempDir dir;
  server_start(dir.path());
  websocket_dispatch = answering_dispatch;
  const std::string we = "WE" + NUL + "00" + NUL;
  const std::string short_ask = we + "LG" + ETX;
  // 1,017 bytes of payload: a frame of 1,025 bytes, one more than a read takes.
  const std::string long_ask = we + "LG" + std::string(1017 - we.size() - 3, 'a') + ETX;
  struct Case {
    const char* what;
    std::string ask;
  };
  const Case cases[] = {{"frame over two reads", long_ask}, {"frame in one read", short_ask}};
  WsClient stays;
  ASSERT_TRUE(open_client(stays, "op2." + open_session(3)));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WsClient left;
    ASSERT_TRUE(open_client(left, "op1." + open_session(2)));
    ASSERT_TRUE(qmxtest::wait_until([] { return client_count() == 2; }));
    seen_clear();
    left.send(ws_text(k.ask));
    left.close();
    ASSERT_TRUE(qmxtest::wait_until([&] { return !seen_now().empty(); }));
    EXPECT_EQ(seen_now()[0], k.ask.substr(we.size(), k.ask.size() - we.size() - 1));
    const auto asked = std::chrono::steady_clock::now();
    stays.send(ws_text(we + "MK" + ETX));
    std::string answer;
    while ((answer = stays.frame(20000)) == kAlive) {
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(answer, ws_server_frame(1, "OK"));
    EXPECT_LT(waited, 1500);
    EXPECT_TRUE(qmxtest::wait_until([] { return client_count() == 1; }));
  }
}

}  // namespace QMX_UNITY_ID
