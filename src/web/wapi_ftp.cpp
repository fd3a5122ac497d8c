// Text file transfer over the web console.
#include "web/wapi_ftp.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_user.h"
#include "web/web_file.h"

namespace {

constexpr int kWapiFtpDebugWapi = 89;  // "9 - Debug WAPI"
constexpr WORD kWapiFtpPathMax = 256;
constexpr WORD kUploadMax = 128;

bool wapi_ftp_debug(WORD bits) { return debug_flag[kWapiFtpDebugWapi] && (debug_output_verbosity & bits); }

// TRUE when path lies inside folder (a path below it, not the folder itself).
bool wapi_ftp_inside(const char* path, const char* folder) {
  const size_t n = strlen(folder);
  return n > 0 && strncmp(path, folder, n) == 0 && path[n] == '/' && path[n + 1] != 0;
}

// A ".." component anywhere in the name, with either separator.
bool climbs(const char* name) {
  for (const char* p = name; (p = strstr(p, "..")) != nullptr; p += 2) {
    const bool start = p == name || p[-1] == '/' || p[-1] == '\\';
    const bool end = p[2] == 0 || p[2] == '/' || p[2] == '\\';
    if (start && end) return true;
  }
  return false;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int hex3(char* at, unsigned v) { return snprintf(at, 4, "%03x", v & 0xFFF); }

// What a request does to its file.
enum FtAct { FT_READ, FT_LIST, FT_WRITE };

FtAct ft_act(char code, BYTE bflag) {
  if (code == 'W') return FT_WRITE;
  if (code == 'R') return FT_READ;
  if (bflag & 0x0C) return FT_WRITE;  // remove or commit
  if (bflag & 0x02) return FT_LIST;
  return (bflag & 0x01) ? FT_WRITE : FT_READ;  // the start of an upload empties the target
}

// TRUE when the name ends in "." and the name of a web user other than `own`: that
// user's unfinished upload of the file before it.
bool others_upload(const char* path, const char* own) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  if (!dot || (slash && dot < slash) || dot == path || dot[1] == 0) return false;
  const char* user = dot + 1;
  if (strcmp(user, own) == 0) return false;
  if (strcmp(user, "vobre") == 0) return true;
  for (WORD i = 1; i < WAPI_USER_INDEX_COUNT; ++i) {
    char name[WAPI_ACCOUNT_NAME_MAX + 1];
    if (wapi_user_name_retrieve(i, name, sizeof name) != 0 && strcmp(name, user) == 0) return true;
  }
  return false;
}

// Why the account may not do `act` to the file (empty: it may). `path` is empty when
// the name could not be resolved.
void ft_refusal(const WAPI_CLIENT_ACCOUNT& a, FtAct act, const char* path, char* why, size_t size) {
  why[0] = 0;
  const WEB_FILE_KIND kind = path[0] ? web_file_kind(path) : WEB_FILE_CLOSED;
  const char* verb = act == FT_WRITE ? "write" : act == FT_LIST ? "list" : "read";
  if (kind == WEB_FILE_CLOSED) {
    snprintf(why, size, "user %s (%s) may not %s that file: the unit serves no record, identity or permission file "
             "and nothing outside its system folder", a.user, wapi_account_level(a), verb);
  } else if (act == FT_WRITE && !web_file_writable(kind)) {
    snprintf(why, size, "user %s (%s) may not write the unit's log files", a.user, wapi_account_level(a));
  } else if ((act == FT_LIST && !a.admin) || (act == FT_READ && !web_file_readable(kind, TRUE, a.admin))) {
    snprintf(why, size, "user %s (%s) may not %s %s", a.user, wapi_account_level(a), verb,
             kind == WEB_FILE_OPTIONS ? "the start-up option file" : "files other than the web console's own");
  } else if (act != FT_LIST && others_upload(path, a.user)) {
    snprintf(why, size, "user %s (%s) may not %s another user's unfinished upload", a.user, wapi_account_level(a),
             verb);
  }
}

}  // namespace

