// Crosspoint traces: from a router output back through the inputs switched to it and
// the signals that feed those inputs, to the inputs nothing feeds (the sources).
// Built on them: the on-air trace (32 on-air bits, each owned by a program or preset
// signal), name migration back to origin inputs, and the text builders of the router
// keywords of the expression language.
//
// Trace lists: 128 workspaces, each a list of router input indices in priority order
// (smallest priority value first; among equal priorities the input added last first).
// A builder takes a workspace for the length of one call.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"
#include "sysvar_type.h"

// What a trace registers the evaluated object on.
enum TQC_MODE : WORD {
  TQC_NONE = 0,
  TQC_IP_ITM = 1,       // every input walked
  TQC_IP_ORG = 2,       // origin inputs
  TQC_OP_ALL = 12,      // outputs only
  TQC_OP_AND_ORG = 14,  // outputs and origins
  TQC_ALL = 15,         // everything
};

constexpr WORD ONAIR_BITS = 32;             // 0-15 program, 16-31 preset
constexpr WORD ONAIR_BITS_PER_KIND = 16;
constexpr WORD ONAIR_INPUTS = 16384;        // router inputs the on-air words cover
constexpr WORD TRACE_LISTS = 128;           // trace workspaces
constexpr WORD TRACE_SOURCE_LIST_MAX = 20;  // entries of a source list
constexpr WORD TRACE_OUTPUTS = 8192;        // router outputs the router output pool holds
constexpr WORD TRACE_OUTPUTS_TRACED_SIZE = TRACE_OUTPUTS / 8;  // bytes of an outputs-traced bitmap
// Deepest trace level used, whatever "xpt_trace_max=" asks for: the traces recurse
// once per level, and this many levels fit the stacks of the tasks that trace.
constexpr WORD TRACE_LEVEL_CEILING = 200;
constexpr DWORD TRACE_OPTION_REENTRY = 2;   // expression option "RENT"
constexpr WORD GPI_INPUT_LAST = 10239;

// The depth limit in use: trace_level_maximum, capped at TRACE_LEVEL_CEILING.
WORD trace_depth_limit();

// ---- Start-up and on-air bits ----

BOOL trace_init();
// A free bit of kind `type` (0 program, 1 preset) for the signal. FALSE (WARNING
// "Onair outputs exhausted") when none is free.
BOOL onair_output_assign(WORD type, WORD* bit, WORD signal_index);
// Returns the bit; a bit outside its kind or not owned is refused (SOFTWARE).
BOOL onair_output_delete(WORD type, WORD bit, MEMIDX signal_index);
// The signal owning a bit, 0xFFFF none; the free bits of a kind.
MEMIDX onair_bit_signal(WORD bit);
WORD onair_free_bits(WORD type);
// The current on-air word of an input (0 outside the covered inputs).
DWORD onair_word(MEMIDX input_index);
// One run of the on-air trace (while trace_onair_enable).
void trace_all_onair();
BOOL program_input(MEMIDX input_index);
BOOL preset_input(MEMIDX input_index);
// One step of an on-air path: a router output and the input of its status list that
// the on-air run went through.
struct ONAIR_HOP {
  MEMIDX output_index;
  MEMIDX input_index;
};
// How the last completed on-air run gave `bit` to the input (the first time it reached
// it on that bit): hops from the output of the bit's signal down to the input. Hop 1
// is (the signal's output, the input of its status list the run went through); hop
// k + 1 starts at the output of the signal feeding hop k's input; the last hop's input
// is this input. Writes the first `size` hops (hops may be null) and, when
// signal_index is given, the signal the run traced for the bit. Returns the whole hop
// count; 0 (signal none) when that run did not give the input the bit. Takes the
// on-air lock only.
WORD onair_path(WORD bit, MEMIDX input_index, ONAIR_HOP* hops, WORD size, MEMIDX* signal_index);
BOOL check_program_input(const char* device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE totype);
BOOL check_preset_input(const char* device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE totype);
BOOL check_program_input_ex(const char* rname, const char* iname, BOOL create, BOOL subscribe, SDVIDX tooindex,
                            TALLY_OBJECT_TYPE totype);
BOOL check_preset_input_ex(const char* rname, const char* iname, BOOL create, BOOL subscribe, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE totype);

// ---- Traces ----

