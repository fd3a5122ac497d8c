// Address-key formers of the common types and of the child devices of multiviewers
// and networks.
#include "statdev/statdev_keys.h"

#include <cctype>
#include <cstring>

#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "platform/dbgout.h"
#include "statdev/statdev.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_internal.h"
#include "system/syscheck.h"

namespace {

// With the interface and port characters in front, 26 address characters make the longest key, 28
// characters.
constexpr size_t kMaxAddress = 26;
// Longest name part before "::".
constexpr SHORT kParentNameSize = 28;

// Counts up to limit + 1 and stops there, so a result above limit means "too long" without reading
// the whole text. With limit 26, a text of 40 characters gives 27. The text must not be null.
size_t bounded_length(const char* text, size_t limit) {
  size_t n = 0;
  while (n <= limit && text[n] != '\0') ++n;
  return n;
}

// interface, port, then `count` characters of text; 0 when it does not fit.
WORD write_key(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* text, size_t count) {
  // The 3 covers both prefix characters and the NUL. An address that is too long is refused here
  // rather than cut, unlike in write_child_key.
  if (buffer == nullptr || count + 3 > buffer_size || count + 2 > STATDEV_ADDRESS_MAX) return 0;
  buffer[0] = interface_no;
  buffer[1] = port_no;
  std::memcpy(buffer + 2, text, count);
  buffer[count + 2] = '\0';
  return static_cast<WORD>(count + 2);
}

// A child key: interface and port characters, then at most length - 3 characters of
// the address; the characters copied plus 2.
WORD write_child_key(char* daddress, WORD length, char interface_char, char port_char, const char* saddress) {
  // Below 3 the unsigned length - 3u would wrap to a huge count and the copy would overrun the
  // buffer.
  if (daddress == nullptr || length < 3) return 0;
  // Too long an address is cut, not refused: with length 10 and 12 address characters the count
  // stops at 8, 7 are copied and 9 is returned. An empty address still gives the two prefix
  // characters and 2.
  const size_t count = bounded_length(saddress, length - 3u);
  const size_t copied = count > length - 3u ? length - 3u : count;
  daddress[0] = interface_char;
  daddress[1] = port_char;
  std::memcpy(daddress + 2, saddress, copied);
  daddress[copied + 2] = '\0';
  return static_cast<WORD>(copied + 2);
}

// The interface character of an interface number; FATAL and NUL above 55.
char interface_char(WORD interface_no) {
  const BYTE c = get_faux_hex_char(interface_no);
  if (c == 0) REPORT_ERROR(RPT_FATAL, "");
  return static_cast<char>(c);
}

// The part of the name before "::" into parent; FALSE without one.
bool parent_name(const char* statdev_name, char (&parent)[kParentNameSize]) {
  parent[0] = '\0';
  return statdev_name != nullptr && extract_resource_device(parent, statdev_name, kParentNameSize);
}

// A child key whose interface comes from a driver's look-up of the parent's name.
WORD child_by_interface(char* daddress, WORD length, const char* saddress, const char* statdev_name,
                        SDTYPE frame_type, const char* kind) {
  // kind only labels the debug lines; frame_type chooses the driver that is asked.
  char parent[kParentNameSize];
  if (!parent_name(statdev_name, parent)) {
    dbg_printf("\n%s frame name %s extraction failed ", kind, statdev_name ? statdev_name : "");
    return 0;
  }
  const WORD interface_no = statdev_driver_frame_interface_no(frame_type, parent);
  // Numbers above 55 have no interface character. Testing here makes an unknown parent a debug
  // line and a 0, instead of the FATAL report of interface_char.
  if (interface_no > 55) {
    dbg_printf("\n%s frame interface# not found ", kind);
    return 0;
  }
  const char c = interface_char(interface_no);
  if (c == '\0') return 0;
  return write_child_key(daddress, length, c, '0', saddress);
}

// This unit's own interface character, or NUL after one FATAL report; callers turn the NUL into a
// key length of 0.
char my_interface_char() {
  const WORD interface_no = exec_hooks.my_interface_no();
  if (interface_no > 55) {
    REPORT_ERROR(RPT_FATAL, "");
    return '\0';
  }
  return interface_char(interface_no);
}

}  // namespace

