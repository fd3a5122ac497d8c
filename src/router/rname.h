// Names of router inputs and outputs: the configuration messages that define them
// (RI / RO), set their display labels (SN / DN), local labels per tally area (LSN /
// LDN) and name redirects (PRI / PRO); the driver-side label writes; the name queries
// (best, styled, preferred names) and the number-and-level reads of device names.
// Every operation exists in the input and the output build (see routerio.h).
//
// Label flags of an I/O's `flags`: 0x100000 short label configured, 0x200000 short
// label from the device, 0x400000 / 0x800000 the same for the long label, 0x1000000 /
// 0x2000000 short / long redirect active, 0x4000000 a local label was set, 0x8 (inputs)
// re-entry mark. Priorities are 0..255, 1 strongest, 0 none.
#pragma once

#include "config/qmv_source.h"
#include "qmx_types.h"
#include "queue/queuetly.h"
#include "router/router.h"

constexpr DWORD RIO_FLAG_REENTRY = 0x8;
constexpr DWORD RIO_FLAG_DEFINED = 0x20000;
constexpr DWORD RIO_FLAG_SHORT_CFG = 0x100000;
constexpr DWORD RIO_FLAG_SHORT_DEV = 0x200000;
constexpr DWORD RIO_FLAG_LONG_CFG = 0x400000;
constexpr DWORD RIO_FLAG_LONG_DEV = 0x800000;
constexpr DWORD RIO_FLAG_SHORT_REDIRECT = 0x1000000;
constexpr DWORD RIO_FLAG_LONG_REDIRECT = 0x2000000;
constexpr DWORD RIO_FLAG_LOCAL = 0x4000000;
constexpr DWORD RIO_NAME_SOURCE_MASK = 0x4F00000;

// Store types of the name messages.
constexpr WORD CFG_MTYPE_DN = 2;
constexpr WORD CFG_MTYPE_SN = 3;
constexpr WORD CFG_MTYPE_RI = 4;
constexpr WORD CFG_MTYPE_RO = 5;
constexpr WORD CFG_MTYPE_PRI = 42;
constexpr WORD CFG_MTYPE_PRO = 43;
constexpr WORD CFG_MTYPE_LDN = 45;
constexpr WORD CFG_MTYPE_LSN = 46;

// I/O events of the name notices (the router's init_fnc).
enum : WORD {
  RIOE_OUTPUT_NAME_CHANGE = 5,
  RIOE_INPUT_NAME_CHANGE = 6,
  RIOE_OUTPUT_OVERRIDE_CHANGE = 7,
  RIOE_INPUT_OVERRIDE_CHANGE = 8,
  RIOE_OUTPUT_NAME_DELETE = 9,
  RIOE_INPUT_NAME_DELETE = 10,
  RIOE_OUTPUT_NAME_UPDATE = 11,
  RIOE_INPUT_NAME_UPDATE = 12,
  RIOE_INPUT_STYLEA_CHANGE = 21,
  RIOE_INPUT_STYLEB_CHANGE = 22,
  RIOE_OUTPUT_STYLEA_CHANGE = 23,
  RIOE_OUTPUT_STYLEB_CHANGE = 24,
  RIOE_OUTPUT_NAME_REFRESH = 25,
  RIOE_INPUT_NAME_REFRESH = 26,
};

// ---- Configuration-message handlers (body after the mnemonic) ----
// Each field must end within content_length; a body that does not is refused with a
// WARNING and FALSE, and nothing changes. *message_length (when given) receives the
// parsed length.

BOOL router_input_create(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority);
BOOL router_output_create(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority);
BOOL router_input_name(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority);
BOOL router_output_name(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority);
BOOL router_input_local_name(char* message, WORD* message_length, WORD content_length, WORD source,
                             WORD priority);
BOOL router_output_local_name(char* message, WORD* message_length, WORD content_length, WORD source,
                              WORD priority);
