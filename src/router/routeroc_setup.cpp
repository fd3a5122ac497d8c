// Router output control: the OC record, the set-up of a record with the take
// permission rule for physical routers, the remote-panel announcement, and deletion.
#include <cstdlib>
#include <cstring>

#include "comm/comm_change.h"
#include "config/cfg_save.h"
#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "router/routeroc_internal.h"
#include "router/routerio.h"
#include "router/rxpt.h"

using roc_detail::NONE;

namespace {

constexpr const char* kTakePrefix = "sv(*RE,ROC_TAKE)";
// Both prefixes are 16 characters long, one ending in ")" and the other in ";", so this length
// serves both; a change to either string must keep them equal.
constexpr size_t kTakePrefixLength = 16;
constexpr const char* kTakeUnitPrefix = "sv(*RE,ROC_TAKE;";
constexpr WORD kOcRecordType = 14;
constexpr WORD kCalcOriginConfig = 2;
constexpr WORD kRetryInterval = 500;
constexpr WORD kRetryCount = 3;

// Field i (0..2) of the record: the NUL-ended strings must all end inside the content.
bool split_fields(const char* message, WORD content_length, const char* fields[3], WORD* total) {
  WORD at = 0;
  for (int i = 0; i < 3; ++i) {
    if (at >= content_length) return false;
    // The search covers only what is left of the content, so a missing NUL fails here. "A", "B"
    // and "C", each with its NUL, move `at` from 0 to 2, 4 and 6, and the total is 6.
    const void* nul = memchr(message + at, '\0', content_length - at);
    if (!nul) return false;
    fields[i] = message + at;
    at = static_cast<WORD>(static_cast<const char*>(nul) - message + 1);
  }
  *total = at;
  // Bytes after the third NUL are not an error; the total simply leaves them out.
  return true;
}

// On refuse, set-up also removes a record the output already has; on accept, it goes on with the
// text as the rule left it.
enum class TakeRule { accept, refuse };

// Applies the take permission rule to the text of an output of a physical router
// (local, or reached over the network); `text` loses an accepted prefix.
TakeRule take_rule(MEMIDX router, const char* router_name, const char* output_name, char* text) {
  const BOOL on_network = router_on_network(router);
  // These routers need no permission, and their text stays as it is, prefix included.
  if (router_is_virtual(router) || (!on_network && !router_is_local(router))) return TakeRule::accept;
  // The ranges overlap, hence memmove; the extra byte carries the NUL along.
  const auto strip = [text](size_t n) { memmove(text, text + n, strlen(text + n) + 1); };
  const bool plain_prefix = strncmp(text, kTakePrefix, kTakePrefixLength) == 0;
  if (!on_network) {
    if (!plain_prefix) {
      REPORT_ERROR(RPT_WARNING, "ROC take disallowed (2) ");
      dbg_printf("on %s::%s", router_name, output_name);
      return TakeRule::refuse;
    }
    if (!router_control_takes_enabled.load()) {
      REPORT_ERROR(RPT_WARNING, "ROC take disallowed (1) ");
      dbg_printf("on %s::%s", router_name, output_name);
      return TakeRule::refuse;
    }
    strip(kTakePrefixLength);
    return TakeRule::accept;
  }
  const WORD unit = exec_hooks.my_interface_no();
  long number = 0;
  // The compare takes in the semicolon, so the unit number starts right after the 16 characters.
  if (strncmp(text, kTakeUnitPrefix, kTakePrefixLength) == 0) {
    const char* digits = text + kTakePrefixLength;
    char* end = nullptr;
    number = strtol(digits, &end, 10);
    // strtol would also take leading blanks or a sign, so the first character must itself be a
    // digit. For "sv(*RE,ROC_TAKE;3)IN1" on unit 3, `end` stands on the ")" at offset 17, 18
    // characters are cut and "IN1" remains.
    if (end != digits && *digits >= '0' && *digits <= '9' && *end == ')') {
      if (number != unit) return TakeRule::refuse;  // another unit's control: silently
      strip(static_cast<size_t>(end - text) + 1);
      return TakeRule::accept;
    }
  } else if (plain_prefix) {
    strip(kTakePrefixLength);
    return TakeRule::accept;
  }
  // Reached without a known prefix or with a malformed unit number; the number printed is 0 when
  // no digits were read.
  REPORT_ERROR(RPT_WARNING, "ROC take disallowed (4) ");
  dbg_printf("\nROC take disallowed: %s::%s,id=%d,%d", router_name, output_name, static_cast<int>(unit),
             static_cast<int>(number));
  return TakeRule::refuse;
}

// The output of that name: device name, then configured name; created under the
// device name when `create`.
MEMIDX output_find(MEMIDX router, const char* output_name, bool create) {
  MEMIDX output = create_router_output(router, output_name, 1, OPT_MIXER, CT_DISCRETE, CM_CREATE_NONE, NONE);
  if (output == NONE) output = create_router_output(router, output_name, 0, OPT_MIXER, CT_DISCRETE, CM_CREATE_NONE, NONE);
  if (output != NONE || !create) return output;
  output = create_router_output(router, output_name, 1, OPT_MIXER, CT_DISCRETE, CM_CREATE_NEW, NONE);
  if (output == NONE)
    REPORT_ERROR(RPT_SYSTEM, "");
  else
    REPORT_ERROR(RPT_INFO, "ROC created");
  return output;
}

// A new record for the output; none when the pool has no element.
MEMIDX record_create(MEMIDX router, MEMIDX output, const char* text) {
  // The caller holds the pool lock, so no other task holding that lock meets the element before it
  // is filled in.
  const MEMIDX index = _array_element_assign(atp_vrouter_info, __FILE__, __LINE__);
  if (index == NONE) return NONE;
  const HASH_HDL variables = hash_vas_setup();
  if (variables == NONE) REPORT_ERROR(RPT_SYSTEM, "");
  BYTE* inputs = nullptr;
  // A non-null bitmap makes evaluation compare whole input sets; with null it compares the single
  // input_index instead.
  if (router_switcher(router)) inputs = static_cast<BYTE*>(calloc(ROUTER_XPT_SNAPSHOT, 1));
  // Defaults are a retry every 500 ms, 3 retries, then giving up (restart 0); they are passed by
  // address so that the call below can replace them.
  DWORD retry = kRetryInterval, retries = kRetryCount, restart = 0;
  comm_routeroc_param_setup(router, &retry, &retries, &restart);
  {
    auto record = ROC_RECORD(index);
    if (!record) return NONE;
    VROUTER_INFO& r = *record.get();
    r.router = router;
    r.output = output;
    r.variable_handle = variables;
    r.control = NVCONTROL{};
    r.control.retry.topcount = retry;
    r.control.failure.topcount = retries;
    r.control.restart.topcount = restart;
    r.control.request_loc = NONE;
    r.control.mode = NVC_DISABLE;
    strncopy(r.text, text, sizeof r.text - 1);
    r.old_text[0] = '\0';
    r.inputs = inputs;
    r.input_index = NONE;
    // No take sequence is open yet; the first version-1 take sends CTE_START and sets this flag.
    r.cteflg = FALSE;
    // With 0 here, the first result that lists an input differs in count, so a take becomes due
    // even though nothing was handed over before.
    r.input_count = 0;
    r.eval_count = 0;
    r.tally_queue = QUEUE_START{NONE, NONE};
    r.change = FALSE;
    r.tqd_set = FALSE;
    memset(r.event, 0, sizeof r.event);
  }
  {
    auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output);
    // Linked only after the record is filled in; from here on the output leads to its record.
    if (out) out->vrouter_info = index;
  }
  router_hooks.tally_refresh_request(devidx_from_memidx(index), TOOBJ_ROC);
  return index;
}

}  // namespace