WORD statdev_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address) {
  // The length tests must come first: n is 0 for an empty address, and address[n - 1] would then
  // read before the text. Interface "A", port "1" and address "0502" give "A10502" and 6.
  const size_t n = bounded_length(address, kMaxAddress);
  if (n < 2 || n > kMaxAddress || address[n - 1] < '1' || address[n - 1] > '3') return 0;
  return write_key(buffer, buffer_size, interface_no, port_no, address, n);
}

WORD statdev_5311_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no,
                                 const char* address) {
  // No section digit is demanded, so a single character of any kind is enough.
  const size_t n = bounded_length(address, kMaxAddress);
  if (n < 1 || n > kMaxAddress) return 0;
  return write_key(buffer, buffer_size, interface_no, port_no, address, n);
}

WORD statdev_5312_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address,
                                 char) {
  // Since the id is dropped, two records differing only in it form the same key.
  return statdev_5311_address_string(buffer, buffer_size, interface_no, port_no, address);
}

WORD statdev_ulm4_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no,
                                 const char* address) {
  const size_t n = bounded_length(address, kMaxAddress);
  if (n < 3 || n > kMaxAddress) return 0;
  // The cast keeps characters with the high bit set from reaching toupper as negative values, for
  // which it is undefined.
  const char quadrant = static_cast<char>(std::toupper(static_cast<unsigned char>(address[n - 2])));
  if (quadrant < 'A' || quadrant > 'D') return 0;
  char text[kMaxAddress + 1];
  std::memcpy(text, address, n - 2);
  // The quadrant digit takes the place of the last two characters: "05b1" becomes "052". The final
  // character is dropped unread; statdev_get_return_address puts back the letter and a "1".
  text[n - 2] = static_cast<char>('1' + (quadrant - 'A'));
  return write_key(buffer, buffer_size, interface_no, port_no, text, n - 1);
}

WORD statdev_2170_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no,
                                 const char* address) {
  const size_t n = bounded_length(address, kMaxAddress);
  // The setting decides the key, so it must be the same when a device is entered and when it is
  // looked up: "05B2" stays "05B2" with the second console but becomes "05B5" without it.
  if (console2_enable) {
    if (n < 3 || n > kMaxAddress || address[n - 1] < '1' || address[n - 1] > '8') return 0;
    return write_key(buffer, buffer_size, interface_no, port_no, address, n);
  }
  if (n < 3 || n > kMaxAddress - 1 || address[n - 1] < '1' || address[n - 1] > '3') return 0;
  const char half = static_cast<char>(std::toupper(static_cast<unsigned char>(address[n - 2])));
  if (half != 'A' && half != 'B') return 0;
  char text[kMaxAddress + 1];
  std::memcpy(text, address, n - 1);
  // Half A keeps sections 1-3 and half B moves to 4-6, while the letter stays in the key.
  // statdev_get_return_address folds 4-6 back to 1-3.
  text[n - 1] = static_cast<char>(address[n - 1] + (half == 'B' ? 3 : 0));
  return write_key(buffer, buffer_size, interface_no, port_no, text, n);
}

// ---- Child devices ----

WORD statdev_kmmvfrm_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name) {
  char parent[kParentNameSize];
  if (!parent_name(statdev_name, parent)) return 0;
  SDVIDX chassis = SDVIDX_NULL;
  if (!sname_get_index(parent, &chassis)) return 0;
  char key[STATDEV_KEY_BUFFER];
  {
    // The chassis's address entry is tested first because statdev_get_address reports a software
    // error when there is none. The block ends this read lock before that call takes its own.
    STATDEV_READ(r, chassis);
    if (r.sd == nullptr || r.sd->addr_loc == 0xFFFF) return 0;
  }
  // Both prefix characters are taken from the chassis key, so it needs at least two. A chassis key
  // beginning "A3" and the address "12" give "A312".
  if (statdev_get_address(key, sizeof key, chassis) < 2) return 0;
  return write_child_key(daddress, length, key[0], key[1], saddress);
}

WORD statdev_kmmvfrm_address_string2(char* daddress, WORD length, const char* saddress) {
  const char c = my_interface_char();
  if (c == '\0') return 0;
  return write_child_key(daddress, length, c, '0', saddress);
}

