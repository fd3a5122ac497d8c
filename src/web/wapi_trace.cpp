// The web console's display trace ("TW", see wapi_trace.h).
#include "web/wapi_trace.h"

#include <cstdio>
#include <cstring>

#include "memory/array.h"
#include "memory/memmap.h"
#include "router/router.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "statdev/statdev_create.h"
#include "tally/signals.h"
#include "tally/tally_options.h"
#include "tally/tallyque.h"
#include "tally/trace.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"

namespace {

// Answers one web client about one display in three stages: the key is resolved to a status device
// index, wapi_trace_read copies everything the reply needs into a WAPI_TRACE, and one of two
// formatters turns that structure into finished strings. The formatters read nothing but the
// structure and their arguments. The whole run of messages exists before the first is sent, and
// the end marker takes its count from it. A key that finds no display leaves at the first stage
// with a refusal, and no trace is read.
constexpr char kTrHex[] = "0123456789abcdef";
// With these limits the head is at most 6 + 2 + 64 + 1 + 64 + 1 + 1 = 139 bytes; the hex2 count
// and its NUL in an "N" message bring it to 142.
constexpr size_t kTrUserMax = 64;    // characters of a user name written into a message
constexpr size_t kTrKeyMax = 64;     // characters of a display key looked up and written
constexpr size_t kTrSignalMax = 63;  // characters of a signal name
constexpr WORD kTrKeyBuffer = 32;    // statdev_find's key buffer

// Length of a field that may be null or lack a NUL within `most`; null counts as empty.
size_t tr_bounded(const char* text, size_t most) { return text ? strnlen(text, most) : 0; }

// One message under construction: the head, then fields, closed by ETX. Every field is
// put only when it fits, with room kept for the ETX.
class TrMessage {
 public:
  TrMessage(const char* user, const char* key, char kind, const char* command = WAPI_TRACE_COMMAND) {
    // The length is given because the text holds NULs. The literal is in two pieces because "\000"
    // in one piece would be read as a single octal escape.
    text_.assign("WE\0" "00\0", 6);
    text_.append(command, 2);
    text_.append(user ? user : "", tr_bounded(user, kTrUserMax));
    text_.push_back('\0');
    text_.append(key ? key : "", tr_bounded(key, kTrKeyMax));
    text_.push_back('\0');
    text_.push_back(kind);
  }
  size_t size() const { return text_.size(); }
  // Whether `n` more bytes fit before the ETX.
  bool fits(size_t n) const { return text_.size() + n + 1 <= WAPI_REPLY_MAX; }
  // Takes raw bytes, NULs included. The formatters call put("", 1) to write one NUL, the
  // terminator of the empty literal.
  void put(const char* bytes, size_t n) { text_.append(bytes, n); }
  // A field costs up to `most` + 1 bytes, and nothing is checked here: the caller tests the room
  // first where the number of fields varies.
  void put_text(const char* s, size_t most) {
    text_.append(s, tr_bounded(s, most));
    text_.push_back('\0');
  }
  // Fills from the right, so digits above `width` are dropped: 26 in width 2 gives "1a". The width
  // may be at most 4, the size of the buffer.
  void put_hex(unsigned value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = kTrHex[value & 0xF];
      value >>= 4;
    }
    text_.append(digits, static_cast<size_t>(width));
  }
  // Two bytes in fixed places with no NUL after them: "P-" is program only, "-S" preset only.
  void put_state(const WAPI_TRACE_IO& io) {
    text_.push_back(io.program ? 'P' : '-');
    text_.push_back(io.preset ? 'S' : '-');
  }
  // Moves the text out, so a message is finished once and not used afterwards.
  std::string done() {
    text_.push_back('\x03');
    return std::move(text_);
  }

 private:
  std::string text_;
};

// The bytes put_text will write for this name, its NUL included; the room checks depend on the two
// agreeing.
size_t name_size(const WAPI_TRACE_IO& io) { return tr_bounded(io.name, WAPI_TRACE_NAME_MAX) + 1; }