BOOL router_input_name_migrate(char* message, WORD* message_length, WORD content_length, WORD source,
                               WORD priority);
BOOL router_output_name_migrate(char* message, WORD* message_length, WORD content_length, WORD source,
                                WORD priority);
// Remove handlers of SN / DN: index key "router\0io\0". With a buffer, the delete body
// is written there (a buffer of 50 bytes or less: FATAL, still bounded); without, the
// delete is applied at once.
void router_input_name_remove(char* name, char* buffer, WORD buffer_length);
void router_output_name_remove(char* name, char* buffer, WORD buffer_length);

// ---- Cores ----

BOOL _router_input_name(const char* router_name, const char* io_name, const char* priority, const char* style_a,
                        const char* style_b, const char* short_label, const char* long_label,
                        const char* short_priority, const char* long_priority, BOOL* change, BOOL* deleted);
BOOL _router_output_name(const char* router_name, const char* io_name, const char* priority, const char* style_a,
                         const char* style_b, const char* short_label, const char* long_label,
                         const char* short_priority, const char* long_priority, BOOL* change, BOOL* deleted);
// Bit 0: the short label may be written; bit 1: the long label.
WORD router_input_name_accept(MEMIDX router_index, MEMIDX io_index, const char* short_priority,
                              const char* long_priority);
WORD router_output_name_accept(MEMIDX router_index, MEMIDX io_index, const char* short_priority,
                               const char* long_priority);
BOOL _router_input_local_name(const char* router_name, const char* io_name, const char* area, const char* label,
                              const char* priority, BOOL* change, BOOL* deleted);
BOOL _router_output_local_name(const char* router_name, const char* io_name, const char* area, const char* label,
                               const char* priority, BOOL* change, BOOL* deleted);
WORD router_input_local_name_accept(MEMIDX router_index, MEMIDX io_index, const char* priority);
WORD router_output_local_name_accept(MEMIDX router_index, MEMIDX io_index, const char* priority);
// Copies the labels of the active redirect targets into the I/O's labels.
void router_input_name_redirect(MEMIDX router_index, MEMIDX io_index);
void router_output_name_redirect(MEMIDX router_index, MEMIDX io_index);
BOOL router_input_name_configured(MEMIDX router_index, MEMIDX io_index);
BOOL router_output_name_configured(MEMIDX router_index, MEMIDX io_index);
// The re-entry mark of an input: returns the mark before the call; with write sets it
// to value, and *change (when given) says whether it changed.
BOOL router_input_reentry(MEMIDX io_index, BOOL write, BOOL value, BOOL* change);

// ---- Notices (the router's init_fnc) ----

void router_input_name_change(MEMIDX router_index, MEMIDX io_index);
void router_output_name_change(MEMIDX router_index, MEMIDX io_index);
void router_input_name_refresh(MEMIDX router_index, MEMIDX io_index);
void router_output_name_refresh(MEMIDX router_index, MEMIDX io_index);
void router_input_name_delete(MEMIDX router_index, MEMIDX io_index);
void router_output_name_delete(MEMIDX router_index, MEMIDX io_index);
void router_input_name_update(MEMIDX router_index, MEMIDX io_index);
void router_output_name_update(MEMIDX router_index, MEMIDX io_index);
void router_input_override_change(MEMIDX router_index, MEMIDX io_index);
void router_output_override_change(MEMIDX router_index, MEMIDX io_index);
void router_input_style_change(MEMIDX router_index, MEMIDX io_index, BOOL style_a, BOOL style_b, DEVIDX too_index,
                               TALLY_OBJECT_TYPE too_type);
void router_output_style_change(MEMIDX router_index, MEMIDX io_index, BOOL style_a, BOOL style_b, DEVIDX too_index,
                                TALLY_OBJECT_TYPE too_type);

// ---- Labels written by drivers ----
// Never touch a label whose configured flag is set. A clear of a non-empty label is a
// change (the I/O goes into the tally change list).

