// The PERC2000 message frame shared by the Pesa router drivers over TCP (named and
// numeric): building a command, receiving into the port's ring, cutting one message at
// its EOT and checking its header and checksum, and walking the "(" ... ")" groups of
// a reply's data field. Nothing is copied out of the ring: every position wraps at the
// ring's size.
//
// Wire: SOH "P1N," packet flag "," direction "," command "," [data ","] checksum EOT.
// The checksum is the 8-bit sum of every byte after the SOH up to and including the
// comma before it, sent as two lower-case hexadecimal digits; replies may use either
// case and only the last two digits count. The unit sends packet flag 0 and direction
// "C"; the router answers with direction "R" and packet flag 1 while more packets of
// the same reply follow.
#pragma once

#include "comm/tcpip/comerr.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/iprring.h"
#include "qmx_types.h"

constexpr BYTE PESA_SOH = 0x01;
constexpr BYTE PESA_EOT = 0x04;
constexpr WORD PESA_FIELD_MAX = 20;     // longer data fields are cut to this
constexpr WORD PESA_TX_SIZE = 100;      // one formatted command
constexpr DWORD PESA_IP_PORT = 12000;
constexpr COMERR PESA_RX_FULL = 256;     // receive error: the ring has no free byte

// Debug flags of the Pesa drivers.
constexpr int PESA_FLAG_DEBUG = 63;              // "Pesa Debug"
constexpr int PESA_FLAG_IGNORE_CHECKSUMS = 79;   // "Ignore Checksums" (numeric routers)

// Message command (field 4 of a reply).
enum PESA_MSC : WORD { MSC_UKWN = 0, MSC_URD, MSC_UDN, MSC_UDO, MSC_IS, MSC_UD1, MSC_UD2, MSC_IS1, MSC_KQ };
// Verdict on a message; MSR_NPKT: a receive on an empty ring brought nothing.
enum RXRESULT : WORD { MSR_NONE = 0, MSR_OK, MSR_MERR, MSR_RERR, MSR_UKWN, MSR_NPKT };

// One command a driver recognises: its text, compared by its first letters.
struct PESA_COMMAND {
  const char* text;
  PESA_MSC mc;
};

// The result of one received message.
struct PESA_RXINFO {
  WORD mp;             // packet flag: 1 while more packets of the reply follow
  PESA_MSC mc;
  RXRESULT mr;
  UINT data_pos;       // ring position of the data field (valid when data_length > 0)
  UINT data_length;
};

// What a receive saw, beside its verdict.
struct PESA_RECEIVE {
  BOOL complete;  // a whole message was cut out of the ring and judged
  BOOL bytes;     // bytes arrived from the connection
  COMERR error;   // the last read's error (0 read something; PESA_RX_FULL ring full)
};

// The verdict of a checked message from its command and data field; fills info->mr.
typedef void (*PESA_JUDGE_FNC)(IPR_PORT& port, PESA_RXINFO& info);

// Formats SOH "P1N,0,C," command "," [data ","] checksum EOT into buffer (size bytes).
// The length, 0 when it does not fit.
WORD pesa_message_format(char* buffer, WORD size, const char* command, const char* data);
// Formats and sends on the port's current connection; 0 or the transport's error.
COMERR pesa_message_send(IPR_PORT& port, const char* command, const char* data);

// Checks the message of `length` bytes at pos (SOH ... EOT): header, direction "R",
// command from the table, checksum. Sets mp, mc and the data field; mr is MSR_MERR for
// a malformed message or a checksum mismatch ("Pesa Checksum Error", unless
// ignore_checksum), MSR_NONE for one that ends before its checksum field, else MSR_OK
// (the caller's verdict follows). `no_data_mc`: the command whose reply may come
// without a data field.
void pesa_message_check(const IPR_RXBUF& ring, UINT pos, UINT length, const PESA_COMMAND* commands, WORD count,
                        PESA_MSC no_data_mc, BOOL ignore_checksum, PESA_RXINFO& info);
