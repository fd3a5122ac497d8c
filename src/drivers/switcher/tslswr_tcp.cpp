// The four TCP builds of the TSL switcher readers: each binds the link to its
// protocol reader.
#include <cstring>

#include "drivers/switcher/tslswr_drivers.h"
#include "platform/dbgout.h"
#include "router/router.h"

// Creates four TCP readers from macros, a client and a server for TSL 3.1/4.0 and the same pair
// for TSL 5.0, each in a namespace of its own. Every namespace holds one link, one reader per link
// port and a constant table whose proto_ functions connect the link to its readers by record
// number. init prepares the readers before it initialises the link, and has to run before the link
// is used; setup, remove and init_fnc only pass their arguments on to the link. The 5.0 readers
// are allocated during static initialisation and stay for the life of the program, while the
// 3.1/4.0 ones are static arrays.
BYTE tslswrc_event[TSLSWR_LINK_EVENTS];
// The event arrays sit at global scope, outside the build namespaces, and reach their links
// through the .events entry of the table. Each build needs its own array: two builds given the
// same one would mix their events.
BYTE tslswrs_event[TSLSWR_LINK_EVENTS];
BYTE tsl5swrc_event[TSLSWR_LINK_EVENTS];
BYTE tsl5swrs_event[TSLSWR_LINK_EVENTS];

namespace {

// The table holds this as a function pointer, so the flags are read at each call and a change
// takes effect while the link is running. Either flag is enough, and the client and the server
// build share the answer.
BOOL tslswr_tcp_debug3() { return debug_flag[12] || debug_flag[76]; }
// The TSL 5.0 pair depends on this one flag; flags 12 and 76 do not switch its .debug_on.
BOOL tslswr_tcp_debug5() { return debug_flag[145]; }

}  // namespace

// One build: its link, its readers and the link's protocol glue. `KIND` 3 is TSL
// 3.1/4.0, 5 is TSL 5.0.
#define TSLSWR_TCP_COMMON(NS)                                                                                   \
  BOOL init() {                                                                                                 \
    for (WORD r = 0; r < TSLSWR_LINK_PORTS; ++r) reader_init(r);                                                \
    tslswr_link_init(the_link);                                                                                 \
    return TRUE;                                                                                                \
  }                                                                                                             \
  BOOL setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index, \
             BOOL) {                                                                                            \
    return tslswr_link_setup(the_link, device_address1, device_address2, format, device_index);                \
  }                                                                                                             \
  BOOL remove(LPORT, DEVIDX device_index, BOOL) { return tslswr_link_remove(the_link, device_index); }          \
  BOOL init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {                     \
    return tslswr_link_init_fnc(the_link, physical_port, router_index, io_index, io_event);                     \
  }                                                                                                             \
  TSLSWR_LINK& link() { return the_link; }

// ---- TSL 3.1/4.0 ----

#define TSLSWR_TCP_BUILD3(NS, NAME, MODEL, SERVER, LED_MS, EVENTS, CALLBACK)                                     \
  namespace NS {                                                                                                \
  namespace {                                                                                                   \
  const TSLSWR_BUILD reader_build = {.name = NAME, .ring_size = TSLSWR_RING_TCP, .tcp = TRUE,                   \
                                     .comled_timeout = LED_MS};                                                 \
  TSLSWR_READER readers[TSLSWR_LINK_PORTS];                                                                     \
  void reader_init(WORD r) { tslswr_reader_start(readers[r], reader_build, 0xFFFF); }                          \
  void proto_start(WORD r, MEMIDX router, BOOL fresh) {                                                         \
    if (fresh)                                                                                                  \
      tslswr_reader_start(readers[r], reader_build, router);                                                    \
    else                                                                                                        \
      memset(readers[r].umd_name, 0, sizeof readers[r].umd_name);                                               \
  }                                                                                                             \
  void proto_led(WORD r, WORD handle) { readers[r].comled_handle = handle; }                                    \
  void proto_reset_ring(WORD r) { tslswr_reader_reset_ring(readers[r]); }                                       \
  void proto_chunk(WORD r, const BYTE* bytes, size_t count, BOOL apply) {                                       \
    tslswr_read_chunk(readers[r], bytes, count, apply);                                                         \
  }                                                                                                             \
  const TSLSWR_LINK_BUILD link_build = {                                                                        \
      .name = NAME, .model = MODEL, .server = SERVER, .default_port = 9800, .drain_on_reset = !(SERVER),        \
      .watchdog = FALSE, .page_name = nullptr, .debug_on = tslswr_tcp_debug3, .events = EVENTS,                 \
      .callback = CALLBACK, .proto_start = proto_start, .proto_led = proto_led,                                 \
      .proto_reset_ring = proto_reset_ring, .proto_chunk = proto_chunk, .proto_option_check = nullptr};         \
  TSLSWR_LINK the_link{.build = &link_build, .ports = {}, .freelist = {}, .top = 0, .cs = {}, .cs_socket = {}}; \
  }                                                                                                             \
  TSLSWR_TCP_COMMON(NS)                                                                                         \
  TSLSWR_READER& reader(WORD record) { return readers[record % TSLSWR_LINK_PORTS]; }                            \
  }

