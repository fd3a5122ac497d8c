// The web console's icons: PNG pictures written as base64 text, for the style sheets'
// data URLs (the web server serves no image files). Drawn by scripts/make_web_icons.py.
#pragma once

#include <cstddef>

constexpr int WEB_ICON_COUNT = 28;

// An icon's base64 text as the main style sheet carries it: lines of up to 240
// characters, each but the last ended by a backslash and a line feed, the next indented
// by 12 blanks; `length` bytes without a terminator.
struct WEB_ICON {
  const char* text;
  size_t length;
};
extern const WEB_ICON web_icons[WEB_ICON_COUNT];

// Icon 0 (the logo, 26 x 27 RGB) as one unbroken base64 run, for the login sheet.
extern const char web_logo_base64[];
extern const size_t web_logo_base64_length;
