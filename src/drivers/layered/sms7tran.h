// The SMS-7000 native protocol's transport layer: frames the application layer's text
// messages, checks the router's frames, keeps the per-channel receive ring and
// classifies each received message by its leading keywords.
//
// One design, built per link kind: the operations of a build form one SMS7_TRANSPORT
// table, which the application layer is given. The TCP build (sms7000e_) runs the
// receiver in the reader's own thread through the gatherer, sends no acknowledgements
// and does not wait for the router's; it connects to port 12345 whatever port the
// configuration names.
#pragma once

#include "drivers/layered/sms7.h"

// The operations of one build; `device_no` is the channel.
struct SMS7_TRANSPORT {
  const char* name;  // debug prefix
  // Sets up what the build needs of the shared tables; TRUE.
  BOOL (*transport_init)();
  // Receiver to RX_IDLE, the ring emptied (all three indices 0); TRUE.
  BOOL (*transport_reset)(WORD device_no);
  // Opens one link and puts its handle into *hdw_handle; FALSE when it cannot.
  BOOL (*install)(WORD device_no, MEMIDX device_index, WORD* hdw_handle, DWORD address, const char* format);
  // Closes one link; TRUE.
  BOOL (*uninstall)(WORD device_no, WORD hdw_port);
  // The next accepted message, its buffer locked: 0; SMS7_ERR_NONE (TCP also the
  // gatherer's SMS7_ERR_TIMEOUT or SMS7_ERR_LINK) with MSG_NONE when none came within
  // `timeout` ms.
  COMERR (*receive_message)(WORD device_no, RX_MSG_INFO* info, WORD timeout);
  // Unlocks the message's buffer; TRUE.
  BOOL (*release_message)(WORD device_no, RX_MSG_INFO* info);
  // Frames and sends the NUL-terminated message (`message_length` is not used); 0, or
  // the write's fault. `timeout` is per write, 0 meaning 250 ms.
  COMERR (*send_message)(WORD device_no, const char* message, WORD message_length, WORD timeout);
};

extern const SMS7_TRANSPORT sms7000e_transport;
extern const SMS7_TRANSPORT sms7000a_transport;

// ---- Serial build ----
//
// A receive task per channel (sms7000_rx_service_task) reads the channel's port, runs
// the receiver and sends the acknowledgement of every frame (after 11 ms); the sender
// waits up to 500 ms for the router's answer, three attempts in all.

// Sets up the shared tables and the channels' mailboxes; TRUE. Once per process.
BOOL sms7000a_transport_init();
BOOL sms7000a_transport_reset(WORD device_no);
// Opens the channel's logical port for block transfer with `format` (FALSE when it
// cannot) and starts the channel's receive task; `address` is not used.
BOOL sms7000a_install(WORD device_no, MEMIDX device_index, WORD* hdw_handle, DWORD address, const char* format);
// Stops the receive task and closes the port; FALSE when the port cannot be closed.
BOOL sms7000a_uninstall(WORD device_no, WORD hdw_port);
COMERR sms7000a_receive_message(WORD device_no, RX_MSG_INFO* next_msg_info, WORD timeout);
BOOL sms7000a_release_message(WORD device_no, RX_MSG_INFO* next_msg_info);
// Up to 3 attempts; the write's fault, 0 once the router acknowledged, the last write's
// result after NAK 71, SMS7_ERR_TIMEOUT added when no attempt was acknowledged (also
// when the router asks for delays while the channel is being removed).
COMERR sms7000a_send_message(WORD device_no, const char* message, WORD message_length, WORD timeout);
// The receive task (the channel number in `ptr`) and its acknowledgement: ACK for code
// 0, NAK "%02x" otherwise, nothing for 0xFFFF.
DWORD sms7000_rx_service_task(void* ptr);
void sms7000_send_acknowledge(WORD device_no, WORD nakcode);
extern TASKHDL sms7000_rx_service_task_no[SMS7_ALL_CHANNELS];

// ---- TCP build ----

BOOL sms7000e_transport_init();
BOOL sms7000e_transport_reset(WORD device_no);
// FALSE when `format` has 73 characters or more, or the TCP handle cannot be had.
BOOL sms7000e_install(WORD device_no, MEMIDX device_index, WORD* hdw_handle, DWORD address, const char* format);
BOOL sms7000e_uninstall(WORD device_no, WORD hdw_port);
COMERR sms7000e_receive_message(WORD device_no, RX_MSG_INFO* next_msg_info, WORD timeout);
BOOL sms7000e_release_message(WORD device_no, RX_MSG_INFO* next_msg_info);
COMERR sms7000e_send_message(WORD device_no, const char* message, WORD message_length, WORD timeout);

// ---- Shared by the builds ----

// The shared tables' start-up state: every buffer lock set up with a count of 0, no
// watchdog, no LED, the receivers reset. Once per process; later calls return TRUE.
BOOL sms7000_tables_init();
// The frame of `text` (at most SMS7_TEXT_MAX characters are taken) into `frame`
// (SMS7_RX_DATA bytes); its length.
WORD sms7000_frame_build(const char* text, char* frame);
// The receiver: one character of the channel's stream (with a line error when `error`).
// *nakcode gets the acknowledgement to send (0 ACK, a NAK code, 0xFFFF none); *buffered
// is set when the character completed an accepted frame. TRUE when the receiver is idle
// afterwards.
BOOL SMS7000ServiceReceiver(WORD device_no, char chr, BOOL error, WORD* nakcode, BOOL* buffered);
// The native protocol's kind of a message text and where its content starts after
// the keywords.
SMS7_MSG_TYPE sms7000_classify(const char* text, const char** data_ptr);
// Takes the next published buffer, locked, and classifies it by the channel's family:
// FALSE when none is waiting (info set to the family's "no message").
BOOL sms7000_rx_take(WORD device_no, RX_MSG_INFO* info);
// Unlocks one ring buffer.
void sms7000_rxbuffer_unlock(WORD device_no, WORD bufno);
// TRUE while the channel's traffic is traced (its port is the watched one, or flag 12).
BOOL sms7000_trace(WORD device_no);

// Debug flags of the driver.
constexpr int SMS7_FLAG_REQUEST_DISABLE = 2;  // "2 - 7000 request disable"
constexpr int SMS7_FLAG_ENET_TRAFFIC = 12;    // "C - 7000 Enet traffic"
