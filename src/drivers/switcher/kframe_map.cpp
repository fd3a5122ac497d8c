// The K-Frame tables onto the router: the batch of changes handed over by a receive
// call and the router-side work of a normal pass.
#include "drivers/switcher/kframe.h"

void kframe_tally_process(KFRM_PORT& p, UINT changes) {
  p.batch_changes = changes;
  ++p.batches;
}

void kframe_router_pass(KFRM_PORT& p) { (void)p; }
