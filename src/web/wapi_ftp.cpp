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
#include "web/wapi_console.h"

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
  for (int more = handle >= 0 ? 0 : -1; more == 0; more = _findnext(handle, &info)) {
    if (info.attrib & FILE_ATTRIB_DIRECTORY) continue;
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
  const WORD size = wpsize > WAPI_FT_BLOCK_MAX ? WAPI_FT_BLOCK_MAX : wpsize;
  unsigned count = 0, length = 0;
  char data[WAPI_FT_BLOCK_MAX + 1];
  WORD attached = 0;
  char path[kWapiFtpPathMax];
  char upload[kUploadMax];
  bool ok = wapi_ft_path(FileName, path, sizeof path) != FALSE;
  // The user's upload file beside the target; a user name must not move it.
  if (ok) {
    const bool bad_user = strchr(UserName, '/') || strchr(UserName, '\\') || strstr(UserName, "..");
    const std::string joined = std::string(path) + "." + UserName;
    ok = !bad_user && joined.size() < sizeof upload;
    if (ok) memcpy(upload, joined.c_str(), joined.size() + 1);
  }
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
