// Stand-in of the debug console's page-type switch (see diag_standin.h).
#include "diag/diag_standin.h"

void dbg_page_type_enable(const char*) {}
