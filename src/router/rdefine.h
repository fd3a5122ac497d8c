// Router definitions: the DR handler (create, redefine, delete and bind a router), the
// PRR handler (name-migration styles) and the predefined default router "_PREDEF".
#pragma once

#include "qmx_types.h"

constexpr WORD CFG_MTYPE_DR = 0;
constexpr WORD CFG_MTYPE_PRR = 41;

// Index of "_PREDEF" (none until made).
extern MEMIDX default_router_index;
extern const char default_router_name[];

// The DR handler. Sets *message_length (when given) to the record's length; without
// it the record is never stored. FALSE (WARNING, nothing stored or deleted) for a
// record shorter than 28 bytes, strings that do not end within content_length, or
// counts that are not three hexadecimal digits.
BOOL router_create(char* message, WORD* message_length, WORD content_length, WORD message_source,
                   WORD message_priority);
// The PRR handler; TRUE (FALSE only for a record cut short).
BOOL router_name_migrate(char* message, WORD* message_length, WORD content_length, WORD message_source,
                         WORD message_priority);
// Makes the default router once.
void router_default_setup();

// The configuration store and device-binding calls of the definitions, one seam for
// tests (the real functions of the configuration and communication areas by default).
struct ROUTER_DEFINE_CALLS {
  BOOL (*store)(WORD mtype, const char* message, WORD length, WORD source, const char* file, int line);
  BOOL (*delete_by_index)(WORD mtype, const char* index_name, WORD length);
  BOOL (*device_setup)(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                            WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
  BOOL (*device_remove)(SDVIDX statdev_index, DEVIDX device_index, WORD physical_port, WORD model,
                             const char* file, int line);
  // TRUE while the configuration is being loaded at start-up.
  BOOL (*loading)();
};
extern ROUTER_DEFINE_CALLS router_define_calls;
extern const ROUTER_DEFINE_CALLS router_define_calls_default;
