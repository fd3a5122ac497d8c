// A recording GPI driver for tests above the GPI port layer (the tally engine's
// keywords, traces and queues): install() puts one recording row in place of every
// driver kind, maps every channel to a 5311 port at base 0 and wires the layer's
// tally rows to the real tally engine, so that a read goes the layer's whole way
// (range check, registration on the input's real queues, driver call). The row
// answers input reads from the states set with set(), and the other reads from the
// answers queued with answer() (first in, first out; 0 or empty text when none).
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gpi/gpi_drivers.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_internal.h"
#include "tally/tallyque.h"

namespace gpi_rec {

enum Kind : WORD { TOGGLE, CHANGE_FLAG, RESET, MIXER, SELECT };

// One range read as the driver row saw it; fields a read does not take stay 0.
struct ReadCall {
  Kind kind;
  WORD channel = 0;
  WORD length = 0;
  WORD hi_to_low = 0;
  WORD modulus = 0;
  WORD offset = 0;
  WORD user_bit = 0;
  bool cascade_given = false;
  std::string cascade{};
  WORD dst_length = 0;
};

struct State {
  std::mutex lock;
  std::set<WORD> on;
  std::vector<WORD> reads;              // input reads, in order
  std::vector<ReadCall> range_reads;    // the other reads, in order
  std::map<Kind, std::deque<std::pair<DDWORD, std::string>>> answers;
  std::vector<std::pair<WORD, WORD>> registered;  // (first input, length) of each registration
};
inline State& state() {
  static State s;
  return s;
}

inline std::pair<DDWORD, std::string> take(const ReadCall& call) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.range_reads.push_back(call);
  auto& q = s.answers[call.kind];
  if (q.empty()) return {0, ""};
  auto a = std::move(q.front());
  q.pop_front();
  return a;
}

inline WORD write_text(char* dst, WORD dst_length, const std::string& text) {
  if (dst == nullptr || dst_length == 0) return 0;
  const size_t n = std::min<size_t>(text.size(), dst_length - 1u);
  text.copy(dst, n);
  dst[n] = '\0';
  return static_cast<WORD>(n);
}

inline BOOL row_read(WORD channel) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.reads.push_back(channel);
  return s.on.count(channel) ? TRUE : FALSE;
}
inline BOOL row_flag(WORD channel, WORD hi_to_low, WORD user_bit) {
  // One answer per read (the layer asks channel by channel): bit 0 of the answer.
  return (take({.kind = CHANGE_FLAG, .channel = channel, .hi_to_low = hi_to_low, .user_bit = user_bit}).first & 1)
             ? TRUE
             : FALSE;
}
inline WORD row_toggle(WORD channel, WORD hi_to_low, WORD modulus) {
  return static_cast<WORD>(
      take({.kind = TOGGLE, .channel = channel, .hi_to_low = hi_to_low, .modulus = modulus}).first);
}
inline WORD row_mixer(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
                      const char* cascade) {
  auto a = take({.kind = MIXER, .channel = channel, .length = length, .hi_to_low = hi_to_low, .offset = offset,
                 .cascade_given = cascade != nullptr, .cascade = cascade ? cascade : "", .dst_length = dst_length});
  return write_text(dst, dst_length, a.second);
}
inline WORD row_select(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
                       WORD user_bit, const char* cascade) {
  auto a = take({.kind = SELECT, .channel = channel, .length = length, .hi_to_low = hi_to_low, .offset = offset,
                 .user_bit = user_bit, .cascade_given = cascade != nullptr, .cascade = cascade ? cascade : "",
                 .dst_length = dst_length});
  return write_text(dst, dst_length, a.second);
}
inline void row_reset(WORD channel, WORD length) { take({.kind = RESET, .channel = channel, .length = length}); }

