// Tally areas: per studio area up to 8 tally types, each a list of destination router
// outputs named by TA records. The tally-area trace walks back from every destination
// through the crosspoints and the signals and marks every router input on the way:
// one byte per area and input, bit t set when the input is tallied with type t.
// Inputs whose bits change go on the tally change list.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

struct ROUTER_OUTPUT;
using TLYIDX = short;

constexpr WORD TALLY_AREAS = 48;
constexpr WORD TALLY_TYPES = 8;
constexpr WORD TALLY_AREA_INPUTS = 16384;       // router inputs the result covers
constexpr WORD TALLY_AREA_MESSAGE_TYPE = 40;    // "TA"
constexpr WORD TALLY_DESTINATION_MAX = 39;      // characters of a destination name

// Where an applied TA record is stored (tests replace it).
extern BOOL (*tally_area_cfg_store)(WORD mtype, const char* message, WORD message_length, WORD message_source,
                                    const char* cfile, int line);
BOOL tally_area_cfg_store_default(WORD mtype, const char* message, WORD message_length, WORD message_source,
                                  const char* cfile, int line);

// Empties every destination and source list and both results.
BOOL trace2_init();
// Clears an output record's own area assignments (router hook).
void onair_destination_init(ROUTER_OUTPUT* opt);

// The TA handler (always TRUE).
BOOL tally_type_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                       WORD message_priority);
void tally_output_assign(TLYIDX tally_area, TLYIDX tally_type, const char* tally_destination, BOOL create,
                         BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
void tally_output_assign2(TLYIDX tally_area, TLYIDX tally_type, MEMIDX router_index, MEMIDX router_output,
                          BOOL create, BOOL subscribe);
void tally_type_delete(TLYIDX tally_area, TLYIDX tally_type);
void tally_area_delete(TLYIDX tally_area);
void tally_output_delete(TLYIDX tally_area, TLYIDX tally_type, const char* tally_destination);
// Position of the output in the destination list, 0xFFFF none.
MEMIDX tally_area_destination_find(MEMIDX output_index1, WORD tally_area, WORD tally_type);
// The destinations of an area and type in list order (at most size).
WORD tally_area_destinations(WORD tally_area, WORD tally_type, MEMIDX* outputs, WORD size);
TLYIDX tally_area_max_used();
TLYIDX tally_type_max_used(WORD tally_area);

// One run of the tally-area trace (while trace_tally_area_enable).
void trace_all_tally_areas();
// Branches ended by the depth limit since start.
DWORD tally_area_trace_overflows();

// The result read by the expressions.
BOOL tally_input(MEMIDX input_index, TLYIDX tally_area, TLYIDX tally_type);
BYTE tally_input_bits(MEMIDX input_index, TLYIDX tally_area);
BOOL check_tally_input(const char* device_input, TLYIDX tally_area, TLYIDX tally_type, BOOL create, BOOL subscribe,
                       DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
BOOL check_tally_input_ex(const char* rname, const char* iname, TLYIDX tally_area, TLYIDX tally_type, BOOL create,
                          BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);

// Debug page lines; each stops at bufsize.
BOOL tally_area_dump(char* buffer, WORD bufsize, WORD tally_area, WORD tally_type);
void tally_status_dump(char* buffer, WORD bufsize, WORD tally_area, WORD tally_type);

// ---- Texts of the tally-area keywords (NUL-ended, at most buffer_length - 1
// characters; each returns the length) ----

// The tally texts of the eight types of an area, type 1 first.
struct TALLY_TEXTS {
  const char* tly[TALLY_TYPES];
};
// The sources of a router output, each after its tally attribute in the area.
WORD stra_get_source_list(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                          const char* display_length, const char* str_tally_area, const char* default_attribute,
                          const TALLY_TEXTS& tly, const char* sep, BOOL create, BOOL subscribe, DWORD option,
                          UNIT_TYPE type, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The first source's attribute, then the output's name.
WORD stra_dst_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                      const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly, BOOL create,
                      BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The input's attribute, then its name.
WORD stra_src_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                      const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly, BOOL create,
                      BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The first source's attribute and name; empty without a source.
WORD stra_status_display(char* buffer, WORD buffer_length, const char* device_string, const char* style,
                         const char* str_tally_area, const char* default_attribute, const TALLY_TEXTS& tly,
                         BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The resource name of the destination of the area and type (both counted from 0,
// decimal texts) that the input reaches; of several, the last in list order. Empty
// when none.
WORD trace_tally_destination(const char* device_string, const char* str_tally_area, const char* str_tally_type,
                             const char* request, char* buffer, WORD buffer_length, BOOL create, BOOL subscribe,
                             DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
