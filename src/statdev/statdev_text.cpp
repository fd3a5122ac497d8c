// SC, SA and XD records and the display intensity.
#include "statdev/statdev_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "config/cfg_msgtab.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_internal.h"
#include "system/option_globals.h"

namespace {

// Takes records made of an interface character, a port character and a NUL-terminated address,
// followed by text, hex digits or a location, and applies them to a device that already exists.
// Each handler bounds the fields by the content and sets the record length before it can refuse
// for another reason, then finds the device. SC and SA changes are written to the device and
// passed to cfg_store, while an XD text goes to the type's driver operation. For intensity,
// statdev_intensity_global_update marks displays with SDFLAG_INTENSITY, and
// statdev_intensity_id_string turns the marks into escapes and clears them.
constexpr WORD kStatdevTextFlagMessageProcess = 1;
constexpr WORD kStatdevTextFlagBadAddress = 55;
constexpr WORD kStatdevTextCalcPostConfig = 2;
constexpr WORD kStatdevTextSerialDisplayModel = 91;
constexpr size_t kKeySize = 29;
constexpr size_t kLocationMax = 50;
constexpr size_t kDirectTextMax = 49;

// The fields common to the three records, each inside the content.
struct Record {
  char interface_char = 0;
  char port_char = 0;
  const char* address = nullptr;
  size_t pos = 0;  // first byte after the address's NUL
};

// The string starting at `pos` if its NUL lies inside the content; its length in *len.
bool field(const char* buffer, size_t content, size_t pos, size_t* len) {
  // This test comes first because content - pos is unsigned and would wrap to a huge search length
  // if pos lay past the content.
  if (pos >= content) return false;
  const void* nul = std::memchr(buffer + pos, '\0', content - pos);
  if (nul == nullptr) return false;
  *len = static_cast<size_t>(static_cast<const char*>(nul) - (buffer + pos));
  return true;
}

// Three bytes are the least possible: two characters and the NUL of an empty address. For address
// "12" the NUL is at offset 4 and pos becomes 5, which may equal content, so the next field needs
// its own bounds check.
bool split_common(const char* buffer, size_t content, Record* rec) {
  if (buffer == nullptr || content < 3) return false;
  rec->interface_char = buffer[0];
  rec->port_char = buffer[1];
  size_t len = 0;
  if (!field(buffer, content, 2, &len)) return false;
  rec->address = buffer + 2;
  rec->pos = 2 + len + 1;
  return true;
}

void set_length(WORD* message_length, bool whole, size_t length, WORD content) {
  if (message_length != nullptr) *message_length = whole ? static_cast<WORD>(length) : content;
}

// The digits are tested one by one, so a NUL ends the check before later bytes are read, and
// *value is written only if all four are hex: "00FF" gives 255.
bool hex4(const char* text, WORD* value) {
  for (int i = 0; i < 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  *value = static_cast<WORD>(ascii_hex_to_long(text, 4));
  return true;
}

bool for_this_unit(char interface_char) {
  return ascii_faux_hex_to_int(&interface_char, 1) == exec_hooks.my_interface_no();
}

SDVIDX find(const Record& rec, const char* what) {
  // The key starts as an empty string, so the debug line below has a terminated string to print
  // even if the lookup writes nothing.
  char key[kKeySize] = "";
  const SDVIDX index = statdev_find(key, sizeof key, rec.interface_char, rec.port_char, rec.address);
  if (index == SDVIDX_NULL && debug_flag[kStatdevTextFlagBadAddress])
    dbg_printf("\n%s: I=%c P=%c addr=%s not defined ", what, rec.interface_char, rec.port_char, key);
  return index;
}

TALLY_OBJECT_TYPE statdev_text_tally_type(SDTYPE type) { return statdev_gpi_group(type) ? TOOBJ_GPO : TOOBJ_UMD; }

// Reads "rack unit monitor under room": four decimal numbers, each followed by blanks,
// then the room name (the rest). FALSE when a part is missing.
bool parse_location(const char* text, RACK_LOC* loc) {
  // "1 2 3 0 Studio A" gives rack 1, unit 2, monitor type 3, under FALSE and room "Studio A",
  // inner blank included. *loc is written only after every part has been found, so a failed parse
  // leaves it unchanged.
  const char* p = text;
  long v[4];
  for (long& n : v) {
    char* end = nullptr;
    n = std::strtol(p, &end, 10);
    // Either no digits were read or the number is not followed by a blank, as in "12x".
    if (end == p || *end != ' ') return false;
    p = end;
    while (*p == ' ') ++p;
  }
  if (*p == '\0') return false;
  loc->rack = static_cast<WORD>(v[0]);
  loc->rack_unit = static_cast<WORD>(v[1]);
  loc->monitor_type = static_cast<WORD>(v[2]);
  loc->under = v[3] != 0 ? TRUE : FALSE;
  MySnprintf(loc->room_name, sizeof loc->room_name, "%s", p);
  return true;
}

using DirectText = BOOL (*)(SDVIDX, WORD, const char*);

// The type's direct-text operation; *accepted for the types that take the record (some
// without one).
DirectText direct_text_row(SDTYPE type, bool* accepted) {
  const DRIVER_DESC* d = statdev_driver(type);
  *accepted = d != nullptr && d->takes_direct_text;
  return *accepted ? d->direct_text_setup : nullptr;
}

// Every device of every port.
template <typename F>
void statdev_text_for_every_device(F&& body) {
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx))
    if (!body(index)) return;
}

}  // namespace

