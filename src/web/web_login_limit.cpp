// Failed logins slow down: per client address and per account name.
#include "web/web_login_limit.h"

#include <strings.h>
#include <sys/random.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dbgout.h"
#include "platform/paths.h"
#include "web/websocket_frame.h"

namespace {

// Slows password guessing with two tables of failure counts, by client address and by account
// name, and a third of address and name pairs that have logged in. A login is first asked of
// web_login_wait and then reported to web_login_failed or web_login_succeeded; these share the
// tables under login_limit_lock and take the time from web_login_limit_ops. The second half makes
// and checks the workstation cookie: key_get loads or creates the key and key_mac signs with it,
// both under key_lock. The result of the cookie check comes back into the first half as
// known_device.
int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One address's or one name's failures.
struct Count {
  char key[WEB_LOGIN_ADDRESS_SIZE];  // empty: a free entry
  // Stays as it is when a closed period ends, so the next failure doubles the wait instead of
  // starting afresh.
  int failures;
  int64_t last_failure_ms;
  int64_t closed_until_ms;
};

// An address that has logged in with that name.
struct Known {
  char address[WEB_LOGIN_ADDRESS_SIZE];
  char user[WEB_LOGIN_NAME_SIZE];
  // When the pair was entered; a later login of the same pair does not renew it, so the
  // longest-held pair gives way first.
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
  // A line feed or escape in a client's name would otherwise break up the output. Bytes from 0x80
  // up fail the test whether char is signed (below 0x20) or unsigned (above 0x7E).
  for (; text[n] && n + 1 < size; ++n) dst[n] = text[n] >= 0x20 && text[n] < 0x7F ? text[n] : '?';
  dst[n] = '\0';
}

// Cuts text to size - 1 characters and terminates it, so a 30-character name is kept as its first
// 23.
void login_key_copy(char* dst, size_t size, const char* text) { snprintf(dst, size, "%s", text); }

// Forgets a count whose last failure is long past and that is not closed now.
void count_age(Count& c, int64_t now) {
  // The closed test comes first so that an entry still holding a client back is not dropped,
  // whatever the age of its last failure.
  if (c.key[0] && c.closed_until_ms <= now && now - c.last_failure_ms > WEB_LOGIN_FORGET_MS) c = Count{};
}

template <size_t N>
Count* count_of_key(Count (&table)[N], const char* key, int64_t now) {
  // Ageing happens during the search, with no timer. A hit stops early, but a miss has aged the
  // whole table, so count_of_key_made then finds the expired entries already free.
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
  // The reference points into the table itself, so it may be used only while login_limit_lock is
  // held.
  if (Count* c = count_of_key(table, key, now)) return *c;
  Count* room = nullptr;
  for (Count& c : table) {
    if (!c.key[0]) {
      room = &c;
      break;
    }
    const bool open = c.closed_until_ms <= now;
    const bool room_open = room && room->closed_until_ms <= now;
    // Open entries are given up before closed ones: replacing a closed entry would end its wait
    // early. Among entries of the same state the older last failure loses its place.
    if (!room || (open && !room_open) || (open == room_open && c.last_failure_ms < room->last_failure_ms)) room = &c;
  }
  *room = Count{};
  login_key_copy(room->key, key_size < sizeof room->key ? key_size : sizeof room->key, key);
  return *room;
}

int login_seconds_left(const Count* c, int64_t now) {
  if (!c || c->closed_until_ms <= now) return 0;
  // Rounds up so that a wait with 1 ms left reads as 1 second: (1 + 999) / 1000 = 1. Rounding down
  // would give 0, which callers take as free to try.
  return static_cast<int>((c->closed_until_ms - now + 999) / 1000);
}

bool login_known(const char* address, const char* user) {
  // The address must match exactly, the name in any case, as in the name counts. The test of the
  // first byte passes over free entries.
  for (const Known& k : known_logins)
    if (k.address[0] && strcmp(k.address, address) == 0 && strcasecmp(k.user, user) == 0) return true;
  return false;
}

// Counts one failure; the seconds it is closed for now (0: not closed).
int login_count_failure(Count& c, int64_t now) {
  ++c.failures;
  c.last_failure_ms = now;
  // With the limit at 5, failures 1 to 4 return here and the fifth is the first to close the
  // entry.
  if (c.failures < WEB_LOGIN_FREE_FAILURES) return 0;
  const int doublings = c.failures - WEB_LOGIN_FREE_FAILURES;
  int64_t wait = WEB_LOGIN_MAX_WAIT_MS;
  // The fifth failure gives 2000 ms, the sixth 4000, the ninth 32000; the tenth would give 64000
  // and is cut to 60000 below. The bound of 16 keeps a long run of failures from shifting the
  // value out of its 64 bits.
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
  // Null and empty both become an empty key, so the callers need only one test. Cutting before the
  // look-up lets a long name find the entry that was stored under its cut form.
  Keys(const char* a, const char* u) {
    login_key_copy(address, sizeof address, login_text_given(a) ? a : "");
    login_key_copy(user, sizeof user, login_text_given(u) ? u : "");
  }
};

}  // namespace

