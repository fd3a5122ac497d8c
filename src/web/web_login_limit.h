// Failed logins slow down: per client address and per account name.
//
// Every login a client may try is first asked of web_login_wait. The first
// WEB_LOGIN_FREE_FAILURES failures of an address (or of an account name) cost nothing;
// each later one closes that address (or name) for a while that doubles with every
// further failure, from WEB_LOGIN_FIRST_WAIT_MS up to WEB_LOGIN_MAX_WAIT_MS. While it is
// closed a login is refused at once with the seconds left, its password not checked, so
// no worker thread waits out the delay and a guesser gets one try per period whatever
// it sends. A right password after the wait logs in and clears the address's count (and
// the name's, unless the name is closed at that moment).
//
// The account name's count is what stops guessing from many addresses; so that it does
// not lock the account's own operators out while a guesser keeps it closed, an address
// that has logged in with that name since the start (an operator's workstation) is not
// held by the name's count, only by its own.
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
// it may try now. Either may be null or empty (not counted then).
int web_login_wait(const char* address, const char* user);
// A login from `address` as `user` was refused (wrong name or password): counts it
// for both. Returns the seconds the address or name is now closed for (0: not closed),
// and prints one line when this failure closes one of them.
int web_login_failed(const char* address, const char* user);
// A login from `address` as `user` was taken: clears both counts and remembers the pair.
void web_login_succeeded(const char* address, const char* user);
// Forgets every count (tests).
void web_login_limit_reset();
