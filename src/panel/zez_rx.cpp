// The two boards' messages into the unit.
#include "panel/zez_rx.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "net/vidiru.h"
#include "panel/zez_btl.h"
#include "panel/zez_data.h"
#include "panel/zez_detail.h"
#include "panel/zez_event.h"
#include "panel/zez_link.h"
#include "panel/zez_task.h"
#include "panel/zez_unit.h"
#include "platform/dbgout.h"
#include "platform/pathxlate.h"
#include "platform/paths.h"

// Turns the text messages of the front panel and the changeover board into actions on the unit.
// Items cuts a frame into lettered items. A reader loop collects their values in a message record,
// and the processor applies that record in a fixed order once the whole frame has parsed. A
// malformed frame therefore changes no settings and does not count as hearing the board, though
// screen capture, the version text and the online-device search act while the frame is still being
// read. Answers are not sent from here: request bits are set in the port record and the transmit
// event is signalled.
WORD screen_capture_data[ZEZ_CAPTURE_PIXELS] = {};
DWORD screen_capture_pos = 0;
DWORD screen_capture_fill_count = 0;

namespace {

// Identities run from 1 to 56 in the messages and from 0 to 55 inside the unit, hence the
// subtractions of 1 further down.
constexpr WORD kUnitIds = 56;
constexpr WORD kMemberRows = 16;

// ---- Item reader ----

class Items {
 public:
  // The frame is not copied, so the buffer must outlive the reader. Reading starts at byte 2, so
  // the caller has to make sure that the frame is longer than two bytes.
  Items(const BYTE* m, WORD n) : m_(m), n_(n) {}

  // The next item's letters; FALSE at the end (done()) or on a bad item (failed()).
  bool next(char* cmd, char* sub) {
    // An item is command letter, dot, sub letter, dot, value, NUL. The command letter may be left
    // out when it repeats: after "D.a.5" and its NUL, ".b.C0A80101" is read as D.b. On success the
    // position is at the value, which the caller must consume before calling again.
    if (pos_ >= n_) return false;
    if (m_[pos_] != '.') cmd_ = static_cast<char>(m_[pos_++]);
    if (!dot() || pos_ >= n_) return fail();
    *sub = static_cast<char>(m_[pos_++]);
    if (!dot()) return fail();
    *cmd = cmd_;
    return true;
  }
  // next() returns false both at the end of the frame and on a bad item, so a reader loop has to
  // ask here which of the two it was.
  bool failed() const { return failed_; }

  // "%d".
  bool dec(long* v) {
    size_t i = skip_blanks(pos_);
    if (!number(&i, v)) return fail();
    return took(i);
  }
  // "%lx" (64 bits; a longer number saturates).
  bool hex(unsigned long long* v) {
    size_t i = skip_blanks(pos_);
    if (!hexnum(&i, v)) return fail();
    return took(i);
  }
  // `count` decimals separated by `sep`.
  bool decs(long* v, int count, char sep) {
    size_t i = skip_blanks(pos_);
    // For "1,3,0,0" with count 4 this fills v with 1, 3, 0 and 0. Blanks are accepted after a
    // separator but not before it, and a missing number fails the item.
    for (int k = 0; k < count; ++k) {
      if (k) {
        if (i >= end() || m_[i] != static_cast<BYTE>(sep)) return fail();
        i = skip_blanks(i + 1);
      }
      if (!number(&i, &v[k])) return fail();
    }
    return took(i);
  }
  // `count` hexadecimals separated by blanks.
  bool hexes(unsigned long long* v, int count) {
    size_t i = pos_;
    for (int k = 0; k < count; ++k) {
      i = skip_blanks(i);
      if (!hexnum(&i, &v[k])) return fail();
    }
    return took(i);
  }
  // "%s": characters up to a blank or the NUL (cut to size - 1).
  bool word(char* out, size_t size) {
    size_t i = skip_blanks(pos_);
    const size_t from = i;
    while (i < end() && !std::isspace(m_[i])) ++i;
    // An empty or blank value is a failure here, and out is left as it was. text() by contrast
    // accepts an empty value.
    if (i == from) return fail();
    copy(out, size, from, i);
    return took(i);
  }
  // Text up to the NUL (cut to size - 1); *length gets the whole text's length.
  bool text(char* out, size_t size, size_t* length = nullptr) {
    const size_t e = end();
    copy(out, size, pos_, e);
    if (length) *length = e - pos_;
    return took(e);
  }
  // The raw value up to the NUL.
  const BYTE* raw(size_t* length) {
    *length = end() - pos_;
    // The pointer leads into the frame itself and the value has no copy, so it is valid as long as
    // the frame is.
    const BYTE* at = m_ + pos_;
    took(end());
    return at;
  }
  // An item whose value is not read: the position moves by the last value's length
  // plus one.
  void skip() { pos_ += last_ + 1; }