const WEB_LOGIN_LIMIT_OPS web_login_limit_ops_default = {.now_ms = steady_now_ms};
// The calls read this pointer before they take the lock, so it should be swapped only while no
// other thread is in them.
WEB_LOGIN_LIMIT_OPS web_login_limit_ops = web_login_limit_ops_default;

int web_login_wait(const char* address_text, const char* user_text, BOOL known_device) {
  const Keys keys(address_text, user_text);
  const char* const address = keys.address;
  const char* const user = keys.user;
  const int64_t now = web_login_limit_ops.now_ms();
  std::lock_guard<std::mutex> hold(login_limit_lock);
  // The address count applies to known clients too; only the name count below is waived for them.
  int wait = login_text_given(address) ? login_seconds_left(count_of_key(address_counts, address, now), now) : 0;
  if (login_text_given(user) && !known_device && !(login_text_given(address) && login_known(address, user))) {
    const int by_name = login_seconds_left(count_of_key(name_counts, user, now), now);
    // The longer wait wins, since both counts must be open before a try is allowed.
    if (by_name > wait) wait = by_name;
  }
  return wait;
}

int web_login_failed(const char* address_text, const char* user_text, BOOL known_device) {
  const Keys keys(address_text, user_text);
  const char* const address = keys.address;
  const char* const user = keys.user;
  const int64_t now = web_login_limit_ops.now_ms();
  std::lock_guard<std::mutex> hold(login_limit_lock);
  int wait = 0;
  if (login_text_given(address)) {
    // A failure is counted even while the entry is closed, so a caller that skips web_login_wait
    // lengthens the wait.
    Count& c = count_of_key_made(address_counts, address, WEB_LOGIN_ADDRESS_SIZE, now);
    const int closed = login_count_failure(c, now);
    if (closed) std_printf("\n[web] %d failed logins from %.47s: its logins wait %d s", c.failures, address, closed);
    wait = closed;
  }
  if (login_text_given(user)) {
    // A known client's failure still raises the name count, and can close the name for others,
    // though the wait returned to that client leaves the name's part out.
    Count& c = count_of_key_made(name_counts, user, WEB_LOGIN_NAME_SIZE, now);
    const int closed = login_count_failure(c, now);
    char shown[WEB_LOGIN_NAME_SIZE];
    // The name is whatever the client sent, so it is made printable before it goes to the output.
    login_text_printable(shown, sizeof shown, user);
    if (closed) std_printf("\n[web] %d failed logins as %s: its logins wait %d s", c.failures, shown, closed);
    if (!known_device && !(login_text_given(address) && login_known(address, user)) && closed > wait) wait = closed;
  }
  return wait;
}

void web_login_succeeded(const char* address_text, const char* user_text, BOOL known_device) {
  const Keys keys(address_text, user_text);
  const char* const address = keys.address;
  const char* const user = keys.user;
  const int64_t now = web_login_limit_ops.now_ms();
  std::lock_guard<std::mutex> hold(login_limit_lock);
  // Clearing the entry also frees its place in the table.
  if (login_text_given(address))
    if (Count* c = count_of_key(address_counts, address, now)) *c = Count{};
  // Worked out before the pair is entered below. Otherwise each login would look like one from a
  // known client and the name count would not be cleared.
  const bool known = known_device || (login_text_given(address) && login_known(address, user));
  // A name a guesser keeps closed stays closed, and a client the name's count does not
  // hold leaves it as it is: the guesser's failures still count.
  if (login_text_given(user) && !known)
    if (Count* c = count_of_key(name_counts, user, now); c && c->closed_until_ms <= now) *c = Count{};
  // A client known by its cookie is not entered, so the limited table keeps its places for
  // addresses without one.
  if (!login_text_given(address) || !login_text_given(user) || known) return;
  Known* room = &known_logins[0];
  for (Known& k : known_logins) {
    if (!k.address[0]) {
      room = &k;
      break;
    }
    // Reached only while no free entry has turned up, so in a full table the pair with the
    // smallest when_ms is replaced.
    if (k.when_ms < room->when_ms) room = &k;
  }
  login_key_copy(room->address, sizeof room->address, address);
  login_key_copy(room->user, sizeof room->user, user);
  room->when_ms = now;
}

