// Stand-in GPI services.
#include "gpi/gpi_standin.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace {
// Answers the GPI services from memory and keeps a record of what was asked, so a test can set the
// answers and check the calls. There are two separate halves. Tally queue calls and single input
// reads share calls_lock; gpiport_input_set provides the input states. Range reads use
// input_reads_lock and take their results from answers queued beforehand with gpi_standin_answer.
// Each half has its own clear function, and a full reset needs both.
std::mutex calls_lock;
std::vector<GPI_STANDIN_CALL> calls;
// (input, index, type) appended since the input's last shift, read from the records.
std::set<std::tuple<MEMIDX, DEVIDX, TALLY_OBJECT_TYPE>> appended;
// The highest input is 10,239; a read of 10,240 answers FALSE and is not recorded.
constexpr WORD kGpiInputs = 10240;
// Holds just the inputs that are on; an input missing here is off.
std::set<WORD> inputs_on;
std::vector<WORD> reads;

// Takes calls_lock itself, so it must not be called with the lock held: std::mutex is not
// recursive.
void record(const GPI_STANDIN_CALL& call) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back(call);
}

// Both step functions end here. The outputs are set to their "none" values before FALSE is
// returned, so a caller never sees old ones; the three pointers are written unchecked and must not
// be null.
BOOL step(GPI_STANDIN_CALL::Kind kind, MEMIDX gpi, WORD* next, DEVIDX* tooindex, TALLY_OBJECT_TYPE* tootype) {
  record({kind, gpi, 0xFFFFFFFF, TOOBJ_NULL});
  *next = WORD_NONE;
  *tooindex = DEVIDX_NONE;
  *tootype = TOOBJ_NULL;
  return FALSE;
}
}  // namespace

const char* dio5312_default_port_name() { return "ROQNET~"; }

void dio5311_prelock(BOOL) {}

BOOL gpiport_gpi_input_tally_queue(MEMIDX gpi, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({GPI_STANDIN_CALL::QUEUE, gpi, tooindex, tootype});
  // A repeated append adds another call record but no second member, as appended is a set.
  appended.insert({gpi, tooindex, tootype});
  return TRUE;
}

// The question is recorded too. Input, index and type must all match an append made since the last
// shift.
BOOL gpiport_gpi_input_tally_object_queued(MEMIDX gpi, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({GPI_STANDIN_CALL::QUEUED, gpi, tooindex, tootype});
  return appended.count({gpi, tooindex, tootype}) != 0 ? TRUE : FALSE;
}

MEMIDX gpiport_gpi_input_tally_queue_shift(MEMIDX gpi) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({GPI_STANDIN_CALL::SHIFT, gpi, 0xFFFFFFFF, TOOBJ_NULL});
  // Drops all members of this input and no others: with (5,1), (5,2) and (6,1) appended, a shift
  // of 5 leaves (6,1).
  std::erase_if(appended, [gpi](const auto& e) { return std::get<0>(e) == gpi; });
  return gpi;
}

BOOL gpiport_gpi_input_tally_iterate_next(MEMIDX gpi, WORD, WORD* next, DEVIDX* tooindex,
                                          TALLY_OBJECT_TYPE* tootype) {
  return step(GPI_STANDIN_CALL::ITERATE, gpi, next, tooindex, tootype);
}

BOOL gpiport_gpi_input_tally_update_next(MEMIDX gpi, WORD, WORD* next, DEVIDX* tooindex,
                                         TALLY_OBJECT_TYPE* tootype) {
  return step(GPI_STANDIN_CALL::UPDATE, gpi, next, tooindex, tootype);
}

std::vector<GPI_STANDIN_CALL> gpi_standin_calls() {
  std::lock_guard<std::mutex> hold(calls_lock);
  return calls;
}

// Also turns all inputs off, so states must be set again after a clear. Range reads and queued
// answers stay.
void gpi_standin_calls_clear() {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.clear();
  appended.clear();
  reads.clear();
  inputs_on.clear();
}

BOOL gpiport_input_read(WORD gpi, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (gpi >= kGpiInputs) return FALSE;
  {
    // The inner block releases the lock before the registration below, which takes calls_lock
    // again and would otherwise block on itself.
    std::lock_guard<std::mutex> hold(calls_lock);
    reads.push_back(gpi);
  }
  // Registers only when both index and type name an object; a plain read leaves the queue records
  // alone.
  if (tooindex != 0xFFFFFFFF && tootype != TOOBJ_NULL) gpiport_gpi_input_tally_queue(gpi, tooindex, tootype);
  std::lock_guard<std::mutex> hold(calls_lock);
  return inputs_on.count(gpi) ? TRUE : FALSE;
}

