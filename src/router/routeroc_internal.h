// Internal to router output control: its locks, the take queue and the helpers its
// modules share (routeroc*.cpp).
#pragma once

#include <cstring>

#include "exec/rws.h"
#include "queue/queue.h"
#include "router/router_internal.h"
#include "router/routeroc.h"

namespace roc_detail {

using router_detail::NONE;
constexpr WORD kNameMax = 20;            // router and output names
constexpr WORD INPUT_LIST_MAX = 16384;    // inputs of one evaluation of a physical router
constexpr WORD MESSAGE_PROCESS_FLAG = 1;  // debug switch "message process"
constexpr WORD ROC_DEBUG_FLAG = 15;       // debug switch "F - ROC debug"

// "RouterOC" (level 4) and "RouterOCtask" (level 152).
extern RW_SEMAPHORE router_control_rws;
extern RW_SEMAPHORE router_control_task_rws;
// The take queue of version-1 records (record indexes); guarded by the record pool's
// write lock. A queued record's node is its control.request_loc.
extern QUEUE_START roc_queue;

// Scope guards.
class RocWriteLock {
 public:
  explicit RocWriteLock(RW_SEMAPHORE* rws) : rws_(rws) { rws_lockw(rws_); }
  ~RocWriteLock() { rws_unlockw(rws_); }
  RocWriteLock(const RocWriteLock&) = delete;
  RocWriteLock& operator=(const RocWriteLock&) = delete;

 private:
  RW_SEMAPHORE* rws_;
};

// The expression-engine locks for output-control evaluation.
class ExpressionLocks {
 public:
  explicit ExpressionLocks(BOOL expcode_lock);
  ~ExpressionLocks();
  ExpressionLocks(const ExpressionLocks&) = delete;
  ExpressionLocks& operator=(const ExpressionLocks&) = delete;

 private:
  BOOL expcode_lock_;
};

#define ROC_POOL_LOCK() router_detail::ArrayLockW(atp_vrouter_info, __FILE__, __LINE__)
#define ROC_RECORD(index) router_detail::Element<VROUTER_INFO>(atp_vrouter_info, (index), __FILE__, __LINE__)

// The record index of an output (none without one).
MEMIDX record_of(MEMIDX output_index);
// Takes the record out of the take queue (when queued) and, when its take sequence is
// open, ends it on the driver. The caller holds the record pool's write lock.
void take_sequence_close(VROUTER_INFO* record, WORD model, bool unqueue);

// One walk of an expression: each item is evaluated, its result split at commas, each
// name's trailing blanks cut and the name resolved to an input of the router (device
// name, configured name, else created under the device name). `item(result)` sees
// each item's whole result (the change text is made of them), `input(index)` each
// resolved input. False when an item's result overflowed (the walk then stopped).
// event[slot] counts the items evaluated, eval_count (may be null) the good ones.
template <class Item, class Input>
bool expression_walk(MEMIDX index, MEMIDX router_index, const char* text, BYTE* event, BYTE* eval_count, Item item,
                     Input input);
// Resolves one input name of the router (device name, configured name, else a new
// input under the device name); none when it cannot be made (SYSTEM report).
MEMIDX input_resolve(MEMIDX router_index, const char* name);
// Evaluates one item of the record's expression (roc_unit, TOOBJ_ROC).
int evaluate_item(char* result, const char* source, MEMIDX index, WORD* parsed, const char* file, int line);

// The change text: the items' results joined by commas, cut at 299 characters.
class ChangeText {
 public:
  void add(const char* result);
  const char* text() const { return text_; }

 private:
  char text_[ROC_TEXT_SIZE] = {};
  WORD used_ = 0;
  bool first_ = true;
};

template <class Item, class Input>
bool expression_walk(MEMIDX index, MEMIDX router_index, const char* text, BYTE* event, BYTE* eval_count, Item item,
                     Input input) {
  const char* at = text;
  while (*at != '\0') {
    char result[ROC_TEXT_SIZE + 1] = {};
    WORD parsed = 0;
    const int length = evaluate_item(result, at, index, &parsed, __FILE__, __LINE__);
    if (event) ++*event;
    if (length > ROC_TEXT_SIZE) return false;
    if (eval_count) ++*eval_count;
    item(static_cast<const char*>(result));
    for (const char* p = result;;) {
      const char* comma = strchr(p, ',');
      size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
      if (n > 0) {
        char one[ROC_TEXT_SIZE + 1];
        memcpy(one, p, n);
        one[n] = '\0';
        const MEMIDX in = input_resolve(router_index, one);
        if (in != NONE) input(in);
      }
      if (!comma) break;
      p = comma + 1;
    }
    const size_t left = strlen(at);
    if (parsed == 0) break;
    at += parsed < left ? parsed : left;
    while (*at == ',' || *at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  }
  return true;
}

}  // namespace roc_detail