// Both names of an I/O: the best (labels first) and the one an expression writes.
void io_name(WAPI_TRACE_IO* io, MEMIDX index, bool output) {
  char buffer[WAPI_TRACE_NAME_MAX + 1];
  const char* name = output ? router_full_output_name2(index, buffer, sizeof buffer, TRUE)
                            : router_full_input_name2(index, buffer, sizeof buffer, TRUE);
  // The name is copied from the returned pointer, not from the buffer, and a null result becomes
  // "", which the "TX" reply later skips.
  snprintf(io->name, sizeof io->name, "%s", name ? name : "");
  char written[WAPI_TRACE_EXPRESSION_NAME_MAX + 1];
  name = output ? router_full_output_name2(index, written, sizeof written, FALSE)
                : router_full_input_name2(index, written, sizeof written, FALSE);
  snprintf(io->expression_name, sizeof io->expression_name, "%s", name ? name : "");
}

// A router name and a device or configured name, with the "::" between: never cut.
static_assert(WAPI_TRACE_EXPRESSION_NAME_MAX >= ROUTER_NAME_MAX + 2 + ROUTER_XPT_NAME_MAX);

// One pair of names of a "TX" reply: its bytes, "I" or "O" and both names.
std::string name_pair(const WAPI_TRACE_IO& io, bool output) {
  // These bytes serve both as the field sent and as the key for finding duplicates. At most 1 + 41
  // + 1 + 42 + 1 = 86.
  std::string pair(1, output ? 'O' : 'I');
  pair.append(io.name, tr_bounded(io.name, WAPI_TRACE_NAME_MAX));
  pair.push_back('\0');
  pair.append(io.expression_name, tr_bounded(io.expression_name, WAPI_TRACE_EXPRESSION_NAME_MAX));
  pair.push_back('\0');
  return pair;
}

WAPI_TRACE_IO input_io(MEMIDX index) {
  WAPI_TRACE_IO io{};
  io_name(&io, index, false);
  io.program = program_input(index);
  io.preset = preset_input(index);
  return io;
}

}  // namespace

// Returns literals, so the pointer kept in a WAPI_TRACE stays valid for as long as the trace does.
// On-air trace on and tally area trace off gives "legacy".
const char* wapi_trace_setting() {
  if (trace_onair_enable) return trace_tally_area_enable ? "both" : "legacy";
  return trace_tally_area_enable ? "advanced" : "neither";
}

void wapi_trace_read(SDVIDX statdev_index, WAPI_TRACE* trace) {
  trace->setting = wapi_trace_setting();
  // Emptied first, so a trace that was already filled can be read into again.
  trace->inputs.clear();
  trace->outputs.clear();
  const TALLY_OBJECT_TYPE type = tally_queue_status_device_object_type(statdev_index);
  // What the object stands on, by index, before any name is read.
  std::vector<MEMIDX> inputs, outputs;
  for (WORD i = 0; array_scan2(atp_router_input, &i); ++i)
    if (router_input_tally_object_queued(i, statdev_index, type)) inputs.push_back(i);
  for (WORD o = 0; array_scan2(atp_router_output, &o); ++o)
    if (router_output_tally_object_queued(o, statdev_index, type)) outputs.push_back(o);

  // One hop buffer serves every input and bit; each path is copied out as names before the next
  // call overwrites it.
  std::vector<ONAIR_HOP> hops(TRACE_LEVEL_CEILING);
  for (MEMIDX in : inputs) {
    WAPI_TRACE_INPUT entry{};
    entry.io = input_io(in);
    // The setting is part of the loop condition: with the on-air trace off an input still gets its
    // name and states, but no paths.
    for (WORD bit = 0; trace_onair_enable && bit < ONAIR_BITS; ++bit) {
      MEMIDX signal = 0xFFFF;
      const WORD h = onair_path(bit, in, hops.data(), static_cast<WORD>(hops.size()), &signal);
      // No path was kept for this bit, so it gets no entry; the bit number travels with the path
      // because the list has gaps.
      if (h == 0) continue;
      WAPI_TRACE_PATH path{};
      path.bit = bit;
      char name[kTrSignalMax + 1] = "";
      if (signal != 0xFFFF) get_signal_name2(name, sizeof name, signal);
      path.signal = name;
      // Bounded by the buffer as well as by h, so a count above the buffer's size cannot read past
      // it.
      for (WORD k = 0; k < h && k < hops.size(); ++k) {
        WAPI_TRACE_IO output{}, input{};
        io_name(&output, hops[k].output_index, true);
        io_name(&input, hops[k].input_index, false);
        // Output first, then input: both formatters tell the two apart only by even and odd
        // position.
        path.hops.push_back(output);
        path.hops.push_back(input);
      }
      entry.paths.push_back(std::move(path));
    }
    trace->inputs.push_back(std::move(entry));
  }
  MEMIDX sources[WAPI_TRACE_SOURCES_MAX];
  for (MEMIDX out : outputs) {
    WAPI_TRACE_OUTPUT entry{};
    io_name(&entry.io, out, true);
    const WORD n = trace_output_sources(out, sources, WAPI_TRACE_SOURCES_MAX);
    for (WORD s = 0; s < n; ++s) entry.sources.push_back(input_io(sources[s]));
    trace->outputs.push_back(std::move(entry));
  }
}

