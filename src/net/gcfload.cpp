// Live pieces of the GCF configuration loader (see gcfload.h).
#include "net/gcfload.h"

void gcfload_init() {}

BOOL gcfload_message_check(WORD, const char*, WORD, WORD, WORD) { return TRUE; }
