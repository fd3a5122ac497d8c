// The program memory map's rows: the 79 arrays of every area, in the map's fixed
// order (the row index is the comment at the end of each row; the engine, its
// globals and gates are in memory/memmap.h). A const table of the composition root,
// since its rows name the records of every area: an area that defines its record
// replaces the provisional byte size of its row by sizeof of it.
#include <string_view>

#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "queue/queue.h"
#include "queue/queuecfg.h"
#include "queue/queuedd.h"
#include "queue/queuedw.h"
#include "queue/queueevt.h"
#include "queue/queuemsg.h"
#include "queue/queueprm.h"
#include "queue/queuetly.h"
#include "net/vidiru.h"
#include "router/router.h"
#include "statdev/clock1.h"
#include "statdev/statdev.h"
#include "tally/exp.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

// Element sizes of the rows that hold records of other subsystems. Each is the byte
// size given for that record until its subsystem defines the record; the row then
// takes sizeof of it instead.
constexpr DWORD SIZE_ROUTER = sizeof(ROUTER);
// Used by row 1, which starts with 2 elements and grows by 2, the same figures as row 0 for
// ROUTER, and shares its gate and lock level 80. The first block is therefore 2 *
// sizeof(VROUTER_INFO) bytes. If one of the two rows gets a new start count or step, check whether
// code that uses both with one index still finds enough elements in the other.
constexpr DWORD SIZE_VROUTER_INFO = sizeof(VROUTER_INFO);
// Used by row 2, with 16 elements at the start and 16 more per growth step. The eight local_oname
// rows, 71 to 78, have the same start and step and the same gate, with 81 bytes per element: 16 *
// 81 = 1296 bytes each at the start. Keep those figures in step when changing row 2, or the name
// rows and the output row would reach different counts after the same number of growth steps.
constexpr DWORD SIZE_ROUTER_OUTPUT = sizeof(ROUTER_OUTPUT);
// Used by row 3, with 80 elements at the start and a step of 80. Rows 63 to 70, the local_iname
// rows, use the same two figures, so each of them begins with 80 * 81 = 6480 bytes. After one
// growth step the input row and a name row both hold 160 elements; a change to the step of one
// alone would end that match.
constexpr DWORD SIZE_ROUTER_INPUT = sizeof(ROUTER_INPUT);
// Used by row 14. It starts with 2 devices and grows by 2, so a third device needs the first
// growth step and a fifth the second. The row is guarded by gate_status_device at lock level 48,
// the lowest level of the rows that have a gate. The clock row, 43, uses the same gate, so work on
// either array competes for it.
constexpr DWORD SIZE_STATUS_DEVICE = sizeof(STATUS_DEVICE);  // STATUS_DEVICE (status devices)
// Used by row 21, whose gate is gate_router at level 80 and not a gate of its own. Rows 27 and 28
// have the same start count and step, 64 and 64, with 1 byte per element. Row 28 has no gate and
// level 0, so the map gives it no protection by itself. The signal hash nodes in row 20 also go by
// 64 but lie under gate_hashtable.
constexpr DWORD SIZE_SIGNAL = sizeof(SIGNAL);  // SIGNAL (tally engine)
// This size is written as a number, so the compiler does not follow a change of the record;
// whoever adds a field has to change the 8 as well. With it row 23 starts at 128 * 8 = 1024 bytes
// and grows by another 1024. A number that is too small would make neighbouring elements overlap,
// because the size is the distance from one element to the next.
constexpr DWORD SIZE_REFERENCE = 8;         // REFERENCE (router state): type and index
// Used by row 30, with 6 elements at the start and 6 per step: the seventh element brings the row
// to 12. It is the one row under gate_exp, at lock level 64, so holding that gate does not cover
// variables, signals or status devices, which lie under other gates.
constexpr DWORD SIZE_EXP = sizeof(EXP);     // EXP (tally engine)
// Used by row 31, which has the largest start count of the rows sized by these constants, 512, and
// grows by 512. Each byte added to VAR therefore costs 512 bytes at the start and 512 more at each
// growth step. The row has gate_var to itself, at lock level 117.
constexpr DWORD SIZE_VAR = sizeof(VAR);     // VAR (tally engine)
// Used by row 42, with 56 buffers at the start and 56 per step, so the 57th buffer takes the row
// to 112. It has its own gate, gate_tcpip_buffer, at level 128. Since buffers are large blocks of
// the same record, sizeof counts any padding at the end too, which keeps every element aligned
// like the first.
constexpr DWORD SIZE_TCPIP_BUFFER = sizeof(TCPIP_BUFFER);  // TCPIP_BUFFER (unit network)
// Used by row 43, with 4 clocks at the start and a step of 4. The clock hash nodes in row 45 have
// the same start and step, so both rows hold 8 after one growth. The two lie under different
// gates, though: the clocks under gate_status_device at level 48 and their nodes under
// gate_hashtable at level 148.
constexpr DWORD SIZE_RDU_CLOCK = sizeof(RDU_CLOCK);  // RDU_CLOCK (named clocks)
// Used by row 22, with 128 elements and a step of 128. Row 29, qsort_array, belongs to the same
// gate and counts single bytes, 256 at the start and 256 per step, which gives 256 / 128 = 2 bytes
// for each QUEUE element. The ratio holds after every step as long as both rows grow equally
// often: 512 / 256 is 2 again. Change the figures of the two rows together.
constexpr DWORD SIZE_QUEUE = sizeof(QUEUE);
// Used by row 46. Its companion is row 47, qsortDW_array, with 512 bytes at the start and 512 per
// step against 128 elements here: 4 bytes per element, twice the share that row 29 gives each
// QUEUE element. Raising the start count of row 46 to 256 would need 1024 bytes in row 47 to keep
// that share.
constexpr DWORD SIZE_QUEUE_DW = sizeof(QUEUE_DW);
// Used by row 61, far from the other two sorted queues, so follow the constant's name and not its
// place in this list. Row 62 goes with it: 1024 bytes at the start and per step for 128 elements,
// which is 8 bytes per element. The shares of the three queues are thus 2, 4 and 8 bytes.
constexpr DWORD SIZE_QUEUE_DD = sizeof(QUEUE_DD);
// Used by row 48, again 128 elements with a step of 128 under gate_queue at level 176, the highest
// level in the map. Unlike the three queues above, it has no qsort row beside it, so its count can
// be changed without adjusting a second array.
constexpr DWORD SIZE_QUEUE_MSG = sizeof(QUEUE_MSG);
// Used by row 59. sizeof needs the complete record, so the include of queue/queueevt.h has to stay
// even though nothing else here mentions the type; a forward declaration would not compile. The
// same holds for the headers of the other queue records.
constexpr DWORD SIZE_QUEUE_EVENT = sizeof(QUEUE_EVENT);
// Used by row 60, with 128 elements at the start. All the queue rows and their qsort rows, eleven
// in total, share gate_queue, so a long hold of the gate for this queue also keeps tasks waiting
// that need one of the others.
constexpr DWORD SIZE_QUEUE_TALLY = sizeof(QUEUE_TALLY);
// Used by row 57, which starts with 128 whole records. The size of the record therefore counts 128
// times at the start and 128 times again at each growth step: enlarging QUEUE_CFGBUF by 16 bytes
// adds 128 * 16 = 2048 bytes to the first block.
constexpr DWORD SIZE_QUEUE_CFGBUF = sizeof(QUEUE_CFGBUF);
// Used by row 58, directly after the row for QUEUE_CFGBUF and with the same counts, gate and
// level. The two rows differ in their handle, count and size variables and in this constant, so a
// row copied from the other needs all four changed; with the wrong constant it would still
// compile.
constexpr DWORD SIZE_QUEUE_PRMBUF = sizeof(QUEUE_PRMBUF);

}  // namespace

