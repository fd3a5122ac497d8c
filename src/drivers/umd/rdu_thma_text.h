// Thomson serial display frames: a display section's text command "ZD" and tally
// command "ZT", and the console form of its result text. The result text is read as a
// TSL one (tsl_text_read: the last AC code gives the lamps, AF and AJ are removed).
// These calls keep no state and take no lock.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr WORD RDU_THMA_MAX_ID = 256;
constexpr WORD RDU_THMA_TEXT_CHARS = 8;
// Longest frame: two commands with a three-digit ID and section 255.
constexpr WORD RDU_THMA_FRAME_MAX = 32;

// Wire section of section `section` (1-3) of a display of `count` sections (1-3):
// count - section + 1, or 255 for a section above the count.
extern const BYTE rdu_thma_section_table[3][3];

// The frame of one display section into `frame` (frame_size bytes): "ZD", the ID as
// lower-case hex ("%02x"), the wire section ("%d"), eight characters of text centred
// (the first eight when longer), CR; "ZT", ID, wire section, "1"/"0" for tally bit 1,
// "1"/"0" for tally bit 0, CR. A CR or LF in the text is sent as a space (it would end
// the command early). Returns the length; 0 for an ID above 256; 0 with a FATAL
// report (empty comment) when count or section lies outside 1-3 or frame_size is 22
// or less.
WORD rdu_thma_form_cmd(WORD id, WORD section, WORD count, const char* text, size_t text_length, WORD tally_bits,
                       BYTE* frame, WORD frame_size);
// The blank of a removed section: the text command with eight spaces and the tally
// command "00"; as rdu_thma_form_cmd otherwise.
WORD rdu_thma_blank_form(WORD id, WORD section, WORD count, BYTE* frame, WORD frame_size);

// The console form of a Thomson result text (the TSL machine, trace "THMA:SDR text").
WORD rdu_thma_text_copy(PPORT pport, char* dst, const char* src, WORD dst_length);
