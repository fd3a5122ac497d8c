// Fixture of the seam check (never compiled): one row with its assert, one row and one
// adapter without.
#include "wiring_types.h"

void wiring_checked(SDVIDX statdev_index) { checked(statdev_index); }
void wiring_unchecked(WORD statdev_index) { unchecked(statdev_index); }

void wiring_fill() {
  ROUTER_HOOKS& router = router_hooks;
  router.checked_row = checked;
  router.unchecked_row = wiring_unchecked;
  router.lambda_row = [] { nothing(); };
}

static_assert(row_is<&ROUTER_HOOKS::checked_row, &checked>);
static_assert(forwards<&wiring_checked, &checked, 0>());
