// Web console commands whose handlers are not built yet. The dispatcher reads their
// fields by the command table and calls these; each does nothing, and the measuring
// ones only measure.
#pragma once

#include "qmx_types.h"

// "HT" pages.
BOOL wapi_qmxinfo_return(BYTE web_socket_index, const char* Command, const char* UserName, const char* PageName,
                         BOOL immediate);
BOOL wapi_qmxfirm_return(BYTE web_socket_index, const char* Command, const char* UserName, const char* PageName,
                         BOOL immediate);
