// Which file a GET names. The web console reads its pages, scripts and data files from
// the system folder and the debug file and core-dump log from the log folder; no other
// file of the unit is served.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// The longest file name built for a request (characters).
constexpr size_t WEB_FILE_NAME_MAX = 1023;

// Resolves a request path to the file it serves into dst (dstlen bytes). A path with
// no '/' after its first character names a file of the system folder; any other path
// is a unit path resolved under the root folder (qmx_root_resolve) and must lie in the
// system folder or the log folder. Refused (FALSE, dst empty): a path not starting
// with '/', one holding a backslash or a ".." component, a name of WEB_FILE_NAME_MAX
// characters or more or one the file layer would refuse (FILEUSER_PATH_LIMIT), and any
// file outside the two folders. A refused path is served as a missing file.
BOOL web_file_name_resolve(const char* path, char* dst, size_t dstlen);