 private:
  bool dot() {
    if (pos_ >= n_ || m_[pos_] != '.') return false;
    ++pos_;
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  // End of the value: the first NUL from the position, or the frame's end.
  size_t end() const {
    size_t i = pos_;
    while (i < n_ && m_[i] != 0) ++i;
    return i;
  }
  // The bytes are unsigned, which keeps values above 0x7F within the range that isspace and the
  // other ctype calls accept.
  size_t skip_blanks(size_t i) const {
    const size_t e = end();
    while (i < e && std::isspace(m_[i])) ++i;
    return i;
  }
  bool number(size_t* at, long* v) const {
    const size_t e = end();
    size_t i = *at;
    bool negative = false;
    if (i < e && (m_[i] == '+' || m_[i] == '-')) negative = m_[i++] == '-';
    const size_t digits = i;
    long long r = 0;
    while (i < e && std::isdigit(m_[i])) {
      // Growth stops at twelve digits so that r cannot overflow, while the loop still consumes the
      // remaining digits. The result is then limited to 0x7FFFFFFF in either direction, so
      // "99999999999999" gives 2147483647.
      if (r < 100000000000LL) r = r * 10 + (m_[i] - '0');
      ++i;
    }
    if (i == digits) return false;
    if (r > 0x7FFFFFFF) r = 0x7FFFFFFF;
    *v = static_cast<long>(negative ? -r : r);
    *at = i;
    return true;
  }
  bool hexnum(size_t* at, unsigned long long* v) const {
    const size_t e = end();
    size_t i = *at;
    bool negative = false;
    if (i < e && (m_[i] == '+' || m_[i] == '-')) negative = m_[i++] == '-';
    // The prefix is taken only when a hexadecimal digit follows it. Otherwise the 0 is read as the
    // number and the x ends it.
    if (i + 2 < e && m_[i] == '0' && (m_[i + 1] == 'x' || m_[i + 1] == 'X') && std::isxdigit(m_[i + 2]))
      i += 2;
    const size_t digits = i;
    unsigned long long r = 0;
    bool over = false;
    while (i < e && std::isxdigit(m_[i])) {
      const int d = std::isdigit(m_[i]) ? m_[i] - '0' : (std::toupper(m_[i]) - 'A' + 10);
      // A set bit in the top four would be lost by the next shift. Sixteen digits fit; a
      // seventeenth after a non-zero leading digit makes the result all ones.
      if (r >> 60) over = true;
      r = (r << 4) | static_cast<unsigned>(d);
      ++i;
    }
    if (i == digits) return false;
    if (over) r = ~0ULL;
    *v = negative ? (~r + 1) : r;
    *at = i;
    return true;
  }
  void copy(char* out, size_t size, size_t from, size_t to) const {
    if (!size) return;
    size_t n = to - from;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, m_ + from, n);
    out[n] = 0;
  }
  bool took(size_t i) {
    // Steps over one character behind the value, normally its NUL. If the value ended with the
    // frame, the position becomes n_ + 1, which is why the end tests use >= and not equality.
    last_ = i - pos_;
    pos_ = i + 1;
    return true;
  }

  const BYTE* m_;
  size_t n_;
  size_t pos_ = 2;
  size_t last_ = 0;
  // Kept between calls so that an item without a command letter inherits the one before it.
  char cmd_ = 0;
  bool failed_ = false;
};

// The common receipt: the board has been heard.
void receipt(WORD port_no, WORD first_bits, void (*mfr)()) {
  ZEZ_PORT& p = zez_control[port_no];
  // Runs on the change from silent to heard, not on each message. Whatever sets _comm_status back
  // to FALSE makes the next accepted message request the opening pages again.
  if (!p._comm_status) {
    p._comm_status = TRUE;
    zez_request(port_no, first_bits);
    SetEvent(p._event_tx_req);
    mfr();
  }
  p._rx_timer = ZEZ_SILENCE_MS;
  p._rx_timer_gtick = exec_time_stamp();
  SetEvent(p._event_rx_hbt);
}

void request_signal(WORD port_no, WORD bits) {
  // zez_request sets the bits without a signal, so the event has to follow. In this order, whoever
  // wakes on the event finds the bits already set.
  zez_request(port_no, bits);
  SetEvent(zez_control[port_no]._event_tx_req);
}

// Up to three lines of up to 12 characters into rows[first..first+2]; the count read.
int read_mfr_lines(const char* name, char (*rows)[14], char* path, size_t path_size) {
  // path is an output too: get_zez_mfr_info uses the translated name afterwards to delete the
  // file. A name that cannot be translated and a file that cannot be opened both count as no lines
  // read.
  if (_fileuser_path_translate(path, static_cast<LONG>(path_size), name, __FILE__, __LINE__) == 0) return 0;
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  int got = 0;
  char line[16];
  // A limit of 14 lets fgets take 13 characters, enough for twelve of text and a newline.
  while (got < 3 && std::fgets(line, 14, f)) {
    size_t n = std::strlen(line);
    // Two rounds remove either LF or CR LF: "ABC" with CR LF goes from 5 characters to 3. The test
    // n > 1 leaves at least one character in the line.
    for (int k = 0; k < 2 && n > 1 && (line[n - 1] == '\n' || line[n - 1] == '\r'); ++k) line[--n] = 0;
    std::snprintf(rows[got], sizeof rows[got], "%.12s", line);
    ++got;
  }
  std::fclose(f);
  return got;
}

// ---- Screen capture ----

void capture_write() {
  if (debug_flag[64]) dbg_printf("\nZEZ begin screen capture file write");
  char path[QMX_PATH_MAX];
  bool found = false;
  // Takes the first number from 001 to 999 whose file does not exist yet, so earlier captures are
  // not overwritten. A name that fails to translate is passed over.
  for (unsigned k = 1; k <= 999 && !found; ++k) {
    char name[40];
    std::snprintf(name, sizeof name, "screen_capture_%03u.bmp", k);
    if (_fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__) == 0) continue;
    found = !zez_task_ops.file_exists(path);
  }
  if (!found) {
    dbg_printf("\nZEZ too many screen capture files");
    return;
  }
  // Static because the picture is over 230 KB, too much to put on a thread's stack. The buffer is
  // shared between calls, so two captures must not be written at the same time.
  static BYTE image[ZEZ_CAPTURE_FILE_SIZE];
  zez_screen_capture_image(image);
  if (!zez_task_ops.file_write(path, image, ZEZ_CAPTURE_FILE_SIZE)) {
    dbg_printf("\nZEZ cannot create screen capture file");
    return;
  }
  if (debug_flag[64]) dbg_printf("\nZEZ end screen capture file write to %s", path);
}

