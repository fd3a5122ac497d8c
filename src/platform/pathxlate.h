// Translation of the DOS-style and bare file names the program uses ("C:/QMXBCKUP/
// CON2BKP.TXT", "QMXARG.TXT", "debug.txt") into paths under the unit's directories.
//
// Directory choice: "debug.txt" and names ending ".bmp" go to fileuser_log_path,
// "PI.CFG" to fileuser_system_path, other names ending ".CFG" to fileuser_cfg_path
// (an empty configuration folder is a FATAL report at the caller's position and is
// used empty), anything else to fileuser_system_path (names compared ignoring case).
// A leading "/" or "\" puts the name under filesystem_root_path instead (the separator
// is dropped); a leading "C:/" or "C:\" (either case) is dropped; a leading "." is
// dropped. The result is directory + "/" + rest, every "\" turned into "/".
//
// The directory settings are read without a lock: they change only during start-up
// and on a configuration-folder change.
#pragma once

#include "qmx_types.h"

// Translates src into dst (at most dstlen bytes including NUL). Returns the bytes
// written including NUL; 0 with dst empty when the whole path does not fit (a cut
// path could name a different file) or dstlen <= 0 (nothing written then).
UINT _fileuser_path_translate(char* dst, LONG dstlen, const char* src, const char* cfile, int line);
// Copies src into dst turning every "\" into "/", no directory mapping. Returns the
// bytes written including NUL; 0 with dst empty when it does not fit, 0 and nothing
// written for dstlen <= 0. cfile and line are the caller's position (unused).
UINT _fileuser_path_convert(char* dst, LONG dstlen, const char* src, const char* cfile, int line);
