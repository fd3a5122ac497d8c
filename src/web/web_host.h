// The names the web console answers to: a defence against DNS rebinding.
//
// A page of another site can reach the unit through a name of its own that it points at
// the unit's address (DNS rebinding); the browser then sends that foreign name as the
// request's Host. The web servers answer a request only when its Host is an address
// literal (the browser then reached the unit by that very address: its own, a relay's
// or a NAT's), "localhost", or one of the names the start-up option web_hosts lists.
//
// The list is written at start-up (option processing, main thread) and at run time only
// by an option line; the check reads it under its own small lock, from any thread.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// The most names web_hosts takes, and the longest name (a DNS label's 63 characters).
constexpr size_t WEB_HOST_NAMES_MAX = 8;
constexpr size_t WEB_HOST_NAME_MAX = 63;

// Whether a request whose Host header has this value (host[:port]; null when the
// request has none) may be served: TRUE for no Host or an empty one (HTTP/1.0 tools: a
// browser always sends one), for a dotted IPv4 address or a bracketed IPv6 address,
// for "localhost" and for a listed name (case ignored, a final '.' ignored, any port);
// FALSE for any other name and for a value of more than 255 characters.
BOOL web_host_allowed(const char* host_header_value);

// Replaces the listed names by `list`, names separated by commas (letters, digits, '-'
// and '.', 1-63 characters each, at most WEB_HOST_NAMES_MAX). FALSE, and the list as it
// was, when any name is not such a name; the number of names in *count when TRUE.
BOOL web_host_names_set(const char* list, size_t* count);
// The listed names (tests and the option's echo): the i-th, null past the last.
const char* web_host_name(size_t i);

// Whether `origin` (an Origin value "scheme://host[:port]", or a Referer's
// "scheme://host[:port]/path") names the same host as the Host value `host`
// ("host[:port]"), ports aside, case ignored: the page that sent the request is one of
// the unit's own. FALSE for "null", a value without a scheme or host, and either null.
BOOL web_same_host(const char* origin, const char* host);