// The names run parallel to array_def: the string at index i labels the row with the comment i,
// and nothing else ties the two together. A new array needs PGM_MEM_ROWS raised and an entry at
// the same place in both lists. The strings do not follow the handles letter by letter: row 12 is
// "SDC_hashtable" for atp_sdc_hashtable and row 62 is "qsortDDarray" for atp_qsortDD_array. Code
// that compares names has to use the spelling given here.
constexpr const char* pgm_mem_names[PGM_MEM_ROWS] = {
    "router",
    "vrouter_info",
    "router_output",
    "router_input",
    "iname_hashtable",
    "iname_hashnode",
    "oname_hashtable",
    "oname_hashnode",
    "router_hashtable",
    "router_hashnode",
    "raddr_hashtable",
    "raddr_hashnode",
    "SDC_hashtable",
    "SDC_hashnode",
    "statdev",
    "sname_hashtable",
    "sname_hashnode",
    "saddr_hashtable",
    "saddr_hashnode",
    "signal_hashtable",
    "signal_hashnode",
    "signal",
    "queue",
    "reference",
    "onair_array",
    "program_stack",
    "preset_stack",
    "onair_lookup",
    "onair_signals",
    "qsort_array",
    "exp",
    "var",
    "vas_hashtable",
    "vas_hashnode",
    "vaa_hashtable",
    "vaa_hashnode",
    "vap_hashtable",
    "vap_hashnode",
    "QMXM_hashtable",
    "QMXM_hashnode",
    "cfg_hashtable",
    "cfg_hashnode",
    "tcpip_buffer",
    "clock",
    "clock_hashtable",
    "clock_hashnode",
    "queueDW",
    "qsortDW_array",
    "queueMSG",
    "layout_hashtable",
    "layout_hashnode",
    "alm_chnl",
    "alm_chnl_hashtable",
    "alm_chnl_hashnode",
    "alm_port",
    "alm_port_hashtable",
    "alm_port_hashnode",
    "queueCFGBUF",
    "queuePRMBUF",
    "queueEvent",
    "queueTally",
    "queueDD",
    "qsortDDarray",
    "local_iname_0",
    "local_iname_1",
    "local_iname_2",
    "local_iname_3",
    "local_iname_4",
    "local_iname_5",
    "local_iname_6",
    "local_iname_7",
    "local_oname_0",
    "local_oname_1",
    "local_oname_2",
    "local_oname_3",
    "local_oname_4",
    "local_oname_5",
    "local_oname_6",
    "local_oname_7",
};