BOOL router_control(char* message_buffer, WORD* message_length, WORD message_content_length, WORD message_source,
                    WORD) {
  const char* fields[3] = {};
  WORD total = 0;
  // A record cut short would be read past its end: refused whole, nothing stored.
  if (!message_buffer || !split_fields(message_buffer, message_content_length, fields, &total)) {
    REPORT_ERROR(RPT_WARNING, "OC record cut short");
    if (message_length) *message_length = message_content_length;
    return FALSE;
  }
  if (message_length) *message_length = total;
  // With this switch off the record counts as handled: the caller gets TRUE and the length, but no
  // name is checked and nothing is set up or stored.
  if (!debug_flag[roc_detail::MESSAGE_PROCESS_FLAG]) return TRUE;
  const char* router_name = fields[0];
  const char* output_name = fields[1];
  const char* text = fields[2];
  const size_t router_length = strlen(router_name);
  if (router_length == 0) {
    REPORT_ERROR(RPT_WARNING, router_name);
    return FALSE;
  }
  if (router_length > roc_detail::kNameMax) {
    dbg_printf("\nrouter name size %d", static_cast<int>(router_length));
    REPORT_ERROR(RPT_WARNING, router_name);
    return FALSE;
  }
  if (strlen(output_name) > roc_detail::kNameMax) {
    REPORT_ERROR(RPT_WARNING, output_name);
    return FALSE;
  }
  if (router_control_setup(router_name, output_name, text)) {
    // The message is stored as received, take prefix included, while the record keeps the stripped
    // text. A reload therefore passes through the take rule again.
    if (message_length) _cfg_store(kOcRecordType, message_buffer, total, message_source, __FILE__, __LINE__);
    router_hooks._tally_calc_post(kCalcOriginConfig, __FILE__, __LINE__);
  }
  // Runs even when set-up returned FALSE, so an unchanged record is announced again.
  router_control_gpiport_setup(router_name, output_name, text, TRUE);
  return TRUE;
}

