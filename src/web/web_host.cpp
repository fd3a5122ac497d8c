// The names the web console answers to.
#include "web/web_host.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// A Host value longer than this (a name of 253 characters and a port) is nobody's.
constexpr size_t kHostValueMax = 255;

// Entries 0 to count - 1 are filled without gaps, each NUL-terminated; a value-initialised table
// has count 0 and matches no name.
struct HostNames {
  char name[WEB_HOST_NAMES_MAX][WEB_HOST_NAME_MAX + 1];
  size_t count;
};

std::mutex host_names_lock;  // guards host_names
HostNames host_names{};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The host part of a Host value: a bracketed IPv6 literal whole, else the text before
// the first ':'; a final '.' dropped.
std::string_view host_part(std::string_view value) {
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    return close == std::string_view::npos ? value : value.substr(0, close + 1);
  }
  std::string_view host = value.substr(0, value.find(':'));
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// Accepts IPv6 only in brackets, so "[::1]" is parsed as "::1". The text is copied because
// inet_pton needs a terminated string and host is only a view into the header.
bool address_literal(std::string_view host) {
  char text[64];
  if (host.size() >= sizeof text) return false;
  unsigned char address[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    memcpy(text, host.data() + 1, host.size() - 2);
    text[host.size() - 2] = '\0';
    return inet_pton(AF_INET6, text, address) == 1;
  }
  memcpy(text, host.data(), host.size());
  text[host.size()] = '\0';
  return inet_pton(AF_INET, text, address) == 1;
}

// The lengths are compared first: host has no terminator of its own, and without that check a mere
// prefix of name would match.
bool same_name(std::string_view host, const char* name) {
  return host.size() == strlen(name) && strncasecmp(host.data(), name, host.size()) == 0;
}

}  // namespace

// A missing or empty value is accepted, as are address literals and "localhost", whatever names
// are set. "Unit1.:8080" is cut to "Unit1" and then looked up in the table, ignoring case.
BOOL web_host_allowed(const char* host_header_value) {
  if (!host_header_value) return TRUE;
  // The count stops at one character past the limit, enough to tell that a value is too long
  // without scanning all of it.
  const size_t n = strnlen(host_header_value, kHostValueMax + 1);
  if (n > kHostValueMax) return FALSE;
  const std::string_view host = host_part(std::string_view(host_header_value, n));
  if (host.empty() && n == 0) return TRUE;
  // Something was sent but no host is left of it, as with ":80" or ".".
  if (host.empty()) return FALSE;
  if (address_literal(host) || same_name(host, "localhost")) return TRUE;
  std::lock_guard<std::mutex> hold(host_names_lock);
  for (size_t i = 0; i < host_names.count; ++i)
    if (same_name(host, host_names.name[i])) return TRUE;
  return FALSE;
}

// Replaces the whole table or nothing: names are gathered in fresh, and any refusal returns before
// host_names or *count is touched. An empty list is refused; repeated names are kept and counted.
BOOL web_host_names_set(const char* list, size_t* count) {
  if (!list) return FALSE;
  HostNames fresh{};
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (comma != std::string_view::npos && rest.empty()) return FALSE;  // a trailing comma
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    // Also catches the empty name in "a,,b". The length and count checks must precede the memcpy,
    // which relies on them to stay inside fresh.
    if (name.empty() || name.size() > WEB_HOST_NAME_MAX || fresh.count == WEB_HOST_NAMES_MAX) return FALSE;
    for (char c : name)
      if (!name_char(c)) return FALSE;
    memcpy(fresh.name[fresh.count], name.data(), name.size());
    fresh.name[fresh.count][name.size()] = '\0';
    ++fresh.count;
  }
  if (fresh.count == 0) return FALSE;
  std::lock_guard<std::mutex> hold(host_names_lock);
  host_names = fresh;
  if (count) *count = fresh.count;
  return TRUE;
}

// Null marks the end, so a caller can count i up from 0 until it gets one.
const char* web_host_name(size_t i) {
  std::lock_guard<std::mutex> hold(host_names_lock);
  return i < host_names.count ? host_names.name[i] : nullptr;
}

namespace {

// The host of an Origin or Referer value ("scheme://host[:port][/...]", with_scheme)
// or of a Host value ("host[:port]"), its port left off, into out; false when it has none.
bool origin_host_part(const char* value, bool with_scheme, char* out, size_t size) {
  const char* p = value;
  if (with_scheme) {
    const char* s = strstr(p, "://");
    if (!s) return false;
    p = s + 3;
  }
  size_t n;
  if (*p == '[') {
    const char* end = strchr(p, ']');
    if (!end) return false;
    // The closing bracket is counted in, so the brackets stay part of the host that is compared.
    n = static_cast<size_t>(end - p) + 1;
  } else {
    n = strcspn(p, ":/?#");
  }
  if (n == 0 || n >= size) return false;
  memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

}  // namespace

BOOL web_same_host(const char* origin, const char* host) {
  if (!origin || !host) return FALSE;
  char origin_host[WEB_HOST_NAME_MAX + 2] = "";
  char host_host[WEB_HOST_NAME_MAX + 2] = "";
  return origin_host_part(origin, true, origin_host, sizeof origin_host) &&
                 origin_host_part(host, false, host_host, sizeof host_host) && strcasecmp(origin_host, host_host) == 0
             ? TRUE
             : FALSE;
}