BOOL sdvtext_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD) {
  Record rec;
  size_t text_len = 0;
  // The last 8 bytes are two four-digit hex numbers after the text's NUL. With rec.pos 5 and text
  // "ABC" the record is 5 + 3 + 1 + 8 = 17 bytes long.
  bool whole = split_common(message_buffer, messsage_content_length, &rec) &&
               field(message_buffer, messsage_content_length, rec.pos, &text_len) &&
               rec.pos + text_len + 1 + 8 <= messsage_content_length;
  const size_t length = whole ? rec.pos + text_len + 1 + 8 : 0;
  set_length(message_length, whole, length, messsage_content_length);
  if (!whole) return FALSE;
  // With message processing off the record counts as accepted and its length is set, but no device
  // is touched.
  if (!debug_flag[kStatdevTextFlagMessageProcess]) return TRUE;
  if (text_len >= STATDEV_TEXT_SIZE) return FALSE;
  if (!statdev_console1_mvp_address && !for_this_unit(rec.interface_char)) return FALSE;
  const SDVIDX index = find(rec, "SDVTEXT");
  if (index == SDVIDX_NULL) return FALSE;
  // A record to be kept must fit a record of its file: one that does not would show a
  // text that the next start no longer knows.
  if (message_length != nullptr && length > message_type[STATDEV_MTYPE_SC].message_length) {
    REPORT_ERROR(RPT_WARNING, "status device text record longer than a stored record (discarded)");
    return FALSE;
  }
  const SDTYPE type = statdev_get_type(index);
  if (statdev_type_disabled(type)) return TRUE;

  const char* text = message_buffer + rec.pos;
  const char* edit = text + text_len + 1;
  WORD anchor = 0xFFFF;
  WORD cursor = 0xFFFF;
  // Both numbers are parsed before the device is opened for writing, so bad digits leave it
  // unchanged.
  if (!hex4(edit, &anchor) || !hex4(edit + 4, &cursor)) return FALSE;
  bool changed = false;
  {
    STATDEV_WRITE(w, index);
    if (w.sd == nullptr) return FALSE;
    // The comparison must come before the copy, which would make the texts equal.
    if (std::strcmp(w.sd->text[0], text) != 0) changed = true;
    MySnprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text);
    // The record's anchor and cursor only serve to detect an edit: 0xFFFF is stored instead of
    // them below. While that value stands, "FFFFFFFF" is no edit, but "00030003" sets SDFLAG_EDIT
    // and counts as a change even when the text is the same.
    if (anchor != w.sd->anchor[0] || cursor != w.sd->cursor[0]) {
      w.sd->flags |= SDFLAG_EDIT;
      changed = true;
    }
    w.sd->anchor[0] = 0xFFFF;
    w.sd->cursor[0] = 0xFFFF;
  }
  if (changed) {
    // A caller that passes no message_length gets the change applied and evaluated, but not
    // stored.
    if (message_length != nullptr)
      (statdev_services.cfg_store)(STATDEV_MTYPE_SC, message_buffer, static_cast<WORD>(length), message_source, __FILE__,
                                 __LINE__);
    statdev_services.tally_calc_post(kStatdevTextCalcPostConfig);
    statdev_services.tally_queue_output_object_request_evaluate(index, statdev_text_tally_type(type));
  }
  return TRUE;
}

