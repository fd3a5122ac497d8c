// The websocket wire: the accept value of the opening handshake (SHA-1 of RFC 3174 and
// base64 of RFC 4648), reading and building RFC 6455 frames within fixed buffers, and
// reading over the control field of a web console message. No state: everything here
// works on the caller's buffers.
#pragma once

#include <cstdint>

#include "qmx_types.h"

enum OPCODE : BYTE { OP_CONT = 0, OP_TEXT = 1, OP_BINARY = 2, OP_CLOSE = 8, OP_PING = 9, OP_PONG = 10 };

// deframe results besides a payload length.
constexpr int WS_FRAME_REFUSED = -1;     // 64-bit length form or a payload over msglen
constexpr int WS_FRAME_INCOMPLETE = -2;  // the frame runs past the bytes at hand

// ---- SHA-1 (RFC 3174) ----
struct SHA1Context {
  uint32_t Intermediate_Hash[5];
  uint32_t Length_Low;
  uint32_t Length_High;
  int_least16_t Message_Block_Index;
  uint8_t Message_Block[64];
  int Computed;
  int Corrupted;
};
enum { shaSuccess = 0, shaNull, shaInputTooLong, shaStateError };
int SHA1Reset(SHA1Context* context);
int SHA1Input(SHA1Context* context, const uint8_t* message_array, unsigned length);
int SHA1Result(SHA1Context* context, uint8_t digest[20]);

// Standard base64 with '=' padding into out (room for out_size bytes with the NUL);
// the encoded length, 0 when it does not fit.
int base64_encode(const BYTE* data, int length, char* out, int out_size);

// Accept value of a handshake key (at most its first 64 characters, blanks trimmed):
// base64 of SHA-1 of the key and the websocket GUID, 28 characters and a NUL into
// result (29 bytes). FALSE for an empty key or when the digest fails.
BOOL webkey_calc(char* result, const char* wkey, UINT keylen);

// Removes blanks (spaces and tabs) at both ends in place.
void alltrim(char* buffer);
// The value of the first `header` in buffer (exact case): after the first `token` that
// follows it, up to a CR, LF or the end; its length in *len. Null when absent.
const char* readheader(const char* buffer, const char* header, char token, int* len);

// Copies length bytes, each with bit 7 set as '.'; the count.
WORD asciimemcpy(char* dst, const char* src, int length);

// Reads one frame of flen bytes at frame into msg (room for msglen bytes and a NUL):
// the payload length, WS_FRAME_REFUSED or WS_FRAME_INCOMPLETE. *parsed = the frame's
// bytes, *last = FIN, *op = its opcode (set whenever the header was read).
int deframe(char* msg, int msglen, OPCODE* op, const char* frame, int flen, WORD* parsed, BOOL* last);
// Close status codes (RFC 6455 section 7.4.1) the server answers a bad client frame
// with before it closes the connection.
constexpr WORD WS_CLOSE_PROTOCOL = 1002;  // unmasked, reserved bits or opcode, bad control frame
constexpr WORD WS_CLOSE_TOO_BIG = 1009;   // a payload longer than the receive buffer

// What the head of a client frame breaks (RFC 6455 sections 5.1-5.5), read from the
// flen bytes at frame: 0 when nothing (or too few bytes yet to tell), else the close
// status to answer with. No extension is ever agreed, so RSV1-3 must be clear; every
// client frame is masked; opcodes 3-7 and 11-15 are reserved; a control frame is final
// and carries at most 125 bytes, a close frame not exactly 1. A payload over msglen
// bytes, or the 64-bit length form, is too big.
WORD deframe_check(const char* frame, int flen, int msglen);
// One control frame (close, ping or pong) with its payload copied as it is (at most
// 125 bytes) into frame (room for framelen bytes); its length, 0 for another opcode or
// a payload that does not fit. Nothing here is reported: the caller gives up the frame.
WORD enframe_control(char* frame, int framelen, OPCODE op, const BYTE* payload, int plen);

// One final unmasked frame of opcode op (text, binary or close; others give 0); the
// frame length. A payload that does not fit (with the 1,024-byte buffers, more than
// 1,019 bytes) gives 0 and reports nothing: the caller refuses it with a WARNING.
WORD enframe(char* frame, int framelen, OPCODE op, const char* msg, int mlen);
// As enframe with the payload read from a ring at *rb_pos, wrapping at ringbufsize;
// *rb_pos ends after it. An empty or negative length, or one that does not fit, gives 0.
WORD rb_enframe(char* frame, int framelen, OPCODE op, const char* msg, int mlen, int* rb_pos, int ringbufsize);

// Reads over a message's control field of at most messageLength bytes: groups of
// hexadecimal digits each ended by one separator byte, a group's value the sum of its
// digits; a group of 4 is followed by two parameter groups; a group of 0 ends the
// field. The bytes of the field (messageLength when it does not end within them).
WORD WebsocketMCFParse(const BYTE* messageBuffer, int messageLength, WORD* mcf_action, WORD* mcf_param1,
                       WORD* mcf_param2);
