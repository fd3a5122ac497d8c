// Evaluations that the nesting limit or the evaluation budget cut short: their reports,
// and the hold on an object whose text ran out of budget.
//
// An object whose expression is cut short is evaluated again and again (at every change
// it depends on, by its driver and by the tally task's background walk), so one report
// per evaluation would flood the output and the debug file with the same line. Instead
// the first refusal of one object and text is reported at once, naming the object and
// the start of its text; while it repeats, one more report a minute gives the count of
// the repeats since the last one.
//
// A text that ran out of budget costs the whole budget each time it is evaluated, and
// the same inputs give the same cut-short result. So the object is held: until
// something it depends on changes (its tally queue entries run) or its text changes, a
// request to evaluate it gives the last result at once. Without the hold one installer's
// typo keeps the evaluating tasks, which run at real-time priority, busy for good.
#include <array>
#include <cstring>
#include <mutex>

#include "platform/report.h"
#include "platform/bformat.h"
#include "platform/sysport.h"
#include "tally/exp_internal.h"

namespace {

DWORD default_clock() { return GetTickCount(); }

// One object and text seen refused. A free slot has no front end.
struct Seen {
  const char* front_end = nullptr;
  TALLY_OBJECT_TYPE tootype = TOOBJ_NULL;
  DWORD index = 0;
  DWORD text_hash = 0;
  DWORD last_report = 0;  // ms, exp_refusal_clock
  DWORD last_seen = 0;
  DWORD repeats = 0;      // refusals since the last report
  bool held = false;      // the budget ran out and nothing the object reads changed since
  char result[EXP_TEXT_SIZE] = "";  // the result of the held evaluation
  WORD consumed = 0;                 // and the characters it consumed
};

constexpr size_t kSeenMax = 64;
std::mutex seen_lock;
std::array<Seen, kSeenMax> seen;  // under seen_lock

DWORD text_hash(const char* text) {
  DWORD h = 2166136261u;  // FNV-1a
  for (const char* p = text; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h;
}

// The slot of the object and text, or the one to reuse for them (a free one, else the
// one seen longest ago); `found` tells which. Slots fill in order and are emptied only
// all together, so the first free slot ends the search.
Seen& slot_of(const char* front_end, TALLY_OBJECT_TYPE tootype, DWORD index, DWORD hash, bool* found) {
  Seen* reuse = &seen[0];
  for (Seen& s : seen) {
    *found = s.front_end == front_end && s.tootype == tootype && s.index == index && s.text_hash == hash;
    if (*found || s.front_end == nullptr) return s;
    if (static_cast<int32_t>(s.last_seen - reuse->last_seen) < 0) reuse = &s;
  }
  return *reuse;
}

// The report's text: the object, the start of its text and why it was cut short.
int refusal_comment(char* comment, size_t size, const char* front_end, DWORD index, const char* object_name,
                    const char* text, bool budget) {
  return MySnprintf(comment, size, "%s(%x) <%s> <%.60s>: %s, result cut short", front_end,
                    static_cast<unsigned>(index), object_name, text,
                    budget ? "expression evaluation budget exhausted" : "EvaluateExp - too complex");
}

}  // namespace

DWORD (*exp_refusal_clock)() = default_clock;

void exp_refusal_check_report(const char* front_end, DWORD index, const char* object_name, const char* text,
                              bool budget, char* why, WORD why_size, const char* cfile, int line) {
  char comment[256];
  refusal_comment(comment, sizeof comment, front_end, index, object_name, text, budget);
  if (why != nullptr && why_size > 0) MySnprintf(why, why_size, "%s", comment);
  _report_error(RPT_WARNING, comment, cfile, line, TRUE, FALSE);
}

bool exp_refusal_held(const char* front_end, TALLY_OBJECT_TYPE tootype, DWORD index, const char* text,
                      char* result, WORD* consumed) {
  std::lock_guard<std::mutex> hold(seen_lock);
  const DWORD hash = text_hash(text);
  for (const Seen& s : seen) {
    if (s.front_end == nullptr) break;
    if (s.held && s.front_end == front_end && s.tootype == tootype && s.index == index && s.text_hash == hash) {
      memcpy(result, s.result, strlen(s.result) + 1);
      *consumed = s.consumed;
      return true;
    }
  }
  return false;
}

void exp_refusal_release(TALLY_OBJECT_TYPE tootype, DEVIDX index) {
  std::lock_guard<std::mutex> hold(seen_lock);
  for (Seen& s : seen) {
    if (s.front_end == nullptr) break;
    if (s.tootype == tootype && s.index == index) s.held = false;
  }
}

void exp_refusal_report(const char* front_end, TALLY_OBJECT_TYPE tootype, DWORD index, const char* object_name,
                        const char* text, const char* result, WORD consumed, bool budget, const char* cfile,
                        int line) {
  const DWORD now = exp_refusal_clock();
  DWORD repeats = 0;
  {
    std::lock_guard<std::mutex> hold(seen_lock);
    bool found = false;
    const DWORD hash = text_hash(text);
    Seen& s = slot_of(front_end, tootype, index, hash, &found);
    s.last_seen = now;
    s.held = budget;
    if (budget) {
      const size_t n = strnlen(result, EXP_TEXT_MAX);
      memcpy(s.result, result, n);
      s.result[n] = '\0';
      s.consumed = consumed;
    }
    if (found) {
      ++s.repeats;
      if (now - s.last_report < EXP_REFUSAL_REPEAT_MS) return;
      repeats = s.repeats;
    } else {
      s.front_end = front_end;
      s.tootype = tootype;
      s.index = index;
      s.text_hash = hash;
    }
    s.last_report = now;
    s.repeats = 0;
  }
  char comment[256];
  const int n = refusal_comment(comment, sizeof comment, front_end, index, object_name, text, budget);
  if (repeats != 0 && n > 0 && static_cast<size_t>(n) < sizeof comment)
    MySnprintf(comment + n, sizeof comment - static_cast<size_t>(n), " (%u repeats)",
               static_cast<unsigned>(repeats));
  _report_error(RPT_WARNING, comment, cfile, line, TRUE, FALSE);
}

void exp_refusal_forget() {
  std::lock_guard<std::mutex> hold(seen_lock);
  seen.fill(Seen{});
}
