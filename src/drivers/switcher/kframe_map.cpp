// The K-Frame tables onto the router: switcher outputs ("op.N") and VPE buses become
// crosspoints, sources become labelled inputs, and each re-entry bus is joined to its
// input by a tally signal, so tally follows a VPE output back to its cameras. Also the
// router I/O events of outputs and inputs that configuration made for the switcher.
//
// Everything but `kframe_init_fnc` runs on the switcher's task under the router array's
// writer lock (re-entrant: the nested lock of a queued event is the same holder's).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "drivers/switcher/kframe.h"
#include "drivers/switcher/switcher_hooks.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/signals.h"

namespace {

constexpr MEMIDX KFRAME_MAP_NONE = 0xFFFF;
constexpr size_t KFRAME_MAP_IO_NAME = 21;    // I/O device names: 20 characters and NUL
constexpr size_t KFRAME_MAP_LONG_NAME = 195; // names the batch forms: up to 194 characters
constexpr size_t KFRAME_MAP_NAME_MAX = 20;   // the name tables (I/O and signals) keep 20 characters
constexpr WORD KFRAME_MAP_INFO_QUEUED = 4;   // info word: queue position + 1 while queued
constexpr UINT KFRAME_MAP_OUTPUT_TALLY_CHANGES = 0x0090;
constexpr UINT KFRAME_MAP_VPE_OUTPUT_CHANGES = 0x0335;
constexpr UINT KFRAME_MAP_VPE_INPUT_CHANGES = 0x3C75;
constexpr UINT KFRAME_MAP_VPE_INPUT_SUITE1 = 0x0400;
constexpr int KFRAME_MAP_SUITES = 2;
constexpr int KFRAME_MAP_VPES = 8;
constexpr int KFRAME_MAP_SLOT_OUTPUTS = 16;
constexpr int KFRAME_MAP_VPE_INPUTS = 32;
constexpr int KFRAME_MAP_LOGICAL = 1024;
constexpr int KFRAME_MAP_ENGINEERING = 512;
constexpr int KFRAME_MAP_SWITCHER_OUTPUTS = 128;
constexpr int KFRAME_MAP_COLUMN = 12;

using kframe_map_text_t = std::string_view;

// What handling an output came to.
enum class KFRAME_MAP_RC { done, clear, leave, fail };

struct KFRAME_MAP_CTX {
  KFRM_PORT& p;
  MEMIDX router = KFRAME_MAP_NONE;
  char router_name[KFRAME_MAP_IO_NAME] = "";
  bool batch = false;         // names over 20 characters are refused, not cut
  bool leave = false;         // an unresolved source leaves the bus as it is
  bool warned = false;        // the batch's one WARNING for an over-long name was given
  UINT* changes = nullptr;    // the batch's change bits
  // Contributing inputs found so far, by suite, VPE and input number (1-32): every
  // output of a VPE names the same few, so each is looked up once per batch.
  MEMIDX contribution[KFRAME_MAP_SUITES][KFRAME_MAP_VPES][KFRAME_MAP_VPE_INPUTS + 1];
  explicit KFRAME_MAP_CTX(KFRM_PORT& port) : p(port) {
    for (auto& suite : contribution)
      for (auto& vpe : suite)
        for (MEMIDX& input : vpe) input = KFRAME_MAP_NONE;
  }
};

bool kframe_map_debug(WORD bit) { return debug_flag[KFRAME_DEBUG_FLAG] && (debug_output_verbosity & bit) != 0; }

// A text of the value pool (empty for pool index 0 or one outside the pool).
kframe_map_text_t kframe_map_text(const KFRM_PORT& p, short index) {
  if (p.pool == nullptr || index <= 0 || index >= static_cast<int>(KFRAME_POOL_SIZE)) return {};
  const char* t = reinterpret_cast<const char*>(p.pool) + index;
  return {t, strnlen(t, KFRAME_POOL_SIZE - static_cast<size_t>(index))};
}
int kframe_map_len(kframe_map_text_t t) { return static_cast<int>(t.size()); }
void kframe_map_copy(char* dst, size_t size, kframe_map_text_t t) {
  if (size == 0) return;
  const size_t n = t.size() < size - 1 ? t.size() : size - 1;
  if (n > 0) memcpy(dst, t.data(), n);
  dst[n] = '\0';
}

// A name formed for an I/O or looked up: handling one output cuts it to 20 characters;
// the batch refuses a longer one (one WARNING per batch), since the name tables keep
// 20 characters and two names alike in those would be found as one.
__attribute__((format(printf, 3, 4))) bool kframe_map_name(KFRAME_MAP_CTX& ctx, char* name, const char* format,
                                                           ...) {
  char formed[KFRAME_MAP_LONG_NAME];
  va_list ap;
  va_start(ap, format);
  const int length = vsnprintf(formed, sizeof formed, format, ap);
  va_end(ap);
  const size_t kept = length < 0 ? 0 : static_cast<size_t>(length);
  if (ctx.batch && kept > KFRAME_MAP_NAME_MAX) {
    if (!ctx.warned) REPORT_ERROR(RPT_WARNING, formed);
    ctx.warned = true;
    return false;
  }
  kframe_map_copy(name, KFRAME_MAP_IO_NAME, kframe_map_text_t(formed, kept < sizeof formed ? kept : sizeof formed - 1));
  return true;
}

// Puts an output or input into a queue of the record once, marking its info word 4.
void kframe_map_queue(QUEUEBM_START& q, MEMIDX io, bool output) {
  if (!__queueBM_after_nodup(&q, io, q.end, &q.start, &q.end, __FILE__, __LINE__)) return;
  const WORD position = queueBM_count(&q);
  if (output)
    router_output_info_set(io, KFRAME_MAP_INFO_QUEUED, position);
  else
    router_input_info_set(io, KFRAME_MAP_INFO_QUEUED, position);
}

void kframe_map_clear(const KFRAME_MAP_CTX& ctx, MEMIDX output) {
  router_reconcile_inputs(ctx.router, output, 0, nullptr);
}

void kframe_map_select(const KFRAME_MAP_CTX& ctx, MEMIDX output, MEMIDX input) {
  _router_write_inputs(ctx.router, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__);
}

// The tally signal from a new re-entry bus to its input: router name, "." and bus name.
// The signal store keeps 20 characters of a name, so a longer one would join this bus
// to another's signal: it is refused instead, and the bus keeps no tally link.
// The signal's name; FALSE when it is too long to keep.
bool kframe_map_signal_name(const KFRAME_MAP_CTX& ctx, const char* name, char (&signal)[2 * KFRAME_MAP_IO_NAME + 2]) {
  snprintf(signal, sizeof signal, "%s.%s", ctx.router_name, name);
  return strlen(signal) <= KFRAME_MAP_NAME_MAX;
}
// A signal of that name left without a source (its router was removed, and this one
// made in its place) is connected again.
void kframe_map_signal(const KFRAME_MAP_CTX& ctx, const char* signal, MEMIDX output, MEMIDX input) {
  MEMIDX index = KFRAME_MAP_NONE;
  const RETVAL found = get_signal_index(signal, &index);
  if (found == RETVAL_CREATED || (found == RETVAL_FOUND && signal_router(index) == KFRAME_MAP_NONE))
    signal_connect_by_index(signal, ctx.router, output, input);
}

// Makes (or finds) the re-entry bus `name`: its output, the input of the same name and
// the signal joining them; queued for handling when asked. The input; none when the
// router is full.
MEMIDX kframe_map_bus(KFRAME_MAP_CTX& ctx, const char* name, bool queue, MEMIDX* bus_output = nullptr) {
  char signal[2 * KFRAME_MAP_IO_NAME + 2];
  const bool signal_kept = kframe_map_signal_name(ctx, name, signal);
  // A refused signal is reported when its bus is new only.
  const bool fresh = !signal_kept && get_router_output_index(ctx.router, name, 1) == KFRAME_MAP_NONE;
  const MEMIDX output = create_router_output(ctx.router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0);
  if (output == KFRAME_MAP_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return KFRAME_MAP_NONE;
  }
  const MEMIDX input = create_router_input(ctx.router, name, 1, CM_CREATE_NEW, 0);
  if (input == KFRAME_MAP_NONE) return KFRAME_MAP_NONE;
  if (signal_kept)
    kframe_map_signal(ctx, signal, output, input);
  else if (fresh)
    REPORT_ERROR(RPT_WARNING, signal);
  if (queue) kframe_map_queue(ctx.p.new_bus_queue, output, true);
  if (bus_output) *bus_output = output;
  return input;
}

// Follows logical source `l` (1-1024) of suite `s` (0-1) to its source and selects it
// on `output`: one step to another logical source, then a VPE's re-entry input or an
// engineering source's input.
KFRAME_MAP_RC kframe_map_follow(KFRAME_MAP_CTX& ctx, int s, int l, bool key, MEMIDX output) {
  KFRM_PORT& p = ctx.p;
  const KFRAME_MAP_RC unresolved = ctx.leave ? KFRAME_MAP_RC::leave : KFRAME_MAP_RC::clear;
  const short* ls = p.LogSrc[s][l - 1];
  int n = l;
  if (key && ls[4])
    n = ls[3];
  else if (ls[2])
    n = ls[1];
  if (n < 1 || n > KFRAME_MAP_LOGICAL) return unresolved;
  ls = p.LogSrc[s][n - 1];
  const kframe_map_text_t vpe = kframe_map_text(p, ls[9]);
  const kframe_map_text_t out = kframe_map_text(p, ls[10]);
  char name[KFRAME_MAP_IO_NAME];
  if (!vpe.empty() && !out.empty()) {
    if (!kframe_map_name(ctx, name, "%d.%.*s.%.*s", s + 1, kframe_map_len(vpe), vpe.data(), kframe_map_len(out),
                         out.data()))
      return KFRAME_MAP_RC::leave;
    const MEMIDX input = kframe_map_bus(ctx, name, true);
    if (input == KFRAME_MAP_NONE) return KFRAME_MAP_RC::fail;
    kframe_map_select(ctx, output, input);
    return KFRAME_MAP_RC::done;
  }
  const int e = key && ls[4] ? ls[3] : ls[1];
  if (e < 1 || e > KFRAME_MAP_ENGINEERING) return KFRAME_MAP_RC::clear;
  const short* es = p.EngSrc[e - 1];
  char long_name[KFRAME_VALUE_SIZE];
  char short_name[KFRAME_VALUE_SIZE];
  const kframe_map_text_t own = kframe_map_text(p, ls[5]);
  kframe_map_copy(long_name, sizeof long_name, own.empty() ? kframe_map_text(p, es[1]) : own);
  kframe_map_copy(short_name, sizeof short_name, kframe_map_text(p, ls[6]));
  const int bnc = key && es[3] != 0 ? es[3] : es[2];
  MEMIDX input = KFRAME_MAP_NONE;
  if (bnc != 0) {
    snprintf(name, sizeof name, "%d", bnc);
    input = create_router_input(ctx.router, name, 1, CM_CREATE_NEW, 0);
    if (input == KFRAME_MAP_NONE) return KFRAME_MAP_RC::fail;
    const WORD short_length = static_cast<WORD>(strlen(short_name));
    const WORD long_length = static_cast<WORD>(strlen(long_name));
    set_router_input_label_conditionally(input, short_name, short_length, long_name, long_length);
    switcher_hooks._vidiru_IO_name_update(FALSE, ctx.router, input, short_name, short_length, long_name, long_length,
                                          __FILE__, __LINE__);
    if (kframe_map_debug(1)) dbg_printf("\nKFRM: set (s/l name) for %s - %s/%s", name, short_name, long_name);
  } else {
    if (long_name[0] == '\0') return unresolved;
    snprintf(name, sizeof name, "%.20s", long_name);
    input = create_router_input(ctx.router, name, 1, CM_CREATE_NEW, 0);
    if (input == KFRAME_MAP_NONE) return KFRAME_MAP_RC::fail;
  }
  kframe_map_select(ctx, output, input);
  return KFRAME_MAP_RC::done;
}

// Switcher output n (1-128): its OutputTally entry's logical source.
KFRAME_MAP_RC kframe_map_switcher_output(KFRAME_MAP_CTX& ctx, int n, MEMIDX output) {
  short* entry = ctx.p.OutputTally[n - 1];
  entry[0] = 0;
  const int suite = entry[2];
  const int l = entry[3];
  if (suite < 1 || suite > KFRAME_MAP_SUITES || l < 1 || l > KFRAME_MAP_LOGICAL) return KFRAME_MAP_RC::clear;
  return kframe_map_follow(ctx, suite - 1, l, false, output);
}

// Inputs (ME or eDPM) of a VPE, by its type.
int kframe_map_input_count(const KFRM_PORT& p, int s, int v) {
  const int count = p.SuiteConfigVPE[s][v][0] ? p.MaxMEInput : p.MaxeDPMInput;
  return count < 0 ? 0 : (count > KFRAME_MAP_VPE_INPUTS ? KFRAME_MAP_VPE_INPUTS : count);
}
// The name of ME or eDPM input `number` (1-32); empty when none.
kframe_map_text_t kframe_map_input_name(const KFRM_PORT& p, int s, int v, int number) {
  if (number < 1 || number > KFRAME_MAP_VPE_INPUTS) return {};
  return kframe_map_text(p, p.SuiteConfigVPE[s][v][0] ? p.ConfigTypesMEInput[number - 1]
                                                       : p.ConfigTypeseDPMInput[number - 1]);
}
// The configured VPE of suite s named `name`; -1 when none.
int kframe_map_vpe_find(const KFRM_PORT& p, int s, kframe_map_text_t name) {
  const int count = p.MaxSuiteConfigVPE[s] > KFRAME_MAP_VPES ? KFRAME_MAP_VPES : p.MaxSuiteConfigVPE[s];
  for (int v = 0; v < count; ++v)
    if (!name.empty() && kframe_map_text(p, p.SuiteConfigVPE[s][v][1]) == name) return v;
  return -1;
}
// The first contribution slot of suite s for the VPE `name`; -1 when none.
int kframe_map_slot_find(const KFRM_PORT& p, const short (&slots)[KFRAME_MAP_VPES][2], kframe_map_text_t name) {
  for (int c = 0; c < KFRAME_MAP_VPES; ++c)
    if (!name.empty() && kframe_map_text(p, slots[c][0]) == name) return c;
  return -1;
}

// The inputs that contribute to VPE output o of slot c: short name + "." + input name,
// each made as a re-entry bus (and queued) when no output of that name exists yet.
// FALSE when the router is full.
bool kframe_map_contributions(KFRAME_MAP_CTX& ctx, int s, int v, int c, int o, kframe_map_text_t short_name,
                              MEMIDX* inputs, WORD* count) {
  KFRM_PORT& p = ctx.p;
  const short* entry = p.VPEOutputContributionOutput[s][c][o];
  *count = 0;
  const int positions = kframe_map_input_count(p, s, v);
  for (int k = 0; k < positions; ++k) {
    const int number = entry[2 + k];
    const kframe_map_text_t input_name = kframe_map_input_name(p, s, v, number);
    if (input_name.empty()) continue;
    MEMIDX& known = ctx.contribution[s][v][number];
    if (known != KFRAME_MAP_NONE) {
      inputs[(*count)++] = known;
      continue;
    }
    char name[KFRAME_MAP_IO_NAME];
    if (!kframe_map_name(ctx, name, "%.*s.%.*s", kframe_map_len(short_name), short_name.data(),
                         kframe_map_len(input_name), input_name.data()))
      continue;
    MEMIDX input = KFRAME_MAP_NONE;
    if (get_router_output_index(ctx.router, name, 1) == KFRAME_MAP_NONE) {
      input = kframe_map_bus(ctx, name, true);
      if (input != KFRAME_MAP_NONE && ctx.changes) *ctx.changes |= KFRAME_MAP_VPE_INPUT_SUITE1 << s;
    } else {
      input = create_router_input(ctx.router, name, 1, CM_CREATE_NEW, 0);
    }
    if (input == KFRAME_MAP_NONE) return false;
    known = input;
    inputs[(*count)++] = input;
  }
  return true;
}

// A VPE output or input bus of suite s: VPE `vpe_name`, output or input `last`. An
// output named from outside ("1.ME1.PgmA") carries the VPE output bus's input; the VPE
// output bus itself carries its contributing input buses; an input bus its source.
KFRAME_MAP_RC kframe_map_vpe(KFRAME_MAP_CTX& ctx, int s, kframe_map_text_t vpe_name, kframe_map_text_t last,
                             bool from_outside, MEMIDX output) {
  KFRM_PORT& p = ctx.p;
  const int v = kframe_map_vpe_find(p, s, vpe_name);
  if (v < 0) return KFRAME_MAP_RC::clear;
  const int c = kframe_map_slot_find(p, p.VPEOutputContribution[s], vpe_name);
  if (c < 0) return KFRAME_MAP_RC::clear;
  const kframe_map_text_t short_name = kframe_map_text(p, p.SuiteConfigVPE[s][v][2]);
  if (!p.VPEOutputContribution[s][c][1] || short_name.empty()) return KFRAME_MAP_RC::clear;
  char name[KFRAME_MAP_IO_NAME];
  for (int o = 0; o < KFRAME_MAP_SLOT_OUTPUTS; ++o) {
    short* entry = p.VPEOutputContributionOutput[s][c][o];
    const kframe_map_text_t out = kframe_map_text(p, entry[1]);
    if (out.empty() || out != last) continue;
    entry[0] = 0;
    if (from_outside) {
      kframe_map_name(ctx, name, "%.*s.%.*s", kframe_map_len(short_name), short_name.data(), kframe_map_len(out),
                      out.data());
      const MEMIDX input = kframe_map_bus(ctx, name, true);
      if (input == KFRAME_MAP_NONE) return KFRAME_MAP_RC::fail;
      kframe_map_select(ctx, output, input);
      return KFRAME_MAP_RC::done;
    }
    MEMIDX inputs[KFRAME_MAP_VPE_INPUTS];
    WORD count = 0;
    if (!kframe_map_contributions(ctx, s, v, c, o, short_name, inputs, &count)) return KFRAME_MAP_RC::fail;
    // Exactly the contributing inputs, in one change handed on.
    router_reconcile_inputs(ctx.router, output, count, inputs);
    return KFRAME_MAP_RC::done;
  }
  const int ci = kframe_map_slot_find(p, p.VPEInputContribution[s], vpe_name);
  if (ci < 0 || !p.VPEInputContribution[s][ci][1]) return KFRAME_MAP_RC::clear;
  const int positions = kframe_map_input_count(p, s, v);
  for (int i = 0; i < positions; ++i) {
    const short* entry = p.VPEInputContributionInput[s][ci][i];
    const kframe_map_text_t in = kframe_map_text(p, entry[0]);
    if (in.empty() || in != last) continue;
    const bool key = in.size() > 4 && in.substr(in.size() - 4) == "-cut";
    const int l = entry[1];
    if (l == 0) return KFRAME_MAP_RC::done;
    if (l < 0 || l > KFRAME_MAP_LOGICAL) return KFRAME_MAP_RC::clear;
    return kframe_map_follow(ctx, s, l, key, output);
  }
  return KFRAME_MAP_RC::clear;
}

// One output by the form of its device name.
KFRAME_MAP_RC kframe_map_by_name(KFRAME_MAP_CTX& ctx, const char* name, MEMIDX output) {
  KFRM_PORT& p = ctx.p;
  int n = 0;
  char first[KFRAME_MAP_IO_NAME] = "";
  char second[KFRAME_MAP_IO_NAME] = "";
  char third[KFRAME_MAP_IO_NAME] = "";
  if (sscanf(name, "op.%d", &n) == 1) {
    if (n < 1 || n > KFRAME_MAP_SWITCHER_OUTPUTS) return KFRAME_MAP_RC::done;
    return kframe_map_switcher_output(ctx, n, output);
  }
  if (sscanf(name, "%d.%20[^.].%20s", &n, second, third) == 3) {
    if (n < 1 || n > KFRAME_MAP_SUITES) return KFRAME_MAP_RC::clear;
    return kframe_map_vpe(ctx, n - 1, second, third, true, output);
  }
  if (sscanf(name, "%20[^.].%20[^.].%20s", first, second, third) == 3) {
    for (int s = 0; s < KFRAME_MAP_SUITES; ++s) {
      const kframe_map_text_t suite = kframe_map_text(p, p.SuiteConfigName[s]);
      if (!suite.empty() && suite == first) return kframe_map_vpe(ctx, s, second, third, true, output);
    }
    return KFRAME_MAP_RC::clear;
  }
  if (sscanf(name, "%20[^.].%20s", first, third) == 2) {
    for (int s = 0; s < KFRAME_MAP_SUITES; ++s)
      for (int v = 0; v < KFRAME_MAP_VPES; ++v) {
        const kframe_map_text_t vpe = kframe_map_text(p, p.SuiteConfigVPE[s][v][1]);
        if (!vpe.empty() && kframe_map_text(p, p.SuiteConfigVPE[s][v][2]) == first)
          return kframe_map_vpe(ctx, s, vpe, third, false, output);
      }
  }
  return KFRAME_MAP_RC::clear;
}

bool kframe_map_start(KFRAME_MAP_CTX& ctx) {
  if (ctx.p.pool == nullptr) {
    if (kframe_map_debug(1)) dbg_printf("\nKFRM: cannot process changes - no pool, %d", ctx.p.port);
    return false;
  }
  ctx.router = ctx.p.router_index.load();
  if (ctx.router == KFRAME_MAP_NONE) return false;
  return get_router_name(ctx.router_name, sizeof ctx.router_name, ctx.router) != 0;
}

// ---- The batch ----

// Switcher outputs whose OutputTally entry changed.
bool kframe_map_batch_outputs(KFRAME_MAP_CTX& ctx) {
  if (kframe_map_debug(1)) dbg_printf("\nKFRM: processing OutputTally changes");
  for (int n = 1; n <= KFRAME_MAP_SWITCHER_OUTPUTS; ++n) {
    short* entry = ctx.p.OutputTally[n - 1];
    if (!entry[0]) continue;
    entry[0] = 0;
    char name[KFRAME_MAP_IO_NAME];
    snprintf(name, sizeof name, "op.%d", n);
    const MEMIDX output = get_router_output_index(ctx.router, name, 1);
    if (output == KFRAME_MAP_NONE) continue;
    const KFRAME_MAP_RC rc = kframe_map_switcher_output(ctx, n, output);
    if (rc == KFRAME_MAP_RC::fail) return false;
    if (rc == KFRAME_MAP_RC::clear) kframe_map_clear(ctx, output);
  }
  return true;
}

bool kframe_map_unusual(kframe_map_text_t name) {
  static constexpr const char* usual[] = {"PgmA", "PgmB", "PgmC", "PgmD", "PvwA",
                                          "PvwC", "LAPA", "LAPB", "LAPC", "LAPD"};
  for (const char* u : usual)
    if (name == u) return false;
  return true;
}

// One changed VPE output o of slot c (VPE v of suite s).
bool kframe_map_batch_vpe_output(KFRAME_MAP_CTX& ctx, int s, int v, int c, int o) {
  KFRM_PORT& p = ctx.p;
  short* entry = p.VPEOutputContributionOutput[s][c][o];
  const kframe_map_text_t out = kframe_map_text(p, entry[1]);
  const kframe_map_text_t vpe = kframe_map_text(p, p.SuiteConfigVPE[s][v][1]);
  const kframe_map_text_t short_name = kframe_map_text(p, p.SuiteConfigVPE[s][v][2]);
  const kframe_map_text_t suite = kframe_map_text(p, p.SuiteConfigName[s]);
  entry[0] = 0;
  if (kframe_map_unusual(out) && kframe_map_debug(1))
    dbg_printf("\nKFRM: unusual output - VPE %d, %d %.*s", v + 1, o + 1, kframe_map_len(out), out.data());
  MEMIDX outputs[2] = {KFRAME_MAP_NONE, KFRAME_MAP_NONE};
  char name[KFRAME_MAP_IO_NAME];
  if (kframe_map_name(ctx, name, "%d.%.*s.%.*s", s + 1, kframe_map_len(vpe), vpe.data(), kframe_map_len(out),
                      out.data()))
    outputs[0] = get_router_output_index(ctx.router, name, 1);
  if (!suite.empty() && kframe_map_name(ctx, name, "%.*s.%.*s.%.*s", kframe_map_len(suite), suite.data(),
                                        kframe_map_len(vpe), vpe.data(), kframe_map_len(out), out.data()))
    outputs[1] = get_router_output_index(ctx.router, name, 1);
  if (outputs[0] == KFRAME_MAP_NONE && outputs[1] == KFRAME_MAP_NONE) return true;
  if (!kframe_map_name(ctx, name, "%.*s.%.*s", kframe_map_len(short_name), short_name.data(), kframe_map_len(out),
                       out.data()))
    return true;
  MEMIDX bus = KFRAME_MAP_NONE;
  const MEMIDX input = kframe_map_bus(ctx, name, false, &bus);
  if (input == KFRAME_MAP_NONE) return false;
  for (MEMIDX output : outputs)
    if (output != KFRAME_MAP_NONE) kframe_map_select(ctx, output, input);
  MEMIDX inputs[KFRAME_MAP_VPE_INPUTS];
  WORD count = 0;
  if (!kframe_map_contributions(ctx, s, v, c, o, short_name, inputs, &count)) return false;
  if (count > 0) router_replace_inputs(ctx.router, bus, count, inputs);
  return true;
}

bool kframe_map_batch_vpe_outputs(KFRAME_MAP_CTX& ctx) {
  KFRM_PORT& p = ctx.p;
  for (int s = 0; s < KFRAME_MAP_SUITES; ++s) {
    const int vpes = p.MaxSuiteConfigVPE[s] > KFRAME_MAP_VPES ? KFRAME_MAP_VPES : p.MaxSuiteConfigVPE[s];
    for (int v = 0; v < vpes; ++v) {
      const kframe_map_text_t vpe = kframe_map_text(p, p.SuiteConfigVPE[s][v][1]);
      if (vpe.empty()) continue;
      const int c = kframe_map_slot_find(p, p.VPEOutputContribution[s], vpe);
      if (c < 0 || !p.VPEOutputContribution[s][c][1] || kframe_map_text(p, p.SuiteConfigVPE[s][v][2]).empty())
        continue;
      for (int o = 0; o < KFRAME_MAP_SLOT_OUTPUTS; ++o) {
        const short* entry = p.VPEOutputContributionOutput[s][c][o];
        if (kframe_map_text(p, entry[1]).empty() || !entry[0]) continue;
        if (!kframe_map_batch_vpe_output(ctx, s, v, c, o)) return false;
      }
    }
  }
  return true;
}

// Every VPE input bus of acquired input slots: its source followed again.
bool kframe_map_batch_vpe_inputs(KFRAME_MAP_CTX& ctx) {
  KFRM_PORT& p = ctx.p;
  if (kframe_map_debug(1)) dbg_printf("\nKFRM: processing VPEInputContribution/LogSrc/EngSrc changes");
  ctx.leave = true;
  for (int s = 0; s < KFRAME_MAP_SUITES; ++s) {
    const int vpes = p.MaxSuiteConfigVPE[s] > KFRAME_MAP_VPES ? KFRAME_MAP_VPES : p.MaxSuiteConfigVPE[s];
    for (int v = 0; v < vpes; ++v) {
      const kframe_map_text_t vpe = kframe_map_text(p, p.SuiteConfigVPE[s][v][1]);
      const kframe_map_text_t short_name = kframe_map_text(p, p.SuiteConfigVPE[s][v][2]);
      if (vpe.empty() || short_name.empty()) continue;
      const int positions = kframe_map_input_count(p, s, v);
      for (int c = 0; c < KFRAME_MAP_VPES; ++c) {
        if (kframe_map_text(p, p.VPEInputContribution[s][c][0]) != vpe || !p.VPEInputContribution[s][c][1]) continue;
        for (int i = 0; i < positions; ++i) {
          const short* entry = p.VPEInputContributionInput[s][c][i];
          const kframe_map_text_t in = kframe_map_text(p, entry[0]);
          if (in.empty()) continue;
          char name[KFRAME_MAP_IO_NAME];
          if (!kframe_map_name(ctx, name, "%.*s.%.*s", kframe_map_len(short_name), short_name.data(),
                               kframe_map_len(in), in.data()))
            continue;
          const MEMIDX output = get_router_output_index(ctx.router, name, 1);
          const int l = entry[1];
          if (output == KFRAME_MAP_NONE || l < 1 || l > KFRAME_MAP_LOGICAL) continue;
          const bool key = in.size() > 4 && in.substr(in.size() - 4) == "-cut";
          const KFRAME_MAP_RC rc = kframe_map_follow(ctx, s, l, key, output);
          if (rc == KFRAME_MAP_RC::fail) return false;
          if (rc == KFRAME_MAP_RC::clear) kframe_map_clear(ctx, output);
        }
      }
    }
  }
  ctx.leave = false;
  return true;
}

// A 12-character column of a status line: the text cut to 11 characters.
void kframe_map_column(char* line, size_t size, kframe_map_text_t text) {
  const size_t used = strlen(line);
  if (used >= size) return;
  const int shown = kframe_map_len(text) < KFRAME_MAP_COLUMN - 1 ? kframe_map_len(text) : KFRAME_MAP_COLUMN - 1;
  snprintf(line + used, size - used, "%-*.*s", KFRAME_MAP_COLUMN, shown, text.data());
}
void kframe_map_trim(char* line) {
  size_t n = strlen(line);
  while (n > 0 && line[n - 1] == ' ') line[--n] = '\0';
}

// Status lines 3-21: the suites and the heading, then per row each suite's VPE and the
// ME and eDPM input and output names.
void kframe_map_info(const KFRM_PORT& p) {
  char* line = kframe_info[3];
  line[0] = '\0';
  for (int s = 0; s < KFRAME_MAP_SUITES; ++s) {
    char suite[KFRAME_INFO_SIZE];
    const kframe_map_text_t name = kframe_map_text(p, p.SuiteConfigName[s]);
    snprintf(suite, sizeof suite, "%d/%.*s", s + 1, kframe_map_len(name), name.data());
    kframe_map_column(line, KFRAME_INFO_SIZE, suite);
  }
  snprintf(line + strlen(line), KFRAME_INFO_SIZE - strlen(line), "%s",
           "ME inputs   ME outputs  eDPM inputs eDPM outputs");
  for (int row = 1; row <= 18; ++row) {
    line = kframe_info[3 + row];
    line[0] = '\0';
    for (int s = 0; s < KFRAME_MAP_SUITES; ++s) {
      char vpe[KFRAME_INFO_SIZE] = "";
      if (row <= KFRAME_MAP_VPES) {
        const short* entry = p.SuiteConfigVPE[s][row - 1];
        const kframe_map_text_t name = kframe_map_text(p, entry[1]);
        const kframe_map_text_t short_name = kframe_map_text(p, entry[2]);
        if (!name.empty())
          snprintf(vpe, sizeof vpe, "%.*s(%.*s)%s", kframe_map_len(name), name.data(), kframe_map_len(short_name),
                   short_name.data(), entry[0] ? "m" : "e");
      }
      kframe_map_column(line, KFRAME_INFO_SIZE, vpe);
    }
    const bool output_row = row <= 8;
    kframe_map_column(line, KFRAME_INFO_SIZE, kframe_map_text(p, p.ConfigTypesMEInput[row - 1]));
    kframe_map_column(line, KFRAME_INFO_SIZE,
                      output_row ? kframe_map_text(p, p.ConfigTypesMEOutput[row - 1]) : kframe_map_text_t{});
    kframe_map_column(line, KFRAME_INFO_SIZE, kframe_map_text(p, p.ConfigTypeseDPMInput[row - 1]));
    kframe_map_column(line, KFRAME_INFO_SIZE,
                      output_row ? kframe_map_text(p, p.ConfigTypeseDPMOutput[row - 1]) : kframe_map_text_t{});
    kframe_map_trim(line);
  }
}

WORD kframe_map_record(MEMIDX router_index) {
  WORD info = 0;
  router_info_get(router_index, 0, &info);
  return info == 0 || info > KFRAME_PORTS ? KFRAME_PORTS : static_cast<WORD>(info - 1);
}

}  // namespace