inline const GPI_DRIVER_OPS* table() {
  static const GPI_DRIVER_OPS row = [] {
    GPI_DRIVER_OPS r = gpi_driver_neutral;
    r.input_read = row_read;
    r.input_change_flag_read = row_flag;
    r.input_toggle_read = row_toggle;
    r.input_mixer_group_read = row_mixer;
    r.input_select_group_read = row_select;
    r.input_status_reset = row_reset;
    return r;
  }();
  static const GPI_DRIVER_OPS rows[GPI_DRIVER_KINDS] = {row, row, row};
  return rows;
}

inline void free_input(WORD g) {
  WORD next;
  DEVIDX index;
  TALLY_OBJECT_TYPE type;
  if (gpiport_gpi_input_tally_iterate_next(g, 0xFFFF, &next, &index, &type) ||
      gpiport_gpi_input_tally_update_next(g, 0xFFFF, &next, &index, &type)) {
    gpiport_gpi_input_tally_queue_shift(g);
    gpiport_gpi_input_tally_queue_shift(g);
  }
}

// The layer's registrations go to the tally engine; their ranges are noted so that
// install(false) frees only the inputs they reached.
inline void noting_insert(WORD length, MEMIDX input, TALLY_OBJECT_TYPE tiotype, DEVIDX object,
                          TALLY_OBJECT_TYPE tootype, const char* file, int line) {
  {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.registered.push_back({input, length});
  }
  _tally_queue_object_insert(length, input, tiotype, object, tootype, file, line);
}

// Frees both queues of every input that holds a node.
inline void free_queues() {
  for (WORD g = 0; g < GPI_CHANNELS; ++g) free_input(g);
}

// Puts the recording row and the map in place (the first time the layer's tables
// too), empties the inputs' queues and forgets reads, states and answers. With
// full_scan every input's queues are emptied (registrations made around the layer
// too); without, only those of the inputs the layer registered readers on.
inline void install(bool full_scan = true) {
  static bool first = true;
  std::vector<std::pair<WORD, WORD>> registered;
  {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    registered.swap(s.registered);
  }
  if (first) {
    gpiport_reset_for_test();
    first = false;
  } else if (full_scan) {
    free_queues();
  } else {
    for (const auto& [input, length] : registered)
      for (DWORD g = input; g < DWORD{input} + length && g < GPI_CHANNELS; ++g) free_input(static_cast<WORD>(g));
  }
  gpi_driver_ops = table();
  gpi_hooks._tally_queue_object_insert = noting_insert;
  gpi_hooks.tally_output_object_validate = tally_output_object_validate;
  gpi_hooks.tally_queue_type_name = tally_queue_type_name;
  gpi_hooks._tally_output_object_name = _tally_output_object_name;
  if (gpiport_ctrl[0].type != GPIPORTTYPE_5311 || gpiport_ctrl[0].base_address != 0 ||
      gpiport_channel(GPI_CHANNELS - 1).port_type != GPIPORTTYPE_5311) {
    gpiport_ctrl[0].type = GPIPORTTYPE_5311;
    gpiport_ctrl[0].base_address = 0;
    gpiport_input_map();
  }
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.on.clear();
  s.reads.clear();
  s.range_reads.clear();
  s.answers.clear();
}

inline void set(WORD channel, bool on) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (on) s.on.insert(channel);
  else s.on.erase(channel);
}
inline void answer(Kind kind, DDWORD number, const std::string& text = "") {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers[kind].push_back({number, text});
}
inline std::vector<WORD> reads() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.reads;
}
inline std::vector<ReadCall> range_reads() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.range_reads;
}
inline void range_reads_clear() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.range_reads.clear();
  s.answers.clear();
}

// The objects in an input's update queue, head first.
inline std::vector<std::pair<TALLY_OBJECT_TYPE, DEVIDX>> update_queue(WORD gpi) {
  std::vector<std::pair<TALLY_OBJECT_TYPE, DEVIDX>> out;
  WORD node = 0xFFFF, next = 0xFFFF;
  DEVIDX index;
  TALLY_OBJECT_TYPE type;
  while (gpiport_gpi_input_tally_update_next(gpi, node, &next, &index, &type)) {
    out.push_back({type, index});
    if (next == 0xFFFF) break;
    node = next;
  }
  return out;
}

}  // namespace gpi_rec