std::vector<std::string> wapi_trace_messages(const char* user, const char* key, const WAPI_TRACE& trace) {
  std::vector<std::string> out;
  {
    TrMessage m(user, key, 'D');
    m.put_text(trace.setting ? trace.setting : "", 16);
    m.put_hex(static_cast<unsigned>(trace.inputs.size() + trace.outputs.size()), 4);
    m.put("", 1);
    out.push_back(m.done());
  }
  for (const WAPI_TRACE_INPUT& in : trace.inputs) {
    TrMessage m(user, key, 'I');
    m.put_text(in.io.name, WAPI_TRACE_NAME_MAX);
    m.put_state(in.io);
    m.put_hex(static_cast<unsigned>(in.paths.size() & 0xFF), 2);
    m.put("", 1);
    out.push_back(m.done());
    for (const WAPI_TRACE_PATH& path : in.paths) {
      TrMessage p(user, key, 'P');
      p.put_hex(path.bit, 2);
      p.put(path.bit < ONAIR_BITS_PER_KIND ? "P" : "S", 1);
      // The full hop count, even when fewer hops fit below, so a reader can tell that the list was
      // cut. Six names give "03".
      p.put_hex(static_cast<unsigned>((path.hops.size() / 2) & 0xFF), 2);
      p.put("", 1);
      p.put_text(path.signal.c_str(), kTrSignalMax);
      for (size_t k = 0; k + 1 < path.hops.size(); k += 2) {
        // A hop goes in whole or not at all, and the first that does not fit ends the list, so the
        // hops sent run on from the signal's output without a gap.
        if (!p.fits(name_size(path.hops[k]) + name_size(path.hops[k + 1]))) break;
        p.put_text(path.hops[k].name, WAPI_TRACE_NAME_MAX);
        p.put_text(path.hops[k + 1].name, WAPI_TRACE_NAME_MAX);
      }
      out.push_back(p.done());
    }
  }
  for (const WAPI_TRACE_OUTPUT& o : trace.outputs) {
    TrMessage m(user, key, 'O');
    m.put_text(o.io.name, WAPI_TRACE_NAME_MAX);
    // The count comes first: as many sources as fit after it.
    size_t room = m.size() + 3;  // hex2 and its NUL
    size_t carried = 0;
    while (carried < o.sources.size() && carried < WAPI_TRACE_SOURCES_MAX) {
      // A source takes its name, the NUL and two state letters: "A::B" needs 4 + 1 + 2 = 7 bytes.
      const size_t n = name_size(o.sources[carried]) + 2;
      // The extra byte is the ETX. The sources are measured before any is written because their
      // count stands in front of them.
      if (room + n + 1 > WAPI_REPLY_MAX) break;
      room += n;
      ++carried;
    }
    // Unlike the hop count of a path, this is the number of sources that really follow.
    m.put_hex(static_cast<unsigned>(carried), 2);
    m.put("", 1);
    for (size_t s = 0; s < carried; ++s) {
      m.put_text(o.sources[s].name, WAPI_TRACE_NAME_MAX);
      m.put_state(o.sources[s]);
    }
    out.push_back(m.done());
  }
  TrMessage e(user, key, 'E');
  // Taken before the end marker joins the list: one input with two paths and one output make D, I,
  // P, P, O, so "0005".
  e.put_hex(static_cast<unsigned>(out.size() & 0xFFFF), 4);
  e.put("", 1);
  out.push_back(e.done());
  return out;
}