void gpiport_input_set(WORD gpi, BOOL on) {
  std::lock_guard<std::mutex> hold(calls_lock);
  if (on) inputs_on.insert(gpi);
  else inputs_on.erase(gpi);
}

std::vector<WORD> gpi_standin_reads() {
  std::lock_guard<std::mutex> hold(calls_lock);
  return reads;
}

// ---- Range reads of tally expressions ----

namespace {
// Toggle and change-flag reads use the number, group reads the text; the other part is ignored.
struct Answer {
  DDWORD number;
  std::string text;
};
std::mutex input_reads_lock;
std::vector<GPI_STANDIN_READ_CALL> input_reads;
// Each kind has its own queue, first in, first out, so answers for one kind are not used up by
// reads of another.
std::map<GPI_STANDIN_READ, std::deque<Answer>> answers;

// Records the read and takes its answer (0, empty text when none is queued).
Answer read_answer(const GPI_STANDIN_READ_CALL& call) {
  std::lock_guard<std::mutex> hold(input_reads_lock);
  input_reads.push_back(call);
  auto& queue = answers[call.kind];
  if (queue.empty()) return {};
  // The answer is moved out before pop_front destroys the element.
  Answer a = std::move(queue.front());
  queue.pop_front();
  return a;
}

// Cuts the text to fit and returns the length written, not the full one: "ABCDE" into 4 bytes
// gives "ABC", a NUL and 3. The early return also keeps dst_length - 1u from wrapping at 0.
WORD write_text(char* dst, WORD dst_length, const std::string& text) {
  if (dst == nullptr || dst_length == 0) return 0;
  const size_t n = std::min<size_t>(text.size(), dst_length - 1u);
  text.copy(dst, n);
  dst[n] = '\0';
  return static_cast<WORD>(n);
}
}  // namespace

WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, SDVIDX tooindex,
                               TALLY_OBJECT_TYPE tootype) {
  const Answer a = read_answer({.kind = GPI_READ_TOGGLE, .channel = channel, .hi_to_low = hi_to_low,
                                .modulus = modulus, .tooindex = tooindex, .tootype = tootype});
  // Only the low 16 bits are returned, and the modulus is recorded but not applied: a queued 12
  // with modulus 10 reads 12.
  return static_cast<WORD>(a.number);
}

DDWORD gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low, WORD user_bit_number,
                                      SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return read_answer({.kind = GPI_READ_CHANGE_FLAG, .channel = channel, .length = length, .hi_to_low = hi_to_low,
                      .user_bit = user_bit_number, .tooindex = tooindex, .tootype = tootype})
      .number;
}

// Takes one queued answer of its kind and discards it; the input states do not change.
void gpiport_input_status_reset(WORD channel, WORD length, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  read_answer({.kind = GPI_READ_RESET, .channel = channel, .length = length, .tooindex = tooindex,
               .tootype = tootype});
}

WORD gpiport_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                    WORD offset, const char* cascade, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  // cascade_given tells a null cascade from an empty one, since both are recorded with empty text.
  const Answer a = read_answer({.kind = GPI_READ_MIXER, .channel = channel, .length = length,
                                .hi_to_low = hi_to_low, .offset = offset, .cascade_given = cascade != nullptr,
                                .cascade = cascade != nullptr ? cascade : "", .dst_length = dst_length,
                                .tooindex = tooindex, .tootype = tootype});
  return write_text(dst, dst_length, a.text);
}

WORD gpiport_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                     WORD offset, WORD user_bit_number, const char* cascade, SDVIDX tooindex,
                                     TALLY_OBJECT_TYPE tootype) {
  const Answer a = read_answer({.kind = GPI_READ_SELECT, .channel = channel, .length = length,
                                .hi_to_low = hi_to_low, .offset = offset, .user_bit = user_bit_number,
                                .cascade_given = cascade != nullptr, .cascade = cascade != nullptr ? cascade : "",
                                .dst_length = dst_length, .tooindex = tooindex, .tootype = tootype});
  return write_text(dst, dst_length, a.text);
}

void gpi_standin_answer(GPI_STANDIN_READ kind, DDWORD number, const std::string& text) {
  std::lock_guard<std::mutex> hold(input_reads_lock);
  answers[kind].push_back({number, text});
}

std::vector<GPI_STANDIN_READ_CALL> gpi_standin_input_reads() {
  std::lock_guard<std::mutex> hold(input_reads_lock);
  return input_reads;
}

// Answers not yet taken are dropped too, so they cannot reach a later read.
void gpi_standin_input_reads_clear() {
  std::lock_guard<std::mutex> hold(input_reads_lock);
  input_reads.clear();
  answers.clear();
}
