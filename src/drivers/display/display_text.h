// Display texts as the consoles show them: a status device's result text converted for
// its display type, for the status-device report. The consoles read the same notation
// of display codes (AC colour, AJ justification, AF font, CHR character ...).
//
// Three renditions share one scanner:
//  - two-lamp (rdu2160_text_copy): colour and justification codes kept, the left and
//    right tally lamps that three-digit AC values of 256 and more set drawn around the
//    text;
//  - lamp-list (evertz_text_copy, rdu2110e_text_copy, vipnet_text_copy): the text
//    centred, colours mapped, up to eight lamps of the text's LIN(16) section drawn in
//    turn at the left and the right end;
//  - Avitek (avtk_text_copy): RGB colour values turned into colour codes.
// Every converter leaves a NUL-terminated text of at most dst_length characters in dst
// (dst holds dst_length + 1 bytes) and returns its length; 0 is an empty text. The
// physical port is not used. The caller holds the device's write lock.
#pragma once

#include "qmx_types.h"
#include "statdev/statdev.h"

WORD rdu2160_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, BOOL dual, WORD section);
// rdu2160_text_copy for a display of one section (dual FALSE) and of two (dual TRUE);
// their own dual argument is ignored. The report builder calls the general entry.
WORD rdu2160_single_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, BOOL dual, WORD section);
WORD rdu2160_dual_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, BOOL dual, WORD section);
WORD evertz_text_copy(PPORT port, char* dst, const char* src, WORD dst_length);
// Devices of the networked RDU driver only (info word 0 0xAAAA, word 2 below 256); else
// 0 with dst empty. Colours follow the serial console's online state.
WORD rdu2110e_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index);
// Read-locks the device around _vipnet_text_copy.
WORD vipnet_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index);
// Devices of the VIPNET driver only (info word 0 0xABCD, word 1 below 128); else 0 with
// dst empty. Colour codes with two digits.
WORD _vipnet_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index);
WORD avtk_text_copy(PPORT port, char* dst, const char* src, WORD dst_length);