// Finds the router (creating an implicit one with create); FALSE for an empty name.
BOOL _get_router_index(const char* router_name, MEMIDX* router_index, BOOL create);
// A workspace handle, 0xFFFF (FATAL) when none is free; its list is emptied.
WORD tl_wksp_alloc();
void tl_wksp_free(WORD hdl);
// The inputs of a workspace's list in order.
WORD trace_list_read(WORD tl_user, MEMIDX* inputs, WORD size);
void insert_traced_input(WORD tl_user, MEMIDX input_index);
void trace_error_dump(const char* str, MEMIDX output_index, WORD trace_level, const char* cfile, int line);
// Adds the sources of the output to the list; the number of additions.
WORD trace_all_sources(WORD tl_user, WORD initial_output_index, WORD output_index, const char* output_name_for_debug,
                       BOOL create_x, BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                       const BYTE* outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// Adds every input met upstream of the output; the number of inputs met.
WORD trace_all_inputs(WORD tl_user, WORD initial_output_index, WORD output_index, BOOL create_x, BOOL subscribe,
                      TQC_MODE tqc_mode, DWORD option, WORD trace_level, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// Source number request_no (0 first) of the output.
BOOL trace_output(MEMIDX output_index, int request_no, MEMIDX* input_index, BOOL create, BOOL subscribe,
                  TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
// The sources of the output as a source list finds them (the source trace with no
// options, create and subscribe off, registering nothing), in their list order, at
// most `size`; their number (0 for none or an output that selects nothing). Takes
// the router gate for the trace: the caller holds none.
WORD trace_output_sources(MEMIDX output_index, MEMIDX* inputs, WORD size);
// For an input fed by a signal: fnc(router of the input, input, source) per source.
typedef void (*TRACE_INPUT_FNC)(MEMIDX router_index, MEMIDX input_index, MEMIDX source_index);
BOOL trace_input(MEMIDX input1_index, TRACE_INPUT_FNC fnc, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);

// ---- Text builders (NUL-terminated text; its length) ----

WORD str_style(const char* device_string, const char* style, char* name, WORD name_length, SDVIDX tooidx,
               TALLY_OBJECT_TYPE tootype);
WORD str_find_style(const char* router_name, const char* ioname, const char* style, char* name, WORD name_length,
                    SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
WORD str_trace_device_output(const char* device_string, const char* request, char* name, WORD name_length,
                             BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
WORD str_trace_output(const char* router_name, const char* output_name, const char* request, char* name,
                      WORD name_length, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                      TALLY_OBJECT_TYPE totype);
WORD str_trace_destination(const char* device_string, char* name, WORD name_length, BOOL create, BOOL subscribe,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
WORD str_get_source_list(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                         const char* display_length, const char* pgm, const char* pst, const char* nml,
                         const char* sep, BOOL create, BOOL subscribe, DWORD option, UNIT_TYPE type, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE tootype);
WORD str_dst_display(char* buffer, WORD buffer_length, const char* device_string, const char* style, const char* pgm,
                     const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                     TALLY_OBJECT_TYPE tootype);
WORD str_src_display(char* buffer, WORD buffer_length, const char* device_string, const char* style, const char* pgm,
                     const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                     TALLY_OBJECT_TYPE tootype);
WORD str_status_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                        const char* pgm, const char* pst, const char* nml, BOOL create, BOOL subscribe, DWORD option,
                        SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
BOOL str_src_on_output(const char* device_out, const char* device_in, BOOL create, BOOL subscribe, DWORD option,
                       SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
BOOL str_src_on_output_ex(const char* riname, const char* iname, const char* roname, const char* oname, BOOL create,
                          BOOL subscribe, DWORD option, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
WORD trace_program_destination(const char* device_string, const char* request, char* buffer, WORD buffer_length,
                               BOOL create, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
WORD trace_preset_destination(const char* device_string, const char* request, char* buffer, WORD buffer_length,
                              BOOL create, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
WORD str_set_virtual_mixer(char* buffer, WORD buffer_length, const char* GPI_start, const char* GPI_count,
                           const char* input_start, BOOL create, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);

// ---- Name migration ----

// Action 1 appends the router to the migration list, 2 removes its first entry.
void trace_and_migrate_event(MEMIDX router_index, WORD action);
void trace_and_migrate_names();
WORD trace_to_origin_name(WORD initial_output_index, WORD output_index, const char* short_name,
                          const char* long_name, WORD priority, BOOL create, BOOL subscribe, WORD trace_level);
// The routers on the migration list, in order.
WORD trace_and_migrate_list(MEMIDX* routers, WORD size);

// ---- System variable ----

extern WORD fnc_vers_xpt;
// Handler of _SYSVAR_CTLFNC_VERSION: one or two pairs name=value; "xpt" sets the
// version; the reply is "XPT=V<n>".
void trace_variable_hdlr(SYSVAR_TYPE type, const char* info);