void kframe_tally_process(KFRM_PORT& p, UINT changes) {
  p.batch_changes = changes;
  ++p.batches;
  if (p.tally_changes_inprogress) return;
  KFRAME_MAP_CTX ctx{p};
  ctx.batch = true;
  ctx.changes = &changes;
  if (!kframe_map_start(ctx)) return;
  p.tally_changes_inprogress = TRUE;
  bool ok = true;
  if (changes & KFRAME_MAP_OUTPUT_TALLY_CHANGES) ok = kframe_map_batch_outputs(ctx);
  if (ok && (changes & KFRAME_MAP_VPE_OUTPUT_CHANGES)) ok = kframe_map_batch_vpe_outputs(ctx);
  if (ok && (changes & KFRAME_MAP_VPE_INPUT_CHANGES)) ok = kframe_map_batch_vpe_inputs(ctx);
  if (ok && (changes & KFRAME_CONFIG_TABLES)) kframe_map_info(p);
  p.tally_changes_inprogress = FALSE;
  if (kframe_map_debug(1)) dbg_printf("\nKFRM: end processing changes");
}

void kframe_tally_process_output(KFRM_PORT& p, MEMIDX output) {
  KFRAME_MAP_CTX ctx{p};
  if (!kframe_map_start(ctx)) return;
  char name[KFRAME_MAP_IO_NAME] = "";
  if (_get_router_output_name(ctx.router, name, KFRAME_MAP_NAME_MAX, 1, output, __FILE__, __LINE__) == 0) return;
  if (kframe_map_by_name(ctx, name, output) == KFRAME_MAP_RC::clear) kframe_map_clear(ctx, output);
}

