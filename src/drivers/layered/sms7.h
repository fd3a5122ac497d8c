// The SMS-7000 native protocol driver: the types, channel tables and locks that its
// transport layer (sms7tran.h) and its application layer (sms7appl.h) share, for both
// builds (serial and TCP).
//
// A channel is one router link. The tables serve two protocol families: channels 0-3
// are the native protocol's (at most four links for both of its builds together),
// channels 4-7 the indexed protocol's (its slots 0-3, see sms7ndx.h). Both families
// share the frame, the receiver, the ring, the sender and the locks; a family
// (SMS7_FAMILY) gives its own classifier, trace tag, watchdog name, LED models and event
// counters. Every table here has one entry per channel.
//
// Frame on the wire: SOH, header "N", sequence flag "0", the message text (fields
// separated by TAB), two upper-case hex digits of the checksum, EOT. The checksum is the
// two's complement of the 8-bit sum of the characters from the header to the end of
// the text. Acknowledgements: ACK (0x06) alone, NAK as 0x15, two lower-case hex digits
// of the code, 0x04.
//
// Receive ring (per channel, 256 buffers): rx_msg_get is the buffer the reader handed
// out last, rx_msg_put2 the last published (accepted) buffer, rx_msg_put1 the buffer
// being filled. Buffers get+1 .. put2 are unread and are never claimed for a new frame;
// a refused or abandoned frame gives its buffer back (put1 returns to put2), so the
// reader only ever sees accepted, NUL-terminated frames, in order.
//
// Locks: per channel four hardware locks (user 0 the serial receive task for a pass,
// user 1 every write; all four while `current` changes) and four port locks (user 0 the
// application task for a pass, user 1 the serial receive task; all four while set-up
// or removal change the channel's tables). Each ring buffer has its own lock, held by
// the receiver for one character and by the reader until the message is released.
#pragma once

#include "comm/tcpip/comerr.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "qmx_types.h"

constexpr WORD SMS7_CHANNELS = 4;          // channels of one protocol family
constexpr WORD SMS7_ALL_CHANNELS = 8;      // channels of both families
constexpr WORD SMS7NDX_FIRST_CHANNEL = 4;  // the indexed protocol's slot 0
constexpr WORD SMS7_CHANNEL_NONE = 4;  // logical-port map entry of a port without a channel
constexpr WORD SMS7_NO_CHANNEL = 0xFFFF;  // no channel of the shared tables (4 is one)
constexpr WORD SMS7_RX_BUFFERS = 256;
constexpr WORD SMS7_RX_DATA = 116;     // characters after SOH a buffer holds
constexpr WORD SMS7_TEXT_MAX = 110;    // longest message text that fits a frame
constexpr WORD SMS7_HANDLE_NONE = 0xFFFF;
constexpr WORD SMS7_USERS = 4;         // users of the hardware and port locks
constexpr DWORD SMS7_TCP_PORT = 12345;

constexpr char SMS7_SOH = 0x01;
constexpr char SMS7_EOT = 0x04;
constexpr char SMS7_ACK = 0x06;
constexpr char SMS7_NAK = 0x15;

// NAK codes this unit sends.
constexpr BYTE SMS7_NAK_TOO_LONG = 0x71;   // the frame grew past 115 characters
constexpr BYTE SMS7_NAK_NO_BUFFER = 0x72;  // intact, but every buffer is unread
constexpr BYTE SMS7_NAK_LINE = 0x74;       // a character came with a line error
constexpr BYTE SMS7_NAK_CHECKSUM = 0x75;   // bad checksum, or 5 characters or fewer
constexpr BYTE SMS7_NAK_NO_SOH = 0x77;     // EOT without a frame open

// Result bits of the transport operations.
constexpr COMERR SMS7_ERR_LINK = 0x0400;     // line error; TCP: the connection failed
constexpr COMERR SMS7_ERR_TIMEOUT = 0x0800;  // time-out; send: no acknowledgement in the end
constexpr COMERR SMS7_ERR_NONE = 0x1000;     // nothing received; no message
constexpr COMERR SMS7_ERR_TX_EMPTY = 0x2000; // serial write: nothing left to send (tolerated)

enum RX_STATE : WORD { RX_IDLE = 0, RX_MSG = 1, RX_DISCARD = 2, RX_NAK = 3, RX_STOP = 4 };

// What the router answered to the last frame sent.
enum SMS7_ACK_RCVD : WORD {
  NO_ACK_RCVD = 0,
  MSG_OKAY = 1,
  RESEND_IMMED = 2,
  RESEND_DELAY = 3,
  RESEND_ABORT = 4,
  RESEND_DELAY_FOREVER = 5,
};

