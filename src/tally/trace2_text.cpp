// Texts of the tally-area keywords: source lists and displays with each name after the
// tally attribute of its input in an area (see trace2.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "tally/trace.h"
#include "tally/trace2.h"
#include "tally/trace_internal.h"

namespace {

using namespace trace_detail;

// Room for 20 characters and the NUL in each half of a resource name: the router part and the I/O
// part.
constexpr SHORT kTrace2TextNamePart = 21;
// Names in a source list are cut to this length before they are compared, so two names that agree
// in their first 20 characters count as the same source.
constexpr size_t kListNameMax = 20;

bool trace2_text_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// "1" to "48" selects an area; anything else none (-1).
TLYIDX area_of(const char* text) {
  // The text counts from 1 and the result from 0, so "1" gives 0 and "48" gives 47. The end
  // pointer catches text without any digits, for which strtol alone would just return 0.
  if (trace2_text_empty(text)) return -1;
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (end == text || n < 1 || n > TALLY_AREAS) return -1;
  return static_cast<TLYIDX>(n - 1);
}

// The attribute of an input: the first type's text (not empty) whose bit the input
// carries, else the default; nothing without an area.
std::string attribute(MEMIDX input, TLYIDX area, const char* default_attribute, const TALLY_TEXTS& tly) {
  if (area < 0) return "";
  const BYTE bits = tally_input_bits(input, area);
  const TLYIDX last = tally_type_max_used(static_cast<WORD>(area));
  // The lowest type with both a text and a set bit wins. With bits 0x06, an empty text for t = 1
  // and "R" for t = 2, the loop passes t = 1 and returns "R", provided last is at least 2.
  for (TLYIDX t = 0; t <= last && t < static_cast<TLYIDX>(TALLY_TYPES); ++t)
    if (!trace2_text_empty(tly.tly[t]) && (bits & (1u << t))) return tly.tly[t];
  return default_attribute ? default_attribute : "";
}

// The I/O's name in the style, found by its router and device name (under the gate).
std::string styled(MEMIDX io, bool output, const char* style, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  // Stays NONE when the record can't be had, and the name is then empty. Callers must hold a
  // RouterGate, since the records are read through gated_record.
  MEMIDX router = NONE;
  if (output) {
    if (const auto* o = gated_record<ROUTER_OUTPUT>(atp_router_output, io)) router = o->router;
  } else if (const auto* i = gated_record<ROUTER_INPUT>(atp_router_input, io)) {
    router = i->router;
  }
  if (router == NONE) return "";
  char full[64] = "";
  if (output) get_router_dest_name(router, full, sizeof full, 1, io);
  else get_router_source_name(router, full, sizeof full, 1, io);
  // str_find_style takes the router and I/O names apart, so the full name is split again here.
  char rname[kTrace2TextNamePart], ioname[kTrace2TextNamePart];
  extract_resource_names(rname, kTrace2TextNamePart, ioname, kTrace2TextNamePart, full);
  char name[64];
  str_find_style(rname, ioname, style, name, sizeof name, tooindex, tootype);
  return name;
}

// Cuts the text to size - 1 characters and always ends it with a NUL; the returned length leaves
// the NUL out. Ten characters into a buffer of 8 store 7 and return 7.
WORD put(char* buffer, WORD size, const std::string& text) {
  if (buffer == nullptr || size == 0) return 0;
  const WORD n = static_cast<WORD>(std::min<size_t>(text.size(), size - 1));
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// The lookup is a template argument: the input and output lookups share one signature, so the
// splitting of the name and the router search are written once. Every failure, from a missing name
// half to an unknown router, comes back as NONE.
template <decltype(&find_router_output2) Find>
MEMIDX find_io(const char* device_string, BOOL create, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  char rname[kTrace2TextNamePart] = "", ioname[kTrace2TextNamePart] = "";
  if (device_string == nullptr) return NONE;
  extract_resource_names(rname, kTrace2TextNamePart, ioname, kTrace2TextNamePart, device_string);
  if (trace2_text_empty(rname) || trace2_text_empty(ioname)) return NONE;
  MEMIDX router = NONE;
  if (!_get_router_index(rname, &router, create) || router == NONE) return NONE;
  return Find(router, ioname, create, subscribe, tooindex, tootype);
}

// The sources of the output in priority order.
std::vector<MEMIDX> sources_of(MEMIDX output, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                               TALLY_OBJECT_TYPE tootype) {
  // Without a workspace the result is an empty list, which callers can't tell from an output that
  // has no source.
  Workspace ws;
  if (ws.hdl == NONE) return {};
  trace_all_sources(ws.hdl, output, output, nullptr, create, subscribe, TQC_OP_AND_ORG, option, 0, kNoOutputsTraced,
                    tooindex, tootype);
  return ws.list();
}

// One source while the list is built. An empty name marks an entry as dropped; it stays in the
// vector and is passed over when the text is joined.
struct Entry {
  std::string name;
  MEMIDX input;
  WORD priority;
};

}  // namespace

WORD stra_get_source_list(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                          const char* display_length, const char* str_tally_area, const char* default_attribute,
                          const TALLY_TEXTS& tly, const char* sep, BOOL create, BOOL subscribe, DWORD option,
                          UNIT_TYPE type, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (buffer == nullptr || buffer_length == 0) return 0;
  buffer[0] = '\0';
  const MEMIDX output = find_io<find_router_output2>(device_string, create, subscribe, tooindex, tootype);
  if (output == NONE) return 0;
  const TLYIDX area = area_of(str_tally_area);
  // Held to the end of the function, because styled needs the gate for each source.
  RouterGate routers;
  std::vector<Entry> entries;
  for (MEMIDX in : sources_of(output, create, subscribe, option, tooindex, tootype)) {
    if (entries.size() >= TRACE_SOURCE_LIST_MAX) break;
    std::string name = styled(in, false, style, tooindex, tootype).substr(0, kListNameMax);
    entries.push_back({std::move(name), in, input_priority(in)});
  }
  // Duplicates go before the sort, so the first in trace order survives with its own priority. A
  // source of priority 255 is dropped and does not hide a later one of the same name: its name is
  // already empty when the later entry is compared with it.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].priority == 255) entries[i].name.clear();
    for (size_t j = 0; j < i && !entries[i].name.empty(); ++j)
      if (entries[j].name == entries[i].name) entries[i].name.clear();
  }
  // Lower priority numbers come first, then names in character order, so "CAM10" stands before
  // "CAM2" at equal priority.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.name < b.name;
  });
  // The limit counts characters of the list. A null pointer, text without a number, zero or a
  // negative number all give an empty list.
  const long limit = display_length ? strtol(display_length, nullptr, 10) : 0;
  if (limit <= 0) return 0;
  // Without a separator of its own the unit's: a blank for status devices, none for
  // the TM port's, a comma for every other unit.
  const std::string separator = !trace2_text_empty(sep) ? sep : type == EXP_STATDEV ? " " : type == EXP_QMXTM ? "" : ",";
  std::string text;
  long counted = 0;
  for (const Entry& e : entries) {
    if (e.name.empty()) continue;
    // A name must fit together with its separator, and the first that doesn't ends the list, even
    // if a shorter one follows. With limit 10 and ",", "CAM1" and "CAM2" bring the count to 10 and
    // "CAM3" is left out. Attributes are not counted, so the text can be longer than the limit;
    // put then cuts it to the buffer.
    if (counted + static_cast<long>(e.name.size()) > limit ||
        counted + static_cast<long>(e.name.size() + separator.size()) > limit)
      break;
    text += attribute(e.input, area, default_attribute, tly) + e.name + separator;
    counted += static_cast<long>(e.name.size() + separator.size());
  }
  // A separator from the caller is taken off the end by its own length, two characters for ", ".
  // The min keeps the subtraction from wrapping below zero when no name was added. The unit's own
  // separator is a single character, so pop_back is enough for it.
  if (sep != nullptr) text.resize(text.size() - std::min(text.size(), strlen(sep)));
  else if (text.size() > 1 && type != EXP_QMXTM && !separator.empty()) text.pop_back();
  return put(buffer, buffer_length, text);
}

