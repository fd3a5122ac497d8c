// Text builders of the router keywords: styled names, sources and destinations of
// crosspoint paths, source lists, tally-coloured displays, on-air destinations and the
// GPI number list (see trace.h).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpi/gpiport.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rlocal.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "tally/signals.h"
#include "tally/trace.h"
#include "tally/trace_internal.h"

namespace {

using namespace trace_detail;

// Turns "router::io" resource strings into text for a caller's buffer, or into an on-air yes or
// no. The path is the same in most of the code: split the resource, find or create its router and
// I/O, trace if the question needs it, then pick a name and copy it out with put_text. The text
// builders empty the caller's buffer before any lookup, so a failed lookup leaves an empty string
// and a length of 0. Functions that go from index to trace to name hold one RouterGate across
// those steps, and helpers such as styled_name and label take it again inside, so the code relies
// on the gate being nestable.
constexpr WORD kResourcePart = 21;  // router or I/O part of a resource name, with its NUL
constexpr WORD kListName = 21;      // a source-list name, with its NUL

bool trace_text_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Copies at most size - 1 characters; the length written.
WORD put_text(char* buffer, WORD size, const std::string& text) {
  // A null buffer or a size of 0 writes nothing, because size - 1 would wrap and there is no room
  // even for the NUL. With size 4, "CAM12" is stored as "CAM" and 3 is returned.
  if (buffer == nullptr || size == 0) return 0;
  const WORD n = static_cast<WORD>(std::min<size_t>(text.size(), size - 1));
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// Both parts start as empty strings, so a null or router-less text gives a Resource that
// complete() refuses without further tests.
struct Resource {
  char router[kResourcePart] = "";
  char io[kResourcePart] = "";
  bool has_router = false;
};
// Splits "router::io"; both parts non-empty for ok().
Resource split(const char* text) {
  Resource r;
  if (text == nullptr) return r;
  r.has_router = extract_resource_names(r.router, kResourcePart, r.io, kResourcePart, text) != 0;
  return r;
}
// Callers test this before _get_router_index, so that half a resource, such as a router without an
// I/O, cannot create a router.
bool complete(const Resource& r) { return r.has_router && r.router[0] != '\0' && r.io[0] != '\0'; }

// ---- Styled names ----

template <bool IsOutput>
struct IoRecord;
template <>
struct IoRecord<false> {
  using Record = ROUTER_INPUT;
  static WORD array() { return atp_router_input; }
};
template <>
struct IoRecord<true> {
  using Record = ROUTER_OUTPUT;
  static WORD array() { return atp_router_output; }
};

// The style character resolved with the I/O's own styles; 0xFFFF none.
template <bool IsOutput>
WORD resolve_style(MEMIDX io_index, const char* style) {
  if (trace_text_empty(style)) return NONE;
  WORD s = IsOutput ? get_router_output_style(style) : get_router_input_style(style);
  // DS_STYLEA and DS_STYLEB are references to the I/O's own settings, and one may point at the
  // other once. With styleA set to DS_STYLEB and styleB to DS_LONG, asking for DS_STYLEA gives
  // DS_LONG. If styleB pointed back to DS_STYLEA, the result would still be a reference and NONE
  // is returned, which styled_name turns into an empty name.
  if (s == DS_STYLEA || s == DS_STYLEB) {
    RouterGate routers;
    const auto* io = gated_record<typename IoRecord<IsOutput>::Record>(IoRecord<IsOutput>::array(), io_index);
    if (!io) return NONE;
    if (s == DS_STYLEA) s = io->styleA == DS_STYLEB ? io->styleB : io->styleA;
    else s = io->styleB == DS_STYLEA ? io->styleA : io->styleB;
    if (s == DS_STYLEA || s == DS_STYLEB) return NONE;
  }
  return s;
}

// Copies the label out of the record while the gate is held and ends it by force in the last byte,
// so a field filled to its full size cannot run on into strlen. An unknown I/O gives an empty
// string, which moves styled_name on to its next choice.
template <bool IsOutput>
std::string label(MEMIDX io_index, bool long_label) {
  RouterGate routers;
  const auto* io = gated_record<typename IoRecord<IsOutput>::Record>(IoRecord<IsOutput>::array(), io_index);
  if (!io) return {};
  char text[ROUTER_LABEL_SIZE];
  memcpy(text, long_label ? io->long_name : io->short_name, sizeof text);
  text[sizeof text - 1] = '\0';
  strip_quotes(text, static_cast<WORD>(strlen(text)));
  return text;
}

template <bool IsOutput>
std::string typed_name(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  char name[64] = "";
  // The size handed over is one less than the buffer, so a returned length of up to 63 still has a
  // place for the NUL written below. Name type 0 asks for the configured name and 1 for the device
  // name.
  const WORD n = IsOutput ? get_router_output_name(router_index, name, sizeof name - 1, name_type, io_index)
                          : get_router_input_name(router_index, name, sizeof name - 1, name_type, io_index);
  name[n] = '\0';
  strip_levelname(name, static_cast<SHORT>(strlen(name)));
  return name;
}

// The fall-back chain of a resolved style: local name, long label, short label,
// device name, configured name. The short chain (source lists) ends at the device
// name unless the style asks for the configured name.
template <bool IsOutput>
std::string styled_name(MEMIDX io_index, WORD style, bool short_chain) {
  RouterGate routers;
  const auto* io = gated_record<typename IoRecord<IsOutput>::Record>(IoRecord<IsOutput>::array(), io_index);
  const MEMIDX router = io ? io->router : NONE;
  if (router == NONE || style == NONE) return {};
  if (IsOutput) router_output_name_redirect(router, io_index);
  else router_input_name_redirect(router, io_index);
  std::string name;
  WORD s = style;
  // The eight DS_TLYAREA styles must be consecutive, since the area number passed to rlocal_get is
  // the distance from DS_TLYAREA1: the third style reads area 2.
  if (s >= DS_TLYAREA1 && s <= DS_TLYAREA8) {
    char local[ROUTER_LABEL_SIZE] = "";
    // For source lists the size is 20, and the NUL goes no further than index 19, so a local name
    // there has at most 19 characters.
    const WORD size = short_chain ? kListName - 1 : sizeof local;
    const WORD n = rlocal_get(IsOutput, static_cast<WORD>(s - DS_TLYAREA1), io_index, local, size);
    local[std::min<WORD>(n, size - 1)] = '\0';
    strip_quotes(local, static_cast<WORD>(strlen(local)));
    if (local[0] != '\0') return local;
    // Each step that finds nothing rewrites s to the next style, and the tests below are in that
    // same order, so the search enters the chain at the asked style and only moves down. A request
    // for DS_SHORT therefore never returns the long label.
    s = DS_LONG;
  }
  if (s == DS_LONG) {
    name = label<IsOutput>(io_index, true);
    if (!name.empty()) return name;
    s = DS_SHORT;
  }
  if (s == DS_SHORT) {
    name = label<IsOutput>(io_index, false);
    if (!name.empty()) return name;
    s = DS_SECONDARY;
  }
  if (s == DS_SECONDARY) {
    name = typed_name<IsOutput>(router, io_index, 1);
    // This tests the style as asked, not the current step s. In the short chain an empty device
    // name is returned as it is, so the configured name is not tried after it. DS_PRIMARY matches
    // none of the steps above and goes straight to the configured name.
    if (!name.empty() || (short_chain && style != DS_PRIMARY)) return name;
  }
  return typed_name<IsOutput>(router, io_index, 0);
}

// ---- Prefixes of the tally-coloured texts ----

const char* prefix_for(MEMIDX input_index, const char* pgm, const char* pst, const char* nml) {
  // Program wins over preset, but a state counts only if the caller gave a text for it. An input
  // on both program and preset, with no pgm text, gets the pst text; with neither text given it
  // gets nml, although it is on air.
  if (!trace_text_empty(pgm) && program_input(input_index)) return pgm;
  if (!trace_text_empty(pst) && preset_input(input_index)) return pst;
  if (!trace_text_empty(nml)) return nml;
  return "";
}

// The output or input named by a resource, found (created per create) and registered.
template <decltype(&find_router_output2) Find>
MEMIDX resource_io(const char* device_string, BOOL create, BOOL subscribe, SDVIDX tooindex,
                   TALLY_OBJECT_TYPE tootype) {
  const Resource r = split(device_string);
  MEMIDX router = NONE;
  // The order matters: the resource is checked for both parts first, then the router is found or
  // created, and only then is the I/O looked up inside it. Find is a template argument, so the
  // input and output finders must keep exactly the same signature.
  if (!complete(r) || !_get_router_index(r.router, &router, create)) return NONE;
  return Find(router, r.io, create, subscribe, tooindex, tootype);
}
constexpr auto resource_output = resource_io<find_router_output2>;
constexpr auto resource_input = resource_io<find_router_input2>;

// "router::name" of an input (configured, else device name).
std::string input_resource_name(MEMIDX input_index) {
  char text[64] = "";
  const MEMIDX host = router_input_host(input_index);
  if (get_router_source_name(host, text, sizeof text, 0, input_index) == 0)
    get_router_source_name(host, text, sizeof text, 1, input_index);
  return text;
}
std::string output_resource_name(MEMIDX output_index) {
  char text[64] = "";
  const MEMIDX host = router_output_host(output_index);
  if (get_router_dest_name(host, text, sizeof text, 0, output_index) == 0)
    get_router_dest_name(host, text, sizeof text, 1, output_index);
  return text;
}

// Accepts a number followed by other text, so "12abc" gives 12, and fails only when there is no
// number at the start. On failure the value may already have been set to 0, so callers must go by
// the result.
bool decimal(const char* text, long* value) {
  if (trace_text_empty(text)) return false;
  char* end = nullptr;
  *value = strtol(text, &end, 10);
  return end != text;
}

// Common body of the three displays, told apart by the second letter of kind: 'R' in "SRC", 'S' in
// "DST" and 'T' in "STS". A new kind needs a different second letter, or it would take one of
// these branches.
WORD str_display(const char* kind, char* buffer, WORD buffer_length, const char* device_string, const char* style,
                 const char* pgm, const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option,
                 SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (buffer == nullptr || buffer_length == 0) return 0;
  buffer[0] = '\0';
  RouterGate routers;
  std::string text;
  if (kind[1] == 'R') {  // "SRC": the named input
    const MEMIDX in = resource_input(device_string, create, FALSE, tooindex, tootype);
    if (in == NONE) return 0;
    text = prefix_for(in, pgm, pst, nml);
    text += styled_name<false>(in, resolve_style<false>(in, style), false);
    return put_text(buffer, buffer_length, text);
  }
  const MEMIDX out = resource_output(device_string, create, subscribe, tooindex, tootype);
  if (out == NONE) return 0;
  MEMIDX first = NONE;
  // The result of the trace is not used; first stays NONE unless the trace fills it in, and the
  // branches below test that. The trace comes before the naming so that the source is known when
  // the colour prefix is chosen.
  trace_output(out, 0, &first, create, subscribe, TQC_OP_AND_ORG, option, tooindex, tootype);
  if (kind[1] == 'S') {  // "DST": the output, coloured by its first source
    // Without a source the output is shown with no prefix at all, not even nml. The "STS" branch
    // has nothing to name in that case and returns an empty text.
    if (first != NONE) text = prefix_for(first, pgm, pst, nml);
    text += styled_name<true>(out, resolve_style<true>(out, style), false);
  } else {  // "STS": the first source
    if (first == NONE) return 0;
    text = prefix_for(first, pgm, pst, nml);
    text += styled_name<false>(first, resolve_style<false>(first, style), false);
  }
  return put_text(buffer, buffer_length, text);
}

struct INAME {
  char name[kListName];
  BOOL onpgm;
  BOOL onpst;
  WORD priority;
};

// Orders by the lower priority number first and by name within one priority: (10, "VTR") comes
// before (20, "CAM"), while (10, "CAM") comes before (10, "VTR").
int iname_cmp(const INAME& a, const INAME& b) {
  if (a.priority != b.priority) return a.priority < b.priority ? -1 : 1;
  return strcmp(a.name, b.name);
}

// Null parts become empty strings, since building a std::string from a null pointer is undefined.
// The text then takes the same route through split() and complete() as a resource given in one
// piece.
std::string joined_resource(const char* rname, const char* iname) {
  return std::string(rname ? rname : "") + "::" + (iname ? iname : "");
}

// The test is program_input or preset_input, so both questions share the lookup and the
// registration. An input that cannot be found counts as not on air.
WORD check_onair(const char* device_input, BOOL create, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE totype,
                 BOOL (*test)(MEMIDX)) {
  const MEMIDX in = resource_input(device_input, create, subscribe, tooindex, totype);
  return static_cast<WORD>(in == NONE ? FALSE : test(in));
}

WORD trace_onair_destination(WORD type, const char* device_string, char* buffer, WORD buffer_length, BOOL create,
                             BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (buffer == nullptr || buffer_length == 0) return 0;
  buffer[0] = '\0';
  RouterGate routers;
  const MEMIDX in = resource_input(device_string, create, FALSE, tooindex, tootype);
  if (in == NONE) return 0;
  std::string result;
  // The bits of the two kinds lie one after the other: kind 0 covers 0 up to ONAIR_BITS_PER_KIND -
  // 1, and any other kind the same number of bits after that.
  const WORD first = type == 0 ? 0 : ONAIR_BITS_PER_KIND;
  for (WORD bit = first; bit < first + ONAIR_BITS_PER_KIND; ++bit) {
    // Taken afresh for each bit and after the router gate, so code that needs both must keep that
    // order: gate first, on-air lock second. It is held through the trace, which keeps the bit's
    // signal from being reassigned while its output is followed.
    std::lock_guard<std::recursive_mutex> hold(onair_lock());
    const MEMIDX sig = onair_bit_signal(bit);
    const MEMIDX out = sig == NONE ? NONE : signal_output(sig);
    if (out == NONE) continue;
    Workspace ws;
    // With no workspace free the search ends, and a destination found on an earlier bit is still
    // returned. The workspace is released at the end of each round, so the loop holds at most one
    // at a time.
    if (ws.hdl == NONE) break;
    trace_all_inputs(ws.hdl, out, out, create, subscribe, TQC_ALL, 0, 0, tooindex, tootype);
    if (!ws.contains(in)) continue;
    const std::string name = output_resource_name(out);
    // The loop goes on after a match, so when the input reaches several on-air outputs the one
    // with the highest bit is named. A match whose name is empty is reported and leaves the
    // earlier result in place.
    if (name.empty()) REPORT_ERROR(RPT_SOFTWARE, "Pgm/pst dest name not found");
    else result = name;
  }
  return put_text(buffer, buffer_length, result);
}

}  // namespace

// ---- On-air questions ----

BOOL check_program_input(const char* device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE totype) {
  return check_onair(device_input, create, subscribe, tooindex, totype, program_input);
}
BOOL check_preset_input(const char* device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE totype) {
  return check_onair(device_input, create, subscribe, tooindex, totype, preset_input);
}
BOOL check_program_input_ex(const char* rname, const char* iname, BOOL create, BOOL subscribe, SDVIDX tooindex,
                            TALLY_OBJECT_TYPE totype) {
  return check_onair(joined_resource(rname, iname).c_str(), create, subscribe, tooindex, totype, program_input);
}
BOOL check_preset_input_ex(const char* rname, const char* iname, BOOL create, BOOL subscribe, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE totype) {
  return check_onair(joined_resource(rname, iname).c_str(), create, subscribe, tooindex, totype, preset_input);
}

// ---- Styled names ----

WORD str_find_style(const char* router_name, const char* ioname, const char* style, char* name, WORD name_length,
                    SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  if (name == nullptr || name_length == 0) return 0;
  name[0] = '\0';
  MEMIDX router = NONE;
  if (trace_text_empty(router_name) || trace_text_empty(ioname) || !find_router_index(router_name, &router)) return 0;
  RouterGate routers;
  // Inputs are tried before outputs, and name type 0 before type 1 within each. If a router has an
  // input and an output both called "1", the input's name is returned.
  MEMIDX in = get_router_input_index2(router, ioname, 0, tootype, tooidx);
  if (in == NONE) in = get_router_input_index2(router, ioname, 1, tootype, tooidx);
  if (in != NONE) return put_text(name, name_length, styled_name<false>(in, resolve_style<false>(in, style), false));
  MEMIDX out = get_router_output_index2(router, ioname, 0, tootype, tooidx);
  if (out == NONE) out = get_router_output_index2(router, ioname, 1, tootype, tooidx);
  if (out == NONE) return 0;
  return put_text(name, name_length, styled_name<true>(out, resolve_style<true>(out, style), false));
}

WORD str_style(const char* device_string, const char* style, char* name, WORD name_length, SDVIDX tooidx,
               TALLY_OBJECT_TYPE tootype) {
  if (name == nullptr || name_length == 0) return 0;
  name[0] = '\0';
  if (device_string == nullptr) return 0;
  const Resource r = split(device_string);
  if (!r.has_router) {
    // Text without a router part is no resource, so it is returned itself, without its level name,
    // and the style plays no part. The stripping works in the caller's buffer, hence the NUL at
    // the new length and the fresh strlen.
    WORD n = put_text(name, name_length, device_string);
    n = strip_levelname(name, static_cast<SHORT>(n));
    name[n] = '\0';
    return static_cast<WORD>(strlen(name));
  }
  return str_find_style(r.router, r.io, style, name, name_length, tooidx, tootype);
}

// ---- Sources and destinations ----

WORD str_trace_output(const char* router_name, const char* output_name, const char* request, char* name,
                      WORD name_length, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                      TALLY_OBJECT_TYPE totype) {
  if (name == nullptr || name_length == 0) return 0;
  name[0] = '\0';
  MEMIDX router = NONE;
  long number = -1;
  if (trace_text_empty(output_name) || !_get_router_index(router_name, &router, create) || !decimal(request, &number)) return 0;
  RouterGate routers;
  const MEMIDX out = find_router_output2(router, output_name, create, subscribe, tooindex, totype);
  MEMIDX in = NONE;
  // The request is a position among the sources, where 0 is the one the displays use as first
  // source. Values above 0xFFFF are refused along with negative ones, before the cast to int.
  if (out == NONE || number < 0 || number > 0xFFFF ||
      !trace_output(out, static_cast<int>(number), &in, create, subscribe, TQC_OP_AND_ORG, option, tooindex, totype))
    return 0;
  return put_text(name, name_length, input_resource_name(in));
}

WORD str_trace_device_output(const char* device_string, const char* request, char* name, WORD name_length,
                             BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
  if (name && name_length) name[0] = '\0';
  const Resource r = split(device_string);
  if (!complete(r)) return 0;
  return str_trace_output(r.router, r.io, request, name, name_length, create, subscribe, option, tooindex, totype);
}

WORD str_trace_destination(const char* device_string, char* name, WORD name_length, BOOL create, BOOL subscribe,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
  if (name == nullptr || name_length == 0) return 0;
  name[0] = '\0';
  RouterGate routers;
  const MEMIDX in = resource_input(device_string, create, subscribe, tooindex, totype);
  // Goes back a single step: from the input to the signal feeding it and on to that signal's
  // source output. An input without such a signal gives an empty text. No trace is run, so routers
  // further back are not considered.
  const MEMIDX out = in == NONE ? NONE : input_feeding_output(in);
  if (out == NONE) return 0;
  return put_text(name, name_length, output_resource_name(out));
}

// Traces everything that reaches the output into a workspace and then looks the input up in it, so
// an input several routers upstream can count as well as one switched directly.
BOOL str_src_on_output_ex(const char* riname, const char* iname, const char* roname, const char* oname, BOOL create,
                          BOOL subscribe, DWORD option, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  if (trace_text_empty(riname) || trace_text_empty(iname) || trace_text_empty(roname) || trace_text_empty(oname)) return FALSE;
  RouterGate routers;
  MEMIDX orouter = NONE, irouter = NONE;
  if (!_get_router_index(roname, &orouter, create)) return FALSE;
  const MEMIDX out = find_router_output2(orouter, oname, create, subscribe, tooidx, tootype);
  if (out == NONE || !_get_router_index(riname, &irouter, create)) return FALSE;
  const MEMIDX in = find_router_input(irouter, iname, create, FALSE);
  if (in == NONE) return FALSE;
  Workspace ws;
  if (ws.hdl == NONE) return FALSE;
  // find_router_input is not given the evaluated object, unlike find_router_output2 above, so the
  // object is registered here. This happens before the trace and therefore also when the input
  // turns out not to be on the output.
  register_object(in, TIOBJ_RIN, tooidx, tootype);
  trace_all_inputs(ws.hdl, out, out, create, subscribe, TQC_OP_ALL, option, 0, tooidx, tootype);
  return ws.contains(in) ? TRUE : FALSE;
}

BOOL str_src_on_output(const char* device_out, const char* device_in, BOOL create, BOOL subscribe, DWORD option,
                       SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  const Resource o = split(device_out), i = split(device_in);
  if (!complete(o) || !complete(i)) return FALSE;
  // The argument order turns round here: this function takes the output first, while
  // str_src_on_output_ex takes the input's router and name first. All four are plain strings, so
  // the compiler would not notice a swap.
  return str_src_on_output_ex(i.router, i.io, o.router, o.io, create, subscribe, option, tooidx, tootype);
}

WORD trace_program_destination(const char* device_string, const char*, char* buffer, WORD buffer_length,
                               BOOL create, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return trace_onair_destination(0, device_string, buffer, buffer_length, create, subscribe, tooindex, tootype);
}
WORD trace_preset_destination(const char* device_string, const char*, char* buffer, WORD buffer_length,
                              BOOL create, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return trace_onair_destination(1, device_string, buffer, buffer_length, create, subscribe, tooindex, tootype);
}

// ---- Source lists and coloured displays ----

WORD str_get_source_list(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                         const char* display_length, const char* pgm, const char* pst, const char* nml,
                         const char* sep, BOOL create, BOOL subscribe, DWORD option, UNIT_TYPE type, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE tootype) {
  if (buffer == nullptr || buffer_length == 0) return 0;
  buffer[0] = '\0';
  RouterGate routers;
  const MEMIDX out = resource_output(device_string, create, subscribe, tooindex, tootype);
  if (out == NONE) return 0;
  std::vector<MEMIDX> sources;
  {
    // The inner scope hands the workspace back as soon as its list is copied, so none is held
    // while the names are looked up and sorted.
    Workspace ws;
    if (ws.hdl == NONE) return 0;
    trace_all_sources(ws.hdl, out, out, "", create, subscribe, TQC_OP_AND_ORG, option, 0, kNoOutputsTraced, tooindex,
                      tootype);
    sources = ws.list();
  }
  if (sources.size() > TRACE_SOURCE_LIST_MAX) sources.resize(TRACE_SOURCE_LIST_MAX);
  std::vector<INAME> entries;
  for (MEMIDX in : sources) {
    INAME e{};
    // The name is cut to 20 characters here, before the comparison below, so two sources that
    // differ only after the 20th character count as the same entry.
    put_text(e.name, sizeof e.name, styled_name<false>(in, resolve_style<false>(in, style), true));
    const DWORD word = onair_word(in);
    // The low 16 bits of the on-air word stand for program and the high 16 for preset. A word of
    // 0x00010002 sets both flags, and the prefix choice further down then prefers program.
    e.onpgm = (word & 0x0000FFFFu) ? TRUE : FALSE;
    e.onpst = (word & 0xFFFF0000u) ? TRUE : FALSE;
    e.priority = input_priority(in);
    entries.push_back(e);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // An empty name marks an entry as left out. Priority 255 hides a source this way, and of equal
    // names the first in trace order stays, with its own flags and priority. This must run before
    // the sort, which would change which one is first. A hidden entry has no name left, so it does
    // not suppress a later source of the same name.
    if (entries[i].priority == 255) entries[i].name[0] = '\0';
    for (size_t j = 0; j < i && entries[i].name[0] != '\0'; ++j)
      if (strcmp(entries[i].name, entries[j].name) == 0) entries[i].name[0] = '\0';
  }
  std::stable_sort(entries.begin(), entries.end(), [](const INAME& a, const INAME& b) { return iname_cmp(a, b) < 0; });
  long limit = 0;
  // A missing, non-numeric or non-positive length gives an empty list. The trace has already run
  // by then, with its create and subscribe settings applied.
  if (!decimal(display_length, &limit) || limit <= 0) return 0;
  // The separator when none is given: "," for output controls, " " for status devices,
  // none for the time-code unit, and "," for every other unit.
  const std::string separator = sep ? sep : type == EXP_QMXTM ? "" : type == EXP_STATDEV ? " " : ",";
  std::string text;
  long counted = 0;
  for (const INAME& e : entries) {
    if (e.name[0] == '\0') continue;
    const size_t entry_start = text.size();
    const char* prefix = e.onpgm && !trace_text_empty(pgm) ? pgm : e.onpst && !trace_text_empty(pst) ? pst : !trace_text_empty(nml) ? nml : "";
    text += prefix;
    const long name_length = static_cast<long>(strlen(e.name));
    // The limit counts names and separators but not prefixes. An entry must fit together with its
    // separator, or it is removed whole, prefix included, and the list ends there, without trying
    // a shorter name. With "CAM1", "CAM2" and ",", a limit of 10 is just reached and gives
    // "CAM1,CAM2"; a limit of 9 drops the second entry and gives "CAM1".
    if (counted + name_length > limit) {
      text.resize(entry_start);
      break;
    }
    text += e.name;
    counted += name_length;
    if (counted + static_cast<long>(separator.size()) > limit) {
      text.resize(entry_start);
      break;
    }
    text += separator;
    counted += static_cast<long>(separator.size());
  }
  // The trailing separator goes: as many characters as the given separator has, or the
  // one character of a unit's own separator.
  if (sep) text.resize(text.size() - std::min(text.size(), separator.size()));
  else if (text.size() > 1 && type != EXP_QMXTM) text.pop_back();
  return put_text(buffer, buffer_length, text);
}

WORD str_dst_display(char* buffer, WORD buffer_length, const char* device_string, const char* style, const char* pgm,
                     const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                     TALLY_OBJECT_TYPE tootype) {
  return str_display("DST", buffer, buffer_length, device_string, style, pgm, pst, nml, create, subscribe, option,
                     tooindex, tootype);
}
WORD str_src_display(char* buffer, WORD buffer_length, const char* device_string, const char* style, const char* pgm,
                     const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                     TALLY_OBJECT_TYPE tootype) {
  return str_display("SRC", buffer, buffer_length, device_string, style, pgm, pst, nml, create, subscribe, option,
                     tooindex, tootype);
}
WORD str_status_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                        const char* pgm, const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option,
                        SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return str_display("STS", buffer, buffer_length, device_string, style, pgm, pst, nml, create, subscribe, option,
                     tooindex, tootype);
}