void capture_position(unsigned long long v) {
  // The position drives the whole capture: 0 clears the picture and starts, ZEZ_CAPTURE_PIXELS
  // ends it and writes the file, and a value between says where the next pixels belong. Larger
  // values are ignored.
  if (v > ZEZ_CAPTURE_PIXELS) return;
  const DWORD at = static_cast<DWORD>(v);
  if (debug_flag[64]) dbg_printf("\nZEZ screen capture location=%u", static_cast<unsigned>(at));
  if (at == 0) {
    std::memset(screen_capture_data, 0, sizeof screen_capture_data);
    screen_capture_pos = 0;
  } else if (at < ZEZ_CAPTURE_PIXELS) {
    // A gap or a repeat moves the write position to where the board says it is. Pixels skipped
    // this way stay 0 from the clearing at the start.
    if (at != screen_capture_pos) {
      if (debug_flag[64])
        dbg_printf("\nZEZ screen capture out of sequence, expected %d more",
                   static_cast<int>(at) - static_cast<int>(screen_capture_pos));
      screen_capture_pos = at;
    }
  } else {
    capture_write();
  }
}

void capture_pixels(const BYTE* digits, size_t length) {
  // Four digits make one pixel: "F800001F" stores 0xF800 and 0x001F. One to three digits left at
  // the end are dropped, and writing stops when the picture is full.
  for (size_t i = 0; i + 4 <= length && screen_capture_pos < ZEZ_CAPTURE_PIXELS; i += 4) {
    WORD v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const BYTE c = digits[i + k];
      // Upper-case digits are expected; any other character counts as 0 and does not fail the
      // message.
      const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 0;
      v = static_cast<WORD>((v << 4) | d);
    }
    screen_capture_data[screen_capture_pos++] = v;
  }
}

void capture_fill(unsigned long long value) {
  // Y.d sets the count and Y.f brings the value, so a count of 100 followed by 1F writes 100
  // pixels of 0x001F. The count runs down with the pixels, and once it is 0 a further Y.f writes
  // nothing.
  while (screen_capture_fill_count > 0 && screen_capture_pos < ZEZ_CAPTURE_PIXELS) {
    screen_capture_data[screen_capture_pos++] = static_cast<WORD>(value);
    --screen_capture_fill_count;
  }
}

// ---- Front-panel message ----

const char* const kNotify[25] = {
    "Device has started",
    "COMMAND - Restart QMX",
    "COMMAND - Clear tally configuration and restart QMX",
    nullptr,
    nullptr,
    "COMMAND - Clear USB network adapters and restart QMX",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    "NOTIFY - Resetting CPU in 60 seconds (watchdog)",
    "NOTIFY - Resetting CPU in 5 seconds (user initiated)",
    "NOTIFY - Not resetting CPU in 60 seconds (watchdog previously disabled)",
    "NOTIFY - Resetting CPU cancelled (by user)",
};

const char* startup_reason(long code) {
  switch (code) {
    case 1: return "UNKNOWN";
    case 11: return "COMMAND - Restart QMX";
    case 12: return "COMMAND - Clear tally configuration and restart QMX";
    case 13: return "COMMAND - Clear USB network adapters and restart QMX";
    case 14: return "POWER - Power was interrupted (power to last state is set)";
    case 15: return "POWER - Power was applied (auto on is set)";
    case 16: return "POWER - Manual (manual on/off only is set)";
    case 21: return "RESET - Watchdog";
    case 22: return "RESET - Manual";
    default: return nullptr;
  }
}

struct MemberRow {
  WORD id;  // identity - 1
  DWORD ip;
};

// Everything one front-panel message says, gathered while it is read.
struct PanelMessage {
  // D: the network table as the message leaves it (a copy: committed only when the
  // message is accepted) and the devices whose values changed.
  DWORD net[COMTCPIP_NETS][NETINFO_COLUMNS] = {};
  // One bit per network device, bit 0 for the first. It decides which devices are set up again and
  // whether the settings are saved.
  WORD marked = 0;
  bool has_id = false;
  long id = 0;
  bool has_gateway = false;
  DWORD gateway = 0;
  // E.
  bool members = false;
  MemberRow rows[kMemberRows] = {};
  // -1 until a valid E.a has chosen a row; the E.b and E.c items before that are read but dropped.
  long row = -1;
  // G.
  long codes[16] = {};
  int code_count = 0;
  long start_reason = -1;
  bool has_start_seconds = false;
  long start_seconds = 0;
  // H.
  bool detail = false;
  bool has_name = false;
  char name[32] = {};
  bool has_request = false;
  long request = 0;
  // Q.
  bool online = false;
  unsigned long long mac = 0, ip = 0, subnet = 0, online_gateway = 0;
  // X.
  long mfr_row = -1;
  bool has_mfr_text = false;
  char mfr_text[100] = {};
  // Z.
  bool has_firmware = false;
  unsigned long long firmware[3] = {};
  bool has_platform = false;
  long platform = 0;
};

void network_item(PanelMessage& msg, WORD device, int column, DWORD value) {
  // Only a real change sets the device's bit. A board that sends back the values it was given
  // therefore causes no new set-up and no save.
  if (msg.net[device][column] == value) return;
  msg.net[device][column] = value;
  msg.marked = static_cast<WORD>(msg.marked | (1u << device));
}