std::vector<std::string> wapi_trace_names_messages(const char* user, const char* key, const WAPI_TRACE& trace) {
  // The pairs in the order the "TW" reply names their I/Os, each once.
  std::vector<std::string> pairs;
  const auto add = [&pairs](const WAPI_TRACE_IO& io, bool output) {
    // Without both names there is nothing to pair.
    if (!io.name[0] || !io.expression_name[0]) return;
    std::string pair = name_pair(io, output);
    for (const std::string& p : pairs)
      if (p == pair) return;
    pairs.push_back(std::move(pair));
  };
  for (const WAPI_TRACE_INPUT& in : trace.inputs) {
    add(in.io, false);
    // Even positions hold outputs, odd ones inputs, as wapi_trace_read stored them.
    for (const WAPI_TRACE_PATH& path : in.paths)
      for (size_t k = 0; k < path.hops.size(); ++k) add(path.hops[k], k % 2 == 0);
  }
  for (const WAPI_TRACE_OUTPUT& o : trace.outputs) {
    add(o.io, true);
    for (const WAPI_TRACE_IO& s : o.sources) add(s, false);
  }
  std::vector<std::string> out;
  size_t next = 0;
  while (next < pairs.size()) {
    // Built only to measure the head, which has the same length in every message of the run.
    const TrMessage probe(user, key, 'N', WAPI_TRACE_NAMES_COMMAND);
    size_t room = probe.size() + 3;  // hex2 and its NUL
    size_t carried = 0;
    // Takes pairs until the next would leave no byte for the ETX, or until 255, the most a
    // two-digit count can carry.
    while (next + carried < pairs.size() && carried < 0xFF && room + pairs[next + carried].size() + 1 <= WAPI_REPLY_MAX)
      room += pairs[next + carried++].size();
    TrMessage m(user, key, 'N', WAPI_TRACE_NAMES_COMMAND);
    m.put_hex(static_cast<unsigned>(carried), 2);
    m.put("", 1);
    for (size_t k = 0; k < carried; ++k) m.put(pairs[next + k].data(), pairs[next + k].size());
    out.push_back(m.done());
    next += carried;
    // A pair is at most 86 bytes and the head at most 142: one always fits.
    if (carried == 0) break;
  }
  // Sent even when there were no pairs; the reply is then this message alone, with "0000".
  TrMessage e(user, key, 'E', WAPI_TRACE_NAMES_COMMAND);
  e.put_hex(static_cast<unsigned>(out.size() & 0xFFFF), 4);
  e.put("", 1);
  out.push_back(e.done());
  return out;
}

namespace {

// The display of a "TW" or "TX" request, or SDVIDX_NULL after the refusal for `command`.
SDVIDX trace_display(BYTE web_socket_index, const char* command, const char* key) {
  // Looks one character past the limit, so that a key of 65 or more is told from one of exactly 64
  // and refused rather than cut.
  const size_t key_length = tr_bounded(key, kTrKeyMax + 1);
  SDVIDX index = SDVIDX_NULL;
  // Two characters are the least that make key[0], key[1] and key + 2 readable; the address part
  // may then be empty.
  if (key_length >= 2 && key_length <= kTrKeyMax) {
    char tried[kTrKeyBuffer] = "";
    index = statdev_find(tried, sizeof tried, key[0], key[1], key + 2);
  }
  if (index == SDVIDX_NULL) {
    char reason[WAPI_REFUSAL_REASON_MAX + 1];
    snprintf(reason, sizeof reason, "no status device %.*s", static_cast<int>(kTrKeyMax), key ? key : "");
    wapi_refusal_send(web_socket_index, command, "", reason);
  }
  return index;
}

}  // namespace

void wapi_trace_return(BYTE web_socket_index, const char* user, const char* key) {
  const SDVIDX index = trace_display(web_socket_index, WAPI_TRACE_COMMAND, key);
  // The refusal has already been sent by trace_display.
  if (index == SDVIDX_NULL) return;
  WAPI_TRACE trace{};
  wapi_trace_read(index, &trace);
  // Each message is at most WAPI_REPLY_MAX bytes, which is what lets its size be narrowed to a
  // WORD.
  for (const std::string& m : wapi_trace_messages(user, key, trace))
    wapi_send(web_socket_index, m.data(), static_cast<WORD>(m.size()), TRUE);
}

void wapi_trace_names_return(BYTE web_socket_index, const char* user, const char* key) {
  const SDVIDX index = trace_display(web_socket_index, WAPI_TRACE_NAMES_COMMAND, key);
  if (index == SDVIDX_NULL) return;
  WAPI_TRACE trace{};
  // Reads the unit again instead of reusing an earlier "TW" trace, so the names match the state at
  // the time of this request.
  wapi_trace_read(index, &trace);
  for (const std::string& m : wapi_trace_names_messages(user, key, trace))
    wapi_send(web_socket_index, m.data(), static_cast<WORD>(m.size()), TRUE);
}
