// ULM-16 multiviewer texts: the display-function scanner that turns a frame's result
// text into a label and its tally, colour, justification and font parameters, the
// console rendering of a frame text, and the builders of the parameter messages.
//
// Every message is a run of ASCII fields, each closed by NUL, the whole closed by ETX:
//   01 frame parameters  "01" frame "SP" key count(2 digits) {name value}...
//   02 frame text        "02" frame "SP" key count           {name value}...
//   03 chassis           "03" "0000" "SP" "device.<chassis>" "1" "currentframe" text
//   05 heartbeat         "05" "HBREQ"
// An entry is "parameter.<name>" and "perm=<0|1> value=<value>".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qmx_types.h"

constexpr size_t KMMV_TEXT_SIZE = 300;      // a result text: 299 characters and NUL
constexpr size_t KMMV_KEY_SIZE = 120;       // a frame key: 119 characters and NUL
constexpr size_t KMMV_PARAM_NAMES = 6;      // names read from a chassis command variable
constexpr size_t KMMV_PARAM_NAME_SIZE = 30; // 29 characters and NUL
constexpr size_t KMMV_CHASSIS_NAME_MAX = 40;
constexpr size_t KMMV_COLOUR_SLOTS = 5;
constexpr char KMMV_ETX = 3;

// The longest messages: 02 with a 299-character text, every entry and a 119-character
// key; 03 with the longest chassis name and a 299-character text.
constexpr size_t KMMV_MSG02_SIZE =
    3 + 5 + 3 + KMMV_KEY_SIZE + 4 +                                          // type, frame, SP, key, count
    (10 + KMMV_PARAM_NAME_SIZE + 13 + KMMV_TEXT_SIZE) +                      // text
    2 * (10 + KMMV_PARAM_NAME_SIZE + 13 + 11) +                              // tally
    2 * KMMV_COLOUR_SLOTS * (10 + 12 + 13 + 16) +                            // colours
    2 * (10 + KMMV_PARAM_NAME_SIZE + 13 + 7) + 1;                            // justify, font, ETX
constexpr size_t KMMV_MSG03_SIZE = 3 + 5 + 3 + 8 + KMMV_CHASSIS_NAME_MAX + 2 + 13 + KMMV_TEXT_SIZE + 1;
constexpr size_t KMMV_MSG01_SIZE = 1000;
constexpr size_t KMMV_MSG01_CLOSE = 900;  // a 01 message is sent once longer than this
constexpr size_t KMMV_HEARTBEAT_SIZE = 10;

// What the scanner found in a frame text.
struct KMMV_SCAN {
  char text[KMMV_TEXT_SIZE] = "";  // the label: the text without its functions
  WORD length = 0;
  BOOL parse_error = FALSE;  // a give back did not fit
  BOOL tally_given = FALSE;
  WORD tally = 0;  // 8 bits
  BOOL rgb_given[KMMV_COLOUR_SLOTS] = {};
  DWORD rgb[KMMV_COLOUR_SLOTS] = {};  // 24 bits each
  BOOL hsb_given[KMMV_COLOUR_SLOTS] = {};
  DWORD hsb[KMMV_COLOUR_SLOTS] = {};
  BOOL justify_given = FALSE;
  WORD justify = 0;  // the digit
  BOOL font_given = FALSE;
  WORD font = 0;  // 8 bits
};

// Scans at most `src_length` characters of `src` (stopping at a NUL).
void kmmv_scan(const char* src, size_t src_length, KMMV_SCAN* scan);

// The console rendering of a frame text: the tally colour and text-colour functions
// become "AC(1)", "AC(2)" or "AC(3)", every other function goes. `dst` is always
// terminated within `dst_length` bytes; the characters written, 0 when the text
// filled `dst` (its last byte then cleared). `port` is not used.
WORD kmmvfrm_text_copy(PPORT port, char* dst, const char* src, WORD dst_length);

// A parameter name under the name rule: a leading "P:" or "T:" (either case) goes;
// the permanence flag is '1' only for an upper-case "P:".
struct KMMV_NAME {
  const char* name;
  char perm;
};
KMMV_NAME kmmv_param_name(const char* configured);

// Message builders: the length written into `buf` (0 when `size` is too small).
size_t kmmv_heartbeat_build(char* buf, size_t size);
size_t kmmv_chassis_build(char* buf, size_t size, const char* chassis_name, const char* text);
// Message 02 for `scan` (its text already cut to the device's size). `names` are the
// chassis's parameter names (entries 0-3: text, tally, justification, font).
size_t kmmv_frame_text_build(char* buf, size_t size, WORD frame_no, const char* key, const KMMV_SCAN& scan,
                             const char (*names)[KMMV_PARAM_NAME_SIZE]);
// The 01 messages of a frame command variable ("name=value;name=value..."): each closed
// once longer than 900 bytes, or before an entry that would carry it past 1,000.
std::vector<std::string> kmmv_frame_params_build(WORD frame_no, const char* key, const char* cmdvar);
// Splits a chassis command variable at ";" into at most 6 names of 29 characters.
void kmmv_param_names_parse(const char* cmdvar, char (*names)[KMMV_PARAM_NAME_SIZE]);