// A D item other than D.a and D.b.
void d_item(PanelMessage& msg, char sub, DWORD value) {
  // The sub letters are spread over the devices: c and d are address and mask of device 0, f and g
  // those of device 1. The virtual pair is o and p for device 0, q and r for device 1. Letters
  // that match nothing are ignored.
  for (WORD i = 0; i < COMTCPIP_NETS; ++i) {
    if (sub == 'c' + 3 * i) return network_item(msg, i, NETINFO_ADDRESS, value);
    if (sub == 'd' + 3 * i) return network_item(msg, i, NETINFO_MASK, value);
    if (sub == 'o' + 2 * i) return network_item(msg, i, NETINFO_VADDRESS, value);
    if (sub == 'p' + 2 * i) return network_item(msg, i, NETINFO_VMASK, value);
  }
}

bool read_front_panel(Items& in, PanelMessage& msg) {
  ZEZ_PORT& p = zez_control[0];
  char cmd = 0, sub = 0;
  while (in.next(&cmd, &sub)) {
    long d = 0;
    unsigned long long h = 0;
    switch (cmd) {
      case 'D':
        if (sub == 'a') {
          if (!in.dec(&d)) return false;
          msg.has_id = true;
          msg.id = d;
        } else {
          if (!in.hex(&h)) return false;
          if (sub == 'b') {
            msg.has_gateway = true;
            msg.gateway = static_cast<DWORD>(h);
          } else {
            d_item(msg, sub, static_cast<DWORD>(h));
          }
        }
        break;
      case 'E':
        msg.members = true;
        if (sub == 'a') {
          if (!in.dec(&d)) return false;
          // An out-of-range row number turns the row off, so the identity and address that follow
          // it cannot land in the row chosen before.
          msg.row = (d >= 0 && d < kMemberRows) ? d : -1;
        } else if (sub == 'b') {
          if (!in.dec(&d)) return false;
          if (msg.row >= 0 && d >= 1 && d <= kUnitIds) msg.rows[msg.row].id = static_cast<WORD>(d - 1);
        } else {
          if (!in.hex(&h)) return false;
          if (sub == 'c' && msg.row >= 0) msg.rows[msg.row].ip = static_cast<DWORD>(h);
        }
        break;
      case 'G':
        if (sub == 'a' || sub == 'b' || sub == 'c') {
          if (!in.dec(&d)) return false;
          if (sub == 'a' && msg.code_count < 16) msg.codes[msg.code_count++] = d;
          if (sub == 'b') msg.start_reason = d;
          if (sub == 'c') {
            msg.has_start_seconds = true;
            msg.start_seconds = d;
          }
        } else if (!in.hex(&h)) {
          return false;
        }
        break;
      case 'H':
        if (sub == 'a') {
          if (!in.word(msg.name, sizeof msg.name)) return false;
          msg.detail = msg.has_name = true;
        } else if (sub == 'b') {
          if (!in.dec(&d)) return false;
          msg.detail = msg.has_request = true;
          msg.request = d;
        } else if (!in.hex(&h)) {
          return false;
        }
        break;
      case 'Q':
        if (sub == 'a') {
          in.skip();
          zez_find_online_devices();
        } else if (sub >= 'e' && sub <= 'h') {
          if (!in.hex(&h)) return false;
          msg.online = true;
          if (sub == 'e') {
            msg.mac = h;
            // Q.e has to come before Q.f to Q.h because it resets their values. For a MAC of 0 the
            // address becomes 1, so that step 12 of the processor still makes its call although
            // the MAC is 0. A Q.f that follows replaces the 1.
            msg.ip = h == 0 ? 1 : 0;
            msg.subnet = msg.online_gateway = 0;
          } else if (sub == 'f') {
            msg.ip = h;
          } else if (sub == 'g') {
            msg.subnet = h;
          } else {
            msg.online_gateway = h;
          }
        } else {
          in.skip();
        }
        break;
      case 'X':
        if (sub == 'a') {
          if (!in.dec(&d)) return false;
          msg.mfr_row = d;
        } else if (sub == 'b') {
          size_t n = 0;
          if (!in.text(msg.mfr_text, sizeof msg.mfr_text, &n)) return false;
          msg.has_mfr_text = n > 0;
        } else if (!in.hex(&h)) {
          return false;
        }
        break;
      case 'Y':
        if (sub == 'c' || sub == 'd' || sub == 'f') {
          if (!in.hex(&h)) return false;
          if (sub == 'c') {
            capture_position(h);
          } else if (sub == 'd') {
            if (screen_capture_pos + h <= ZEZ_CAPTURE_PIXELS) screen_capture_fill_count = static_cast<DWORD>(h);
          } else {
            capture_fill(h);
          }
        } else if (sub == 'e') {
          size_t n = 0;
          const BYTE* digits = in.raw(&n);
          capture_pixels(digits, n);
        } else {
          in.skip();
        }
        break;
      case 'Z':
        if (sub == 'a') {
          if (!in.hexes(msg.firmware, 3)) return false;
          msg.has_firmware = true;
        } else if (sub == 'b') {
          if (!in.word(p._firmware_version_text, sizeof p._firmware_version_text)) return false;
          if (debug_flag[64]) dbg_printf("\nZEZ reports version V%s", p._firmware_version_text);
        } else if (sub == 'c') {
          if (!in.dec(&d)) return false;
          msg.has_platform = true;
          msg.platform = d;
        } else {
          in.skip();
        }
        break;
      default:
        // An unknown command is tolerated as long as its value is hexadecimal, and has no effect.
        // Any other value rejects the whole message.
        if (!in.hex(&h)) return false;
        break;
    }
  }
  return !in.failed();
}