// TRUE when the data field starts with text.
BOOL pesa_data_starts(const IPR_RXBUF& ring, const PESA_RXINFO& info, const char* text);

// Walks "(" ... ")" groups of a data field: "(" calls fnc with field 0 (a group opens),
// "," and ")" close the current field (1, 2, ...) and call fnc with its text (at most
// PESA_FIELD_MAX characters). Bytes between ")" and the next "(" are skipped. FALSE
// (nothing called) when the data does not start with "(".
typedef void (*PESA_FIELD_FNC)(void* context, WORD field, const char* text, WORD length);
BOOL pesa_groups_walk(const IPR_RXBUF& ring, UINT pos, UINT length, PESA_FIELD_FNC fnc, void* context);

// Receives at most one message: scans bytes already in the ring, else reads (with the
// time-out, twice on an empty ring) and scans; judges a message found with `judge`.
// Returns the message's mr after a successful read or buffered scan, MSR_NONE when the
// read failed or timed out; `empty_npkt`: MSR_NPKT instead when the ring was empty and
// nothing came. Every receive ends a take wait (tx_take_timeout 0).
RXRESULT pesa_receive(IPR_PORT& port, LONG timeout, BOOL reset, PESA_JUDGE_FNC judge, BOOL empty_npkt,
                      PESA_RXINFO* rxinfo, PESA_RECEIVE* seen);
// Cuts and judges the first complete message in the ring's unscanned bytes; TRUE when
// one was found (then consumed).
BOOL pesa_scan(IPR_PORT& port, PESA_JUDGE_FNC judge, PESA_RXINFO& info);

// ---- Shared by the drivers' port tasks ----

// Appends a new output to the port's new-output queue and marks it in its info word 4
// (its node + 1); under the write lock of the output array.
void pesa_new_bus_queue(IPR_PORT& port, MEMIDX output);
// Takes the output out of the queue when its info word 4 shows it waiting.
void pesa_new_bus_unqueue(IPR_PORT& port, MEMIDX output);
// TRUE when no output waits in the queue.
BOOL pesa_new_bus_empty(IPR_PORT& port);
// Empties the queue, clearing each output's info word 4.
void pesa_new_bus_clear(IPR_PORT& port);
// The next output to refresh: the head of the queue (taken out), else the next of the
// port's output cursor; none when there is none.
MEMIDX pesa_next_refresh_bus(IPR_PORT& port);
// The take check before a poll: counts the take wait down; without one, offers the
// router's changed control outputs to router output control (callback `take`) until one
// sends a take. TRUE while a take was sent or is still awaited.
BOOL pesa_take_check(IPR_PORT& port, IPR_TAKE_FNC take);

// Verdicts both drivers give: "URD" ("(G)" MSR_OK; "(E)"/"(N)" MSR_MERR; else
// MSR_UKWN) and a take ("(E)", "(N)", "(L)", "(B)", "(T)" MSR_RERR; "(G)" MSR_OK; else
// MSR_MERR); a status reply with nothing to apply (no data, "(E)" or "(N)").
RXRESULT pesa_urd_verdict(const IPR_RXBUF& ring, const PESA_RXINFO& info);
RXRESULT pesa_take_verdict(const IPR_RXBUF& ring, const PESA_RXINFO& info);
BOOL pesa_nothing_to_apply(const IPR_RXBUF& ring, const PESA_RXINFO& info);

// The frame's line-protocol hooks, which the PERC2000 drivers do not use (they cut
// messages at EOT themselves).
void pesa_no_rx_start(IPR_PORT& port);
WORD pesa_no_line(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
BOOL pesa_no_io_number(IPR_PORT& port, BOOL output, MEMIDX io_index, WORD* number, WORD* level);
void pesa_no_query_new(IPR_PORT& port, BOOL output, WORD number, WORD level);
void pesa_no_poll(IPR_PORT& port);
BOOL pesa_no_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list);
void pesa_no_set_ports(IPR_PORT& port, const char* format);
