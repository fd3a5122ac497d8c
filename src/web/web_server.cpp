// The web server: start-up, CivetWeb's threads and the request layer.
#include "web/web_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_convert.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/pathxlate.h"
#include "platform/paths.h"
#include "web/pages/web_pages.h"
#include "web/wapi_access.h"
#include "web/web_file.h"
#include "web/web_host.h"
#include "web/web_options.h"
#include "web/web_page.h"
#include "web/web_session.h"
#include "web/websocket.h"

const PAGE_ENT web_page_table[WEB_PAGE_TABLE_ROWS] = {
    {.fnamep = "", .ptr = login_page_fun, .linknamep = nullptr},
    {.fnamep = "wlogin.html", .ptr = login_page_fun, .linknamep = nullptr},
    {.fnamep = "winvalid_page.html", .ptr = invalid_page_fun, .linknamep = nullptr},
    {.fnamep = "windex.html", .ptr = index_page_fun, .linknamep = nullptr},
    {.fnamep = nullptr, .ptr = nullptr, .linknamep = nullptr},
};
const PAGE_ENT* web_pages = web_page_table;

CRITICAL_SECTION csHtml = nullptr;
RW_SEMAPHORE rws_user_account;
RW_SEMAPHORE rws_session_pool;
OBTHDL web_session_object_type = 0xFFFF;
OBTHDL web_config_item_object_type[WEB_CONFIG_ITEM_TYPES] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                             0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
char web_listening_ports[32] = "80";

const WEB_WEBSOCKET_OPS web_websocket_default = {.init = WebsocketInit, .start = WebsocketStart};
WEB_WEBSOCKET_OPS web_websocket = web_websocket_default;