BOOL wapi_ft_path(const char* FileName, char* path, WORD path_length) {
  if (!FileName || FileName[0] == 0 || climbs(FileName)) return FALSE;
  char joined[kWapiFtpPathMax];
  UINT n;
  if (FileName[1] != 0 && strchr(FileName + 1, '\\')) {
    // A full path from the file system root.
    n = _fileuser_path_translate(joined, sizeof joined, FileName,
                                 __FILE__, __LINE__);
  } else {
    char raw[kWapiFtpPathMax];
    const int k = snprintf(raw, sizeof raw, "%s%s", fileuser_system_path, FileName);
    if (k < 0 || k >= static_cast<int>(sizeof raw)) return FALSE;
    n = _fileuser_path_convert(joined, sizeof joined, raw, __FILE__, __LINE__);
  }
  if (n == 0) return FALSE;
  // One separator between components (a root of "/" gives "//" at the start).
  UINT w = 0;
  for (UINT r = 0; joined[r]; ++r)
    if (!(joined[r] == '/' && w > 0 && joined[w - 1] == '/')) joined[w++] = joined[r];
  joined[w] = 0;
  n = w + 1;
  // Checked again on the result: the platform's rules drop a leading "." of a name,
  // which can make a ".." component of "...".
  if (n > path_length || climbs(joined)) return FALSE;
  if (!wapi_ftp_inside(joined, fileuser_system_path) && !wapi_ftp_inside(joined, fileuser_log_path)) return FALSE;
  memcpy(path, joined, n);
  return TRUE;
}

WORD wapi_get_filelist_json(const char* filespec_name, char* jlist, WORD length) {
  if (length == 0) return 0;
  char pattern[kWapiFtpPathMax];
  if (_fileuser_path_convert(pattern, sizeof pattern, filespec_name, __FILE__, __LINE__) == 0) return 0;
  WORD at = 0;
  auto append = [&](const char* s) {
    for (; *s && at + 1 < length; ++s) jlist[at++] = *s;
    jlist[at] = 0;
  };
  append("{\"filetype\":\"maplist\",\"list\":[");
  _finddata_t info{};
  long handle = _findfirst(pattern, &info);
  int names = 0;
  // Names the web console may not have are left out (web_file.h).
  const char* slash = strrchr(pattern, '/');
  const std::string folder = slash ? std::string(pattern, static_cast<size_t>(slash - pattern) + 1) : std::string();
  for (int more = handle >= 0 ? 0 : -1; more == 0; more = _findnext(handle, &info)) {
    if (info.attrib & FILE_ATTRIB_DIRECTORY) continue;
    const std::string file = folder + info.name;
    // So are the unfinished uploads, every user's.
    if (web_file_kind(file.c_str()) == WEB_FILE_CLOSED || others_upload(file.c_str(), "")) continue;
    if (names++ > 0) append(",");
    append("\"");
    append(info.name);
    append("\"");
  }
  if (names == 0) {
    jlist[0] = 0;
    return 0;
  }
  append("]}");
  if (wapi_ftp_debug(0x02)) dbg_printf("\nwebtftp: json file list= %s", jlist);
  return at;
}