// ---- GPI number list ----

WORD str_set_virtual_mixer(char* buffer, WORD buffer_length, const char* GPI_start, const char* GPI_count,
                           const char* input_start, BOOL, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  // One character and the NUL are the least that can hold a number, so smaller buffers are
  // refused.
  if (buffer == nullptr || buffer_length < 2) return 0;
  buffer[0] = '\0';
  const size_t space = buffer_length - 1;
  const char* start_text = input_start ? input_start : "";
  int width = 0;
  // A leading "%" and the character after it are a format, not part of the number. A digit there
  // is the minimum width, at most 3; any other character is skipped and leaves the width at 0.
  // "%201" means width 2 starting at 1, and a lone "%" leaves no number, so the digits test below
  // refuses it.
  if (start_text[0] == '%') {
    if (isdigit(static_cast<unsigned char>(start_text[1]))) width = std::min(start_text[1] - '0', 3);
    start_text += start_text[1] != '\0' ? 2 : 1;
  }
  auto digits = [](const char* t) { return !trace_text_empty(t) && strspn(t, "0123456789") == strlen(t); };
  if (!digits(GPI_start) || !digits(GPI_count) || !digits(start_text)) return 0;
  const long gpi0 = atol(GPI_start), count = atol(GPI_count), n0 = atol(start_text);
  std::string text;
  // GPI number and shown number advance together, and only inputs that read as set are listed.
  // Starting at GPI 10 with count 4 and "%201", inputs 10 and 12 set give "01,03".
  for (long i = 0; i < count; ++i) {
    const long gpi = gpi0 + i;
    if (gpi > GPI_INPUT_LAST) break;  // past the last GPI input
    if (!gpiport_input_read(static_cast<WORD>(gpi), tooindex, tootype)) continue;
    const long n = n0 + i;
    if (n >= 1000) continue;
    const int natural = n < 10 ? 1 : n < 100 ? 2 : 3;
    char number[24];
    // The width is never below the number's own digit count, so it only adds leading zeros: 7 with
    // width 2 becomes "07".
    snprintf(number, sizeof number, "%0*ld,", std::max(natural, width), n);
    // The comma is counted too, although the last one is removed at the end. Numbers never get
    // shorter as the loop goes on, so once one does not fit no later one will, but the remaining
    // inputs are still read.
    if (text.size() + strlen(number) > space) continue;
    text += number;
  }
  if (!text.empty()) text.pop_back();
  return put_text(buffer, buffer_length, text);
}
