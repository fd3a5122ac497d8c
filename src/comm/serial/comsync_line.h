// The synchronous port's line on this platform. The unit has no SCC here, so a port
// carries its HDLC frames over a tty device under the root folder, when one exists:
// logical port n opens "/dev/ttySB<n>" (resolved under the root) at install. Each frame
// travels as
//   0x7E, the frame's bytes and its 16-bit frame check sequence, 0x7E
// where the check sequence is the HDLC FCS-16 (reflected polynomial 0x8408, preset
// 0xFFFF, sent complemented, low byte first), and every 0x7E or 0x7D between the flags
// is sent as 0x7D followed by the byte XOR 0x20. Received frames go to the port's
// receive path as comsync_frame_deliver does: a good check sequence gives status 0, a
// bad one status 4 (the frame flagged as a receive error, as the SCC flags a CRC error);
// a frame of fewer than 3 bytes (no room for its check sequence and one byte), one
// longer than the receive area, or one ended by 0x7D 0x7E (an abort) is dropped. With no
// device at the path the port is as it always was: it installs and hears nothing.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr BYTE SYNC_LINE_FLAG = 0x7E;
constexpr BYTE SYNC_LINE_ESCAPE = 0x7D;
constexpr BYTE SYNC_LINE_FLIP = 0x20;

// The FCS-16 of `size` bytes, before its complement.
WORD comsync_line_fcs(const BYTE* data, size_t size);
// Writes the line form of one frame (flags, stuffing and check sequence) into `out`;
// the bytes written, or 0 when they would not fit in `out_size`.
size_t comsync_line_encode(const BYTE* frame, WORD size, BYTE* out, size_t out_size);

// Receive-side frame assembly of one line.
struct SYNC_LINE_RX {
  BYTE* frame;       // room for `capacity` bytes
  size_t capacity;   // the longest frame taken, its check sequence included
  size_t length;
  bool escape;       // the last byte was 0x7D
  bool discard;      // the frame under way is too long or aborted: dropped at its flag
};
// Called for each whole frame: its bytes without the check sequence and 0 or 4.
typedef void (*SYNC_LINE_SINK)(const BYTE* frame, WORD size, int status, void* context);
// Feeds received line bytes; calls `sink` once per frame closed by a flag.
void comsync_line_feed(SYNC_LINE_RX& rx, const BYTE* bytes, size_t count, SYNC_LINE_SINK sink, void* context);

// Opens the port's line when its device exists and starts reading it (frames go to
// comsync_frame_deliver). TRUE when a line is open. A device that exists and cannot be
// opened is printed, and the port runs without a line.
BOOL comsync_line_open(WORD port, WORD rbuf_size);
// Stops the line's reader (waiting for it) and closes the device; nothing without a line.
void comsync_line_close(WORD port);
// Sends one frame on the port's line, if it has one; the bytes are taken before it returns.
void comsync_line_send(WORD port, const BYTE* frame, WORD size);