// The first stored gateway (0 none).
DWORD current_gateway(const DWORD (*net)[NETINFO_COLUMNS]) {
  for (WORD i = 0; i < COMTCPIP_NETS; ++i)
    if (net[i][NETINFO_GATEWAY] != 0) return net[i][NETINFO_GATEWAY];
  return 0;
}

// Network settings (steps 3 and 4): FALSE when refused for the gateway. Nothing is
// stored unless the whole message is accepted.
bool apply_network(PanelMessage& msg) {
  DWORD (*net)[NETINFO_COLUMNS] = msg.net;
  // Without a D.b item the stored gateway is looked up again, because new addresses in this
  // message may place it on another device or on none. The lookup uses the copy, which already
  // holds the new addresses.
  const DWORD gateway = msg.has_gateway ? msg.gateway : current_gateway(net);
  const WORD gw_device = gateway ? zez_task_ops.comtcpip_get_system_gateway_local(net, gateway) : WORD{4};
  if (msg.has_gateway) {
    if (gateway != 0) {
      if (gw_device < COMTCPIP_NETS && net[gw_device][NETINFO_GATEWAY] != gateway)
        msg.marked = static_cast<WORD>(msg.marked | (1u << gw_device));
    } else {
      for (WORD i = 0; i < COMTCPIP_NETS; ++i)
        if (net[i][NETINFO_GATEWAY] != 0) {
          msg.marked = static_cast<WORD>(msg.marked | (1u << i));
          break;
        }
    }
  }
  // Nothing differs from the stored settings, so the message goes on without a gateway check, a
  // store or a set-up.
  if (msg.marked == 0) return true;
  // The caller stops on FALSE, so a gateway that no device can reach also holds back the identity,
  // the members and the commands of the same message.
  if (gateway != 0 && gw_device >= COMTCPIP_NETS) {
    std_printf("\nSave and reboot not accepted! (Gateway Address Invalid)");
    return false;
  }
  // Clearing every row before setting one leaves at most one gateway in the table, which lets
  // current_gateway stop at the first it finds.
  for (WORD i = 0; i < COMTCPIP_NETS; ++i) net[i][NETINFO_GATEWAY] = 0;
  if (gw_device < COMTCPIP_NETS) net[gw_device][NETINFO_GATEWAY] = gateway;
  {
    std::lock_guard<std::recursive_mutex> hold(comtcpip_local_network_mx);
    std::memcpy(comtcpip_local_network_info, net, sizeof msg.net);
  }
  // The devices are set up after the table has been stored, and with the table's lock released
  // again.
  for (WORD i = 0; i < COMTCPIP_NETS; ++i)
    if (msg.marked & (1u << i)) zez_task_ops.comm_tcpip_set_netaddress(i);
  return true;
}

void apply_members(const PanelMessage& msg) {
  ZEZ_IDIP list[kUnitIds] = {};
  WORD count = zez_task_ops.vidiru_node_getlist(list, TRUE);
  if (count > kUnitIds) count = kUnitIds;
  zez_task_ops._vidiru_port_lock(__LINE__);
  for (WORD r = 0; r < kMemberRows; ++r) {
    const MemberRow& row = msg.rows[r];
    // Rows are compared with the current list by position. A row that matches is left alone; one
    // that differs queues the old entry with TRUE and then, if it has an address, the new one with
    // FALSE. Rows the board did not send are 0, so a shorter list takes out the entries beyond it.
    if (r < count) {
      if (row.id == list[r].id && row.ip == list[r].address) continue;
      zez_task_ops.vidiru_node_write_queue(list[r].id, list[r].address, TRUE);
    }
    if (row.ip != 0) zez_task_ops.vidiru_node_write_queue(row.id, row.ip, FALSE);
  }
  zez_task_ops._vidiru_port_unlock(__LINE__);
  // The writes are only queued while the port lock is held. They are carried out here, after the
  // unlock.
  zez_task_ops.vidiru_node_write_execute();
}

void lttng_run() {
  std::printf("\nLTTNG trace will now run for 5 seconds");
  // Neither output ends in a newline, so without the flush the text could stay in the buffer
  // during the wait. The trace blocks the calling thread for the full five seconds.
  std::fflush(stdout);
  zez_task_ops.shell("lttng start");
  zez_task_ops.delay(5000);
  zez_task_ops.shell("lttng stop");
  std::printf("\nLTTNG trace finished");
  std::fflush(stdout);
}

// The board's firmware report against the port's firmware file (read here). The
// comparisons are 16-bit. `trace`: the traces other than the platform conflict.
enum class FirmwareCheck { NoFile, Conflict, Verified, Different };
FirmwareCheck firmware_compare(WORD port_no, const unsigned long long* report, bool has_platform, long platform,
                               bool trace) {
  ZEZ_PORT& p = zez_control[port_no];
  const char* name = zez_port_name[port_no];
  // Fills the port's version, CRC and platform from the file each time, so a replaced file is
  // noticed at the board's next report.
  zez_btl_prep(port_no, &p._firmware_version, &p._firmware_crc, &p._firmware_platform);
  if (p._firmware_version == 0xFFFF) return FirmwareCheck::NoFile;
  const WORD version = static_cast<WORD>(report[0]), crc = static_cast<WORD>(report[1]);
  // The platform is tested first, so a file for other hardware is never reported as verified or
  // offered for loading. A board that sends no Z.c item skips this test.
  if (has_platform && static_cast<WORD>(platform) != p._firmware_platform) {
    if (debug_flag[64]) dbg_printf("\n%s firmware will not be loaded due to platform conflict", name);
    return FirmwareCheck::Conflict;
  }
  if (version == p._firmware_version && crc == p._firmware_crc) {
    if (trace) {
      dbg_printf("\n%s firmware version/CRC/platform verified: %04x/%04x/%x - %d", name, version, crc,
                 p._firmware_platform, static_cast<int>(report[2]));
      if (report[2] == 1) dbg_printf("\n%s firmware is fixed at this version due to jumper position", name);
    }
    return FirmwareCheck::Verified;
  }
  if (trace)
    dbg_printf("\n%s firmware not present or different version/CRC/platform: %04x/%04x/%x - %u", name, version,
               crc, p._firmware_platform, static_cast<unsigned>(report[2]));
  return FirmwareCheck::Different;
}

