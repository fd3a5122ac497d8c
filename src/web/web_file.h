// Which file a request names, and who may have it. The web console reaches files two
// ways: a GET on the web server (port 80) and the text file transfer ("FT") on the
// websocket. Both resolve the name to a file and ask web_file_kind what it is; the kind
// says who may read it and whether it may be written:
//
//   kind      the files                                             read         write (FT)
//   CONSOLE   the console's own scripts, <system>/qmxweb/**/*.js    anyone       Admin
//   PAGE      a page of the system folder (*.htm, *.html)           logged in    Admin
//   LOG       debug.txt and qmxcoredump.log of the log folder       logged in    nobody
//   OPTIONS   the start-up option file <system>/QMXARG.TXT          Admin        Admin
//   SYSTEM    any other file of the system folder                   Admin        Admin
//   CLOSED    the unit's record files (*.CFG, their backups, damaged and temporary copies),
//             identity files (*.ID), the permission folder, the backup folder QMXBCKUP,
//             the configuration folder, every other file of the log folder and every
//             file outside the two folders                          nobody       nobody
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
// file outside the two folders.
BOOL web_file_name_resolve(const char* path, char* dst, size_t dstlen);

enum WEB_FILE_KIND : BYTE {
  WEB_FILE_CONSOLE,
  WEB_FILE_PAGE,
  WEB_FILE_LOG,
  WEB_FILE_OPTIONS,
  WEB_FILE_SYSTEM,
  WEB_FILE_CLOSED,
};

// Who may read a kind of file (the table above).
enum WEB_FILE_READER : BYTE {
  WEB_FILE_ANYONE,     // no session needed
  WEB_FILE_LOGGED_IN,  // any logged-in account
  WEB_FILE_ADMIN,      // an Admin's session
  WEB_FILE_NOBODY,
};

// The start-up option file's name in the system folder.
constexpr char WEB_FILE_OPTIONS_NAME[] = "QMXARG.TXT";

// The kind of a resolved file name (a full path as the file layer opens it).
WEB_FILE_KIND web_file_kind(const char* resolved);
// Who may read a file of that kind.
WEB_FILE_READER web_file_reader(WEB_FILE_KIND kind);
// TRUE when an Admin may write (replace, append to, remove) a file of that kind.
BOOL web_file_writable(WEB_FILE_KIND kind);
// TRUE when an account (logged_in, admin) may read a file of that kind.
BOOL web_file_readable(WEB_FILE_KIND kind, BOOL logged_in, BOOL admin);
