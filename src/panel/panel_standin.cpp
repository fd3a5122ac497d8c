// Front panel and changeover calls answered as a unit in local mode.
#include "panel/panel_standin.h"

BOOL xover_local_mode() { return TRUE; }