namespace {

constexpr DWORD kWebTaskStack = 15000;
constexpr int kWebTaskPriority = 1;
constexpr int kPostBodyMax = 1024;
constexpr int kFormErrorText = 100;
constexpr size_t kExtensionMax = 16;
constexpr size_t kBaseNameMax = 64;

// Worker threads: a client that is slow to send its request or to take its answer holds
// one of them, not the server. The head of a request must have arrived within
// kRequestHeadMs of its first byte being awaited (the same bound holds every later read
// and write of the request), so an idle or trickling connection gives its worker back
// after a few seconds. Connections are not kept alive between requests. CivetWeb tells
// the unit a connection's address only once it has read the head, so no bound per
// address can come before a worker is taken: the workers are many instead, and clients
// that hold fewer connections than that at once delay nobody's page.
constexpr const char* kWorkerThreads = "128";
constexpr const char* kRequestHeadMs = "5000";

// Every answer: no page of the unit may be framed by another site's page, no answer is
// read as another type than it says, and the connection ends with it (the server keeps
// none alive: without the word a browser, or a relay between it and the unit, waits for
// the end of a connection that carries nothing more). No answer is kept by a cache
// (pages carry the session id) but the console's modules, which the browser keeps and
// asks again with their tag (kModuleCache).
constexpr const char kAnswerHeaders[] =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n";
constexpr const char kNoCache[] = "Cache-Control: no-store\r\n";
constexpr const char kModuleCache[] = "Cache-Control: no-cache\r\n";
constexpr const char kNoIconText[] = "The unit has no icon file: its pages carry their icon.\n";
constexpr const char kForeignHostText[] =
    "This unit does not answer to that name: use its address, or a name its start-up option web_hosts lists.\n";

constexpr const char kForeignPageText[] =
    "Forbidden: a page of another site may not log in to this unit: log in on the unit's own login page.\n";

std::atomic<bool> websocket_started{false};
std::atomic<bool> web_server_locks_made{false};
mg_context* server_ctx = nullptr;

void* web_server_task_arg(TASKHDL task) { return reinterpret_cast<void*>(static_cast<uintptr_t>(task)); }
TASKHDL task_of(void* arg) { return static_cast<TASKHDL>(reinterpret_cast<uintptr_t>(arg)); }

// Holds csHtml for a scope.
class HtmlLock {
 public:
  HtmlLock() { EnterCriticalSection(&csHtml); }
  ~HtmlLock() { LeaveCriticalSection(&csHtml); }
  HtmlLock(const HtmlLock&) = delete;
  HtmlLock& operator=(const HtmlLock&) = delete;
};

void append_text(REQ_OUTPUTS* out, const char* text) { hpg_MemHtmlFile(out, text, text + strlen(text)); }

void set_content_type(REQ_OUTPUTS* out, const char* type) {
  snprintf(out->ContentType, sizeof out->ContentType, "%s", type);
}

// CivetWeb's threads are started by the library itself: each one lists itself in the
// thread table from the library's thread-start callback, so the file layer, the
// reporter and the debug output know it, and leaves the table as it ends.
void* library_thread_start(const mg_context*, int) {
  thread_signal_stack_install();
  HANDLE handle = nullptr;
  WIN32_HANDLE* record = nullptr;
  win32_lock();
  if (!MakeThreadHandle(&handle, &record, TRUE, pthread_self(), __FILE__, __LINE__) || !record) {
    std_printf("\nhttpsrv: MakeThreadHandle error!");
    win32_unlock();
    return nullptr;
  }
  char name[16];
  snprintf(name, sizeof name, "httpsrv-%u", static_cast<unsigned>(win32_handle_no(handle)));
  pthread_setname_np(pthread_self(), name);
  EtsSetDebugName(handle, name);
  win32_unlock();
  return handle;
}

void library_thread_end(const mg_context*, int, void* thread_pointer) {
  // Closing a thread handle removes its thread-table entry.
  if (thread_pointer) CloseHandle(static_cast<HANDLE>(thread_pointer));
}

// A browser names the page a POST comes from in Origin (or, without it, in Referer):
// a page of another site (another host than the one the request was sent to, ports
// aside, or "null") may not post the login form, or it logs the browser in to an
// account of its choosing. A POST that names no page comes from a tool and passes.
// FALSE with the output line when refused.
bool post_from_own_page(const mg_connection* conn, const char* host_header) {
  const char* origin = mg_get_header(conn, "Origin");
  const char* label = "Origin";
  if (!origin) {
    origin = mg_get_header(conn, "Referer");
    label = "Referer";
  }
  if (!origin || web_same_host(origin, host_header)) return true;
  char shown[65];
  size_t n = 0;
  for (const char* q = origin; *q && n + 1 < sizeof shown; ++q) shown[n++] = (*q >= 0x20 && *q < 0x7F) ? *q : '?';
  shown[n] = '\0';
  std_printf("\n[web] Login from a page of another site refused (%s %s)", label, shown);
  return false;
}

// The file's size, 0 when the path is refused, missing or not a plain file.
size_t served_file(const char* path, char* name, size_t namelen) {
  if (!web_file_name_resolve(path, name, namelen)) return 0;
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
    name[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(st.st_size);
}

// The buffer a served file of `size` bytes is read into (capacity bytes); null, with the
// debug line naming the kind of file, when there is no memory for it.
char* file_buffer(size_t size, size_t capacity, const char* kind) {
  char* buffer = capacity > size && capacity <= 0x7FFFFFFF ? static_cast<char*>(malloc(capacity)) : nullptr;
  if (!buffer) dbg_printf("\nWEBSERVER: Not enough RAM to Load %s file", kind);
  return buffer;
}

// A console module's tag: its size and modification time to the nanosecond, so the
// install's replacing it (a new file renamed into place) changes it. Empty when the file
// cannot be read.
void module_tag(const char* name, REQ_OUTPUTS* out) {
  struct stat st;
  if (!name[0] || stat(name, &st) != 0) return;
  snprintf(out->ETag, sizeof out->ETag, "\"%llx-%llx-%lx\"", static_cast<unsigned long long>(st.st_size),
           static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<unsigned long>(st.st_mtim.tv_nsec));
}

// TRUE when the request's If-None-Match list names `tag` (or is "*").
bool tag_matches(const char* header, const char* tag) {
  if (!header) return false;
  if (strcmp(header, "*") == 0) return true;
  const size_t n = strlen(tag);
  for (const char* at = strstr(header, tag); at; at = strstr(at + 1, tag)) {
    const char end = at[n];
    if (end == '\0' || end == ',' || end == ' ') return true;
  }
  return false;
}

// The path of the icon a browser asks for on its own when a page names none.
bool is_icon_request(const char* path) { return strcasecmp(path, "/favicon.ico") == 0; }

// "js", "txt" and "log": the whole file, for "txt" between "<pre>" and "</pre>", for
// "log" followed by "</pre>".
void serve_plain_file(const char* path, const char* ext, REQ_OUTPUTS* out, bool module) {
  const bool txt = !strcasecmp(ext, "txt");
  const bool js = !strcasecmp(ext, "js");
  HtmlLock hold;
  char name[WEB_FILE_NAME_MAX + 1];
  const size_t size = served_file(path, name, sizeof name);
  const size_t capacity = size + 16;
  char* buffer = file_buffer(size, capacity, "js");
  if (!buffer) return;
  int len = 0;
  if (txt) {
    memcpy(buffer, "<pre>", 5);
    len = 5;
  }
  const int tail = js ? 0 : 6;  // room kept for "</pre>"
  if (name[0]) web_incfile_ex(name, buffer, static_cast<int>(capacity) - tail, &len, len, FALSE, FALSE);
  if (js) {
    set_content_type(out, "text/javascript");
    if (module && len > 0) module_tag(name, out);
    if (len == 0) {
      append_text(out, "ERROR: File is already Open/Empty!");
      free(buffer);
      return;
    }
  } else {
    if (!txt) set_content_type(out, "text/javascript");
    memcpy(buffer + len, "</pre>", 6);
    len += 6;
  }
  hpg_MemHtmlFile(out, buffer, buffer + len);
  free(buffer);
}

// "dev" and "xml": a script line var <base>_<ext>='<file>'.
void serve_data_file(const char* path, const char* ext, REQ_OUTPUTS* out) {
  HtmlLock hold;
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const char* dot = strrchr(path, '.');
  const size_t base_len = dot && dot > base ? static_cast<size_t>(dot - base) : 0;
  char base_name[kBaseNameMax + 1];
  snprintf(base_name, sizeof base_name, "%.*s", static_cast<int>(base_len < kBaseNameMax ? base_len : kBaseNameMax),
           base);
  char name[WEB_FILE_NAME_MAX + 1];
  const size_t size = served_file(path, name, sizeof name);
  const size_t capacity = size + 80;
  char* buffer = file_buffer(size, capacity, "xml");
  if (!buffer) return;
  int len = 0;
  if (name[0]) web_incfile_ex(name, buffer, static_cast<int>(capacity), &len, 0, FALSE, FALSE);
  html_text_ex(out, "var %s_%s=%c", base_name, ext, '\'');
  hpg_MemHtmlFile(out, buffer, buffer + len);
  append_text(out, "'");
  set_content_type(out, "text/javascript");
  free(buffer);
}

// Who asks for a file: the account of the request's "_se" session, when the query names
// one that exists (exactly 16 lower-case hexadecimal digits).
struct FileAsker {
  BOOL logged_in;
  BOOL admin;
};

bool session_id_well_formed(const char* id) {
  size_t n = 0;
  for (; id[n]; ++n)
    if (!((id[n] >= '0' && id[n] <= '9') || (id[n] >= 'a' && id[n] <= 'f'))) return false;
  return n == WEB_SESSION_ID_SIZE - 1;
}

FileAsker file_asker(const REQ_INPUTS* in) {
  FileAsker asker{FALSE, FALSE};
  if (!in->pQuery || !in->pQuery[0]) return asker;
  std::string query = in->pQuery;  // the list is cut in place
  FORM_VARIABLE* list = nullptr;
  char emsg[kFormErrorText + 1];
  if (web_create_request_param_list(query.data(), &list, emsg, kFormErrorText) != 0) return asker;
  char id[WEB_SESSION_ID_SIZE + 1] = "";
  web_get_request_param_one(list, reinterpret_cast<const BYTE*>("_se"), reinterpret_cast<BYTE*>(id), sizeof id);
  web_free_request_param_list(list);
  WAPI_CLIENT_ACCOUNT account{};
  if (!session_id_well_formed(id) || !wapi_session_account(id, &account)) return asker;
  asker.logged_in = TRUE;
  asker.admin = account.admin;
  return asker;
}

// The refusal of a file: "403 Forbidden" and why, in words; nothing of the file, and
// the same answer whether it exists or not.
void refuse_file(REQ_OUTPUTS* out, WEB_FILE_KIND kind, const FileAsker& asker) {
  snprintf(out->StatusCode, sizeof out->StatusCode, "%s", "403 Forbidden");
  set_content_type(out, "text/plain");
  const char* why = "Forbidden: the unit does not serve this file.\n";
  if (kind != WEB_FILE_CLOSED && !asker.logged_in)
    why = "Forbidden: log in to the web console first; this file is served to its sessions only.\n";
  else if (kind != WEB_FILE_CLOSED)
    why = "Forbidden: this file is served to an Admin's session only.\n";
  append_text(out, why);
}

// TRUE when the asker may have the file of `kind`; otherwise the refusal is the answer.
bool file_may_be_served(WEB_FILE_KIND kind, const REQ_INPUTS* in, REQ_OUTPUTS* out) {
  if (web_file_reader(kind) == WEB_FILE_ANYONE) return true;
  const FileAsker asker = kind == WEB_FILE_CLOSED ? FileAsker{FALSE, FALSE} : file_asker(in);
  if (web_file_readable(kind, asker.logged_in, asker.admin)) return true;
  refuse_file(out, kind, asker);
  return false;
}

// The kind of the file a plain or data file request names (web_file_name_resolve).
WEB_FILE_KIND served_file_kind(const char* path) {
  char name[WEB_FILE_NAME_MAX + 1];
  return web_file_name_resolve(path, name, sizeof name) ? web_file_kind(name) : WEB_FILE_CLOSED;
}

// The kind of the page file the custom page would copy: the request path without its
// '/', placed by the file layer's rules (".CFG" names in the configuration folder, a
// name that starts with a separator under the root folder).
WEB_FILE_KIND custom_page_kind(const char* path) {
  const char* name = path[0] == '/' && path[1] ? path + 1 : path;
  if (!name[0] || name[0] == '/' || strchr(name, '\\') || strstr(name, "..")) return WEB_FILE_CLOSED;
  const char* ext = strrchr(name, '.');
  // The file layer places such names only once the configuration folder is known.
  if (ext && !strcasecmp(ext, ".CFG")) return WEB_FILE_CLOSED;
  char translated[WEB_FILE_NAME_MAX + 1];
  if (_fileuser_path_translate(translated, static_cast<LONG>(sizeof translated), name, __FILE__, __LINE__) == 0)
    return WEB_FILE_CLOSED;
  return web_file_kind(translated);
}

// A page of the table (or the custom page when `fallback` and no row matches).
void serve_page(const PAGE_ENT* row, PAGE_FUN fallback, REQ_INPUTS* in, REQ_OUTPUTS* out) {
  PAGE_FUN page = row ? row->ptr : fallback;
  if (!page) return;
  HtmlLock hold;
  FORM_VARIABLE* list = nullptr;
  char emsg[kFormErrorText + 1];
  if (web_create_request_param_list(in->pQuery, &list, emsg, kFormErrorText) != 0)
    web_parse_request_param_error(out, emsg);
  else
    page(in, out, list, nullptr);
  web_free_request_param_list(list);
}

}  // namespace

// ---- Start-up ----

void web_init() {
  if (!web_server_locks_made.exchange(true)) {
    InitializeCriticalSection(&csHtml, 0);
    rws_init(&rws_user_account, "webuacc", 120);
    rws_init(&rws_session_pool, "webspool", 121);
  }
  web_websocket.init();
  if (!TCPIP_installed || !webserver_enable) return;
  if (!web_get_web_server_status()) return;
  websocket_started = false;
  web_object_types_create();
  const TASKHDL task = exec_task_assign();
  if (task != TASK_NONE)
    exec_task_create_ex(task, web_task, kWebTaskStack, kWebTaskPriority, 0, 0, web_server_task_arg(task), 0, TRUE,
                        __FILE__, __LINE__);
  std_printf("\nWeb Server Task Created ");
}

void web_object_types_create() {
  if (web_session_object_type == 0xFFFF)
    web_session_object_type = object_type_create(4, static_cast<WORD>(sizeof(WEB_SESSION_OBJECT_TAG)), 17, TRUE);
  for (OBTHDL& type : web_config_item_object_type)
    if (type == 0xFFFF) type = object_type_create(4, 4, WEB_CONFIG_ITEM_KEY, TRUE);
}

DWORD web_task(void* ptr) {
  const TASKHDL self = task_of(ptr);
  _cfg_setup_wait_ex(__FILE__, __LINE__, 1);
  if (!StartWebServer(0)) REPORT_ERROR(RPT_FATAL, "Web: Can't initialize HTTPSERV.LIB");
  std_printf("\nStarting QMX HTTPServer !");
  exec_task_terminate(self);
}

BOOL StartWebServer(WORD) {
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.begin_request = event_handler;
  callbacks.init_thread = library_thread_start;
  callbacks.exit_thread = library_thread_end;
  const char* options[] = {"listening_ports", web_listening_ports, "num_threads", kWorkerThreads,
                           "request_timeout_ms", kRequestHeadMs, "enable_keep_alive", "no", nullptr};
  server_ctx = mg_start(&callbacks, nullptr, options);
  return server_ctx ? TRUE : FALSE;
}

void StopWebServer() {
  if (!server_ctx) return;
  mg_stop(server_ctx);
  server_ctx = nullptr;
}

int web_server_port() {
  if (!server_ctx) return 0;
  mg_server_port ports[1];
  memset(ports, 0, sizeof ports);
  if (mg_get_server_ports(server_ctx, 1, ports) < 1) return 0;
  return ports[0].port;
}

BOOL web_websocket_started() { return websocket_started ? TRUE : FALSE; }

// ---- Requests ----

WEB_IP_ADDR web_host_address(const char* host, char field[32]) {
  WEB_IP_ADDR address{};
  field[0] = '\0';
  if (!host) return address;
  snprintf(field, 32, "%.31s", host);
  if (char* colon = strchr(field, ':')) *colon = '\0';
  if (inet_pton(AF_INET, field, &address.l) != 1) address.l = 0;
  return address;
}

WORD web_host_port(const char* host) {
  const char* colon = host ? strchr(host, ':') : nullptr;
  if (!colon || !colon[1]) return 0;
  unsigned long port = 0;
  for (const char* c = colon + 1; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
    port = port * 10 + static_cast<unsigned long>(*c - '0');
    if (port > 65535) return 0;
  }
  return static_cast<WORD>(port);
}

int event_handler(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (!info) return 1;
  const std::string uri = info->local_uri ? info->local_uri : "";
  REQ_INPUTS in{};
  REQ_OUTPUTS out{};
  in.pURI = uri.c_str();
  in.pPath = uri.c_str();
  in.pParams = "";
  in.pFrom = "";
  in.pEntityBody = "";
  in.pContentType = "";
  in.pContentEncoding = "";
  in.fHeadMethod = FALSE;
  in.ContentLength = info->content_length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(info->content_length);
  const char* host_header = mg_get_header(conn, "Host");
  if (!web_host_allowed(host_header)) {
    // A name the unit does not answer to: another site's page reaching it by a name of
    // its own (DNS rebinding). Refused before anything else, the websocket start too.
    mg_printf(conn, "HTTP/1.1 421 Misdirected Request\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n%s%s\r\n",
              static_cast<int>(sizeof kForeignHostText - 1), kAnswerHeaders, kNoCache);
    mg_write(conn, kForeignHostText, sizeof kForeignHostText - 1);
    return 1;
  }
  char host[32];
  in.LocalIpAddr = web_host_address(host_header, host);
  in.LocalPort = web_host_port(host_header);
  in.pRemoteAddr = info->remote_addr;
  in.pCookie = mg_get_header(conn, "Cookie");
  const char* method = info->request_method ? info->request_method : "";
  in.fPostMethod = strcmp(method, "POST") == 0 ? TRUE : FALSE;
  if (!strcmp(method, "GET")) {
    std::string query = info->query_string ? info->query_string : "";
    in.pQuery = info->query_string ? query.data() : nullptr;
    GetURI(&in, &out);
  } else if (!strcmp(method, "POST")) {
    if (!post_from_own_page(conn, host_header)) {
      mg_printf(conn, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n%s%s\r\n",
                static_cast<int>(sizeof kForeignPageText - 1), kAnswerHeaders, kNoCache);
      mg_write(conn, kForeignPageText, sizeof kForeignPageText - 1);
      return 1;
    }
    // The body up to 1,024 bytes, gathered from as many segments as it came in.
    char body[kPostBodyMax + 1];
    int got = 0;
    while (got < kPostBodyMax) {
      const int n = mg_read(conn, body + got, static_cast<size_t>(kPostBodyMax - got));
      if (n <= 0) break;
      got += n;
    }
    body[got] = '\0';
    in.pQuery = body;
    PostURI(&in, &out);
  }
  const bool answered = out.ContentLength > 0 && out.pEntityBody;
  if (answered && out.ETag[0] && tag_matches(mg_get_header(conn, "If-None-Match"), out.ETag)) {
    // The browser's copy of the module is this one.
    mg_printf(conn, "HTTP/1.1 304 Not Modified\r\nETag: %s\r\n%s%s\r\n", out.ETag, kAnswerHeaders, kModuleCache);
  } else if (answered) {
    char tag[sizeof out.ETag + 16] = "";
    if (out.ETag[0]) snprintf(tag, sizeof tag, "ETag: %s\r\n", out.ETag);
    mg_printf(conn, "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s%s%s%s\r\n",
              out.StatusCode[0] ? out.StatusCode : "200 OK", out.ContentType, static_cast<int>(out.ContentLength),
              kAnswerHeaders, out.ETag[0] ? kModuleCache : kNoCache, tag, out.HeaderFields);
    mg_write(conn, out.pEntityBody, static_cast<size_t>(out.ContentLength));
  }
  free(out.pEntityBody);
  out.pEntityBody = nullptr;
  out.ContentLength = 0;
  return 1;
}

void GetURI(REQ_INPUTS* in, REQ_OUTPUTS* out) {
  if (!websocket_started.exchange(true)) {
    if (web_websocket.start())
      std_printf("\nStarting QMX WEBSocketServer !");
    else
      REPORT_ERROR(RPT_FATAL, "WebSocket: Can't Install!");
  }
  hpg_SetDefOutput(in, out);
  const char* path = in->pPath ? in->pPath : "";
  const char* dot = strrchr(path, '.');
  char ext[kExtensionMax + 1] = "";
  if (dot) snprintf(ext, sizeof ext, "%.16s", dot + 1);
  // Files are served by who asks (web_file.h): the console's own scripts to anyone, the
  // pages and log files to a logged-in session, the option file and the system folder's
  // other files to an Admin's session, and never the unit's records or identities.
  if (!strcasecmp(ext, "js") || !strcasecmp(ext, "txt") || !strcasecmp(ext, "log")) {
    const WEB_FILE_KIND kind = served_file_kind(path);
    if (file_may_be_served(kind, in, out)) serve_plain_file(path, ext, out, kind == WEB_FILE_CONSOLE);
  } else if (is_icon_request(path)) {
    // A browser asks for it by itself: the pages name their icon, and there is no file.
    snprintf(out->StatusCode, sizeof out->StatusCode, "%s", "404 Not Found");
    set_content_type(out, "text/plain");
    append_text(out, kNoIconText);
  } else if (!strcasecmp(ext, "dev") || !strcasecmp(ext, "xml")) {
    if (file_may_be_served(served_file_kind(path), in, out)) serve_data_file(path, ext, out);
  } else {
    const PAGE_ENT* row = hpg_PtableLoc(web_pages, in, out);
    if (row || file_may_be_served(custom_page_kind(path), in, out)) serve_page(row, custom_page_fun, in, out);
  }
}

void PostURI(REQ_INPUTS* in, REQ_OUTPUTS* out) {
  hpg_SetDefOutput(in, out);
  const PAGE_ENT* row = hpg_PtableLoc(web_pages, in, out);
  if (!row) return;
  serve_page(row, nullptr, in, out);
}

const PAGE_ENT* hpg_PtableLoc(const PAGE_ENT* table, REQ_INPUTS* in, REQ_OUTPUTS*) {
  const char* path = in->pPath;
  if (!table || !path || !path[0]) return nullptr;
  if (!path[1]) return &table[0];
  for (const PAGE_ENT* row = table; row->fnamep; ++row)
    if (row->fnamep[0] && strstr(path + 1, row->fnamep)) return row;
  return nullptr;
}

// ---- Hooks kept for the server interface ----

void WebServerError(BOOL fFatal, const char* pErrMsg) {
  std_printf("\nWeb: Web Server error :%s", pErrMsg ? pErrMsg : "");
  if (fFatal)
    REPORT_ERROR(RPT_FATAL, "Web: fatal server error");
  else
    REPORT_ERROR(RPT_WARNING, "Web: non-fatal server error");
}

void LogRequest(const char*) {}

void __trace__(int line) { trace_event[2] = static_cast<WORD>(line); }
