// Stand-in for router output control's status entry (see iprroc_standin.h).
#include "drivers/iprouter/iprroc_standin.h"

#include <cstring>

#include "platform/report.h"
#include "router/routerio.h"
#include "router/rxpt.h"

namespace {

constexpr WORD MAX_INPUTS = 10;
constexpr WORD CTRL_MIXER = 0x01;
constexpr DWORD CHANGED = 0x01;

}  // namespace

DWORD iprroc_standin_output_update(WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                                   const char* iname_list, WORD ctrlbits, long, IPR_TAKE_FNC) {
  if (num_input == 0 || !iname_list) return 0;
  if (num_input > MAX_INPUTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  MEMIDX inputs[MAX_INPUTS];
  const char* name = iname_list;
  // The names lie end to end, so each step skips one name and its NUL: "A[1]" advances by 5. One
  // name that gives no input ends the call before router_update3, so no partial set of inputs is
  // recorded.
  for (WORD i = 0; i < num_input; ++i) {
    inputs[i] = find_router_input(router_index, name, TRUE, FALSE);
    if (inputs[i] == 0xFFFF) return 0;
    name += strlen(name) + 1;
  }
  // Only bit 0x01 counts here; control bits of 0x08 leave mixer FALSE.
  const BOOL mixer = (ctrlbits & CTRL_MIXER) ? TRUE : FALSE;
  return router_update3(router_index, output_index, TRUE, mixer, num_input, inputs) ? CHANGED : 0;
}