// The bucket blocks of the name tables take the initialise hook of their name
// domain; the local-name rows clear what a growth adds.
// clang-format off
constexpr ARRAY_DEF array_def[PGM_MEM_ROWS] = {
    {.hdlptr = &atp_router, .count = &pct_router, .size = &psz_router, .count_init = 2, .size_init = SIZE_ROUTER, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 0
    {.hdlptr = &atp_vrouter_info, .count = &pct_vrouter_info, .size = &psz_vrouter_info, .count_init = 2, .size_init = SIZE_VROUTER_INFO, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 1
    {.hdlptr = &atp_router_output, .count = &pct_router_output, .size = &psz_router_output, .count_init = 16, .size_init = SIZE_ROUTER_OUTPUT, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 2
    {.hdlptr = &atp_router_input, .count = &pct_router_input, .size = &psz_router_input, .count_init = 80, .size_init = SIZE_ROUTER_INPUT, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 3
    {.hdlptr = &atp_iname_hashtable, .count = &pct_iname_hashtable, .size = &psz_iname_hashtable, .count_init = 8, .size_init = 160, .count_increment = 8, .size_increment = 0, .resize = nullptr, .initialize = hash_iname_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 4
    {.hdlptr = &atp_iname_hashnode, .count = &pct_iname_hashnode, .size = &psz_iname_hashnode, .count_init = 320, .size_init = 26, .count_increment = 320, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 5
    {.hdlptr = &atp_oname_hashtable, .count = &pct_oname_hashtable, .size = &psz_oname_hashtable, .count_init = 8, .size_init = 32, .count_increment = 8, .size_increment = 0, .resize = nullptr, .initialize = hash_oname_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 6
    {.hdlptr = &atp_oname_hashnode, .count = &pct_oname_hashnode, .size = &psz_oname_hashnode, .count_init = 64, .size_init = 26, .count_increment = 64, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 7
    {.hdlptr = &atp_router_hashtable, .count = &pct_router_hashtable, .size = &psz_router_hashtable, .count_init = 1, .size_init = 8, .count_increment = 0, .size_increment = 8, .resize = nullptr, .initialize = hash_router_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 8
    {.hdlptr = &atp_router_hashnode, .count = &pct_router_hashnode, .size = &psz_router_hashnode, .count_init = 2, .size_init = 26, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 9
    {.hdlptr = &atp_raddr_hashtable, .count = &pct_raddr_hashtable, .size = &psz_raddr_hashtable, .count_init = 1, .size_init = 8, .count_increment = 0, .size_increment = 8, .resize = nullptr, .initialize = hash_raddr_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 10
    {.hdlptr = &atp_raddr_hashnode, .count = &pct_raddr_hashnode, .size = &psz_raddr_hashnode, .count_init = 2, .size_init = 24, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 11
    {.hdlptr = &atp_sdc_hashtable, .count = &pct_sdc_hashtable, .size = &psz_sdc_hashtable, .count_init = 1, .size_init = 256, .count_increment = 0, .size_increment = 0, .resize = nullptr, .initialize = hash_SDC_initialize, .task_gate = nullptr, .lock_level = 0, .fill = 255},  // 12
    {.hdlptr = &atp_sdc_hashnode, .count = &pct_sdc_hashnode, .size = &psz_sdc_hashnode, .count_init = 64, .size_init = 14, .count_increment = 0, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = nullptr, .lock_level = 0, .fill = 0},  // 13
    {.hdlptr = &atp_statdev, .count = &pct_statdev, .size = &psz_statdev, .count_init = 2, .size_init = SIZE_STATUS_DEVICE, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_status_device, .lock_level = 48, .fill = 0},  // 14
    {.hdlptr = &atp_sname_hashtable, .count = &pct_sname_hashtable, .size = &psz_sname_hashtable, .count_init = 1, .size_init = 8, .count_increment = 0, .size_increment = 8, .resize = nullptr, .initialize = hash_sname_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 15
    {.hdlptr = &atp_sname_hashnode, .count = &pct_sname_hashnode, .size = &psz_sname_hashnode, .count_init = 2, .size_init = 36, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 16
    {.hdlptr = &atp_saddr_hashtable, .count = &pct_saddr_hashtable, .size = &psz_saddr_hashtable, .count_init = 1, .size_init = 8, .count_increment = 0, .size_increment = 8, .resize = nullptr, .initialize = hash_saddr_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 17
    {.hdlptr = &atp_saddr_hashnode, .count = &pct_saddr_hashnode, .size = &psz_saddr_hashnode, .count_init = 2, .size_init = 36, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 18
    {.hdlptr = &atp_signal_hashtable, .count = &pct_signal_hashtable, .size = &psz_signal_hashtable, .count_init = 1, .size_init = 256, .count_increment = 0, .size_increment = 256, .resize = nullptr, .initialize = hash_signal_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 19
    {.hdlptr = &atp_signal_hashnode, .count = &pct_signal_hashnode, .size = &psz_signal_hashnode, .count_init = 64, .size_init = 26, .count_increment = 64, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 20
    {.hdlptr = &atp_signal, .count = &pct_signal, .size = &psz_signal, .count_init = 64, .size_init = SIZE_SIGNAL, .count_increment = 64, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 21
    {.hdlptr = &atp_queue, .count = &pct_queue, .size = &psz_queue, .count_init = 128, .size_init = SIZE_QUEUE, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 22
    {.hdlptr = &atp_reference, .count = &pct_reference, .size = &psz_reference, .count_init = 128, .size_init = SIZE_REFERENCE, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_reference, .lock_level = 96, .fill = 0},  // 23
    {.hdlptr = &atp_onair_array, .count = &pct_onair_array, .size = &psz_onair_array, .count_init = 640, .size_init = 1, .count_increment = 640, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 24
    {.hdlptr = &atp_program_stack, .count = &pct_program_stack, .size = &psz_program_stack, .count_init = 32, .size_init = 1, .count_increment = 32, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = nullptr, .lock_level = 0, .fill = 0},  // 25
    {.hdlptr = &atp_preset_stack, .count = &pct_preset_stack, .size = &psz_preset_stack, .count_init = 32, .size_init = 1, .count_increment = 32, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = nullptr, .lock_level = 0, .fill = 0},  // 26
    {.hdlptr = &atp_onair_lookup, .count = &pct_onair_lookup, .size = &psz_onair_lookup, .count_init = 64, .size_init = 1, .count_increment = 64, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 27
    {.hdlptr = &atp_onair_signals, .count = &pct_onair_signals, .size = &psz_onair_signals, .count_init = 64, .size_init = 1, .count_increment = 64, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = nullptr, .lock_level = 0, .fill = 0},  // 28
    {.hdlptr = &atp_qsort_array, .count = &pct_qsort_array, .size = &psz_qsort_array, .count_init = 256, .size_init = 1, .count_increment = 256, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 29
    {.hdlptr = &atp_exp, .count = &pct_exp, .size = &psz_exp, .count_init = 6, .size_init = SIZE_EXP, .count_increment = 6, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_exp, .lock_level = 64, .fill = 0},  // 30
    {.hdlptr = &atp_var, .count = &pct_var, .size = &psz_var, .count_init = 512, .size_init = SIZE_VAR, .count_increment = 512, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_var, .lock_level = 117, .fill = 0},  // 31
    {.hdlptr = &atp_vas_hashtable, .count = &pct_vas_hashtable, .size = &psz_vas_hashtable, .count_init = 2, .size_init = 32, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 32
    {.hdlptr = &atp_vas_hashnode, .count = &pct_vas_hashnode, .size = &psz_vas_hashnode, .count_init = 16, .size_init = 32, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 33
    {.hdlptr = &atp_vaa_hashtable, .count = &pct_vaa_hashtable, .size = &psz_vaa_hashtable, .count_init = 8, .size_init = 128, .count_increment = 8, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 34
    {.hdlptr = &atp_vaa_hashnode, .count = &pct_vaa_hashnode, .size = &psz_vaa_hashnode, .count_init = 8, .size_init = 1024, .count_increment = 8, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 35
    {.hdlptr = &atp_vap_hashtable, .count = &pct_vap_hashtable, .size = &psz_vap_hashtable, .count_init = 1, .size_init = 8, .count_increment = 0, .size_increment = 8, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 36
    {.hdlptr = &atp_vap_hashnode, .count = &pct_vap_hashnode, .size = &psz_vap_hashnode, .count_init = 2, .size_init = 32, .count_increment = 2, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 37
    {.hdlptr = &atp_qmxm_hashtable, .count = &pct_qmxm_hashtable, .size = &psz_qmxm_hashtable, .count_init = 1, .size_init = 200, .count_increment = 0, .size_increment = 0, .resize = nullptr, .initialize = hash_QMXM_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 38
    {.hdlptr = &atp_qmxm_hashnode, .count = &pct_qmxm_hashnode, .size = &psz_qmxm_hashnode, .count_init = 50, .size_init = 10, .count_increment = 0, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 39
    {.hdlptr = &atp_cfg_hashtable, .count = &pct_cfg_hashtable, .size = &psz_cfg_hashtable, .count_init = 50, .size_init = 32, .count_increment = 0, .size_increment = 32, .resize = nullptr, .initialize = hash_cfg_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 40
    {.hdlptr = &atp_cfg_hashnode, .count = &pct_cfg_hashnode, .size = &psz_cfg_hashnode, .count_init = 400, .size_init = 70, .count_increment = 8, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 41
    {.hdlptr = &atp_tcpip_buffer, .count = &pct_tcpip_buffer, .size = &psz_tcpip_buffer, .count_init = 56, .size_init = SIZE_TCPIP_BUFFER, .count_increment = 56, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_tcpip_buffer, .lock_level = 128, .fill = 0},  // 42
    {.hdlptr = &atp_clock, .count = &pct_clock, .size = &psz_clock, .count_init = 4, .size_init = SIZE_RDU_CLOCK, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_status_device, .lock_level = 48, .fill = 0},  // 43
    {.hdlptr = &atp_clock_hashtable, .count = &pct_clock_hashtable, .size = &psz_clock_hashtable, .count_init = 1, .size_init = 4, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = hash_clock_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 44
    {.hdlptr = &atp_clock_hashnode, .count = &pct_clock_hashnode, .size = &psz_clock_hashnode, .count_init = 4, .size_init = 32, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 45
    {.hdlptr = &atp_queueDW, .count = &pct_queueDW, .size = &psz_queueDW, .count_init = 128, .size_init = SIZE_QUEUE_DW, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 46
    {.hdlptr = &atp_qsortDW_array, .count = &pct_qsortDW_array, .size = &psz_qsortDW_array, .count_init = 512, .size_init = 1, .count_increment = 512, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 47
    {.hdlptr = &atp_queueMSG, .count = &pct_queueMSG, .size = &psz_queueMSG, .count_init = 128, .size_init = SIZE_QUEUE_MSG, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 48
    {.hdlptr = &atp_layout_hashtable, .count = &pct_layout_hashtable, .size = &psz_layout_hashtable, .count_init = 8, .size_init = 256, .count_increment = 0, .size_increment = 256, .resize = nullptr, .initialize = hash_layout_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 49
    {.hdlptr = &atp_layout_hashnode, .count = &pct_layout_hashnode, .size = &psz_layout_hashnode, .count_init = 64, .size_init = 28, .count_increment = 64, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 50
    {.hdlptr = &atp_alm_chnl, .count = &pct_alm_chnl, .size = &psz_alm_chnl, .count_init = 4, .size_init = 1836, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_alm, .lock_level = 72, .fill = 0},  // 51
    {.hdlptr = &atp_alm_chnl_hashtable, .count = &pct_alm_chnl_hashtable, .size = &psz_alm_chnl_hashtable, .count_init = 1, .size_init = 16, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = hash_alm_chnl_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 52
    {.hdlptr = &atp_alm_chnl_hashnode, .count = &pct_alm_chnl_hashnode, .size = &psz_alm_chnl_hashnode, .count_init = 4, .size_init = 16, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 53
    {.hdlptr = &atp_alm_port, .count = &pct_alm_port, .size = &psz_alm_port, .count_init = 4, .size_init = 6, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_alm, .lock_level = 72, .fill = 0},  // 54
    {.hdlptr = &atp_alm_port_hashtable, .count = &pct_alm_port_hashtable, .size = &psz_alm_port_hashtable, .count_init = 1, .size_init = 16, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = hash_alm_port_initialize, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 255},  // 55
    {.hdlptr = &atp_alm_port_hashnode, .count = &pct_alm_port_hashnode, .size = &psz_alm_port_hashnode, .count_init = 4, .size_init = 16, .count_increment = 4, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_hashtable, .lock_level = 148, .fill = 0},  // 56
    {.hdlptr = &atp_queueCFGBUF, .count = &pct_queueCFGBUF, .size = &psz_queueCFGBUF, .count_init = 128, .size_init = SIZE_QUEUE_CFGBUF, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 57
    {.hdlptr = &atp_queuePRMBUF, .count = &pct_queuePRMBUF, .size = &psz_queuePRMBUF, .count_init = 128, .size_init = SIZE_QUEUE_PRMBUF, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 58
    {.hdlptr = &atp_queueEvent, .count = &pct_queueEvent, .size = &psz_queueEvent, .count_init = 128, .size_init = SIZE_QUEUE_EVENT, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 59
    {.hdlptr = &atp_queueTally, .count = &pct_queueTally, .size = &psz_queueTally, .count_init = 128, .size_init = SIZE_QUEUE_TALLY, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 60
    {.hdlptr = &atp_queueDD, .count = &pct_queueDD, .size = &psz_queueDD, .count_init = 128, .size_init = SIZE_QUEUE_DD, .count_increment = 128, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 61
    {.hdlptr = &atp_qsortDD_array, .count = &pct_qsortDD_array, .size = &psz_qsortDD_array, .count_init = 1024, .size_init = 1, .count_increment = 1024, .size_increment = 0, .resize = nullptr, .initialize = nullptr, .task_gate = &gate_queue, .lock_level = 176, .fill = 0},  // 62
    {.hdlptr = &atp_local_iname_0, .count = &pct_local_iname_0, .size = &psz_local_iname_0, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 63
    {.hdlptr = &atp_local_iname_1, .count = &pct_local_iname_1, .size = &psz_local_iname_1, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 64
    {.hdlptr = &atp_local_iname_2, .count = &pct_local_iname_2, .size = &psz_local_iname_2, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 65
    {.hdlptr = &atp_local_iname_3, .count = &pct_local_iname_3, .size = &psz_local_iname_3, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 66
    {.hdlptr = &atp_local_iname_4, .count = &pct_local_iname_4, .size = &psz_local_iname_4, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 67
    {.hdlptr = &atp_local_iname_5, .count = &pct_local_iname_5, .size = &psz_local_iname_5, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 68
    {.hdlptr = &atp_local_iname_6, .count = &pct_local_iname_6, .size = &psz_local_iname_6, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 69
    {.hdlptr = &atp_local_iname_7, .count = &pct_local_iname_7, .size = &psz_local_iname_7, .count_init = 80, .size_init = 81, .count_increment = 80, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 70
    {.hdlptr = &atp_local_oname_0, .count = &pct_local_oname_0, .size = &psz_local_oname_0, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 71
    {.hdlptr = &atp_local_oname_1, .count = &pct_local_oname_1, .size = &psz_local_oname_1, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 72
    {.hdlptr = &atp_local_oname_2, .count = &pct_local_oname_2, .size = &psz_local_oname_2, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 73
    {.hdlptr = &atp_local_oname_3, .count = &pct_local_oname_3, .size = &psz_local_oname_3, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 74
    {.hdlptr = &atp_local_oname_4, .count = &pct_local_oname_4, .size = &psz_local_oname_4, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 75
    {.hdlptr = &atp_local_oname_5, .count = &pct_local_oname_5, .size = &psz_local_oname_5, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 76
    {.hdlptr = &atp_local_oname_6, .count = &pct_local_oname_6, .size = &psz_local_oname_6, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 77
    {.hdlptr = &atp_local_oname_7, .count = &pct_local_oname_7, .size = &psz_local_oname_7, .count_init = 16, .size_init = 81, .count_increment = 16, .size_increment = 0, .resize = nullptr, .initialize = pgm_mem_clear, .task_gate = &gate_router, .lock_level = 80, .fill = 0},  // 78
};
// clang-format on
static_assert(array_def[PGM_MEM_ROWS - 1].hdlptr == &atp_local_oname_7, "every row of the map is listed");
// The bound of the array is fixed, so a surplus name is a compile error, but a missing one would
// quietly leave a null pointer at the end. With 79 rows the check looks at index 78: if one name
// were missing, string_view would be built from null, which is no constant expression, and the
// build stops. The string_view also makes == compare characters, not addresses. Two names
// exchanged in the middle do not show here, so the order has to be kept by hand.
static_assert(std::string_view(pgm_mem_names[PGM_MEM_ROWS - 1]) == "local_oname_7", "every row is named");