void kframe_tally_process_input(KFRM_PORT& p, MEMIDX input) {
  const MEMIDX router = p.router_index.load();
  char name[KFRAME_MAP_IO_NAME] = "";
  if (router == KFRAME_MAP_NONE ||
      _get_router_input_name(router, name, KFRAME_MAP_NAME_MAX, 1, input, __FILE__, __LINE__) == 0)
    return;
  int number = 0;
  if (sscanf(name, "%d", &number) == 1 && kframe_map_debug(1)) dbg_printf("\nKFRM: update input %d: %s", input, name);
}

void kframe_reset_port(KFRM_PORT& p) { (void)p; }

BOOL kframe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  const WORD record = kframe_map_record(router_index);
  if (record >= KFRAME_PORTS || (io_event != 1 && io_event != 18)) return FALSE;
  KFRM_PORT& p = kframe_port_ctrl[record];
  const DWORD node[4] = {physical_port, router_index, io_index, io_event};
  _queuePRMBUF_after(node, sizeof node, p.init_fnc_queue.end, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                     __FILE__, __LINE__);
  return TRUE;
}

BOOL kframe_init_fnc_execute(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  (void)physical_port;
  _array_lockw(atp_router, __FILE__, __LINE__);
  const WORD record = kframe_map_record(router_index);
  BOOL ok = TRUE;
  if (record >= KFRAME_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "K-frame I/O referenced before port set up ");
    ok = FALSE;
  } else if (io_event == 1) {
    kframe_map_queue(kframe_port_ctrl[record].new_bus_queue, io_index, true);
  } else if (io_event == 18) {
    kframe_map_queue(kframe_port_ctrl[record].new_inp_queue, io_index, false);
  }
  _array_unlockw(atp_router, __FILE__, __LINE__);
  return ok;
}