BOOL set_router_input_name_conditionally2(MEMIDX io_index, const char* short_label, const char* long_label,
                                          WORD priority);
BOOL set_router_output_name_conditionally2(MEMIDX io_index, const char* short_label, const char* long_label,
                                           WORD priority);
void set_router_input_name_conditionally(MEMIDX io_index, const char* short_label, const char* long_label);
void set_router_output_name_conditionally(MEMIDX io_index, const char* short_label, const char* long_label);
BOOL set_router_input_label_conditionally(MEMIDX io_index, const char* short_text, WORD short_length,
                                          const char* long_text, WORD long_length);
BOOL set_router_output_label_conditionally(MEMIDX io_index, const char* short_text, WORD short_length,
                                           const char* long_text, WORD long_length);
void set_router_input_name(MEMIDX io_index, const char* short_label, const char* long_label);
void set_router_output_name(MEMIDX io_index, const char* short_label, const char* long_label);

// ---- Name queries ----
// `length` is the buffer's capacity in characters (buffer of length + 1 bytes) unless
// a size is named.

WORD get_router_source_name(MEMIDX router_index, char* buffer, WORD size, WORD name_type, MEMIDX io_index);
WORD get_router_dest_name(MEMIDX router_index, char* buffer, WORD size, WORD name_type, MEMIDX io_index);
WORD get_router_best_input_name(MEMIDX io_index, char* buffer, WORD size, STYLE* type);
WORD get_router_best_output_name(MEMIDX io_index, char* buffer, WORD size, STYLE* type);
WORD get_router_styled_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style);
WORD get_router_styled_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style);
WORD get_router_styled_input_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style);
WORD get_router_styled_output_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style);
WORD get_router_preferred_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE* out,
                                     const STYLE* list, WORD count);
WORD get_router_preferred_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE* out,
                                      const STYLE* list, WORD count);
WORD get_router_preferred_input_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE* out);
WORD get_router_preferred_output_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length,
                                       STYLE* out);
WORD get_router_specified_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style);
WORD get_router_specified_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length,
                                      STYLE style);
// 65535 when the first character is no style letter.
WORD get_router_input_style(const char* text);
WORD get_router_output_style(const char* text);
// The letter of the style ("0" when none has that value).
const char* get_router_input_style_code(WORD style);
const char* get_router_output_style_code(WORD style);

// ---- Number and level of a name ("005[2]", "012[V]") ----

int get_router_input_numeric_level(MEMIDX router_index, MEMIDX io_index, WORD name_type);
int get_router_output_numeric_level(MEMIDX router_index, MEMIDX io_index, WORD name_type);
WORD get_router_input_name_and_numeric_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size,
                                             WORD name_type, WORD* level);
WORD get_router_output_name_and_numeric_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size,
                                              WORD name_type, WORD* level);
// 0 no name, 1 name without level, 2 name with level.
WORD get_router_input_name_and_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size, char* level,
                                     WORD level_size, WORD name_type);
WORD get_router_output_name_and_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size, char* level,
                                      WORD level_size, WORD name_type);
BOOL get_router_numeric_input_and_level(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                        WORD* level);
BOOL get_router_numeric_output_and_level(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                         WORD* level);
BOOL get_router_numeric_input_and_levelname(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                            char* level, WORD level_size);
BOOL get_router_numeric_output_and_levelname(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                             char* level, WORD level_size);
// Bits: 1 number found, 2 level found.
WORD get_router_numeric_input_and_level2(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                         WORD* level);
WORD get_router_numeric_output_and_level2(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                          WORD* level);
BOOL get_router_input_long_number(MEMIDX router_index, MEMIDX io_index, WORD name_type, DWORD* number);
BOOL get_router_output_long_number(MEMIDX router_index, MEMIDX io_index, WORD name_type, DWORD* number);

// ---- The project file's reader ----

// Each router input, then each router output, that has a short or a long label.
void qmv_router_items(QMV_EACH_ITEM each, void* ctx);
