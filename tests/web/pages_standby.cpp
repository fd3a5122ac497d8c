#include "pages_standby.h"

#include "panel/panel_standin.h"

void pages_test_set_standby(bool standby) {
  // Only local_active follows the flag, inverted.
  panel_standin_answers({.local_active = standby ? FALSE : TRUE, .present = TRUE, .local_master = FALSE});
}