void kframe_init_fnc_check(KFRM_PORT& p) {
  if (p.init_fnc_queue.start == 0xFFFF) return;
  DWORD node[4] = {};
  if (!_unqueuePRMBUF(node, sizeof node, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                      __FILE__, __LINE__))
    return;
  kframe_init_fnc_execute(static_cast<PPORT>(node[0]), static_cast<MEMIDX>(node[1]), static_cast<MEMIDX>(node[2]),
                          static_cast<WORD>(node[3]));
}

void kframe_router_pass(KFRM_PORT& p) {
  if ((p.tally_complete & KFRAME_ALL_TABLES) != KFRAME_ALL_TABLES) return;
  kframe_init_fnc_check(p);
  _array_lockw(atp_router, __FILE__, __LINE__);
  const MEMIDX router = p.router_index.load();
  QUEUEBM_START& buses = p.new_bus_queue;
  while (buses.start != 0xFFFF) {
    WORD output = KFRAME_MAP_NONE;
    if (!__unqueueBM(&buses, &output, buses.start, &buses.start, &buses.end, __FILE__, __LINE__)) break;
    router_output_info_set(output, KFRAME_MAP_INFO_QUEUED, 0);
    if (kframe_map_debug(1)) {
      char name[KFRAME_MAP_IO_NAME] = "";
      _get_router_output_name(router, name, KFRAME_MAP_NAME_MAX, 1, output, __FILE__, __LINE__);
      dbg_printf("\nKframe newbus=%.30s  ", name);
    }
    kframe_tally_process_output(p, output);
  }
  QUEUEBM_START& inputs = p.new_inp_queue;
  while (inputs.start != 0xFFFF) {
    WORD input = KFRAME_MAP_NONE;
    if (!__unqueueBM(&inputs, &input, inputs.start, &inputs.start, &inputs.end, __FILE__, __LINE__)) break;
    router_input_info_set(input, KFRAME_MAP_INFO_QUEUED, 0);
    kframe_tally_process_input(p, input);
  }
  if (p.oplist_handle < 8 && router != KFRAME_MAP_NONE) {
    const MEMIDX output = router_output_next(p.oplist_handle, router);
    if (output != KFRAME_MAP_NONE) kframe_tally_process_output(p, output);
  }
  _array_unlockw(atp_router, __FILE__, __LINE__);
}
