// The start-up options of the debug console: "debug_page_type=" (a page type on or
// off) and "debug_page=" (page type and page shown at start).
#pragma once

// "debug_page_type=%hd,%s" or "debug_page_type=0x%x,%s" with "on"/"off".
bool opt_debug_page_type(const char* name, const char* text);
// "debug_page=%ld,%ld": page type (0-39; others ignored) and page (its low byte).
bool opt_debug_page(const char*, const char* text);