// Message kinds of the classifier (values as numbered by the protocol's table).
enum SMS7_MSG_TYPE : WORD {
  MSG_DQ = 0,
  MSG_AQ = 1,
  MSG_ER_00_QA = 2,
  MSG_ER_00_QD = 3,
  MSG_ER_42 = 4,
  MSG_KB_E_ON = 5,
  MSG_KB_I_xx = 6,
  MSG_ER_00_BK = 7,
  MSG_OTHER = 8,
  MSG_NONE = 9,
  MSG_ER_00_TA = 10,
  MSG_ER_43_TA = 11,
  MSG_ER_00_TD = 12,
  MSG_ER_43_TD = 13,
  MSG_ER_01_MC = 14,
  MSG_ER_42_TA = 15,
  MSG_ER_80_QA = 16,
  MSG_ER_05_BK = 17,
  MSG_ER_B1_TA = 18,
};

// The link record of a channel. `current` is the handle every read and write uses; the
// application layer switches it between `main` and `backup` under all hardware locks.
struct HARDWARE_PORT {
  WORD main;     // serial: the logical port; TCP: the main address's handle; none 0xFFFF
  WORD backup;   // serial: equal to main; TCP: main unless a backup address is installed
  WORD current;
  CRITICAL_SECTION cs[SMS7_USERS];
};

// Receive state of a channel (the receiver's; the reader owns rx_msg_get).
struct CHAN_INFO {
  RX_STATE rxstate;
  BOOL any_chr_rcvd;
  char* rxptr;         // next free character of the buffer being filled
  BYTE rxerr;          // pending NAK code of a receive fault, 0 none
  WORD rxcnt;          // characters since SOH (since NAK in RX_NAK)
  WORD rxcs;           // running sum since SOH, each character as a signed 8-bit value
  char last_rxchr1;    // last character counted
  char last_rxchr2;    // the one before it
  WORD rx_msg_get;
  WORD rx_msg_put1;
  WORD rx_msg_put2;
  DWORD watchdog_handle;  // changeover watchdog; 0xFFFF none
  WORD comled_handle;     // port LED; 0xFFFF none
  BYTE nakcode;           // acknowledgement to send: 0 ACK, else the NAK code
  BOOL send_ack;          // an acknowledgement is to be sent
  volatile SMS7_ACK_RCVD ack_rcvd;
  volatile BOOL stopping;  // the channel's task is being removed: no sender waits for ever
};

struct RX_MSG_BUF {
  char data[SMS7_RX_DATA + 1];  // header, sequence flag, text; NUL where the checksum began
  CRITICAL_SECTION cs;
  short lock_count;
};

// A message handed out by receive_message, its buffer locked until release_message.
struct RX_MSG_INFO {
  char seq_flag;         // "0": the last frame of a reply
  WORD type;             // the family's message kind (SMS7_MSG_TYPE for the native one)
  const char* data_ptr;  // the text after the classified keywords; null when none
  WORD lock_handle;      // the buffer's index
};

// What differs between the protocol families on the shared transport.
struct SMS7_FAMILY {
  const char* tag;            // trace prefix: "7000", "7NDX"
  const char* unknown;        // trace of an unclassified message ("%s": its text)
  const char* watchdog;       // changeover watchdog name
  WORD led_serial;            // LED models of the serial and the TCP build
  WORD led_tcp;
  BYTE* event;                // 256 wrap-around event counters
  // The kind of a message text and where its content starts after the keywords.
  WORD (*classify)(const char* text, const char** data_ptr);
  WORD msg_none;              // the kind of "no message"
  WORD msg_other;             // the kind of an unclassified message
};
extern const SMS7_FAMILY sms7000_family;
extern const SMS7_FAMILY sms7ndx_family;
// The family of a channel (channels 4-7: the indexed protocol).
const SMS7_FAMILY& sms7_family(WORD device_no);

// ---- Channel tables (shared by both builds and both families) ----

extern HARDWARE_PORT sms7000_device_handle[SMS7_ALL_CHANNELS];
extern WORD sms7000_logical_port[SMS7_ALL_CHANNELS];  // 0xFFFF: the channel is free
extern CHAN_INFO sms7000_chan_info[SMS7_ALL_CHANNELS];
extern RX_MSG_BUF sms7000_rx_msg_buf[SMS7_ALL_CHANNELS][SMS7_RX_BUFFERS];
extern CRITICAL_SECTION sms7000_port_locks[SMS7_ALL_CHANNELS][SMS7_USERS];
// The serial build's acknowledgement mailbox of each channel (null: the TCP build, whose
// sender waits for no acknowledgement): the receiver posts each answer of the router.
extern MAILBOX* sms7000_ack_mailbox[SMS7_ALL_CHANNELS];

// ---- Locks ----

void sms7000_hardware_lock_init();
void sms7000_hardware_lock(WORD device_no, WORD user);
void sms7000_hardware_unlock(WORD device_no, WORD user);
void sms7000_hardware_lockw(WORD device_no);    // users 0, 1, 2, 3
void sms7000_hardware_unlockw(WORD device_no);  // users 3, 2, 1, 0
// Threads waiting for (or holding) all hardware locks of the channel (exposed for tests).
int sms7000_hardware_switches(WORD device_no);
void sms7000_lock_init();
void sms7000_port_lock(WORD device_no, WORD user);
void sms7000_port_unlock(WORD device_no, WORD user);
void sms7000_port_lockw(WORD device_no);
void sms7000_port_unlockw(WORD device_no);
