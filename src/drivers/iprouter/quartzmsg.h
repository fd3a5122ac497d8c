// Quartz ASCII router protocol lines, shared by the EQX driver (TCP) and the Quartz
// serial driver: level letters, the crosspoint of an answer (".A") or update (".U")
// line and the number and name of a name line (".RAS", ".RAD"). Lines are read in
// place from a port's ring; every scan stops at the line's end.
#pragma once

#include "drivers/iprouter/iprring.h"
#include "qmx_types.h"

constexpr WORD QUARTZ_LEVELS = 8;           // "VABCDEFG": level indices 0 to 7
constexpr WORD QUARTZ_NAME_MAX = 19;        // longer names are cut
constexpr WORD QUARTZ_LEVEL_LETTERS_MAX = 26;
constexpr DWORD QUARTZ_NUMBER_MAX = 0xFFFF;  // a longer number makes the line no report

// The level index (0-7) of a Quartz level letter; -1 for any other byte.
int quartz_level_index(BYTE letter);
// The level letter of a level index ('?' outside 0-7).
char quartz_level_letter(WORD level);

// A crosspoint report: the level letters as received, and the one output/input pair
// every letter takes.
constexpr WORD QUARTZ_DIGITS_MAX = 19;       // digits kept of a number as received
struct QUARTZ_STATUS {
  char letters[QUARTZ_LEVEL_LETTERS_MAX + 1];
  WORD letter_count;
  WORD output;
  WORD input;
  char output_digits[QUARTZ_DIGITS_MAX + 1];  // the numbers as received ("003", "3")
  char input_digits[QUARTZ_DIGITS_MAX + 1];
};

// Parses an answer or update line from the byte after its letter (pos, length bytes
// up to the line end): letters up to the first digit, the output number, one separator
// byte, the input number. FALSE (nothing to report) without letters, without digits on
// either side, or with a number past 65,535.
BOOL quartz_status_parse(const IPR_RXBUF& ring, UINT pos, UINT length, QUARTZ_STATUS* status);
// The same on a message held in a buffer.
BOOL quartz_status_parse_text(const BYTE* text, UINT length, QUARTZ_STATUS* status);

// A name line from the byte after "RAS"/"RAD": *has_number when digits lead it (then
// *number; a number past 65,535 makes the line unusable, FALSE). With a number, the
// name starts after one separator byte; without one, `whole_without_number` takes the
// text itself as the name, else the line is unusable. Blanks before the name are
// skipped; at most QUARTZ_NAME_MAX bytes up to CR or LF, trailing blanks stripped,
// go to name (QUARTZ_NAME_MAX + 1 bytes). FALSE when no name is left.
BOOL quartz_name_parse(const IPR_RXBUF& ring, UINT pos, UINT length, BOOL whole_without_number, BOOL* has_number,
                       WORD* number, char* name);
// The same on a message held in a buffer.
BOOL quartz_name_parse_text(const BYTE* text, UINT length, BOOL whole_without_number, BOOL* has_number,
                            WORD* number, char* name);
