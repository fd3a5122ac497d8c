// Kaleido-K2 / Alto frame output: a frame's result text scanned into its label and its
// virtual indicators, turned into the node's messages and sent on its connection.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comm/comled.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_cmdvar.h"

namespace {

// Turns one frame's result text into protocol messages and sends them on the node's connection.
// The text is copied under the device lock, then a small state machine splits it into a label, a
// colour and an indicator list, from which the messages are built into one transfer buffer. The
// compress setting decides whether messages leave one by one or share a transfer, and the combined
// format puts label and status into a single message. Answers taken on the way restart the node's
// online window and set a bit for the caller. At the end the frame leaves the start-up queue under
// the node lock.
constexpr size_t kKldk2outText = 300;     // label and indicator texts: 299 characters
constexpr size_t kKldk2outBuffer = 1000;  // one transfer
constexpr WORD kKldk2outMessage = 1000;   // one message at most
constexpr size_t kKldk2outCmdvar = 121;
constexpr WORD kKldk2outSendMs = 250;
constexpr DWORD kKldk2outLedMs = 30000;
constexpr WORD kKldk2outLampLine = 16;

// Status words of a colour and of an indicator state.
const char* const kldk2out_vgpi_state[4] = {"DISABLE", "ERROR", "OK", "WARNING"};

enum Kldk2outFn { KLDK2OUT_AC, KLDK2OUT_AJ, KLDK2OUT_AF, KLDK2OUT_LIN };

// Ignores the case of p, provided that name is given in capitals. The end of p counts as a
// mismatch, so a short text is not read past its terminator.
bool kldk2out_name(const char* p, const char* name) {
  for (; *name != '\0'; ++p, ++name)
    if (std::toupper(static_cast<unsigned char>(*p)) != *name) return false;
  return true;
}
bool kldk2out_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A function is a name, optional spaces and a number in brackets; other characters go to the
// current destination. For example, "CAM 1AC(2)LIN(16)5=1" gives the label "CAM 1", colour 2 and
// the indicators ":5=1". AJ and AF are consumed without any effect on the result.
void kldk2_frame_scan(const char* text, KLDK2_SCAN* out) {
  KLDK2_SCAN& s = *out;
  s = KLDK2_SCAN{};
  constexpr size_t full = kKldk2outText - 1;
  std::string* dest = &s.label;
  int state = 0;
  Kldk2outFn fn = KLDK2OUT_AC;
  const char* start = text;  // where the open function's name began
  BYTE argument = 0;
  // The open function's text so far (from its name up to p) copied to the label text.
  auto abandon = [&](const char* p) -> bool {
    const size_t n = static_cast<size_t>(p - start);
    state = 0;
    // The piece is copied whole or not at all: if it would take the label past 299 characters, the
    // error flag is set, and that also ends the scan loop.
    if (s.label.size() + n > full) {
      s.parse_error = true;
      return false;
    }
    s.label.append(start, n);
    return true;
  };
  const char* p = text;
  while (*p != '\0' && !s.parse_error && s.label.size() < full && s.indicators.size() < full) {
    const char c = *p;
    switch (state) {
      case 0:
        if (kldk2out_name(p, "LIN")) {
          fn = KLDK2OUT_LIN, start = p, p += 3, state = 1;
        } else if (kldk2out_name(p, "AC") || kldk2out_name(p, "AJ") || kldk2out_name(p, "AF")) {
          const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])));
          fn = k == 'C' ? KLDK2OUT_AC : k == 'J' ? KLDK2OUT_AJ : KLDK2OUT_AF;
          start = p, p += 2, state = 1;
        } else {
          dest->push_back(c);
          ++p;
        }
        break;
      case 1:  // after the name
        if (c == ' ') {
          ++p;
        } else if (c == '(') {
          state = 2, ++p;
        } else {
          // The character at p is not consumed and is read again as plain text. In "PACK" the AC
          // opens a function, the K abandons it, and the label still receives all four letters.
          abandon(p);
        }
        break;
      case 2:  // after "("
        if (kldk2out_digit(c)) {
          argument = static_cast<BYTE>(c - '0');
          // AJ takes a single digit, so it moves to the state that accepts no more of them; the
          // other functions go on collecting.
          state = fn == KLDK2OUT_AJ ? 4 : 3;
          ++p;
        } else if (c == ' ') {
          dest->push_back(c);
          ++p;
        } else {
          abandon(p);
        }
        break;
      case 3:  // within a multi-digit argument
        if (kldk2out_digit(c)) {
          argument = static_cast<BYTE>(argument * 10 + (c - '0'));
          ++p;
        } else if (c == ')') {
          // p stays on the bracket here; the completion step below runs in the same pass and steps
          // over it.
          state = 5;
        } else if (c == ' ') {
          state = 4, ++p;
        } else {
          dest->push_back(c);
          ++p;
        }
        break;
      case 4:  // only ")" may follow
        if (c == ')') {
          state = 5;
        } else if (c == ' ') {
          dest->push_back(c);
          ++p;
        } else {
          abandon(p);
        }
        break;
      default:
        break;
    }
    if (state == 5) {  // completion at ")"
      ++p;
      state = 0;
      if (fn == KLDK2OUT_AC) {
        s.colour = argument;
        s.colour_seen = true;
      } else if (fn == KLDK2OUT_LIN) {
        if (argument == kKldk2outLampLine) {
          dest = &s.indicators;
          s.indicators.push_back(':');
        } else {
          dest = &s.label;
        }
      }
    }
  }
  if (state != 0 && !s.parse_error) {
    // A function still open at the end shows as typed.
    const size_t n = std::strlen(start);
    if (s.label.size() + n <= full) s.label.append(start, n);
  }
  if (s.label.size() > full) s.label.resize(full);
  if (s.indicators.size() > full) s.indicators.resize(full);
}