namespace {

enum class Display { destination, source, status };

// Common body of the three displays. They differ in which I/O gives the attribute and which the
// name: the input itself for source, the first traced source for both in status, and the first
// source's attribute with the output's own name for destination.
WORD stra_display(Display kind, char* buffer, WORD buffer_length, const char* device_string, const char* style,
                  const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly, BOOL create,
                  BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (buffer == nullptr || buffer_length == 0) return 0;
  buffer[0] = '\0';
  const TLYIDX area = area_of(str_tally_area);
  std::string text;
  if (kind == Display::source) {
    // The source display starts from an input, so it needs no trace.
    const MEMIDX in = find_io<find_router_input2>(device_string, create, FALSE, tooindex, tootype);
    if (in == NONE) return 0;
    RouterGate routers;
    text = attribute(in, area, default_attribute, tly) + styled(in, false, style, tooindex, tootype);
    return put(buffer, buffer_length, text);
  }
  const MEMIDX output = find_io<find_router_output2>(device_string, create, subscribe, tooindex, tootype);
  if (output == NONE) return 0;
  RouterGate routers;
  const std::vector<MEMIDX> sources = sources_of(output, create, subscribe, option, tooindex, tootype);
  if (kind == Display::status) {
    if (sources.empty()) return 0;
    text = attribute(sources[0], area, default_attribute, tly) + styled(sources[0], false, style, tooindex, tootype);
  } else {
    // An output without sources still shows its name, but with no attribute in front, not even the
    // default.
    if (!sources.empty()) text = attribute(sources[0], area, default_attribute, tly);
    text += styled(output, true, style, tooindex, tootype);
  }
  return put(buffer, buffer_length, text);
}

}  // namespace

