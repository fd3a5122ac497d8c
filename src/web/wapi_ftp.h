// Text file transfer over the web console ("FT"): block reads, uploads collected in a
// per-user upload file and put in place by a commit, size queries, deletes and JSON
// file lists. Names reach only the system folder and the log folder: a plain name is
// taken under the system folder, a name holding a backslash after its first character
// is a full path from the file system root and must lie inside one of the two; ".."
// components and upload user names holding "/", "\\" or ".." are refused with the
// failure reply (count and length 0).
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