// Clears the pairs along with the counts, but leaves the cookie key alone, so workstation cookies
// still hold afterwards.
void web_login_limit_reset() {
  std::lock_guard<std::mutex> hold(login_limit_lock);
  for (Count& c : address_counts) c = Count{};
  for (Count& c : name_counts) c = Count{};
  for (Known& k : known_logins) k = Known{};
}

// ---- Workstation cookies ----

namespace {

constexpr size_t kKeySize = 20;
constexpr size_t kSha1Block = 64;
// The digits of 8 random bytes. cookie_head and the length checks build on this number.
constexpr size_t kNonceDigits = 16;

std::mutex key_lock;  // guards the key
bool key_held = false;
uint8_t key_bytes[kKeySize];

// Takes lower-case digits only, the form hex_of writes; a key file with upper-case digits counts
// as damaged.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes 2 * n digits and a terminator, so out needs 2 * n + 1 bytes; the byte 0x3F becomes "3f".
void hex_of(const uint8_t* bytes, size_t n, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * n] = '\0';
}

// The key file's path; false when it does not fit.
bool key_path(char* path, size_t size) {
  const int n = snprintf(path, size, "%s/%s", fileuser_system_path, WEB_LOGIN_KEY_FILE);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The key, read from its file or made and written there (key_lock held).
bool key_get() {
  // Only a key that was read whole, or written to disk whole, sets key_held. After a failure
  // key_bytes may be half filled, and the next call starts over.
  if (key_held) return true;
  char path[QMX_PATH_MAX + 16];
  if (!key_path(path, sizeof path)) return false;
  if (FILE* f = fopen(path, "rb")) {
    char text[2 * kKeySize + 1] = "";
    // Reads just the 40 digits; the line feed written after them is left unread.
    const size_t got = fread(text, 1, 2 * kKeySize, f);
    fclose(f);
    bool ok = got == 2 * kKeySize;
    for (size_t i = 0; ok && i < kKeySize; ++i) {
      const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      if (ok) key_bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (ok) return key_held = true;
    std_printf("\n[web] %s is not a key: a new one is made (workstation cookies made before are forgotten)",
               WEB_LOGIN_KEY_FILE);
  }
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop goes on behind those already there.
  while (got < kKeySize) {
    const ssize_t n = getrandom(key_bytes + got, kKeySize - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  char text[2 * kKeySize + 2];
  hex_of(key_bytes, kKeySize, text);
  // Takes the place of hex_of's terminator, which is why the buffer has two bytes beyond the
  // digits.
  text[2 * kKeySize] = '\n';
  text[2 * kKeySize + 1] = '\0';
  // Written under a second name and then renamed, so a write that breaks off leaves no partial key
  // under the real name.
  char tmp[QMX_PATH_MAX + 24];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = fopen(tmp, "wb");
  if (!f) return false;
  const bool written = fwrite(text, 1, 2 * kKeySize + 1, f) == 2 * kKeySize + 1;
  // fclose stands first so that the file is closed in any case, and its result counts because
  // buffered bytes may fail only when flushed.
  if (fclose(f) != 0 || !written || rename(tmp, path) != 0) {
    remove(tmp);
    return false;
  }
  // Set only after the rename: a cookie signed with a key that never reached the disk would be
  // worthless after a restart.
  return key_held = true;
}

// HMAC-SHA1 (RFC 2104) of text under the key (key_lock held), as 40 hexadecimal digits.
void key_mac(const char* text, char out[41]) {
  uint8_t inner_pad[kSha1Block], outer_pad[kSha1Block];
  for (size_t i = 0; i < kSha1Block; ++i) {
    // The 20-byte key is shorter than the 64-byte block, so HMAC pads it with zeros and needs no
    // hash of the key first.
    const uint8_t k = i < kKeySize ? key_bytes[i] : 0;
    inner_pad[i] = k ^ 0x36;
    outer_pad[i] = k ^ 0x5C;
  }
  uint8_t inner[20], mac[20];
  SHA1Context ctx;
  SHA1Reset(&ctx);
  SHA1Input(&ctx, inner_pad, kSha1Block);
  SHA1Input(&ctx, reinterpret_cast<const uint8_t*>(text), static_cast<unsigned>(strlen(text)));
  SHA1Result(&ctx, inner);
  SHA1Reset(&ctx);
  SHA1Input(&ctx, outer_pad, kSha1Block);
  // The outer hash takes the 20 raw bytes of the inner one, not their hexadecimal form.
  SHA1Input(&ctx, inner, sizeof inner);
  SHA1Result(&ctx, mac);
  hex_of(mac, sizeof mac, out);
}

// "<nonce>-<user in hex>" of a user name (lower case; cut to the name's kept size).
void cookie_head(const char* nonce, const char* user, char* out, size_t size) {
  char name[WEB_LOGIN_NAME_SIZE];
  size_t n = 0;
  // Lower case makes "Bob" and "bob" share one cookie. The cast keeps a negative char from
  // reaching tolower, which is undefined for it.
  for (; user[n] && n + 1 < sizeof name; ++n) name[n] = static_cast<char>(tolower(static_cast<unsigned char>(user[n])));
  name[n] = '\0';
  char name_hex[2 * WEB_LOGIN_NAME_SIZE + 1];
  // For "bob" the head ends in "-626f62". Hexadecimal keeps blanks, ';' and '-' in a name from
  // upsetting the cookie's own separators.
  hex_of(reinterpret_cast<const uint8_t*>(name), n, name_hex);
  snprintf(out, size, "%.16s-%s", nonce, name_hex);
}

}  // namespace

BOOL web_login_device_cookie(const char* user, char* out, size_t size) {
  // Emptied before the checks, so a caller that ignores FALSE finds an empty string.
  if (size) out[0] = '\0';
  if (!login_text_given(user) || size < static_cast<size_t>(WEB_LOGIN_COOKIE_SIZE)) return FALSE;
  uint8_t random[kNonceDigits / 2];
  size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n <= 0) return FALSE;
    got += static_cast<size_t>(n);
  }
  char nonce[kNonceDigits + 1];
  hex_of(random, sizeof random, nonce);
  char head[WEB_LOGIN_COOKIE_SIZE];
  cookie_head(nonce, user, head, sizeof head);
  char mac[41];
  {
    // Held across both calls, since another thread in key_get could be refilling key_bytes while
    // the MAC is computed.
    std::lock_guard<std::mutex> hold(key_lock);
    if (!key_get()) return FALSE;
    key_mac(head, mac);
  }
  snprintf(out, size, "%s-%s", head, mac);
  return TRUE;
}

BOOL web_login_device_known(const char* cookies, const char* user) {
  if (!cookies || !login_text_given(user)) return FALSE;
  static constexpr size_t kNameLength = sizeof WEB_LOGIN_DEVICE_COOKIE - 1;
  // Every cookie of that name the header holds ("a=1; qmxdev=...; b=2").
  for (const char* p = cookies; (p = strstr(p, WEB_LOGIN_DEVICE_COOKIE)) != nullptr; p += kNameLength) {
    // Accepts the name only at the start or after a blank or ';', and with '=' behind it, so
    // "xqmxdev=" and "qmxdev2=" are passed over.
    if ((p != cookies && p[-1] != ' ' && p[-1] != ';') || p[kNameLength] != '=') continue;
    const char* value = p + kNameLength + 1;
    const size_t length = strcspn(value, "; ");
    // The least is 16 digits, two dashes and 40 digits, 58 in all; it makes the copy of the nonce
    // below stay inside the value. The upper bound keeps it within the size of a made cookie.
    if (length < kNonceDigits + 2 + 40 || length >= static_cast<size_t>(WEB_LOGIN_COOKIE_SIZE)) continue;
    char nonce[kNonceDigits + 1];
    memcpy(nonce, value, kNonceDigits);
    nonce[kNonceDigits] = '\0';
    char head[WEB_LOGIN_COOKIE_SIZE];
    // The head is built anew from the name asked about, not decoded from the cookie, so a cookie
    // made for another user fails the comparison below.
    cookie_head(nonce, user, head, sizeof head);
    const size_t head_length = strlen(head);
    if (length != head_length + 1 + 40 || strncmp(value, head, head_length) != 0 || value[head_length] != '-')
      continue;
    char mac[41];
    {
      std::lock_guard<std::mutex> hold(key_lock);
      if (!key_get()) return FALSE;
      key_mac(head, mac);
    }
    // Compared in full whatever differs first.
    unsigned differ = 0;
    // Each differing digit leaves bits in differ. The loop has no early exit, so its time does not
    // tell how many leading digits were right.
    for (size_t i = 0; i < 40; ++i) differ |= static_cast<unsigned>(mac[i] ^ value[head_length + 1 + i]);
    if (differ == 0) return TRUE;
  }
  return FALSE;
}

// The file stays, so the next key_get reads the same key back and earlier cookies remain valid.
void web_login_key_forget() {
  std::lock_guard<std::mutex> hold(key_lock);
  key_held = false;
}