WORD statdev_kldk2frm_address_string2(char* daddress, WORD length, const char* saddress) {
  return statdev_kmmvfrm_address_string2(daddress, length, saddress);
}

WORD statdev_barcosrc_address_string2(char* daddress, WORD length, const char* saddress) {
  return statdev_kmmvfrm_address_string2(daddress, length, saddress);
}

WORD statdev_kldk2frm_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name) {
  return child_by_interface(daddress, length, saddress, statdev_name, SD_RDU_KLDK2FRM, "Kldk2");
}

WORD statdev_kldAltoFrm_address_string1(char* daddress, WORD length, const char* saddress,
                                        const char* statdev_name) {
  return child_by_interface(daddress, length, saddress, statdev_name, SD_RDU_KLDALTOFRM, "Alto");
}

WORD statdev_rdu2110frm_address_string1(char* daddress, WORD length, const char* saddress,
                                        const char* statdev_name) {
  return child_by_interface(daddress, length, saddress, statdev_name, SD_RDU_2110FRM, "Rdu2110e");
}

WORD statdev_barcosrc_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name) {
  // Only the wall part enters the key; module and source are there because the split fills all
  // three.
  char wall[kParentNameSize], module[kParentNameSize], source[kParentNameSize];
  if (statdev_name == nullptr || !statdev_driver_name_split(SD_RDU_BARCOSRC, statdev_name, wall, module, source, kParentNameSize))
    return 0;
  char c = '\0';
  if (wall[0] == '\0') {
    c = my_interface_char();
  } else {
    SDVIDX wall_device = SDVIDX_NULL;
    if (!sname_get_index(wall, &wall_device)) return 0;
    // A wall device that is no longer valid gives 0xFFFF here, which ends as the NUL tested below.
    c = interface_char(statdev_get_interface(wall_device));
  }
  if (c == '\0') return 0;
  return write_child_key(daddress, length, c, '0', saddress);
}

WORD statdev_qmxtm_address_string(char* buffer, WORD buffer_size, char interface_no, const char* address) {
  // The key is formed in the caller's buffer only: two tasks may form keys at once.
  const size_t n = bounded_length(address, 27);
  if (n < 2 || n > 27 || !std::isxdigit(static_cast<unsigned char>(address[0])) || address[0] == '0') return 0;
  if (buffer == nullptr || n + 3 > buffer_size) return 0;
  buffer[0] = interface_no;
  buffer[1] = '0';
  std::memcpy(buffer + 2, address, n);
  buffer[n + 2] = '\0';
  return static_cast<WORD>(n + 2);
}

WORD statdev_qmxtm_address_string2(char* daddress, WORD length, char interface_no, const char* saddress) {
  // At least one address character must fit behind the two prefix characters, hence 4 with the
  // NUL.
  if (daddress == nullptr || length < 4 || saddress == nullptr || saddress[0] == '\0') return 0;
  const WORD written = write_child_key(daddress, length, interface_no, '0', saddress);
  // This is not the key length: "A12" writes five characters and returns 2. A one-character
  // address returns 0 although its key has been written.
  return written > 3 ? static_cast<WORD>(written - 3) : 0;
}

WORD statdev_qmxtm_address_string3(char* daddress, WORD length, const char* saddress) {
  // The first character of saddress is the interface and the rest is the address: "3A12" gives
  // "30A12" and 5. Two characters such as "3A" give 0, because the address part is then a single
  // character.
  if (saddress == nullptr || saddress[0] == '\0') return 0;
  if (statdev_qmxtm_address_string2(daddress, length, saddress[0], saddress + 1) == 0) return 0;
  // The length is measured again because the search form above returns a smaller count.
  return static_cast<WORD>(std::strlen(daddress));
}

BOOL statdev_kmmvfrm_port(WORD* interface_no, WORD* physical_port, DWORD* ipaddress, const char* statdev_name) {
  char parent[kParentNameSize];
  // The outputs are written only on success and must not be null. All three are read under one
  // lock, so they belong to the same state of the chassis.
  if (!parent_name(statdev_name, parent)) return FALSE;
  SDVIDX chassis = SDVIDX_NULL;
  if (!sname_get_index(parent, &chassis)) return FALSE;
  STATDEV_READ(r, chassis);
  if (r.sd == nullptr) return FALSE;
  *interface_no = r.sd->interface_no;
  *physical_port = r.sd->physical_port;
  *ipaddress = r.sd->ipaddress;
  return TRUE;
}

