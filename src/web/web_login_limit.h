// Failed logins slow down: per client address and per account name.
//
// Every login a client may try is first asked of web_login_wait. The first
// WEB_LOGIN_FREE_FAILURES failures of an address (or of an account name) cost nothing;
// each later one closes that address (or name) for a while that doubles with every
// further failure, from WEB_LOGIN_FIRST_WAIT_MS up to WEB_LOGIN_MAX_WAIT_MS. While it is
// closed a login is refused at once with the seconds left, its password not checked, so
// no worker thread waits out the delay and a guesser gets one try per period whatever
// it sends. A right password after the wait logs in and clears the address's count (and
// the name's, unless the name is closed at that moment or the client is one the name's
// count does not hold, below).
//
// The account name's count is what stops guessing from many addresses; so that it does
// not lock the account's own operators out while a guesser keeps it closed, a client
// that has logged in with that name before is not held by the name's count, only by
// its own address's: an address that has logged in with that name since the start, or
// a browser that shows the workstation cookie a login with that name handed it
// (WEB_LOGIN_DEVICE_COOKIE, kept across restarts: it is signed with a key of the
// unit's own, kept in the system folder's WEB_LOGIN_KEY_FILE).
//
// Counts live in memory (bounded tables; the oldest idle entry makes room) and are
// forgotten WEB_LOGIN_FORGET_MS after their last failure. One lock of its own guards
// them; the calls may come from any thread and hold it only for the table look-up.
#pragma once

#include <cstdint>

#include "qmx_types.h"

constexpr int WEB_LOGIN_FREE_FAILURES = 5;
constexpr int64_t WEB_LOGIN_FIRST_WAIT_MS = 2000;
constexpr int64_t WEB_LOGIN_MAX_WAIT_MS = 60000;
constexpr int64_t WEB_LOGIN_FORGET_MS = 15 * 60 * 1000;
// Entries kept: client addresses, account names, and (address, name) pairs that logged in.
constexpr int WEB_LOGIN_ADDRESSES = 64;
constexpr int WEB_LOGIN_NAMES = 32;
constexpr int WEB_LOGIN_KNOWN = 32;
// The longest address text (an IPv6 address) and account name kept.
constexpr int WEB_LOGIN_ADDRESS_SIZE = 48;
constexpr int WEB_LOGIN_NAME_SIZE = 24;

// The clock the waits are measured on (ms, monotonic); tests put their own in.
struct WEB_LOGIN_LIMIT_OPS {
  int64_t (*now_ms)();
};
extern WEB_LOGIN_LIMIT_OPS web_login_limit_ops;
extern const WEB_LOGIN_LIMIT_OPS web_login_limit_ops_default;

// Seconds (rounded up, at least 1) before `address` may try a login as `user`; 0 when
// it may try now. Either may be null or empty (not counted then). `known_device`: the
// request showed a workstation cookie of that user (web_login_device_known).
int web_login_wait(const char* address, const char* user, BOOL known_device = FALSE);
// A login from `address` as `user` was refused (wrong name or password): counts it
// for both. Returns the seconds the address or name is now closed for (0: not closed),
// and prints one line when this failure closes one of them.
int web_login_failed(const char* address, const char* user, BOOL known_device = FALSE);
// A login from `address` as `user` was taken: clears the address's count and
// remembers the pair. The name's count is cleared only by a client it held (not a
// known address or workstation), and not while it is closed: an operator who logs in
// while a guesser tries the account gives the guesser no fresh tries.
void web_login_succeeded(const char* address, const char* user, BOOL known_device = FALSE);
// Forgets every count (tests).
void web_login_limit_reset();

// ---- Workstation cookies ----
//
// A login hands the browser a cookie WEB_LOGIN_DEVICE_COOKIE=<nonce>-<user>-<mac>: 16
// random hexadecimal digits, the user name in hexadecimal and the HMAC-SHA1 of both
// under the unit's key, so the unit knows it again after a restart without storing it.
// The key (20 random bytes, 40 hexadecimal digits) is made at the first login and kept
// in the system folder's WEB_LOGIN_KEY_FILE; removing the file forgets every cookie.
constexpr char WEB_LOGIN_DEVICE_COOKIE[] = "qmxdev";
constexpr char WEB_LOGIN_KEY_FILE[] = "WEBKEY.ID";
constexpr int WEB_LOGIN_COOKIE_SIZE = 16 + 1 + 2 * WEB_LOGIN_NAME_SIZE + 1 + 40 + 1;
// The cookie value for `user` into out (empty when no key can be had); FALSE then.
BOOL web_login_device_cookie(const char* user, char* out, size_t size);
// Whether the Cookie header value `cookies` (null: none) holds a workstation cookie
// this unit made for `user` (case ignored).
BOOL web_login_device_known(const char* cookies, const char* user);
// Forgets the key held in memory (tests: the next use reads the file again).
void web_login_key_forget();
