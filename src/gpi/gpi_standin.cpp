// Stand-in GPI services.
#include "gpi/gpi_standin.h"

#include <mutex>
#include <set>
#include <tuple>

namespace {
std::mutex calls_lock;
std::vector<GPI_STANDIN_CALL> calls;
// (input, index, type) appended since the input's last shift, read from the records.
std::set<std::tuple<MEMIDX, DEVIDX, TALLY_OBJECT_TYPE>> appended;
constexpr WORD kGpiInputs = 10240;
std::set<WORD> inputs_on;
std::vector<WORD> reads;

void record(const GPI_STANDIN_CALL& call) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back(call);
}

BOOL step(GPI_STANDIN_CALL::Kind kind, MEMIDX gpi, WORD* next, DEVIDX* tooindex, TALLY_OBJECT_TYPE* tootype) {
  record({kind, gpi, 0xFFFFFFFF, TOOBJ_NULL});
  *next = WORD_NONE;
  *tooindex = WORD_NONE;
  *tootype = TOOBJ_NULL;
  return FALSE;
}
}  // namespace

const char* dio5312_default_port_name() { return "ROQNET~"; }

void dio5311_prelock(BOOL) {}

BOOL gpiport_gpi_input_tally_queue(MEMIDX gpi, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({GPI_STANDIN_CALL::QUEUE, gpi, tooindex, tootype});
  appended.insert({gpi, tooindex, tootype});
  return TRUE;
}

BOOL gpiport_gpi_input_tally_object_queued(MEMIDX gpi, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({GPI_STANDIN_CALL::QUEUED, gpi, tooindex, tootype});
  return appended.count({gpi, tooindex, tootype}) != 0 ? TRUE : FALSE;
}

MEMIDX gpiport_gpi_input_tally_queue_shift(MEMIDX gpi) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({GPI_STANDIN_CALL::SHIFT, gpi, 0xFFFFFFFF, TOOBJ_NULL});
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
    std::lock_guard<std::mutex> hold(calls_lock);
    reads.push_back(gpi);
  }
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