// ---- TSL 5.0 ----

#define TSLSWR_TCP_BUILD5(NS, NAME, MODEL, SERVER, NAMED, EVENTS, CALLBACK)                                      \
  namespace NS {                                                                                                \
  namespace {                                                                                                   \
  TSL5SWR_READER* const readers = new TSL5SWR_READER[TSLSWR_LINK_PORTS];                                        \
  void reader_init(WORD r) { tsl5swr_reader_init(readers[r], NAME, NAMED); }                                    \
  void proto_start(WORD r, MEMIDX router, BOOL fresh) {                                                         \
    if (!fresh) return;                                                                                         \
    char name[TSL5SWR_NAME_SIZE] = "";                                                                          \
    get_router_name(name, sizeof name, router);                                                                 \
    tsl5swr_reader_start(readers[r], router, name);                                                             \
  }                                                                                                             \
  void proto_led(WORD r, WORD handle) { readers[r].comled_handle = handle; }                                    \
  void proto_reset_ring(WORD r) { tsl5swr_reader_reset_ring(readers[r]); }                                      \
  void proto_chunk(WORD r, const BYTE* bytes, size_t count, BOOL apply) {                                       \
    tsl5swr_read_chunk(readers[r], bytes, count, apply);                                                        \
  }                                                                                                             \
  void proto_option_check(WORD r) { tsl5swr_option_check(readers[r]); }                                        \
  const TSLSWR_LINK_BUILD link_build = {                                                                        \
      .name = NAME, .model = MODEL, .server = SERVER, .default_port = 60531, .drain_on_reset = FALSE,           \
      .watchdog = !(SERVER), .page_name = "Generic tally status", .debug_on = tslswr_tcp_debug5,               \
      .events = EVENTS, .callback = CALLBACK, .proto_start = proto_start, .proto_led = proto_led,               \
      .proto_reset_ring = proto_reset_ring, .proto_chunk = proto_chunk, .proto_option_check = proto_option_check}; \
  TSLSWR_LINK the_link{.build = &link_build, .ports = {}, .freelist = {}, .top = 0, .cs = {}, .cs_socket = {}}; \
  }                                                                                                             \
  TSLSWR_TCP_COMMON(NS)                                                                                         \
  TSL5SWR_READER& reader(WORD record) { return readers[record % TSLSWR_LINK_PORTS]; }                           \
  }

namespace tslswrs {
// Breaks a circle: the table built by the macro needs the address of Callback, while the body of
// Callback needs the_link, which the same expansion defines. So the function is declared here,
// named in the expansion and defined after it.
void Callback(WORD socket, WORD eventCode);
}
namespace tsl5swrs {
// The declaration has to be in tsl5swrs itself. The macro argument is the plain name Callback, and
// lookup from inside the expansion finds the one in the enclosing namespace, so each server gets
// its own function.
void Callback(WORD socket, WORD eventCode);
}

// SERVER settles more than the role. In the 3.1/4.0 pair drain_on_reset is its negation, TRUE for
// tslswrc and FALSE for tslswrs; in the 5.0 pair the watchdog is negated instead, and
// drain_on_reset stays FALSE. The fifth argument changes meaning between the macros: a LED time in
// BUILD3 (4000 or 0), a flag for tsl5swr_reader_init in BUILD5. A start that is not fresh clears
// just umd_name in a 3.1/4.0 reader and leaves a 5.0 reader as it was; a fresh one restarts the
// reader with its router.
TSLSWR_TCP_BUILD3(tslswrc, "TSLSWRC", RM_TSLSWRC, FALSE, 4000, tslswrc_event, nullptr)
TSLSWR_TCP_BUILD3(tslswrs, "TSLSWRS", RM_TSLSWRS, TRUE, 0, tslswrs_event, Callback)
TSLSWR_TCP_BUILD5(tsl5swrc, "TSL5SWRC", RM_TSL5SWRC, FALSE, FALSE, tsl5swrc_event, nullptr)
TSLSWR_TCP_BUILD5(tsl5swrs, "TSL5SWRS", RM_TSL5SWRS, TRUE, TRUE, tsl5swrs_event, Callback)

void tslswrs::Callback(WORD socket, WORD eventCode) { tslswr_link_callback(the_link, socket, eventCode); }
// The socket callback receives a socket and an event code but no link, so naming the_link here is
// what ties the event to this server. The definition must follow the expansion that creates
// the_link; the qualified function name lets it see that object in the unnamed namespace inside
// tsl5swrs. The client builds pass nullptr and need no such function.
void tsl5swrs::Callback(WORD socket, WORD eventCode) { tslswr_link_callback(the_link, socket, eventCode); }

#undef TSLSWR_TCP_COMMON
#undef TSLSWR_TCP_BUILD3
#undef TSLSWR_TCP_BUILD5