void firmware_check_zez(const PanelMessage& msg) {
  if (firmware_compare(0, msg.firmware, msg.has_platform, msg.platform, debug_flag[64]) != FirmwareCheck::Different)
    return;
  // The third reported value is 0 when the board may be loaded. The loading itself does not happen
  // here: the panel reset page is requested, after screen capture has been switched off.
  if (msg.firmware[2] == 0) {
    zez_screen_capture = FALSE;
    request_signal(0, TXQ_PNL_RST);
  } else if (debug_flag[64]) {
    dbg_printf("\nZEZ firmware will not be loaded due to jumper position");
  }
}

}  // namespace

void zez_main_rx_process(WORD port_no, WORD event, const BYTE* buffer, WORD length) {
  if (port_no != 0 || event != RXE_READY || !buffer) return;
  zez_print_message(port_no, "RX1", buffer, length, __LINE__);
  // A message starts with '>' and has at least one byte beyond the two that Items skips. Anything
  // else is dropped without a receipt.
  if (length <= 2 || buffer[0] != '>') return;
  PanelMessage msg;
  {
    // The table is copied under its lock and the lock is released before parsing, so reading a
    // frame does not hold up other users of the table.
    std::lock_guard<std::recursive_mutex> hold(comtcpip_local_network_mx);
    std::memcpy(msg.net, comtcpip_local_network_info, sizeof msg.net);
  }
  Items in(buffer, length);
  if (!read_front_panel(in, msg)) return;
  ZEZ_PORT& p = zez_control[0];
  // 1. Receipt.
  receipt(0, TXQ_QMX_STS | TXQ_QMXCPU_STS | TXQ_REQ_VER, get_zez_mfr_info);
  // 2. Identity check.
  if (msg.has_id && msg.id != 0 && (msg.id < 1 || msg.id > kUnitIds)) {
    std_printf("\nSave and reboot not accepted! (QMX ID Invalid)");
    return;
  }
  // 3, 4. Gateway check and network settings.
  if (!apply_network(msg)) return;
  // 5. Identity.
  bool id_changed = false;
  const WORD old_id = my_interface_no;
  if (msg.has_id && msg.id >= 1) {
    id_changed = static_cast<WORD>(msg.id - 1) != my_interface_no;
    std_printf("\n%s id=%d,%d,%d,%d,%d", zez_port_name[0], static_cast<int>(msg.id), static_cast<int>(old_id),
               static_cast<int>(msg.id - 1), id_changed ? 1 : 0, static_cast<int>(msg.marked));
    my_interface_no = static_cast<WORD>(msg.id - 1);
  }
  // 6. Save.
  if (msg.marked || id_changed) {
    std_printf("\nSave and reboot accepted setnet=0x%x setid=%d id=%d oldid=%d idchg=%d ", msg.marked,
               msg.has_id ? 1 : 0, static_cast<int>(msg.id), static_cast<int>(old_id), id_changed ? 1 : 0);
    zez_task_ops.comtcpip_local_network_info_save2_queue();
  }
  // Notices and the board's start-up report (an accepted message only).
  for (int k = 0; k < msg.code_count; ++k)
    if (msg.codes[k] >= 0 && msg.codes[k] < 25 && kNotify[msg.codes[k]])
      dbfile_printf("\nZEZ: %s", kNotify[msg.codes[k]]);
  if (msg.has_start_seconds) {
    const char* reason = startup_reason(msg.start_reason);
    if (reason) {
      if (msg.start_seconds)
        dbfile_printf("\nZEZ: Startup %u sec. ago - %s", static_cast<unsigned>(msg.start_seconds), reason);
      else
        dbfile_printf("\nZEZ: Startup - %s", reason);
    }
  }
  // 7. Unit-network members.
  if (msg.members) apply_members(msg);
  // 8. Notices and commands: 0, 1, 2, 3, 5 in this order.
  bool code[6] = {};
  bool lttng = false;
  // Collecting the codes into flags makes the order of execution independent of the order in the
  // message, and a code sent twice runs once.
  for (int k = 0; k < msg.code_count; ++k) {
    if (msg.codes[k] >= 0 && msg.codes[k] <= 5) code[msg.codes[k]] = true;
    if (msg.codes[k] == 21 || msg.codes[k] == 23) lttng = true;
  }
  if (code[0]) p._panel_reset = TRUE;
  if (code[1]) {
    zez_set_ports_close(0, 2);
    zez_task_ops.watchdog_reboot();
  }
  if (code[2]) {
    cfgbuf_files_delete = TRUE;
    zez_set_ports_close(0, 3);
  }
  // Sends only the rows that are still empty, with bit r for row r: if only row 2 is missing, the
  // value is 4. When a send is already outstanding its rows are left as they are.
  if (code[3] && p._qmx_mfr_send == 0) {
    WORD rows = 0;
    for (WORD r = 1; r <= 3; ++r)
      if (zez_mfr_info[r][0] == 0) rows = static_cast<WORD>(rows | (1u << r));
    if (rows) {
      p._qmx_mfr_send = rows;
      request_signal(0, TXQ_QMXMFR_STS);
    }
  }
  if (code[5]) {
    cfgbuf_net_rules_restart = TRUE;
    zez_set_ports_close(0, 7);
  }
  if (lttng && lttng_report_enable) lttng_run();
  // 9. Device detail.
  if (msg.detail) {
    if (msg.has_name) {
      std::snprintf(p._detail_device_name, sizeof p._detail_device_name, "%s", msg.name);
      // A new name clears the old request. The request from the same message is applied after
      // this, so a message with both keeps both, while one with H.b alone stays with the current
      // device.
      p._detail_request = 0;
    }
    if (msg.has_request) p._detail_request = static_cast<WORD>(msg.request);
    if (p._detail_device_name[0]) {
      // The page starts again from the first item, even when the same device is asked for again.
      p._detail_item = 0;
      p._detail_location = 0;
      request_signal(0, TXQ_DEV_DET);
    }
  }
  // 10. Firmware check.
  if (msg.has_firmware) firmware_check_zez(msg);
  // 11. Manufacturer row.
  if (msg.has_mfr_text && msg.mfr_row >= 2 && msg.mfr_row <= 4)
    std::snprintf(zez_mfr_info[msg.mfr_row - 1], sizeof zez_mfr_info[0], "%.13s", msg.mfr_text);
  // 12. Online device set-up.
  if (msg.online && (msg.mac != 0 || msg.ip != 0))
    zez_setup_online_device(TRUE, msg.mac, msg.ip, msg.subnet, msg.online_gateway);
}

