// Networked RDU driver parameters: the handler of _SYSVAR_RDUNET_PARAMETER and the
// read-back variables it publishes.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/common/rdu2110e_null_refresh.h"
#include "drivers/display/rdunet.h"
#include "tally/variable.h"

namespace rdunet {

// Background interval in ms: one display, or one null message, goes out per interval. Half of it
// also sets the holdoff after a change.
std::atomic<WORD> rdu_background_refresh{1000};
// Wait in ms before each reconnection step of an offline connection.
std::atomic<int64_t> rdu_offline_timeout{15000};
// How long in ms a display may stay silent after a send before its connection goes offline.
std::atomic<int64_t> rdu_rx_timeout{10000};
// When FALSE, a reset does not resend the port's displays.
std::atomic<BOOL> rdu_startup_refresh{TRUE};
// Allows the pause between sends; a delay of 0 switches the pause off as well.
std::atomic<BOOL> rdu_startup_refresh_delay_enable{TRUE};
std::atomic<LONG> rdu_startup_refresh_delay{20};
// Number of changes still counted from which the task pauses between changed displays.
std::atomic<WORD> rdu_startup_refresh_delay_threshold{50};

namespace {

constexpr size_t rdunet_param_field_max = 99;
constexpr long rdunet_param_min_ms = 100;
constexpr long rdunet_param_word_max = 65535;

// Names match in either spelling and without regard to case.
bool rdunet_param_is(const std::string& name, const char* a, const char* b = nullptr) {
  return strcasecmp(name.c_str(), a) == 0 || (b != nullptr && strcasecmp(name.c_str(), b) == 0);
}

// Stricter than rdunet_param_number: "20x" is refused here but would read as 20 there.
bool rdunet_param_digits(const std::string& v) {
  if (v.empty()) return false;
  for (char ch : v)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// The value's leading decimal number; 0 when it does not start with digits, and a
// number too long to matter reads as LONG_MAX.
long rdunet_param_number(const std::string& v) {
  const char* s = v.c_str();
  // strtol would accept leading blanks and a sign. With this test "-5" reads as 0, which the
  // minimum of 100 then refuses, while "250ms" reads as 250.
  if (!std::isdigit(static_cast<unsigned char>(*s))) return 0;
  return std::strtol(s, nullptr, 10);
}

void rdunet_param_apply(const std::string& name, const std::string& value) {
  if (rdunet_param_is(name, "null_refres", "NullRefresh")) {
    // Any other value leaves the setting alone; the read-back below then publishes the present
    // state.
    if (strcasecmp(value.c_str(), "on") == 0 || value == "1") rdu2110e_null_refresh = TRUE;
    if (strcasecmp(value.c_str(), "off") == 0 || value == "0") rdu2110e_null_refresh = FALSE;
    glbvar_printf("_READVAR_RDUNET_REFR", "%s", rdu2110e_null_refresh.load() ? "UMDS" : "NO UMDS");
  } else if (rdunet_param_is(name, "background_time", "TxTime")) {
    // The interval is a WORD: a larger value would wrap, so it is refused.
    const long n = rdunet_param_number(value);
    // 99 and 70000 are both refused and the old interval stays, which the read-back shows.
    if (n >= rdunet_param_min_ms && n <= rdunet_param_word_max) {
      rdu_background_refresh = static_cast<WORD>(n);
      vipnet_background_refresh = static_cast<WORD>(n);
    }
    glbvar_printf("_READVAR_RDUNET_BKGDTIME", "%d", static_cast<int>(rdu_background_refresh.load()));
  } else if (rdunet_param_is(name, "offline_timer", "OfflineTimer")) {
    const long n = rdunet_param_number(value);
    if (n >= rdunet_param_min_ms) rdu_offline_timeout = n;
    glbvar_printf("_READVAR_RDUNET_OFLTIME", "%lld", static_cast<long long>(rdu_offline_timeout.load()));
  } else if (rdunet_param_is(name, "rx_timer", "RxTimer")) {
    const long n = rdunet_param_number(value);
    if (n >= rdunet_param_min_ms) rdu_rx_timeout = n;
    glbvar_printf("_READVAR_RDUNET_RXTIME", "%lld", static_cast<long long>(rdu_rx_timeout.load()));
  } else if (rdunet_param_is(name, "StartupDelay")) {
    // Turns the refresh off and leaves the stored delay as it is.
    if (strcasecmp(value.c_str(), "SkipStartup") == 0) {
      rdu_startup_refresh = FALSE;
      glbvar_printf("_READVAR_RDUNET_STARTUP", "off");
    } else if (strcasecmp(value.c_str(), "NoDelay") == 0) {
      rdu_startup_refresh_delay = 0;
      rdu_startup_refresh = TRUE;
      rdu_startup_refresh_delay_enable = FALSE;
      glbvar_printf("_READVAR_RDUNET_STARTUP", "No delay");
    } else if (rdunet_param_digits(value)) {
      const long n = rdunet_param_number(value);
      rdu_startup_refresh_delay_enable = TRUE;
      rdu_startup_refresh = TRUE;
      // 0 becomes 10, since "NoDelay" is the way to ask for no pause; 25 stays 25 and 70000
      // becomes 60000.
      rdu_startup_refresh_delay = n == 0 ? 10 : static_cast<LONG>(n > 60000 ? 60000 : n);
      glbvar_printf("_READVAR_RDUNET_STARTUP", "%d", static_cast<int>(rdu_startup_refresh_delay.load()));
    }
  } else if (rdunet_param_is(name, "ChangeDelayThreshold")) {
    if (rdunet_param_digits(value)) {
      const long n = rdunet_param_number(value);
      // Too large a threshold is limited, not refused as the interval is: 70000 becomes 65535.
      rdu_startup_refresh_delay_threshold = static_cast<WORD>(n > 65535 ? 65535 : n);
      glbvar_printf("_READVAR_RDUNET_DELTH", "%d", static_cast<int>(rdu_startup_refresh_delay_threshold.load()));
    }
  }
}

}  // namespace

// Must agree with the initial values above. It also resets the null refresh and the vipnet
// interval, which goes to 500 and not to the 1000 used here.
void rdu2110e_parameters_default() {
  rdu2110e_null_refresh = FALSE;
  rdu_background_refresh = 1000;
  vipnet_background_refresh = 500;
  rdu_offline_timeout = 15000;
  rdu_rx_timeout = 10000;
  rdu_startup_refresh = TRUE;
  rdu_startup_refresh_delay_enable = TRUE;
  rdu_startup_refresh_delay = 20;
  rdu_startup_refresh_delay_threshold = 50;
}

// Items "name=value;": a name ends at "=", a value at ";" (each at most 99
// characters); blanks before a name are skipped. An item without its ";" is the last.
void rdu2110e_variable_hdlr(SYSVAR_TYPE type, const char* text) {
  if (type != SV_RDUNET_PARM || text == nullptr || *text == '\0') return;
  const char* s = text;
  // "TxTime=500; RxTimer=3000" runs twice: the first item ends at ";", the blank is skipped, and
  // the second is applied before the missing ";" ends the loop.
  for (;;) {
    while (*s == ' ' || *s == '\t') ++s;
    const char* eq = s;
    while (*eq != '\0' && *eq != '=' && static_cast<size_t>(eq - s) < rdunet_param_field_max) ++eq;
    // A missing "=", an empty name or one over 99 characters drops this item and all that follow.
    if (*eq != '=' || eq == s) return;
    const char* v = eq + 1;
    const char* end = v;
    while (*end != '\0' && *end != ';' && static_cast<size_t>(end - v) < rdunet_param_field_max) ++end;
    // An empty value ends the handling too: "TxTime=;RxTimer=3000" changes nothing.
    if (end == v) return;
    rdunet_param_apply(std::string(s, eq), std::string(v, end));
    // A value over 99 characters is applied cut to 99, and the items after it are not read.
    if (*end != ';') return;
    s = end + 1;
  }
}

}  // namespace rdunet
