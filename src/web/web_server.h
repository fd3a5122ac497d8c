// The web server: HTTP on the unit over CivetWeb.
//
// web_init (start-up) creates the request lock, the account and session locks and the
// object types of the web console, runs the websocket server's set-up, and, when the
// web server is on, starts web_task, which waits for the stored configuration and
// starts CivetWeb with 16 worker threads, a 5 s bound on a request's head (and on each
// later read or write) and no keep-alive. Every request reaches event_handler on a
// worker: a request whose Host names what the unit does not answer to (web_host.h) is
// refused with 421; a GET serves a file of the system or log folder or calls a page
// function of web_page_table; a POST calls a page function. Every answer carries the
// framing, type-sniffing and cache headers. The first GET starts the websocket server.
// CivetWeb's own threads are listed in the thread table and named "httpsrv-<handle>".
//
// Locks: csHtml is held around file serving and every page-function call (page
// functions may take rws_user_account, then rws_session_pool, inside it), never while
// a request's body is read or its answer sent, so a slow client holds its own worker
// only.
#pragma once

#include <cstdint>
#include <ctime>

#include "exec/rws.h"
#include "qmx_types.h"
#include "web/web_session.h"

struct mg_connection;
struct mg_context;
struct FORM_VARIABLE;

// An IPv4 address in network byte order, readable as 4 bytes, 2 words or one value.
union WEB_IP_ADDR {
  BYTE b[4];
  WORD w[2];
  DWORD l;
};

// One request as the page functions see it (valid for the call only).
struct REQ_INPUTS {
  const char* pURI;              // the local URI (path without query)
  const char* pPath;             // the same; used for file and page look-up
  const char* pParams;           // empty
  char* pQuery;                  // GET: the query string; POST: the body as read (cut up in place by the parser)
  const char* pFrom;             // empty
  LONG ContentLength;            // the declared content length (-1 none)
  const char* pEntityBody;       // empty
  const char* pContentType;      // empty
  const char* pContentEncoding;  // empty
  WEB_IP_ADDR LocalIpAddr;       // the Host header's address up to its first ':' (0 none)
  WORD LocalPort;              // the Host header's port after that ':' (0 none or not a port)
  BOOL fHeadMethod;              // FALSE
  BOOL fPostMethod;              // TRUE for a POST: only a POST's body may carry a login
  const char* pRemoteAddr;       // the client's address as text ("" when unknown)
  const char* pCookie;           // the Cookie header's value (null when none)
};

// What a page produces. The body holds exactly ContentLength bytes, no terminator,
// and belongs to the request (released by event_handler). Only ContentType is sent, and
// ETag when set: the answer is then a file the browser may keep and ask again with it
// (a console module); with ETag empty the answer is kept by no cache.
struct REQ_OUTPUTS {
  time_t LastModTime;
  LONG ContentLength;
  BYTE* pEntityBody;
  time_t Expires;
  char ContentType[64];
  char ContentEncoding[64];
  char StatusCode[64];
  char HeaderFields[256];  // header lines of the answer besides its fixed ones, each ended by CR LF
  char ETag[48];           // a console module's tag (empty: the answer is not kept by the browser)
};

// A page function: request, page, the request's name/value list, a parameter (null).
typedef BOOL (*PAGE_FUN)(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);

// One row of a page table; a null name ends the table.
struct PAGE_ENT {
  const char* fnamep;
  PAGE_FUN ptr;
  const char* linknamep;  // null in every row
};

// The pages: "" and "wlogin.html" the login page, "winvalid_page.html",
// "windex.html", then the end row.
constexpr int WEB_PAGE_TABLE_ROWS = 5;
extern const PAGE_ENT web_page_table[WEB_PAGE_TABLE_ROWS];
// The table requests are looked up in: web_page_table; tests point it at their own.
extern const PAGE_ENT* web_pages;

// Table types of the configuration-item name lists (one object type each).
constexpr WORD WEB_CONFIG_ITEM_TYPES = 11;
// Key of a configuration-item list entry: up to 48 characters.
constexpr WORD WEB_CONFIG_ITEM_KEY = 49;

// ---- Locks and object types (made by web_init) ----
extern CRITICAL_SECTION csHtml;
extern RW_SEMAPHORE rws_user_account;  // "webuacc", level 120
extern RW_SEMAPHORE rws_session_pool;  // "webspool", level 121
extern OBTHDL web_session_object_type;
extern OBTHDL web_config_item_object_type[WEB_CONFIG_ITEM_TYPES];

// The "listening_ports" text handed to CivetWeb ("80"). Tests give "0" and read the
// port with web_server_port.
extern char web_listening_ports[32];

// ---- Start-up ----

// Start-up step: locks, websocket set-up (always), then, with TCP/IP installed, the web
// server on and the record files usable, the object types and web_task.
void web_init();
// Creates web_session_object_type and the 11 web_config_item_object_type entries
// (each once; web_init does it when the server starts).
void web_object_types_create();
// Task body: waits for configuration and changeover, starts the server (FATAL "Web:
// Can't initialize HTTPSERV.LIB" when it does not start), ends its task.
DWORD web_task(void* ptr);
// Starts CivetWeb (the argument is ignored) with "listening_ports", 16 workers, the 5 s
// request bound and no keep-alive; FALSE when no server was started.
BOOL StartWebServer(WORD Port);
// Stops the server StartWebServer started (nothing when none).
void StopWebServer();
// The first port the running server listens on; 0 when none.
int web_server_port();

// ---- Requests (run on the worker thread) ----

// CivetWeb's begin-request callback; returns 1 (the request is handled).
int event_handler(mg_connection* conn);
// A GET: websocket start on the first one, then a file or a page into `out`.
void GetURI(REQ_INPUTS* in, REQ_OUTPUTS* out);
// A POST: a page of the table into `out`; nothing without a row.
void PostURI(REQ_INPUTS* in, REQ_OUTPUTS* out);
// The row of `table` for the request's path: "/" row 0, else the first row whose
// non-empty name occurs in the path after its first character; null when none.
const PAGE_ENT* hpg_PtableLoc(const PAGE_ENT* table, REQ_INPUTS* in, REQ_OUTPUTS* out);
// The Host header's value (null: none) into `field` (up to 31 characters, a longer
// value is cut), cut at its first ':' and read as a dotted address (0 when it is none).
WEB_IP_ADDR web_host_address(const char* host, char field[32]);
// The Host header's port: the decimal number (1-65535) after its first ':', 0 when the
// header is missing, has no port or the rest is not such a number.
WORD web_host_port(const char* host);
// TRUE once the first GET has tried the websocket start (cleared by web_init).
BOOL web_websocket_started();

// ---- Hooks kept for the server interface (nothing calls them) ----
void WebServerError(BOOL fFatal, const char* pErrMsg);
void LogRequest(const char* record);
void __trace__(int line);

// ---- The websocket server's start-up calls, as the request layer makes them ----
// Defaults WebsocketInit and WebsocketStart; tests put their own in and copy
// web_websocket_default back.
struct WEB_WEBSOCKET_OPS {
  BOOL (*init)();
  BOOL (*start)();
};
extern WEB_WEBSOCKET_OPS web_websocket;
extern const WEB_WEBSOCKET_OPS web_websocket_default;