// ---- TSL 5.0 addresses ----

BOOL statdev_tsl5_address_string(const char* address, WORD* w_p, WORD* w_id, DWORD* dw_ip) {
  if (address == nullptr) return FALSE;
  const size_t n = bounded_length(address, kMaxAddress);
  if (n < 2 || n > kMaxAddress) return FALSE;
  char text[kMaxAddress + 1];
  // The section digit is cut off unchecked, so that it is not read as part of the last number.
  std::memcpy(text, address, n - 1);
  text[n - 1] = '\0';
  int ip[4] = {0, 0, 0, 0};
  int port = 0, id = 0;
  bool matched = false;
  if (my_sscanf(text, "%d.%d.%d.%d:%d,%d", &ip[0], &ip[1], &ip[2], &ip[3], &port, &id) == 6) {
    matched = true;
  } else if (my_sscanf(text, "%d,%d:%d.%d.%d.%d", &id, &port, &ip[0], &ip[1], &ip[2], &ip[3]) == 6) {
    matched = true;
  } else if (port = id = 0; my_sscanf(text, "%d:%d.%d.%d.%d", &port, &ip[0], &ip[1], &ip[2], &ip[3]) == 5) {
    matched = true;
  } else if (port = 0; my_sscanf(text, "%d.%d.%d.%d,%d", &ip[0], &ip[1], &ip[2], &ip[3], &id) == 5) {
    matched = true;
  } else if (id = 0; my_sscanf(text, "%d,%d.%d.%d.%d", &id, &ip[0], &ip[1], &ip[2], &ip[3]) == 5) {
    matched = true;
  } else if (id = 0; my_sscanf(text, "%d.%d.%d.%d", &ip[0], &ip[1], &ip[2], &ip[3]) == 4) {
    matched = true;
  }
  if (!matched) return FALSE;
  DWORD value = 0;
  for (int byte : ip) {
    if (byte < 0 || byte > 255) return FALSE;
    value = (value << 8) | static_cast<DWORD>(byte);
  }
  if (w_p != nullptr) *w_p = static_cast<WORD>(port);
  if (w_id != nullptr) *w_id = static_cast<WORD>(id);
  if (dw_ip != nullptr) *dw_ip = value;
  return TRUE;
}

// ---- Serial numbers ----

BOOL statdev_avtk_serial(const char* address, DWORD* ipaddress, long* value) {
  *value = 0;
  const size_t n = bounded_length(address, 9);
  if (n < 1 || n > 9) return FALSE;
  // At most the five characters before the section digit count; anything earlier is ignored, so
  // "AB121581" is read as 12158.
  const size_t digits = n - 1 > 5 ? 5 : n - 1;
  const char* first = address + (n - 1 - digits);
  long v = 0;
  for (size_t i = 0; i < digits; ++i) {
    // A non-digit ends the reading with *value still 0, whereas the range failure further down
    // leaves the number read there.
    if (!std::isdigit(static_cast<unsigned char>(first[i]))) return FALSE;
    v = v * 10 + (first[i] - '0');
  }
  *value = v;
  // Split from the right: one digit p, two digits m, the rest g, with 1 for a part that has no
  // digits. A lone section digit thus gives 1, 1, 1 and the serial 10101.
  long p = v % 10, m = 1, g = 1;
  if (digits == 0) p = 1;
  // With only two or three digits m takes what stands before p, and g keeps its 1.
  if (digits >= 2) m = (v / 10) % 100;
  if (digits >= 4) g = (v / 1000) % 100;
  // 8 and 9 stand for 98 and 99. In 12158, p becomes 98, m is 15 and g is 12, which gives 120000 +
  // 1500 + 98 = 121598.
  if (p == 8) p = 98;
  if (p == 9) p = 99;
  // The mapping must come before this test, which accepts only 0-4, 98 and 99 for p. 45678 fails
  // because m is 67.
  if (m > 15 || !(p <= 4 || p == 98 || p == 99)) return FALSE;
  *ipaddress = static_cast<DWORD>(g * 10000 + m * 100 + p);
  return TRUE;
}
