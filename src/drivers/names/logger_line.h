// Tally logger lines: the bytes of one log line and of the online banner, shared by
// the logger client (connects out to logging hosts) and the logger server (hosts
// connect to it). A line is the time stamp of the device's last change post (its
// driver words 0-3), its result text as the tally engine wrote it (display codes and
// all) and a line end; the layout is chosen by an output-format word:
//   bit 0 (0x01) time stamp first ("YYYY-MM-DD", separator, "HH:MM:SS.hh", TAB)
//   bit 1 (0x02) CR after the text, bit 2 (0x04) then LF, bit 3 (0x08) then CR
//   bit 4 (0x10) TAB between date and time (a space otherwise)
// The client's lines are always format 0x17: date TAB time TAB text CR LF.
#pragma once

#include <cstddef>

#include "qmx_types.h"
#include "statdev/statdev.h"

constexpr size_t LOGGER_LINE_SIZE = 512;
constexpr DWORD LOGGER_CLIENT_FORMAT = 0x17;
constexpr DWORD LOGGER_FORMAT_STAMP = 0x01;
constexpr DWORD LOGGER_FORMAT_CR = 0x02;
constexpr DWORD LOGGER_FORMAT_LF = 0x04;
constexpr DWORD LOGGER_FORMAT_CR2 = 0x08;
constexpr DWORD LOGGER_FORMAT_TAB = 0x10;

// The time stamp of a logger device, as the change post stores it.
using LOGGER_STAMP = decltype(STATDEV_DEVICE_INFO::time);

// The banners, each with CR, LF and its terminating zero: every byte of the array is
// sent (sizeof), the zero included.
extern const char logger_client_banner[35];
extern const char logger_server_banner[35];

// Event counters of the logger drivers' debug page.
extern BYTE rdu_logger_event[128];

// Builds one line in `line` (LOGGER_LINE_SIZE bytes, no terminating zero sent): the
// number of bytes. A text is taken up to its zero, at most 299 characters.
WORD logger_line_build(DWORD format, const LOGGER_STAMP& stamp, const char* text, char* line);
// The same for a status device: its stamp and result text read under its lock. 0 when
// the index names no device.
WORD logger_line_of_device(DWORD format, SDVIDX statdev_index, char* line);
