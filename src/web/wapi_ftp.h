// Text file transfer over the web console ("FT"): block reads, uploads collected in a
// per-user upload file and put in place by a commit, size queries, deletes and JSON
// file lists. A plain name is taken under the system folder, a name holding a
// backslash after its first character is a full path from the file system root; a
// request runs for the account of the client's session and reaches only the files
// web_file.h gives that account: a User reads the console's own files, the pages and
// the two log files; an Admin besides reads and writes the option file and the other
// files of the system folder (its uploads) and lists them. The unit's record, identity
// and permission files, another user's unfinished upload, ".." components and every
// file outside the two folders are refused, as is a client with no session, with the
// refusal reply ("NT", wapi_access.h) and its reason. The upload file is named by the
// session's user, never by the name the request carries.
#pragma once

#include "qmx_types.h"

constexpr WORD WAPI_FT_BLOCK_MAX = 512;

// One "FT" request; its reply goes to the client through the web console's transmit
// function. A code other than 'R', 'W' and 'Q' gets no reply.
void wapi_Text_file_transfer_return(BYTE web_socket_index, const char* UserName, const char* Command, char code,
                                    BYTE bflag, WORD wcount, WORD wpsize, const char* FileName, const char* Payload,
                                    WORD Payloadlen, BOOL immediate);
// The JSON list {"filetype":"maplist","list":[...]} of the files (not folders)
// matching the pattern, cut at `length` bytes; its length, 0 when nothing matches.
WORD wapi_get_filelist_json(const char* filespec_name, char* jlist, WORD length);
// The path an "FT" name resolves to (at most 255 characters); FALSE when the name is
// refused or the path would not fit.
BOOL wapi_ft_path(const char* FileName, char* path, WORD path_length);