void get_zez_mfr_info() {
  char path[QMX_PATH_MAX];
  char rows[3][14] = {};
  const int got = read_mfr_lines("UIPMFRINFO.TXT", rows, path, sizeof path);
  // Lines go into rows 1 to 3, because row 0 is not filled from the file. Lines from a short file
  // are kept as well.
  for (int i = 0; i < got; ++i) std::memcpy(zez_mfr_info[i + 1], rows[i], sizeof rows[i]);
  // With fewer than three lines the file stays in place and is read again the next time the board
  // goes from silent to heard. A complete file is deleted once taken over, so it is used once.
  if (got < 3) return;
  std::remove(path);
  for (int i = 0; i < 3; ++i)
    if (debug_flag[64]) dbg_printf("\nZEZ MFR info %d: %s", i + 1, zez_mfr_info[i + 1]);
  // 0x0E has bits 1, 2 and 3 set, one for each row just filled.
  zez_control[0]._qmx_mfr_send = static_cast<WORD>(zez_control[0]._qmx_mfr_send | 0x0E);
  request_signal(0, TXQ_QMXMFR_STS);
}

// ---- Changeover board ----

namespace {

struct VurMessage {
  bool has_status = false;
  long status[4] = {};
  long codes[16] = {};
  int code_count = 0;
  bool has_firmware = false;
  unsigned long long firmware[3] = {};
  bool has_platform = false;
  long platform = 0;
};

bool read_changeover(Items& in, VurMessage& msg) {
  ZEZ_PORT& p = zez_control[1];
  char cmd = 0, sub = 0;
  while (in.next(&cmd, &sub)) {
    long d = 0;
    if (cmd == 'P' && sub == 'c') {
      if (!in.decs(msg.status, 4, ',')) return false;
      msg.has_status = true;
    } else if (cmd == 'G' && sub == 'a') {
      if (!in.dec(&d)) return false;
      if (msg.code_count < 16) msg.codes[msg.code_count++] = d;
    } else if (cmd == 'Z' && sub == 'a') {
      if (!in.hexes(msg.firmware, 3)) return false;
      msg.has_firmware = true;
    } else if (cmd == 'Z' && sub == 'b') {
      if (!in.word(p._firmware_version_text, sizeof p._firmware_version_text)) return false;
      if (debug_flag[64] && (debug_output_verbosity & 1))
        dbg_printf("\nVUR reports version V%s", p._firmware_version_text);
    } else if (cmd == 'Z' && sub == 'c') {
      if (!in.dec(&d)) return false;
      msg.has_platform = true;
      msg.platform = d;
    } else if (cmd == 'Z') {
      in.skip();
    } else {
      // Stricter than the front-panel reader: a command or sub letter not listed above rejects the
      // whole message, apart from further Z items, which are passed over.
      return false;
    }
  }
  return !in.failed();
}

void status_report(const long* s4) {
  const long s = s4[1];
  // Bit 0 of the status is the board's own side (0 A, 1 B) and bits 1 and 2 give the active side.
  // A status of 3 means side B with side B active; 1 means side B with A active. Active side 2 or
  // 3 is indeterminate and is passed on as a fault.
  const long active_side = (s >> 1) & 3;
  const bool b = (s & 1) != 0;
  const long a_status = s4[2], b_status = s4[3];
  if (debug_flag[64] && (debug_output_verbosity & 1)) {
    const char* activity =
        active_side < 2 ? (active_side == (b ? 1 : 0) ? ", active" : ", not active") : ", indeterminate/reserved";
    dbg_printf("\nVUR status: %s%s%s%s%s%s", b ? "B" : "A", activity, (s & 4) ? ", not detected" : "",
               (s & 8) ? ", manual" : ", auto", (s & 16) ? ", override" : ", no override",
               (s & 32) ? ", fault" : ", no faults");
    dbg_printf("\nVUR QMX status A: %s %u, B: %s %u", (a_status & 6) ? "not ready" : "ready",
               static_cast<unsigned>(a_status), (b_status & 6) ? "not ready" : "ready", static_cast<unsigned>(b_status));
  }
  // The board reports the two units as A and B. From here on they are local and remote, chosen by
  // the side this board is on.
  const long local = b ? b_status : a_status, remote = b ? a_status : b_status;
  zez_task_ops.xover_update((s & 32) != 0 || active_side >= 2, (s & 8) != 0, active_side == (b ? 1 : 0), b,
                            (local & 3) == 0, (remote & 3) == 0, __LINE__);
}

void firmware_check_vur(const VurMessage& msg) {
  const bool trace = debug_flag[64] && (debug_output_verbosity & 1);
  if (firmware_compare(1, msg.firmware, msg.has_platform, msg.platform, trace) != FirmwareCheck::Different) return;
  if (msg.firmware[2] == 0) {
    // Only an older board version is replaced by itself. With 0x0105 on the board and 0x0104 in
    // the file, or equal versions with different CRCs, the operator's override is needed. It is
    // cleared when used, so it covers one load.
    if (static_cast<WORD>(msg.firmware[0]) < zez_control[1]._firmware_version || vur_version_override) {
      vur_version_override = FALSE;
      request_signal(1, TXQ_PNL_RST);
    } else {
      dbg_printf("\nVUR firmware will not be loaded due to version age - use shift+F5 to override");
    }
  } else if (trace) {
    dbg_printf("\nVUR firmware will not be loaded due to jumper position");
  }
}

}  // namespace

