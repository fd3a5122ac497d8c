// TDC serial display frames: "<ID%02X>", the colour command "<H{G|R|Y}>", up to 16
// characters of text, CR LF; and the TDC reading of a result text. These calls keep no
// state and take no lock.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr WORD RDUTDCA_MAX_ID = 4096;
constexpr WORD RDUTDCA_TEXT_CHARS = 16;
constexpr WORD RDUTDCA_FRAME_MAX = 32;

// The TDC reading of a result text: the first AC code gives the colour value (n & 3),
// later AC codes and every AF and AJ code are removed, other characters are copied up
// to 16 (and text_size - 1); *colour gets the value (0 when none). The text length.
WORD rdutdca_text_read(const char* result, char* text, WORD text_size, WORD* colour);

// The frame into `frame` (RDUTDCA_FRAME_MAX bytes): "<ID%02X>", "<HG>" ("<HR>" when
// bit 0 of the colour is set, "<HY>" when bits 0 and 1 are), at most 16 characters of
// text (a CR or LF sent as a space: it would end the frame early), CR LF. Returns the
// length (the text's plus 12); 0 for an ID above 4096.
WORD rdutdca_form_cmd(WORD id, const char* text, size_t text_length, WORD colour, BYTE* frame);
// The blank of a removed display: "<ID%02X><HG>" and CR LF.
WORD rdutdca_blank_form(WORD id, BYTE* frame);