WORD stra_dst_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                      const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly, BOOL create,
                      BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return stra_display(Display::destination, buffer, buffer_length, device_string, style, str_tally_area,
                      default_attribute, tly, create, subscribe, option, tooindex, tootype);
}

WORD stra_src_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                      const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly, BOOL create,
                      BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return stra_display(Display::source, buffer, buffer_length, device_string, style, str_tally_area,
                      default_attribute, tly, create, subscribe, option, tooindex, tootype);
}

WORD stra_status_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                         const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly,
                         BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return stra_display(Display::status, buffer, buffer_length, device_string, style, str_tally_area,
                      default_attribute, tly, create, subscribe, option, tooindex, tootype);
}

// Traces the inputs of each destination of the area and type in turn and keeps the name of the
// last one that the given input reaches.
WORD trace_tally_destination(const char* device_string, const char* str_tally_area, const char* str_tally_type,
                             const char*, char* buffer, WORD buffer_length, BOOL create, BOOL subscribe, DWORD option,
                             SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (buffer == nullptr || buffer_length == 0) return 0;
  buffer[0] = '\0';
  // Stricter than area_of and counted from 0: "3" means index 3 here, but index 2 there. Only
  // digits are accepted, which rules out signs and blanks, and at most five of them, so strtol
  // can't overflow.
  const auto index_of = [](const char* text, long limit) -> long {
    if (trace2_text_empty(text) || strspn(text, "0123456789") != strlen(text) || strlen(text) > 5) return -1;
    const long n = strtol(text, nullptr, 10);
    return n < limit ? n : -1;
  };
  const long area = index_of(str_tally_area, TALLY_AREAS), type = index_of(str_tally_type, TALLY_TYPES);
  if (area < 0 || type < 0) return 0;
  const MEMIDX input = find_io<find_router_input2>(device_string, create, FALSE, tooindex, tootype);
  if (input == NONE) return 0;
  // At most 512 destinations of the list are examined.
  MEMIDX outputs[512];
  const WORD n = tally_area_destinations(static_cast<WORD>(area), static_cast<WORD>(type), outputs, 512);
  std::string result;
  RouterGate routers;
  for (WORD d = 0; d < n; ++d) {
    // Each destination gets a workspace of its own, so contains answers for this destination
    // alone. If none can be had, the search ends with the name found so far.
    Workspace ws;
    if (ws.hdl == NONE) break;
    trace_all_inputs(ws.hdl, outputs[d], outputs[d], create, subscribe, TQC_ALL, option, 0, tooindex, tootype);
    if (!ws.contains(input)) continue;
    MEMIDX router = NONE;
    if (const auto* o = gated_record<ROUTER_OUTPUT>(atp_router_output, outputs[d])) router = o->router;
    char name[64] = "";
    // The second form of the name is asked for only when the first has length 0.
    if (get_router_dest_name(router, name, sizeof name, 0, outputs[d]) == 0)
      get_router_dest_name(router, name, sizeof name, 1, outputs[d]);
    // A destination that is reached but has no name also discards the name found before it, so the
    // result stays empty unless a later destination supplies one.
    if (name[0] == '\0') {
      REPORT_ERROR(RPT_SOFTWARE, "Pgm/pst dest name not found");
      result.clear();
      continue;
    }
    result = name;
  }
  return put(buffer, buffer_length, result);
}
