// The Nexus serial protocol of one port: frames, the receiver, the message handling and
// the command cycle (takes before node queries, each command sent at most three times).
//
// Frame (both directions, big-endian): command WORD, source BYTE, destination BYTE,
// body, CRC WORD (polynomial 0x1021 from 0xFFFF over everything before it). Every byte
// is then escaped (FF -> FE 01, FE -> FE 00) and a single FF ends the frame. ACK is
// FE FE and NAK FE FD, without terminator or CRC.
//
// The link is free of the serial port and the Router: what it sends goes through
// `write`, crosspoints through `status`, so the driver, the tests, the benchmark and the
// fuzz target run the same code.
#pragma once

#include "qmx_types.h"

constexpr int NEXUS_RX_SLOTS = 4;
constexpr int NEXUS_RX_SIZE = 68;       // unescaped frame with CRC and terminator
constexpr int NEXUS_TX_SIZE = 134;      // escaped frame as sent
constexpr int NEXUS_TAKE_QUEUE = 256;   // takes waiting to be sent
constexpr WORD NEXUS_CMD_NODES = 4;
constexpr WORD NEXUS_CMD_SWITCH = 40;
constexpr WORD NEXUS_CMD_QUERY = 50;
constexpr WORD NEXUS_CMD_ERROR = 72;
constexpr WORD NEXUS_NONE = 0xFFFF;
constexpr WORD NEXUS_RESPONSE_NONE = 0;
constexpr WORD NEXUS_RESPONSE_ACK = 1;
constexpr WORD NEXUS_RESPONSE_NAK = 2;
constexpr WORD NEXUS_RESPONSE_AWAITED = 0xFFFF;
constexpr int NEXUS_ANSWER_MS = 3000;
constexpr int NEXUS_SILENCE_MS = 10000;
constexpr DWORD NEXUS_ALL_NODES = 0xFFFFFFFE;  // a router mask of 0: nodes 1-31

enum NEXUS_RX_STATE : int { NEXUS_RXS_IDLE = 0, NEXUS_RXS_ERROR = 1, NEXUS_RXS_DATA = 2 };
enum NEXUS_TASK_STATUS : int { NEXUS_TASK_IDLE = 0, NEXUS_TASK_QUERY = 1 };

struct NEXUS_LINK;
// Sends `count` bytes; `command` TRUE for a command (an answer is awaited), FALSE for ACK/NAK.
typedef void (*NEXUS_WRITE_FNC)(NEXUS_LINK& link, const BYTE* bytes, int count, BOOL command);
// One crosspoint of a SWITCH message: output and input numbers.
typedef void (*NEXUS_STATUS_FNC)(NEXUS_LINK& link, WORD output, WORD input);

struct NEXUS_LINK {
  // Receiver (the serial event thread); a slot is published by storing rx_put2 last.
  int rx_get;
  int rx_put1;
  int rx_put2;
  int rx_old_put;
  int rx_upcount;
  BOOL rx_pre_decode;
  int rx_state;  // NEXUS_RX_STATE
  BYTE rx_buf[NEXUS_RX_SLOTS][NEXUS_RX_SIZE];
  short rx_count[NEXUS_RX_SLOTS];
  int rx_timeout;              // ms of line silence left
  WORD rx_response;            // answer to the last command
  int rx_response_timeout;     // ms left for it
  WORD tx_ack;                 // answer owed: 0 none, 1 ACK, 2 NAK
  int tx_retry;                // sends of the command answered by NAK
  int no_answer;               // sends of the command left unanswered
  // Command cycle.
  int task_status;             // NEXUS_TASK_STATUS
  BOOL online;
  DWORD query_flag;            // bit n: node n waits for a query
  WORD current_query;
  WORD current_cmd;
  DWORD take_queue[NEXUS_TAKE_QUEUE];  // (output << 16) | input, first in first out
  int take_head;
  int take_count;
  WORD take_out;               // the take in progress
  WORD take_in;
  DWORD config_base;
  DWORD available_base;
  DWORD bitmap_router;         // union of the node masks of the port's routers
  BYTE source_addr;            // our address, given by the Nexus
  BYTE dest_addr;              // the Nexus's address
  int lport;                   // for texts
  // Counters shown on the debug page.
  DWORD takes_dropped;         // take queue full
  DWORD frames_dropped;        // a frame the transmitter could not take in time
  // Lengths in ms of the answer time and the line silence (0: NEXUS_ANSWER_MS and
  // NEXUS_SILENCE_MS); kept by nexus_link_reset.
  int answer_ms;
  int silence_ms;
  NEXUS_WRITE_FNC write;
  NEXUS_STATUS_FNC status;
  void* user;
};

// ---- Frames ----
// CRC-16 (0x1021, from 0xFFFF) of `count` bytes.
WORD nexus_crc16(const BYTE* bytes, int count);
// Escapes `count` bytes into `out` (room for 2 * count + 1) and appends the terminator;
// the escaped length.
int nexus_encode_message(const BYTE* bytes, int count, BYTE* out);
// The frame of a command (CRC added, escaped, terminated) into `out` (NEXUS_TX_SIZE);
// its length.
int nexus_frame(WORD command, BYTE source, BYTE dest, const BYTE* body, int body_count, BYTE* out);
// The name of an output or input number: "%03d" below 1000, "%d" above.
void get_io_name(WORD number, char* out, int size);
// TRUE for 3 to 5 decimal digits.
BOOL check_io_name(const char* name);

// ---- Link ----
// Everything cleared, offline, waiting for NODES.
void nexus_link_reset(NEXUS_LINK& link);
// The link lost: offline, no queries, take queue emptied.
void nexus_link_lost(NEXUS_LINK& link);
// One received byte (or one with error bits); TRUE when the task should wake.
BOOL nexus_receive(NEXUS_LINK& link, BYTE c, BOOL error);
// Handles the published frames (NODES, SWITCH, ERROR).
void nexus_message_check(NEXUS_LINK& link);
// Queues a take; FALSE (counted) when the queue is full.
BOOL nexus_take_queue(NEXUS_LINK& link, WORD output, WORD input);
// One pass of the task after `elapsed` ms: silence, answers, the next command, the
// frames, the answer owed.
void nexus_link_pass(NEXUS_LINK& link, int elapsed);
// Sends the next command: a take when one waits, else a query (retry FALSE); or the
// same command again (retry TRUE).
void nexus_send_command(NEXUS_LINK& link, BOOL retry);
