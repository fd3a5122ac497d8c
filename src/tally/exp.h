// The tally expression evaluator: its result record, the units through which it reads
// the object it evaluates, the four front ends, and the shared pools and aids.
//
// An expression text (at most 299 characters) is evaluated into a result text of at
// most 299 characters: plain text with display-code tokens such as "AC(2)". The
// evaluator exists in four builds of one source, one per front end:
//   _GetResultTextEdit  status devices, also recording where each result character
//                       came from in the expression (the editing console);
//   _GetResultTextSdv   status devices;
//   _GetResultTextRoc   router output controls (its callers take the evaluation locks);
//   _GetResultTextBtn   source-name resources of switcher buttons.
// Every front end returns the result's length plus 1 (at most 300).
//
// Locks (outer first): dbgpage_rwlock (read), expcode_rws when expression_evaluation_lock
// is set, eval_rwlock when gpi_prioritization_lock is set (a display evaluation waits
// for it as writer and releases it at once; other objects hold it as reader), then the
// order check at level 47. The pools are guarded by their own critical sections.
//
// Limits: 30 nesting levels; every nested evaluation of one front-end call, a level
// refused for depth included, counts against exp_evaluation_budget. Past it every open
// level ends with the result so far, so that no configuration text can stall the
// evaluating task. A call cut short (by the budget or the depth) is reported as a
// WARNING naming the object and the start of its text, once per object and text and
// then at most once a minute while it repeats; an object cut short by the budget is
// held (see exp_refusal_release).
#pragma once

#include "exec/rws.h"
#include "queue/queuetly.h"
#include "qmx_types.h"
#include "router/routeroc_unit.h"

// ---- Units: how the evaluator reads the object it evaluates ----

// Events of cmdvar_event.
enum EXP_CMDVAR_EVENT : WORD {
  EXP_CMDVAR_START = 0,  // an evaluation of the object starts
  EXP_CMDVAR_READ = 1,   // a command variable was read
  EXP_CMDVAR_WRITE = 2,  // a command variable was written
  EXP_CMDVAR_END = 3,    // the evaluation has ended
};

// Unit of status devices; every operation takes the object's SDVIDX. get_model
// returns a status-device type value (SDTYPE).
struct UNIT_SDV {
  UNIT_TYPE type;
  WORD (*get_name)(char* name, WORD size, SDVIDX index);  // 0 when no name was copied
  WORD (*get_size)(SDVIDX index);
  WORD (*get_id)(SDVIDX index);
  int (*get_model)(SDVIDX index);
  WORD (*get_pport)(SDVIDX index);
  WORD (*get_port_idx)(SDVIDX index);
  HASH_HDL (*get_variable_handle)(SDVIDX index);
  void (*clock_assignment_setup)(SDVIDX index);
  void (*clock_assignment_check)(SDVIDX index);
  void (*cmdvar_event)(SDVIDX index, WORD event);
};

// Unit of router output controls: UNIT_ROC (router/routeroc_unit.h).

// Unit of switcher source-name resources: the same table as UNIT_ROC.
typedef UNIT_ROC UNIT_BTN;

// ---- The result record ----

constexpr int EXP_TEXT_SIZE = 300;   // result and expression buffers
constexpr int EXP_TEXT_MAX = 299;    // longest result and expression text

// Option bits of EXP::option, switched by OPT.
enum EXP_OPTION : DWORD {
  EXP_OPTION_MTLY = 1,
  EXP_OPTION_RENT = 2,
};

// One evaluation result and the context handed down to nested evaluations. Each build
// uses exactly one of the unit pointers. Lives on the evaluating task's stack or in
// the work-area pool; owned by one evaluation.
struct EXP {
  const UNIT_SDV* unit_sdv;
  const UNIT_ROC* unit_roc;
  const UNIT_BTN* unit_btn;
  DEVIDX index;                   // the object evaluated
  int length;                     // characters in szResult
  int igs_level;                  // 0 at the start of an evaluation
  DWORD option;                   // EXP_OPTION bits; 0 at the start of an evaluation
  char szResult[EXP_TEXT_SIZE];   // NUL-terminated, at most 299 characters
  WORD source[EXP_TEXT_SIZE];     // editor build: source position of each character,
                                  // then the position where the evaluated text ended
};

// ---- Constants and switches ----

extern WORD expression_complexity;     // deepest nesting level evaluated (30)
extern WORD expression_handler_stack;  // stack bytes per nesting level (6144)
extern int NumGraphicGroup;            // graphic groups AG accepts (1)

// Evaluations one front-end call may make before it is cut short (a seam: tests lower
// it; nothing else changes it). Measured on the optimised build (bench/expr_bench,
// BM_RunawayToTheBudget): a text that recurses without end runs about 6 million levels
// a second, so a runaway text is found within about one second of CPU, while the
// deepest honest texts (three nested DO loops) stay far below it.
constexpr DWORD EXP_EVALUATION_BUDGET = 5000000;
extern DWORD exp_evaluation_budget;

// An object whose text ran out of budget is held: asking to evaluate it again gives
// the cut-short result at once, until something it depends on changes (the tally queue
// then releases it; its next evaluation runs in full) or its text changes.
void exp_refusal_release(TALLY_OBJECT_TYPE tootype, DEVIDX index);

// ---- Start-up ----

// Once at start-up: the debug section, expcode_rws ("expcode_rws", level 48), the
// work-area pool, the code tree and the auto-variable pool.
void ExpInit();

// ---- Front ends ----
// pszResultText receives the result (room for 300); pszSourceText is the expression;
// piSourcePos (editor) receives length + 1 source positions; parsed (may be null) the
// characters consumed; parse_all is always FALSE; create lets keywords create the
// objects an expression names (FALSE from the editor); tootype is the object's tally
// object type; cfile/line name the caller. Return: result length + 1.