namespace {

// One output's transfer buffer: messages appended whole; a message that would not fit
// sends what the buffer holds first.
struct Kldk2outBuffer {
  WORD srvnode;
  KLDRXBUFCTL* rx;
  WORD* retcode;
  char data[kKldk2outBuffer];
  size_t length = 0;

  // Sends the buffer and, when `await`, takes the node's answer. Empties the buffer.
  void flush(bool await, bool led) {
    // An empty buffer returns before the wait, so no time is spent on an answer to a message that
    // was not sent.
    if (length == 0) return;
    kldk2_send_message(srvnode, data, static_cast<WORD>(length), kKldk2outSendMs);
    length = 0;
    if (!await) return;
    KLDSERVICENODE& node = kldk2_servicenode[srvnode];
    if (_kldk2_receiver(node.alto, srvnode, node.socket, rx, static_cast<WORD>(kldk2_ms(kldk2_rxtimeout_ack)),
                        __LINE__)) {
      node.online_timer = static_cast<LONG>(kldk2_ms(kldk2_rxtimeout));
      node.gtick2 = exec_time_stamp();
      if (led && node.comled_handle != 0xFFFF && node.comled_handle != COMLED_NO_HANDLE)
        _comled_update(node.comled_handle, kKldk2outLedMs, __FILE__, __LINE__);
      *retcode |= KLDK2_EVAL_ANSWERED;
    } else {
      dbg_printf("\nkldk2(%d,%02d)(%d) no Ack for text change message", srvnode, node.socket, __LINE__);
    }
  }
  // Appends a message; a buffer that cannot take it goes out first (awaited when
  // `await_flush`).
  void append(const char* message, WORD n, bool await_flush) {
    if (n == 0) return;
    // With 900 bytes held and 150 to add, the 900 go out first and the 150 then start the emptied
    // buffer.
    if (length + n > sizeof data) flush(await_flush, true);
    if (n > sizeof data) n = static_cast<WORD>(sizeof data);
    std::memcpy(data + length, message, n);
    length += n;
  }
};

// The combined and format numbers of a command variable: the leading digits, then
// every later digit.
void kldk2out_cmdvar(const char* cmdvar, int* combined, int* format) {
  *combined = 0;
  *format = 0;
  // "12F1" gives combined number 12 and format 1. Without a later digit the format stays 0, which
  // the caller treats as not combined.
  const char* p = cmdvar;
  for (; kldk2out_digit(*p); ++p) *combined = *combined * 10 + (*p - '0');
  for (; *p != '\0'; ++p)
    if (kldk2out_digit(*p)) *format = *format * 10 + (*p - '0');
}

}  // namespace

