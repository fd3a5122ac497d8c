// Field scanner used for option lines, the network definition file, name=value driver
// option strings and several protocol replies. It is not the standard scanner:
//  - blanks (0x20 only) in the input are skipped before every element of the format,
//    literal characters included; a blank in the format never matches;
//  - %d reads unsigned decimal digits (no sign, wraps on overflow; the width is ignored);
//  - %c stores one character; %n stores the input characters consumed so far (counted);
//  - %s must have a width (the buffer size): "%100s", or "%*s" with the width taken from
//    the argument list (an int before the buffer). It copies at most width - 1
//    characters, stopping at the format character that follows the 's', NUL, CR or LF,
//    then ends the text with NUL. A missing width reports "my_sscanf: %s missing length";
//    a width of 0 or below stores nothing and reports "my_sscanf: string buffer too
//    short"; both are counted;
//  - any other character after '%' is no conversion and is then matched as a literal.
// A conversion reached at the end of the input stores nothing but still takes its
// argument, so later conversions keep their own arguments.
// Returns the number of conversions that stored something; a mismatch or a number
// without digits ends the scan.
#pragma once

#include "qmx_types.h"

UINT my_sscanf(const char* src, const char* fmt, ...);
