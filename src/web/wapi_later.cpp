// Do-nothing handlers of the web console commands not built yet.
#include "web/wapi_later.h"

BOOL wapi_qmxinfo_return(BYTE, const char*, const char*, const char*, BOOL) { return FALSE; }
BOOL wapi_qmxfirm_return(BYTE, const char*, const char*, const char*, BOOL) { return FALSE; }