BOOL router_control_setup(const char* router_name, const char* output_name, const char* text) {
  if (!router_name || !output_name) return FALSE;
  BOOL result = FALSE;
  MEMIDX record_index = NONE;
  {
    // The block releases this lock and the pool lock before the evaluation request is queued.
    // Inside it the order is this lock (level 4) first, then the pool (80).
    roc_detail::RocWriteLock hold(&roc_detail::router_control_rws);
    MEMIDX router = NONE;
    const RETVAL found = get_router_index(router_name, &router);
    if (found == RETVAL_FAIL) return FALSE;
    // The rule cuts the prefix from this copy, so the caller's message stays whole for storing;
    // text beyond 299 characters is dropped.
    char accepted[ROC_TEXT_SIZE] = {};
    strncopy(accepted, text ? text : "", sizeof accepted - 1);
    if (take_rule(router, router_name, output_name, accepted) == TakeRule::refuse) {
      // Looks up only, since an output should not be created just to have no record. An earlier
      // record goes, so sending a text without its permission ends the control.
      const MEMIDX output = output_find(router, output_name, false);
      if (output != NONE) router_control_delete(output);
      return FALSE;
    }
    if (found == RETVAL_CREATED) {
      if (!router_setup(router, router_output_size(router), router_input_size(router), NULL_ROUTER,
                        ROUTER_INTERFACE_NONE, ROUTER_PORT_CLEARED, 0xFFFFFFFF, 0xFFFFFFFF, FALSE,
                        router_name[0] == '*', FALSE, "") ||
          !set_router_name(router_name, router))
        return FALSE;
    }
    const MEMIDX output = output_find(router, output_name, true);
    if (output == NONE) return FALSE;
    // The same condition evaluation applies: it deletes the record of a non-static router that is
    // remote or implicit, so one made here would not last.
    if (!((router_is_local(router) && router_is_explicit(router)) || router_is_static(router))) return FALSE;
    auto pool = ROC_POOL_LOCK();
    record_index = roc_detail::record_of(output);
    if (record_index == NONE) {
      record_index = record_create(router, output, accepted);
      if (record_index == NONE) return FALSE;
      result = TRUE;
    } else {
      auto record = ROC_RECORD(record_index);
      // Compares the stripped texts, so sending the same expression twice gives FALSE, with no
      // storing and no evaluation. A changed text keeps the record's variables, counters and open
      // take sequence.
      if (record && strcmp(record->text, accepted) != 0) {
        strncopy(record->text, accepted, sizeof record->text - 1);
        result = TRUE;
      }
    }
    router_ctrl_output_insert(router, output);
  }
  if (result)
    router_hooks._tally_queue_output_object_request_evaluate(devidx_from_memidx(record_index), TOOBJ_ROC, __FILE__,
                                                             __LINE__);
  return result;
}

void router_control_gpiport_setup(const char* router_name, const char* output_name, const char* text, BOOL create) {
  MEMIDX router = NONE;
  if (!router_name || get_router_index(router_name, &router) == RETVAL_FAIL) return;
  const WORD model = router_model(router);
  if (!router_is_local(router) || !router_is_explicit(router) || model != ROUTER_MODEL_ZOVIR) return;
  const WORD port = router_physical_port(router);
  // Ports 0 to 12 are passed on.
  if (port > 12) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // The expression is read as a plain number here, and so is the output name: output "12" with
  // text "100" gives serial 12 and base 100. Text that does not start with a number gives 0.
  const WORD base = static_cast<WORD>(atoi(text ? text : ""));
  const WORD serial = static_cast<WORD>(atoi(output_name ? output_name : ""));
  router_hooks.gpiport_event(GPIPEVT_OC, create, port, base, serial, model);
}

void router_control_delete(MEMIDX output_index) {
  // Evaluation calls this while already holding the pool lock, so the lock has to nest. Such a
  // caller must not use the record afterwards.
  auto pool = ROC_POOL_LOCK();
  const MEMIDX index = roc_detail::record_of(output_index);
  if (index == NONE) return;
  BYTE* inputs = nullptr;
  HASH_HDL variables = NONE;
  {
    auto record = ROC_RECORD(index);
    if (!record) return;
    // A sequence opened while takes were disabled, or before its request reached the
    // timer task, is not queued: it is ended too, or the driver keeps it open.
    roc_detail::take_sequence_close(record.get(), router_model(record->router), true);
    // Both handles are moved out and cleared in the record before they are released, so the
    // element never keeps a reference to freed memory or a removed table.
    inputs = record->inputs;
    record->inputs = nullptr;
    variables = record->variable_handle;
    record->variable_handle = NONE;
  }
  free(inputs);
  // The record's own variables go with it (the table would otherwise be lost).
  if (variables != NONE) hash_vas_remove(variables);
  array_element_delete(atp_vrouter_info, index, __FILE__, __LINE__);
  auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
  // Cleared under the same pool lock as the deletion; otherwise the output would name an element
  // that may later belong to another output.
  if (out) out->vrouter_info = NONE;
}