// TRUE means that the messages were handed over, not that the node answered; an answer shows only
// as a bit in retcode. The caller must pass a valid retcode, because flush writes through it.
BOOL frame_message_output(WORD srvnode, SDVIDX index, BOOL, WORD* retcode) {
  if (index == SDVIDX_NULL) {
    kldk2_report(RPT_SOFTWARE, "Invalid statdev index", __LINE__);
    return FALSE;
  }
  if (srvnode >= KLDK2_NODES) return FALSE;
  char name[KLDK2_NAME_SIZE] = "";
  if (statdev_get_name(name, sizeof name, index) == 0 || name[0] == '\0') {
    kldk2_report(RPT_WARNING, "Illegal frame name (should be svrnode::frame)", __LINE__);
    return FALSE;
  }
  char node_part[KLDK2_NAME_SIZE] = "";
  char frame_part[KLDK2_NAME_SIZE] = "";
  const bool split = extract_resource_names(node_part, sizeof node_part, frame_part, sizeof frame_part, name) != 0;
  const bool dynamic = kldk2_text_dynamic != K2DYN_FALSE;
  char cmdvar[kKldk2outCmdvar] = "";
  statdev_cmdvar_copy(index, cmdvar, sizeof cmdvar);
  int combined_no = 0;
  int format_no = 0;
  kldk2out_cmdvar(cmdvar, &combined_no, &format_no);
  if (!split || node_part[0] == '\0' || frame_part[0] == '\0') return FALSE;
  const bool combined = format_no == 1;
  const bool compress = kldk2_tx_compress != 0;

  KLDK2_SCAN scan;
  WORD size = 0;
  {
    // Text and size are taken in one hold of the device lock. Scanning and sending come after its
    // release, so a slow node does not keep the device locked.
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return FALSE;
    char text[kKldk2outText];
    snprintf(text, sizeof text, "%s", sd->text[1]);
    size = sd->size;
    _sdvalloc_unlock(index, __FILE__, __LINE__);
    kldk2_frame_scan(text, &scan);
  }
  // A full label or a parse error is reported but does not stop the output; otherwise the label is
  // cut to the device's size.
  if (scan.label.size() >= kKldk2outText - 1 || scan.parse_error)
    kldk2_report(RPT_WARNING, "Parse error", __LINE__);
  else if (scan.label.size() > size)
    scan.label.resize(size);
  if (scan.indicators.size() >= kKldk2outText - 1 || scan.parse_error)
    kldk2_report(RPT_WARNING, "Parse error", __LINE__);
  else if (scan.indicators.size() > size)
    scan.indicators.resize(size);

  Kldk2outBuffer out{srvnode, nullptr, retcode, {}, 0};
  auto rx = std::make_unique<KLDRXBUFCTL>();
  out.rx = rx.get();
  char message[kKldk2outMessage];
  const bool by_id = kldk2_use_alto2 != FALSE;
  char address[4] = "";
  kdlk2_address_from_name(address, sizeof address, frame_part);

  if (!combined) {
    WORD n = 0;
    if (!dynamic) {
      n = kldk2_msg_set_ktext(srvnode, message, sizeof message, frame_part, scan.label.c_str());
    } else if (by_id) {
      // A missing ID leaves n at 0 and append ignores an empty message, so only the label is left
      // out and the output goes on.
      const WORD id = statdev_get_id(index);
      if (id == 0xFFFF)
        kldk2_report(RPT_WARNING, "KX Device ID is null", __LINE__);
      else
        n = kldk2_msg_dynamic_text_id(srvnode, message, sizeof message, id, scan.label.c_str());
    } else {
      n = kldk2_msg_dynamic_text_name(srvnode, message, sizeof message, address, scan.label.c_str());
    }
    out.append(message, n, true);
    if (!compress) out.flush(true, false);
  }
  // The two lowest bits pick the word, so colour 6 counts as 2 and gives "OK". The combined format
  // says "NORMAL" for that state and also when the text set no colour.
  const char* status = scan.colour_seen ? kldk2out_vgpi_state[scan.colour & 3] : "OK";
  if (combined && (!scan.colour_seen || (scan.colour & 3) == 2)) status = "NORMAL";
  if (scan.colour_seen && !combined) {
    const WORD n = by_id ? kldk2_msg_status_id(srvnode, message, sizeof message, statdev_get_id(index), status)
                         : kldk2_msg_status_name(srvnode, message, sizeof message, address, status);
    out.append(message, n, true);
  }
  if (combined) {
    const WORD n =
        kldk2_msg_dynamic_text_combined(srvnode, message, sizeof message, combined_no, scan.label.c_str(), status);
    out.append(message, n, false);
  }
  // A combined message leaves at once without waiting for an answer. In the separate format with
  // compression on, the label and status stay buffered so that the indicators can join them.
  if (combined || !compress) out.flush(false, false);

  // Indicators: "address=state" pairs.
  const char* p = scan.indicators.c_str();
  while (*p != '\0') {
    int address_no = 0;
    int state = 0;
    int used = 0;
    // %n is not counted in the result, hence the 2. For ":5=1" the first try fails at the colon
    // and the skip below moves on to the 5; the pair then reads as address 5, state 1 ("ERROR"),
    // and p advances by 3.
    if (sscanf(p, "%d=%d%n", &address_no, &state, &used) == 2 && used > 0) {
      // States outside 0 to 3 become "DISABLE", which also keeps the index within the word table.
      if (state > 3 || state < 0) state = 0;
      const WORD n = kldk2_msg_status_id(srvnode, message, sizeof message, address_no, kldk2out_vgpi_state[state]);
      out.append(message, n, true);
      if (!compress) out.flush(true, false);
      p += used;
    } else {
      ++p;
    }
    while (*p != '\0' && !kldk2out_digit(*p)) ++p;
  }
  // One transfer for whatever is left (the indicators of the combined format too).
  if (compress) out.flush(true, true);

  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    if (statdev_info_get(index, 0, nullptr) == KLDK2_MARKER) {
      const WORD frame_no = statdev_info_get(index, 5, nullptr);
      KLDK2FRMCTL& fc = node.frmctl;
      // A location of 0xFFFF marks a frame that is not queued. Resetting it together with the
      // unlinking, under the node lock, keeps a later output from removing the same entry twice.
      if (fc.frame != nullptr && frame_no < KLDK2_FRAMES && fc.frame[frame_no].frame_startup_loc != 0xFFFF) {
        DDWORD entry = 0;
        _unqueueDD(&entry, fc.frame[frame_no].frame_startup_loc, &fc.frame_startup_queue.start,
                   &fc.frame_startup_queue.end, __FILE__, __LINE__);
        fc.frame[frame_no].frame_startup_loc = 0xFFFF;
      }
    } else {
      kldk2_report(RPT_SOFTWARE, "invalid statdev user info", __LINE__);
    }
  }
  return TRUE;
}
