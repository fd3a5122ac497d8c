// The Line 21 store: the unit's copy of a Line 21 decoder's memory (its registers and
// the XDS packets of EIA-608 from up to four video channels), filed one completed
// memory read at a time, and turned into text (decimal, hex or characters) by address
// range. Used by the RPP bus (rpp.h) and by the Line 21 reader link, with the same
// filing and text rules.
#pragma once

#include <array>

#include "qmx_types.h"

// One video channel's XDS records: five classes (current, future, channel,
// miscellaneous, public service), eight packet types each, every record a length
// byte followed by 32 data bytes (bytes beyond the data are 0).
struct XDS_DATA_TYPE {
  BYTE curr[8][33];
  BYTE futr[8][33];
  BYTE chan[8][33];
  BYTE misc[8][33];
  BYTE publ[8][33];
};

constexpr WORD LN21_REGISTER_MESSAGES = 15;  // messages 0-14: the registers
constexpr WORD LN21_RECORD_DATA = 32;        // data bytes of an XDS record

struct RPP_LN21_DEVICE_CTRL {
  BYTE read_only_memory[40];          // 0x00-0x27 (messages 0-4)
  BYTE number_input;                  // 0x2C (5)
  BYTE device_error;                  // 0x2D (6)
  BYTE input_report_en;               // 0x37 (7)
  BYTE group_report_en[8];            // 0x38-0x3F (8)
  BYTE device_name[16];               // 0x80-0x8F (9)
  BYTE device_id;                     // 0x90 (10)
  BYTE video_channel_status[4];       // 0xA4-0xA5 into bytes 2 and 3 (11)
  BYTE video_control_reg[4];          // 0xB0-0xB3 (12)
  BYTE video_filter_reg[4];           // 0xB4-0xB7 (13)
  BYTE video_cctt_status[4];          // 0xB8-0xBB (14)
  XDS_DATA_TYPE xds_data[4];          // 0x1000-0x4FFF (15-174)
  BYTE rx_msg_flag[15];               // register message k received at least once
  BYTE rx_xds_msg_flag[4][5][8];      // XDS record received, per channel, class, type
};

// One entry of the Line 21 decoder's message table: the pieces of its memory that one
// memory command moves (175 entries, rising addresses; from 15 on a length byte first).
struct RPP_LN21_MESSAGE {
  DWORD start;
  WORD length;
};
constexpr size_t RPP_LN21_MESSAGES = 175;
extern const std::array<RPP_LN21_MESSAGE, RPP_LN21_MESSAGES> ln21_start_message_location;

// The messages a range touches (a message counts when the range overlaps it), over a
// message table of rising addresses: the first at or after `location` (count when
// none), and the last at or before it (-1 when none).
int ln21_message_at_or_after(const RPP_LN21_MESSAGE* table, size_t count, DWORD location);
int ln21_message_at_or_before(const RPP_LN21_MESSAGE* table, size_t count, DWORD location);

// Decodes an XDS address (0x1000-0x4FFF, low 12 bits below 0x500): FALSE otherwise.
BOOL get_xds_parameter(DWORD address, WORD* channel, WORD* clas, WORD* type, WORD* index);
// The record (length byte first) of a channel, class 0-4 and type; null otherwise.
BYTE* get_xds_class_data_pointer(RPP_LN21_DEVICE_CTRL* pln21, WORD channel, WORD clas, WORD type);
// Appends each byte to dest as two lower-case hex digits; dest holds dest_size bytes.
void get_data_string(char* dest, size_t dest_size, const BYTE* source, WORD length);

// A decoder's register map on its link: for each register message 0..count-1 its
// first address, its length and the store field it is filed into (an offset into
// RPP_LN21_DEVICE_CTRL). Every other address that decodes is an XDS record.
struct LN21_REGISTER {
  DWORD start;
  WORD length;
  WORD field;
};
struct LN21_MAP {
  const LN21_REGISTER* registers;
  WORD count;  // at most LN21_REGISTER_MESSAGES
};
// The map of the decoders on an RPP bus (messages 0-14).
extern const LN21_MAP ln21_rpp_map;

// Files a completed read of `n` bytes from device address `address` into the store:
// TRUE when a stored byte changed. A register message start stores the bytes (at most
// the message's length); anything else is an XDS record read (length byte, then data)
// and is dropped when n is 0 or above 33, for class 0 type 4 with n 2 or above 3, or
// when the address does not decode.
BOOL ln21_store_file(const LN21_MAP& map, RPP_LN21_DEVICE_CTRL* pln21, DWORD address, const BYTE* data, WORD n);
// One byte of the store by device address; *received is set from the received flag
// of the message that holds it (left as it was for an address in no message, which
// gives 0).
BYTE ln21_store_byte(const LN21_MAP& map, const RPP_LN21_DEVICE_CTRL* pln21, DWORD address, BYTE* received);
// Text of `length` bytes from `location` into buffer (always terminated when
// buffer_length > 0): format 0 three decimal digits a byte, 1 two upper-case hex
// digits, 2 the printable character or "."; any other format nothing. Empty when the
// last byte read belongs to a message never received. *received ends as that flag.
void ln21_store_text(const LN21_MAP& map, const RPP_LN21_DEVICE_CTRL* pln21, char* buffer, WORD buffer_length,
                     DWORD location, WORD length, WORD format, BYTE* received);