void wapi_Text_file_transfer_return(BYTE web_socket_index, const char* UserName, const char* Command, char code,
                                    BYTE bflag, WORD wcount, WORD wpsize, const char* FileName, const char* Payload,
                                    WORD Payloadlen, BOOL immediate) {
  if (code != 'R' && code != 'W' && code != 'Q') return;
  // The request runs for the account of the client's session, and only on the files
  // that account may have (web_file.h).
  WAPI_CLIENT_ACCOUNT account{};
  if (!wapi_client_account(web_socket_index, &account)) {
    wapi_refusal_send(web_socket_index, Command, "", "no logged-in session: the session ended or its user is gone");
    return;
  }
  const WORD size = wpsize > WAPI_FT_BLOCK_MAX ? WAPI_FT_BLOCK_MAX : wpsize;
  unsigned count = 0, length = 0;
  char data[WAPI_FT_BLOCK_MAX + 1];
  WORD attached = 0;
  char path[kWapiFtpPathMax] = "";
  char upload[kUploadMax];
  if (!wapi_ft_path(FileName, path, sizeof path)) path[0] = 0;
  char why[WAPI_REFUSAL_REASON_MAX + 1];
  ft_refusal(account, ft_act(code, bflag), path, why, sizeof why);
  if (why[0]) {
    if (wapi_ftp_debug(0x02)) dbg_printf("\nwebtftp: refused %s ", FileName);
    wapi_refusal_send(web_socket_index, Command, "", why);
    return;
  }
  // The session user's upload file beside the target; a user name must not move it.
  const char* owner = account.user;
  const bool bad_user = !owner[0] || strchr(owner, '/') || strchr(owner, '\\') || strstr(owner, "..");
  const std::string joined = std::string(path) + "." + owner;
  const bool ok = !bad_user && joined.size() < sizeof upload;
  if (ok) memcpy(upload, joined.c_str(), joined.size() + 1);
  if (!ok) {
    if (wapi_ftp_debug(0x02)) dbg_printf("\nwebtftp: refused %s ", FileName);
  } else if (code == 'R') {
    if (FILE* f = wcount > 0 ? fopen(path, "rt") : nullptr) {
      if (fseek(f, static_cast<long>(wcount - 1) * size, SEEK_SET) == 0) {
        const size_t n = fread(data, 1, size, f);
        if (n > 0) {
          count = wcount;
          length = static_cast<unsigned>(n);
          attached = static_cast<WORD>(n);
        }
      }
      fclose(f);
    }
  } else if (code == 'W') {
    if (FILE* f = fopen(upload, "a+")) {
      const size_t n = strnlen(Payload, Payloadlen);
      const size_t put = fwrite(Payload, 1, n, f);
      fclose(f);
      count = wcount;
      length = static_cast<unsigned>(put);  // the bytes appended
    }
  } else if (bflag & 0x08) {
    if (file_exists(path)) {
      remove(path);
      std_printf("\nwebtftp: file %s Removed!", path);
    }
  } else if (bflag & 0x04) {
    if (file_exists(upload)) {
      if (file_exists(path)) {
        remove(path);
        std_printf("\nwebtftp: file %s Removed!", path);
      }
      if (rename(upload, path) == 0) std_printf("\nwebtftp: file %s Saved!", path);
    }
  } else if (bflag & 0x02) {
    const WORD n = wapi_get_filelist_json(path, data, static_cast<WORD>(size + 1));
    length = n;
    attached = n;
  } else {
    struct stat st;
    if (file_exists(path) && stat(path, &st) == 0 && size > 0)
      count = static_cast<unsigned>((st.st_size + size - 1) / size);
    length = size;
    if (bflag & 0x01) {
      count = wcount;
      // The start of an upload empties the target and any upload left over.
      if (FILE* f = fopen(path, "wt")) fclose(f);
      remove(upload);
    }
  }
  char reply[WAPI_REPLY_MAX];
  int at = snprintf(reply, sizeof reply, "WE%c00%c%s%s%c%02x%c", 0, 0, Command, UserName, 0, bflag, code);
  if (at < 0 || at + 8 + strlen(FileName) + 1 + attached + 2 > sizeof reply) {
    REPORT_ERROR(RPT_WARNING, "web reply too long for one frame: FT reply not sent");
    return;
  }
  at += hex3(reply + at, count);
  at += hex3(reply + at, length);
  at += snprintf(reply + at, sizeof reply - static_cast<size_t>(at), "%s", FileName) + 1;
  memcpy(reply + at, data, attached);
  at += attached;
  reply[at++] = 0;
  reply[at++] = 0x03;
  wapi_send(web_socket_index, reply, static_cast<WORD>(at), immediate);
}