void vur_main_rx_process(WORD port_no, WORD event, const BYTE* buffer, WORD length) {
  if (port_no != 1 || event != RXE_READY || !buffer) return;
  zez_print_message(port_no, "RX2", buffer, length, __LINE__);
  if (length <= 2 || buffer[0] != '>') return;
  VurMessage msg;
  Items in(buffer, length);
  if (!read_changeover(in, msg)) return;
  receipt(1, TXQ_QMX_STS | TXQ_REQ_VER, get_vur_mfr_info);
  if (msg.has_status) status_report(msg.status);
  for (int k = 0; k < msg.code_count; ++k) {
    // Code 0 alone has an effect here; other codes are accepted and ignored. The start notice
    // leaves a panel reset pending for the port.
    if (msg.codes[k] != 0) continue;
    dbfile_printf("\nVUR: %s", "Device has started");
    zez_control[1]._panel_reset = TRUE;
  }
  if (msg.has_firmware) firmware_check_vur(msg);
}

void get_vur_mfr_info() {
  char path[QMX_PATH_MAX];
  char rows[3][14] = {};
  const int got = read_mfr_lines("ACOMFRINFO.TXT", rows, path, sizeof path);
  for (int i = 0; i < got; ++i) std::memcpy(vur_mfr_info[i], rows[i], sizeof rows[i]);
  if (got < 3) return;
  for (int i = 0; i < 3; ++i)
    if (debug_flag[64]) dbg_printf("\nVUR MFR info %d: %s", i + 1, vur_mfr_info[i]);
  // Bits 0 to 2, because the rows of this board's table start at 0, not at 1 as on the front
  // panel.
  zez_control[1]._qmx_mfr_send = static_cast<WORD>(zez_control[1]._qmx_mfr_send | 0x07);
  request_signal(1, TXQ_QMXMFR_STS);
}

void zez_screen_capture_image(BYTE* out) {
  // The bytes are placed one by one, so the header comes out little-endian, as the BMP format
  // requires, whatever the processor's byte order.
  auto le16 = [](BYTE* at, unsigned v) {
    at[0] = static_cast<BYTE>(v & 0xFF);
    at[1] = static_cast<BYTE>((v >> 8) & 0xFF);
  };
  auto le32 = [](BYTE* at, DWORD v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<BYTE>((v >> (8 * k)) & 0xFF);
  };
  // The caller's buffer must hold 54 + 237168 = 237222 bytes. Header fields not set below stay 0,
  // among them the compression field, where 0 means uncompressed.
  std::memset(out, 0, 54);
  out[0] = 'B';
  out[1] = 'M';
  le32(out + 2, ZEZ_CAPTURE_FILE_SIZE);
  le32(out + 10, 54);
  le32(out + 14, 40);
  le32(out + 18, 324);
  le32(out + 22, 244);
  le16(out + 26, 1);
  le16(out + 28, 24);
  // 324 x 3 x 244 bytes. A row takes 972 bytes, which is a multiple of 4, so the row padding that
  // BMP asks for is not needed.
  le32(out + 34, 237168);
  BYTE* px = out + 54;
  // BMP stores the bottom row first, so the rows are written from 243 down to 0.
  for (int y = 243; y >= 0; --y) {
    for (int x = 0; x < 324; ++x) {
      BYTE blue = 0, green = 0, red = 0;
      // The 320 x 240 picture sits inside a black frame two pixels wide. The test also keeps the
      // index within 0 to 76799.
      if (y >= 2 && y <= 241 && x >= 2 && x <= 321) {
        const unsigned v = screen_capture_data[(y - 2) * 320 + (x - 2)];
        // Splits a pixel of 5 red, 6 green and 5 blue bits into bytes, with the low bits left at
        // 0. 0x07E0 becomes green 0xFC with red and blue 0, and 0xFFFF becomes 0xF8, 0xFC, 0xF8.
        blue = static_cast<BYTE>((v << 3) & 0xFF);
        green = static_cast<BYTE>(((v >> 5) << 2) & 0xFF);
        red = static_cast<BYTE>((v >> 8) & 0xF8);
      }
      *px++ = blue;
      *px++ = green;
      *px++ = red;
    }
  }
}