int _GetResultTextEdit(char* pszResultText, const char* pszSourceText, WORD* piSourcePos, SDVIDX index,
                       const UNIT_SDV* unit_sdv, WORD* parsed, BOOL parse_all, BOOL create,
                       TALLY_OBJECT_TYPE tootype, const char* cfile, int line);
int _GetResultTextSdv(char* pszResultText, const char* pszSourceText, SDVIDX index, const UNIT_SDV* unit_sdv,
                      WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* cfile,
                      int line);
// Takes no evaluation lock: its callers hold them (tally_queue_roc_debug_lock).
int _GetResultTextRoc(char* pszResultText, const char* pszSourceText, MEMIDX index, const UNIT_ROC* unit_roc,
                      WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* cfile,
                      int line);
int _GetResultTextBtn(char* pszResultText, const char* pszSourceText, MEMIDX index, const UNIT_BTN* unit_btn,
                      WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* cfile,
                      int line);

// ---- Checking a text before it is applied ----

// Evaluates `text` for status device `index` through the editor front end with create
// FALSE and no tally object, as a check of a new text: nothing is registered on what
// it reads and no object it names is made; the variables it sets are kept for the
// check alone (it reads back what it set, the unit's variables stay as they were);
// SETX, SETI, IVR and timer writes act on nothing; the device's command-variable state
// is left as it is. TRUE when the nesting limit or the evaluation budget cut the
// evaluation short: its WARNING (the refusal reports' text, "_GetResultTextEdit(...)
// <device> <text>: ..., result cut short") is then made at once, every time, its text
// goes into why (why_size bytes, may be null; emptied otherwise), and the refusal
// bookkeeping keeps nothing of the check (no hold, no repeat count), so the device's
// own evaluations go on as before. FALSE also for a text over 299 characters (not
// evaluated). Takes the evaluation locks as the front ends do.
BOOL exp_check_text(const char* text, SDVIDX index, const UNIT_SDV* unit_sdv, char* why, WORD why_size,
                    const char* cfile, int line);

// ---- Result assembly ----

// Appends pExp2's text (and each character's source position) to pExp1's from
// position nResult, stopping at 299 characters; returns the new length.
int WriteResult(EXP* pExp1, const EXP* pExp2, int nResult);

// ---- Work-area pool (512 EXP, guarded by cs_exp_wksp) ----

constexpr DWORD EXP_WKSP_COUNT = 512;
extern DWORD expwksptop;  // free work areas (the top of the free stack)
void exp_wksp_init();
// A free work area; null after a FATAL report when all 512 are taken.
EXP* exp_wksp_alloc();
// Gives a work area back (a push beyond 512 entries is ignored; null is ignored).
void exp_wksp_free(EXP* ptr);

// ---- Auto-variable namespaces (256 variable tables, guarded by cs_exp_avh) ----

constexpr DWORD EXP_AVH_COUNT = 256;
extern DWORD expavhnulltop;   // free slots that have no table yet
extern DWORD expavhreadytop;  // free slots whose table exists
void exp_auto_variable_init();
// A namespace for one evaluation; EXP_AVH_COUNT after a FATAL report when none is left.
DWORD exp_auto_variable_alloc();
// Destroys the namespace's variables and gives the slot back (its table is kept).
void exp_auto_variable_free(DWORD avh_index);
WORD exp_auto_variable_get(DWORD avh_index, const char* pszName, char* pszDest, WORD nMaxLength, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE tootype);
WORD exp_auto_variable_set(DWORD avh_index, const char* pszName, const char* pszSource, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE tootype);

// ---- Variable access of the keywords ----
// The first character of a name selects its class: '*' a static variable of `handle`
// (the '*' is removed), '!' an auto variable of `handle` (kept in the name), any other
// a global variable.

// Copies the value (at most nMaxLength - 1 characters) and returns its length.
WORD GetVar(HASH_HDL handle, const char* pszName, char* pszDest, WORD nMaxLength, SDVIDX tooindex,
            TALLY_OBJECT_TYPE tootype);
// Sets the value; returns the characters stored (0 on failure). A changed global
// variable is passed to the peer units when this unit is the active one.
WORD SetVar(HASH_HDL handle, const char* pszName, const char* pszSource, SDVIDX tooindex,
            TALLY_OBJECT_TYPE tootype);
// Keeps a hidden copy of a value: TRUE when pszSource differs from the last one given
// under this name. An empty name returns FALSE and touches nothing.
BOOL SetIntVar(HASH_HDL handle, const char* pszName, const char* pszSource, SDVIDX tooindex,
               TALLY_OBJECT_TYPE tootype);

// ---- Durations ----

// DUR's rounding: 1..4 give 5; below 1276 rounded up to a multiple of 5; else 1275.
long NormalizeTime(long lTime);

// ---- Debug aids ----

extern RW_SEMAPHORE expcode_rws;
constexpr int EXP_LOG_LINES = 30;
constexpr int EXP_LOG_LINE_SIZE = 1024;
extern char expression_log[EXP_LOG_LINES][EXP_LOG_LINE_SIZE];  // under lock_exp_debug
extern WORD expression_level;
constexpr DWORD EXP_TRACE_LOG_SIZE = 16777216;
extern DWORD exp_trace_log_put;
void lock_exp_debug();
void unlock_exp_debug();
// Writes the trace log to the debug file.
void dump_expression_trace();
// Parse-time statistics: event 0 before, 1 after an evaluation.
void exp_parse_time(int event);
