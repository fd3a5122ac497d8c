// Failed logins slow down: per client address and per account name.
#include "web/web_login_limit.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dbgout.h"

namespace {

int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One address's or one name's failures.
struct Count {
  char key[WEB_LOGIN_ADDRESS_SIZE];  // empty: a free entry
  int failures;
  int64_t last_failure_ms;
  int64_t closed_until_ms;
};

// An address that has logged in with that name.
struct Known {
  char address[WEB_LOGIN_ADDRESS_SIZE];
  char user[WEB_LOGIN_NAME_SIZE];
  int64_t when_ms;
};

std::mutex login_limit_lock;  // guards the three tables
Count address_counts[WEB_LOGIN_ADDRESSES];
Count name_counts[WEB_LOGIN_NAMES];
Known known_logins[WEB_LOGIN_KNOWN];

bool login_text_given(const char* text) { return text && text[0]; }

// A client's text as the output shows it: printable ASCII only, the rest as '?'.
void login_text_printable(char* dst, size_t size, const char* text) {
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) dst[n] = text[n] >= 0x20 && text[n] < 0x7F ? text[n] : '?';
  dst[n] = '\0';
}

void login_key_copy(char* dst, size_t size, const char* text) { snprintf(dst, size, "%s", text); }

// Forgets a count whose last failure is long past and that is not closed now.
void count_age(Count& c, int64_t now) {
  if (c.key[0] && c.closed_until_ms <= now && now - c.last_failure_ms > WEB_LOGIN_FORGET_MS) c = Count{};
}

template <size_t N>
Count* count_of_key(Count (&table)[N], const char* key, int64_t now) {
  for (Count& c : table) {
    count_age(c, now);
    if (c.key[0] && strcasecmp(c.key, key) == 0) return &c;
  }
  return nullptr;
}

// The entry of `key`, made when there is none: in a free entry, else in place of the
// entry that is not closed and failed longest ago (of any, when all are closed).
template <size_t N>
Count& count_of_key_made(Count (&table)[N], const char* key, size_t key_size, int64_t now) {
  if (Count* c = count_of_key(table, key, now)) return *c;
  Count* room = nullptr;
  for (Count& c : table) {
    if (!c.key[0]) {
      room = &c;
      break;
    }
    const bool open = c.closed_until_ms <= now;
    const bool room_open = room && room->closed_until_ms <= now;
    if (!room || (open && !room_open) || (open == room_open && c.last_failure_ms < room->last_failure_ms)) room = &c;
  }
  *room = Count{};
  login_key_copy(room->key, key_size < sizeof room->key ? key_size : sizeof room->key, key);
  return *room;
}

int login_seconds_left(const Count* c, int64_t now) {
  if (!c || c->closed_until_ms <= now) return 0;
  return static_cast<int>((c->closed_until_ms - now + 999) / 1000);
}

bool login_known(const char* address, const char* user) {
  for (const Known& k : known_logins)
    if (k.address[0] && strcmp(k.address, address) == 0 && strcasecmp(k.user, user) == 0) return true;
  return false;
}

// Counts one failure; the seconds it is closed for now (0: not closed).
int login_count_failure(Count& c, int64_t now) {
  ++c.failures;
  c.last_failure_ms = now;
  if (c.failures < WEB_LOGIN_FREE_FAILURES) return 0;
  const int doublings = c.failures - WEB_LOGIN_FREE_FAILURES;
  int64_t wait = WEB_LOGIN_MAX_WAIT_MS;
  if (doublings < 16) wait = WEB_LOGIN_FIRST_WAIT_MS << doublings;
  if (wait > WEB_LOGIN_MAX_WAIT_MS) wait = WEB_LOGIN_MAX_WAIT_MS;
  c.closed_until_ms = now + wait;
  return static_cast<int>((wait + 999) / 1000);
}

// The address and name as the tables keep them (cut to their entry's size), so a long
// name is counted under its kept part.
struct Keys {
  char address[WEB_LOGIN_ADDRESS_SIZE];
  char user[WEB_LOGIN_NAME_SIZE];
  Keys(const char* a, const char* u) {
    login_key_copy(address, sizeof address, login_text_given(a) ? a : "");
    login_key_copy(user, sizeof user, login_text_given(u) ? u : "");
  }
};

}  // namespace

const WEB_LOGIN_LIMIT_OPS web_login_limit_ops_default = {.now_ms = steady_now_ms};
WEB_LOGIN_LIMIT_OPS web_login_limit_ops = web_login_limit_ops_default;

int web_login_wait(const char* address_text, const char* user_text) {
  const Keys keys(address_text, user_text);
  const char* const address = keys.address;
  const char* const user = keys.user;
  const int64_t now = web_login_limit_ops.now_ms();
  std::lock_guard<std::mutex> hold(login_limit_lock);
  int wait = login_text_given(address) ? login_seconds_left(count_of_key(address_counts, address, now), now) : 0;
  if (login_text_given(user) && !(login_text_given(address) && login_known(address, user))) {
    const int by_name = login_seconds_left(count_of_key(name_counts, user, now), now);
    if (by_name > wait) wait = by_name;
  }
  return wait;
}

int web_login_failed(const char* address_text, const char* user_text) {
  const Keys keys(address_text, user_text);
  const char* const address = keys.address;
  const char* const user = keys.user;
  const int64_t now = web_login_limit_ops.now_ms();
  std::lock_guard<std::mutex> hold(login_limit_lock);
  int wait = 0;
  if (login_text_given(address)) {
    Count& c = count_of_key_made(address_counts, address, WEB_LOGIN_ADDRESS_SIZE, now);
    const int closed = login_count_failure(c, now);
    if (closed) std_printf("\n[web] %d failed logins from %.47s: its logins wait %d s", c.failures, address, closed);
    wait = closed;
  }
  if (login_text_given(user)) {
    Count& c = count_of_key_made(name_counts, user, WEB_LOGIN_NAME_SIZE, now);
    const int closed = login_count_failure(c, now);
    char shown[WEB_LOGIN_NAME_SIZE];
    login_text_printable(shown, sizeof shown, user);
    if (closed) std_printf("\n[web] %d failed logins as %s: its logins wait %d s", c.failures, shown, closed);
    if (!(login_text_given(address) && login_known(address, user)) && closed > wait) wait = closed;
  }
  return wait;
}

void web_login_succeeded(const char* address_text, const char* user_text) {
  const Keys keys(address_text, user_text);
  const char* const address = keys.address;
  const char* const user = keys.user;
  const int64_t now = web_login_limit_ops.now_ms();
  std::lock_guard<std::mutex> hold(login_limit_lock);
  if (login_text_given(address))
    if (Count* c = count_of_key(address_counts, address, now)) *c = Count{};
  // A name a guesser keeps closed stays closed: the operator got in as a known address.
  if (login_text_given(user))
    if (Count* c = count_of_key(name_counts, user, now); c && c->closed_until_ms <= now) *c = Count{};
  if (!login_text_given(address) || !login_text_given(user) || login_known(address, user)) return;
  Known* room = &known_logins[0];
  for (Known& k : known_logins) {
    if (!k.address[0]) {
      room = &k;
      break;
    }
    if (k.when_ms < room->when_ms) room = &k;
  }
  login_key_copy(room->address, sizeof room->address, address);
  login_key_copy(room->user, sizeof room->user, user);
  room->when_ms = now;
}

void web_login_limit_reset() {
  std::lock_guard<std::mutex> hold(login_limit_lock);
  for (Count& c : address_counts) c = Count{};
  for (Count& c : name_counts) c = Count{};
  for (Known& k : known_logins) k = Known{};
}