BOOL sdvtext_target(const char* message_buffer, WORD messsage_content_length, SDVIDX* index, const char** text,
                    WORD* length) {
  Record rec;
  size_t text_len = 0;
  const bool whole = split_common(message_buffer, messsage_content_length, &rec) &&
                     field(message_buffer, messsage_content_length, rec.pos, &text_len) &&
                     rec.pos + text_len + 1 + 8 <= messsage_content_length;
  if (!whole || !debug_flag[kStatdevTextFlagMessageProcess] || text_len >= STATDEV_TEXT_SIZE) return FALSE;
  if (!statdev_console1_mvp_address && !for_this_unit(rec.interface_char)) return FALSE;
  char key[kKeySize] = "";
  const SDVIDX found = statdev_find(key, sizeof key, rec.interface_char, rec.port_char, rec.address);
  if (found == SDVIDX_NULL || statdev_type_disabled(statdev_get_type(found))) return FALSE;
  // The out-parameters are written only after the last test, so they keep their old values when
  // FALSE is returned.
  if (index != nullptr) *index = found;
  if (text != nullptr) *text = message_buffer + rec.pos;
  if (length != nullptr) *length = static_cast<WORD>(rec.pos + text_len + 1 + 8);
  return TRUE;
}

BOOL sdvattr_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD) {
  Record rec;
  size_t location_len = 0;
  // The two intensity digits must lie inside the content before the location is searched. With
  // rec.pos 5 and location "1 2 3 0 Lab" (11 characters) the length is 5 + 2 + 11 + 1 = 19.
  const bool whole = split_common(message_buffer, messsage_content_length, &rec) &&
                     rec.pos + 2 <= messsage_content_length &&
                     field(message_buffer, messsage_content_length, rec.pos + 2, &location_len);
  const size_t length = whole ? rec.pos + 2 + location_len + 1 : 0;
  set_length(message_length, whole, length, messsage_content_length);
  if (!whole) return FALSE;
  if (!debug_flag[kStatdevTextFlagMessageProcess]) return TRUE;
  if (location_len > kLocationMax) return FALSE;
  if (!for_this_unit(rec.interface_char)) return FALSE;
  const SDVIDX index = find(rec, "SDVATTR");
  if (index == SDVIDX_NULL) return FALSE;

  const char* digits = message_buffer + rec.pos;
  if (!std::isxdigit(static_cast<unsigned char>(digits[0])) || !std::isxdigit(static_cast<unsigned char>(digits[1])))
    return FALSE;
  const WORD intensity = static_cast<WORD>(ascii_hex_to_long(digits, 2));
  rdu_global_intensity = intensity;
  RACK_LOC loc{};
  // A location that does not parse is no reason to refuse: the device keeps its old one and the
  // intensity is still applied.
  const bool located = parse_location(digits + 2, &loc);
  bool intensity_changed = false;
  {
    STATDEV_WRITE(w, index);
    if (w.sd == nullptr) return FALSE;
    int differ = 0;
    if (located) {
      RACK_LOC& cur = w.sd->location;
      // Adds up the differing parts, before the new location overwrites the old; only whether the
      // sum is above zero matters.
      differ = (cur.rack != loc.rack) + (cur.rack_unit != loc.rack_unit) + (cur.monitor_type != loc.monitor_type) +
               (cur.under != loc.under) + (std::strcmp(cur.room_name, loc.room_name) != 0);
      cur = loc;
    }
    if (intensity != w.sd->intensity) {
      w.sd->intensity = intensity;
      intensity_changed = true;
    }
    if (intensity_changed || differ > 0)
      (statdev_services.cfg_store)(STATDEV_MTYPE_SA, message_buffer, static_cast<WORD>(length), message_source, __FILE__,
                                 __LINE__);
  }
  // A change of location alone is stored but does not post a tally calculation.
  if (intensity_changed) statdev_services.tally_calc_post(kStatdevTextCalcPostConfig);
  return TRUE;
}

