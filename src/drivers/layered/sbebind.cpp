// Sony SBE router binding: outputs and inputs of the Router bound to the device's
// destinations and sources, crosspoints, tally groups and new-I/O retries.
// Placeholder steps until the application layer lands: nothing is bound yet.
#include "drivers/layered/sbemem.h"

BOOL SBEd_router_bind(WORD, BOOL, BOOL) { return FALSE; }
void SBEd_tally_table_update(WORD port) {
  for (WORD g = 0; g < SBE_TALLY_GROUPS; ++g) SBEd_tally_group_update(port, g);
}
void SBEd_tally_group_update(WORD, WORD) {}
void SBEd_newio_check(WORD) {}