BOOL sdvtext_output(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD, WORD) {
  Record rec;
  size_t text_len = 0;
  const bool whole = split_common(message_buffer, messsage_content_length, &rec) &&
                     field(message_buffer, messsage_content_length, rec.pos, &text_len);
  set_length(message_length, whole, whole ? rec.pos + text_len + 1 : 0, messsage_content_length);
  if (!whole) return FALSE;
  if (!debug_flag[kStatdevTextFlagMessageProcess]) return TRUE;
  if (text_len > kDirectTextMax) return FALSE;
  const SDVIDX index = find(rec, "SDVXD");
  if (index == SDVIDX_NULL) return FALSE;
  const SDTYPE type = statdev_get_type(index);
  bool accepted = false;
  const DirectText row = direct_text_row(type, &accepted);
  if (!accepted) return FALSE;
  // The type takes the record but has no operation for it, which counts as accepted, unlike a type
  // that does not take it.
  if (row == nullptr) return TRUE;
  char port_char = rec.port_char;
  const WORD pport = ascii_faux_hex_to_int(&port_char, 1);
  const WORD logical_port = _get_logical_port(statdev_lookup[type].model, pport, FALSE);
  row(index, logical_port, message_buffer + rec.pos);
  return TRUE;
}

// Intensities 10, 31 and 7 give 31. The scan stops once 0xFFFF is reached, since no WORD is
// higher, and that value is turned into 0.
void statdev_intensity_init() {
  DWORD highest = 0;
  statdev_text_for_every_device([&](SDVIDX index) {
    STATDEV_WRITE(w, index);
    if (w.sd != nullptr && w.sd->intensity > highest) highest = w.sd->intensity;
    return highest < 0xFFFF;
  });
  rdu_global_intensity = highest == 0xFFFF ? 0 : static_cast<WORD>(highest);
}

void statdev_intensity_global_update(const char* room_name, WORD intensity) {
  std::vector<WORD> ports_marked;
  statdev_text_for_every_device([&](SDVIDX index) {
    STATDEV_WRITE(w, index);
    STATUS_DEVICE* sd = w.sd;
    if (sd == nullptr || sd->model != kStatdevTextSerialDisplayModel) return true;
    // Displays that already have the intensity are not marked again.
    if (std::strcmp(sd->location.room_name, room_name) != 0 || sd->intensity == intensity) return true;
    sd->intensity = intensity;
    sd->flags |= SDFLAG_INTENSITY;
    const WORD lport = _get_logical_port(kStatdevTextSerialDisplayModel, sd->physical_port, FALSE);
    // The first display changed on each logical port also gets SDFLAG_INTENSITY_1ST: with changed
    // displays on ports 2, 2 and 3, the first and third get it.
    if (std::find(ports_marked.begin(), ports_marked.end(), lport) == ports_marked.end()) {
      ports_marked.push_back(lport);
      sd->flags |= SDFLAG_INTENSITY_1ST;
    }
    return true;
  });
}

// IDs 12 and 7 give "%12D%-7D": the first escape has no dash, later ones do. Marks that find no
// room stay set, so a later call can write the rest.
WORD statdev_intensity_id_string(WORD logical_port, char* buffer, WORD buffer_size) {
  if (buffer == nullptr || buffer_size == 0) return 0;
  buffer[0] = '\0';
  const size_t room = buffer_size - 1;  // one byte for the terminator
  size_t written = 0;
  statdev_text_for_every_device([&](SDVIDX index) {
    // Ends the scan when six or fewer bytes are left. The subtraction cannot wrap, because written
    // grows only by lengths that fit in the room.
    if (room - written <= 6) return false;
    STATDEV_WRITE(w, index);
    STATUS_DEVICE* sd = w.sd;
    if (sd == nullptr || sd->model != kStatdevTextSerialDisplayModel || !(sd->flags & SDFLAG_INTENSITY)) return true;
    if (_get_logical_port(kStatdevTextSerialDisplayModel, sd->physical_port, FALSE) != logical_port) return true;
    const int n = MySnprintf(buffer + written, room + 1 - written, written == 0 ? "%%%dD" : "%%-%dD", sd->id);
    // An escape that failed or was cut short is removed by ending the string before it, and its
    // display keeps its mark.
    if (n <= 0 || static_cast<size_t>(n) > room - written) {
      buffer[written] = '\0';
      return false;
    }
    written += static_cast<size_t>(n);
    // Cleared only once the escape is complete in the buffer; clearing earlier would lose the
    // display when the escape does not fit.
    sd->flags &= static_cast<WORD>(~SDFLAG_INTENSITY);
    return true;
  });
  return static_cast<WORD>(written);
}
