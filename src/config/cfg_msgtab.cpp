// The configuration-message types (see cfg_msgtab.h): the store's table of the 50
// types, the lookups by mnemonic and the message-type functions.
#include "config/cfg_msgtab.h"

#include <cstring>

#include "config/msg_name.h"
#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// Handles of the record pools, one per stored type (0xFFFF until the load makes them).
MEMHDL atp_cfg_DR = 0xFFFF, atp_cfg_DP = 0xFFFF, atp_cfg_DN = 0xFFFF, atp_cfg_SN = 0xFFFF;
MEMHDL atp_cfg_RI = 0xFFFF, atp_cfg_RO = 0xFFFF, atp_cfg_RCI = 0xFFFF, atp_cfg_RCO = 0xFFFF;
MEMHDL atp_cfg_AI = 0xFFFF, atp_cfg_DS = 0xFFFF, atp_cfg_SD = 0xFFFF, atp_cfg_SC = 0xFFFF;
MEMHDL atp_cfg_SA = 0xFFFF, atp_cfg_VC = 0xFFFF, atp_cfg_OC = 0xFFFF, atp_cfg_DI = 0xFFFF;
MEMHDL atp_cfg_CS = 0xFFFF, atp_cfg_IP = 0xFFFF, atp_cfg_DG = 0xFFFF, atp_cfg_NP = 0xFFFF;
MEMHDL atp_cfg_PI = 0xFFFF, atp_cfg_VS = 0xFFFF, atp_cfg_TA = 0xFFFF, atp_cfg_PRR = 0xFFFF;
MEMHDL atp_cfg_PRI = 0xFFFF, atp_cfg_PRO = 0xFFFF, atp_cfg_DT = 0xFFFF, atp_cfg_LDN = 0xFFFF;
MEMHDL atp_cfg_LSN = 0xFFFF, atp_cfg_GN = 0xFFFF, atp_cfg_WO = 0xFFFF, atp_cfg_PD = 0xFFFF;

}  // namespace

// The row number is the message type and is written into the record files; the
// names, file names and numeric columns are part of the file format and of what
// consoles and peer units exchange.
// clang-format off
MESSAGE_TYPE message_type[CFG_MTYPE_COUNT] = {
    {.skip = FALSE, .name = "KMDR", .filename = "DR.CFG", .prefix_length = 2, .index_length = 18, .message_length = 60, .block_size = 2, .next = {41, CFG_NEXT_END}, .atp_stack = &atp_cfg_DR, .msg_name = {msg_name_DR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 0
    {.skip = FALSE, .name = "KMDP", .filename = "DP.CFG", .prefix_length = 2, .index_length = 2, .message_length = 6, .block_size = 2, .next = {44, CFG_NEXT_END}, .atp_stack = &atp_cfg_DP, .msg_name = {msg_name_DP, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 1
    {.skip = FALSE, .name = "KMDN", .filename = "DN.CFG", .prefix_length = 2, .index_length = 42, .message_length = 77, .block_size = 8, .next = {3, CFG_NEXT_END}, .atp_stack = &atp_cfg_DN, .msg_name = {msg_name_DN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 2
    {.skip = FALSE, .name = "KMSN", .filename = "SN.CFG", .prefix_length = 2, .index_length = 42, .message_length = 77, .block_size = 8, .next = {45, CFG_NEXT_END}, .atp_stack = &atp_cfg_SN, .msg_name = {msg_name_SN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 3
    {.skip = FALSE, .name = "KMRI", .filename = "RI.CFG", .prefix_length = 2, .index_length = 42, .message_length = 63, .block_size = 8, .next = {5, CFG_NEXT_END}, .atp_stack = &atp_cfg_RI, .msg_name = {msg_name_RI_pri, msg_name_RI_sec}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 4
    {.skip = FALSE, .name = "KMRO", .filename = "RO.CFG", .prefix_length = 2, .index_length = 42, .message_length = 66, .block_size = 8, .next = {6, CFG_NEXT_END}, .atp_stack = &atp_cfg_RO, .msg_name = {msg_name_RO_pri, msg_name_RI_sec}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 5
    {.skip = FALSE, .name = "KMRCI", .filename = "RCI.CFG", .prefix_length = 3, .index_length = 62, .message_length = 67, .block_size = 8, .next = {7, CFG_NEXT_END}, .atp_stack = &atp_cfg_RCI, .msg_name = {msg_name_RCI, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 6
    {.skip = FALSE, .name = "KMRCO", .filename = "RCO.CFG", .prefix_length = 3, .index_length = 4, .message_length = 50, .block_size = 8, .next = {9, CFG_NEXT_END}, .atp_stack = &atp_cfg_RCO, .msg_name = {msg_name_RCO, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 7
    {.skip = FALSE, .name = "KMAI", .filename = "QMX.ID", .prefix_length = 2, .index_length = 2, .message_length = 3, .block_size = 1, .next = {15, CFG_NEXT_END}, .atp_stack = &atp_cfg_AI, .msg_name = {msg_name_AI, nullptr}, .version = 1, .ht = 0xFFFF, .deleteable = FALSE, .transferable = FALSE, .idfile = TRUE, .cfg_file = FALSE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 8
    {.skip = FALSE, .name = "KMDS", .filename = "DS.CFG", .prefix_length = 2, .index_length = 21, .message_length = 320, .block_size = 8, .next = {34, CFG_NEXT_END}, .atp_stack = &atp_cfg_DS, .msg_name = {msg_name_DS, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 9
    {.skip = FALSE, .name = "KMSD", .filename = "SD.CFG", .prefix_length = 2, .index_length = 22, .message_length = 55, .block_size = 8, .next = {11, CFG_NEXT_END}, .atp_stack = &atp_cfg_SD, .msg_name = {msg_name_SD, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = TRUE, .sd_type = FALSE},  // 10
    {.skip = FALSE, .name = "KMSC", .filename = "SC.CFG", .prefix_length = 2, .index_length = 23, .message_length = 320, .block_size = 8, .next = {12, CFG_NEXT_END}, .atp_stack = &atp_cfg_SC, .msg_name = {msg_name_SC, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = TRUE, .sd_type = FALSE},  // 11
    {.skip = FALSE, .name = "KMSA", .filename = "SA.CFG", .prefix_length = 2, .index_length = 23, .message_length = 60, .block_size = 2, .next = {39, CFG_NEXT_END}, .atp_stack = &atp_cfg_SA, .msg_name = {msg_name_SA, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = TRUE, .sd_type = FALSE},  // 12
    {.skip = FALSE, .name = "KMVC", .filename = "VC.CFG", .prefix_length = 2, .index_length = 26, .message_length = 320, .block_size = 2, .next = {1, 1}, .atp_stack = &atp_cfg_VC, .msg_name = {msg_name_VC, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 13
    {.skip = FALSE, .name = "KMOC", .filename = "OC.CFG", .prefix_length = 2, .index_length = 40, .message_length = 320, .block_size = 8, .next = {2, CFG_NEXT_END}, .atp_stack = &atp_cfg_OC, .msg_name = {msg_name_OC, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 14
    {.skip = FALSE, .name = "KMDI", .filename = "IP.ID", .prefix_length = 2, .index_length = 8, .message_length = 17, .block_size = 8, .next = {13, CFG_NEXT_END}, .atp_stack = &atp_cfg_DI, .msg_name = {msg_name_DI, nullptr}, .version = 1, .ht = 0xFFFF, .deleteable = FALSE, .transferable = TRUE, .idfile = TRUE, .cfg_file = FALSE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 15
    {.skip = FALSE, .name = "KMDO", .filename = "DO.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_DO, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 16
    {.skip = FALSE, .name = "KMLR", .filename = "LR.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_LR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 17
    {.skip = FALSE, .name = "KMQC", .filename = "QC.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QC, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 18
    {.skip = FALSE, .name = "KMQD", .filename = "QD.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QD, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 19
    {.skip = FALSE, .name = "KMQDN", .filename = "QDN.CFG", .prefix_length = 3, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QDN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 20
    {.skip = FALSE, .name = "KMQO", .filename = "QO.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QO, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 21
    {.skip = FALSE, .name = "KMQR", .filename = "QR.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 22
    {.skip = FALSE, .name = "KMQSN", .filename = "QSN.CFG", .prefix_length = 3, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QSN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 23
    {.skip = FALSE, .name = "KMQT", .filename = "QT.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QT, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 24
    {.skip = FALSE, .name = "KMQV", .filename = "QV.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QV, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 25
    {.skip = FALSE, .name = "KMRT", .filename = "RT.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_RT, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 26
    {.skip = FALSE, .name = "KMSR", .filename = "SR.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_SR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 27
    {.skip = FALSE, .name = "KMTR", .filename = "TR.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_TR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 28
    {.skip = FALSE, .name = "KMTS", .filename = "TS.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_TS, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 29
    {.skip = FALSE, .name = "KMXD", .filename = "XD.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_XD, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 30
    {.skip = FALSE, .name = "KMYS", .filename = "YS.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_YS, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 31
    {.skip = FALSE, .name = "KMYR", .filename = "YR.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_YR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 32
    {.skip = FALSE, .name = "KMQY", .filename = "QY.CFG", .prefix_length = 2, .index_length = 0, .message_length = 0, .block_size = 0, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = nullptr, .msg_name = {msg_name_QY, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 33
    {.skip = FALSE, .name = "KMCS", .filename = "CS.CFG", .prefix_length = 2, .index_length = 27, .message_length = 320, .block_size = 4, .next = {10, CFG_NEXT_END}, .atp_stack = &atp_cfg_CS, .msg_name = {msg_name_CS, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = FALSE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 34
    {.skip = FALSE, .name = "KMIP", .filename = "XX.ID", .prefix_length = 2, .index_length = 0, .message_length = 17, .block_size = 8, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = &atp_cfg_IP, .msg_name = {msg_name_IP, nullptr}, .version = 1, .ht = 0xFFFF, .deleteable = FALSE, .transferable = TRUE, .idfile = TRUE, .cfg_file = FALSE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 35
    {.skip = FALSE, .name = "KMDG", .filename = "DG.CFG", .prefix_length = 2, .index_length = 1, .message_length = 70, .block_size = 4, .next = {0, CFG_NEXT_END}, .atp_stack = &atp_cfg_DG, .msg_name = {msg_name_DG, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 36
    {.skip = FALSE, .name = "KMNP", .filename = "NP.ID", .prefix_length = 2, .index_length = 9, .message_length = 96, .block_size = 4, .next = {49, CFG_NEXT_END}, .atp_stack = &atp_cfg_NP, .msg_name = {msg_name_NP, nullptr}, .version = 4, .ht = 0xFFFF, .deleteable = FALSE, .transferable = TRUE, .idfile = TRUE, .cfg_file = FALSE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 37
    {.skip = FALSE, .name = "KMPI", .filename = "PI.CFG", .prefix_length = 2, .index_length = 43, .message_length = 107, .block_size = 8, .next = {40, CFG_NEXT_END}, .atp_stack = &atp_cfg_PI, .msg_name = {msg_name_PI, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = FALSE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 38
    {.skip = FALSE, .name = "KMVS", .filename = "VS.CFG", .prefix_length = 2, .index_length = 57, .message_length = 320, .block_size = 2, .next = {38, CFG_NEXT_END}, .atp_stack = &atp_cfg_VS, .msg_name = {msg_name_VS, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 39
    {.skip = FALSE, .name = "KMTA", .filename = "TA.CFG", .prefix_length = 2, .index_length = 5, .message_length = 320, .block_size = 2, .next = {47, CFG_NEXT_END}, .atp_stack = &atp_cfg_TA, .msg_name = {msg_name_TA, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 40
    {.skip = FALSE, .name = "KMPRR", .filename = "PRR.CFG", .prefix_length = 3, .index_length = 21, .message_length = 23, .block_size = 2, .next = {14, CFG_NEXT_END}, .atp_stack = &atp_cfg_PRR, .msg_name = {msg_name_PRR, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 41
    {.skip = FALSE, .name = "KMPRI", .filename = "PRI.CFG", .prefix_length = 3, .index_length = 42, .message_length = 86, .block_size = 2, .next = {43, CFG_NEXT_END}, .atp_stack = &atp_cfg_PRI, .msg_name = {msg_name_PRI, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 42
    {.skip = FALSE, .name = "KMPRO", .filename = "PRO.CFG", .prefix_length = 3, .index_length = 42, .message_length = 86, .block_size = 2, .next = {4, CFG_NEXT_END}, .atp_stack = &atp_cfg_PRO, .msg_name = {msg_name_PRO, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 43
    {.skip = FALSE, .name = "KMDT", .filename = "DT.CFG", .prefix_length = 2, .index_length = 1, .message_length = 64, .block_size = 2, .next = {36, CFG_NEXT_END}, .atp_stack = &atp_cfg_DT, .msg_name = {msg_name_DT, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 44
    {.skip = FALSE, .name = "KMLDN", .filename = "LDN.CFG", .prefix_length = 3, .index_length = 44, .message_length = 125, .block_size = 8, .next = {46, CFG_NEXT_END}, .atp_stack = &atp_cfg_LDN, .msg_name = {msg_name_LDN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 45
    {.skip = FALSE, .name = "KMLSN", .filename = "LSN.CFG", .prefix_length = 3, .index_length = 44, .message_length = 125, .block_size = 8, .next = {42, CFG_NEXT_END}, .atp_stack = &atp_cfg_LSN, .msg_name = {msg_name_LSN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 46
    {.skip = FALSE, .name = "KMGN", .filename = "GN.CFG", .prefix_length = 2, .index_length = 31, .message_length = 59, .block_size = 8, .next = {48, CFG_NEXT_END}, .atp_stack = &atp_cfg_GN, .msg_name = {msg_name_GN, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = TRUE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 47
    {.skip = FALSE, .name = "KMWO", .filename = "WO.CFG", .prefix_length = 2, .index_length = 31, .message_length = 59, .block_size = 8, .next = {37, CFG_NEXT_END}, .atp_stack = &atp_cfg_WO, .msg_name = {msg_name_WO, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = FALSE, .transferable = FALSE, .idfile = TRUE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 48
    {.skip = FALSE, .name = "KMPD", .filename = "PD.CFG", .prefix_length = 2, .index_length = 43, .message_length = 107, .block_size = 8, .next = {CFG_NEXT_END, CFG_NEXT_END}, .atp_stack = &atp_cfg_PD, .msg_name = {msg_name_PD, nullptr}, .version = 3, .ht = 0xFFFF, .deleteable = FALSE, .transferable = TRUE, .idfile = FALSE, .cfg_file = TRUE, .allow_fastsave = FALSE, .sd_type = FALSE},  // 49
};
// clang-format on
static_assert(sizeof(message_type) / sizeof(message_type[0]) == CFG_MTYPE_COUNT);

WORD message_type_count = CFG_MTYPE_COUNT;
const BYTE first_message_type[2] = {8, 13};
WORD message_type_count1[CFG_MTYPE_COUNT];
WORD message_type_count2[CFG_MTYPE_COUNT];
WORD message_type_count3[CFG_MTYPE_COUNT];

const QMXM_STRING* QMXMStrings = nullptr;
WORD QMXMStrings_count = 0;
BOOL QMXMStrings_disable[CFG_MTYPE_COUNT];
HASH_HDL ht_QMXM_names = 0xFFFF;
WORD qmv_message_default_priority = 128;

void cfg_message_table_set(const QMXM_STRING* table, WORD count) {
  QMXMStrings = table;
  QMXMStrings_count = table ? count : 0;
}

BOOL is_cfg_file(WORD mtype) {
  if (mtype >= CFG_MTYPE_COUNT) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return message_type[mtype].cfg_file;
}

BOOL is_statdev_mtype(WORD mtype) { return mtype < CFG_MTYPE_COUNT ? message_type[mtype].sd_type : FALSE; }

WORD cfgsave_mtype_get(const char* mtype) {
  if (!mtype) return CFG_MTYPE_NONE;
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++)
    if (strcmp(message_type[row].name + 2, mtype) == 0) return row;
  return CFG_MTYPE_NONE;
}

const char* cfgsave_mtype_name_get(WORD mtype) {
  return mtype < CFG_MTYPE_COUNT ? message_type[mtype].name + 2 : nullptr;
}

// ---- Mnemonic lookups ----

namespace {

// The mnemonic table as handed in, when it has its 50 rows.
bool table_ready() { return QMXMStrings != nullptr && QMXMStrings_count == CFG_MTYPE_COUNT; }

// Step 1 of the lookups: the row whose mnemonic begins with the first name_length
// characters of name.
bool find_row(const char* name, WORD name_length, WORD* row) {
  if (!name || ht_QMXM_names == 0xFFFF || !table_ready()) return false;
  QMXM_USER_INDEX found = 0;
  if (!hash_QMXM_get_index(ht_QMXM_names, name, name_length, &found)) return false;
  if (found >= CFG_MTYPE_COUNT) return false;
  *row = found;
  return true;
}

bool has_nul(const char* name, WORD name_length) {
  for (WORD i = 0; i < name_length && i < 3; i++)
    if (name[i] == '\0') return true;
  return false;
}

bool query_row(WORD row) { return row == CFG_MTYPE_QT || row == CFG_MTYPE_QY; }

BOOL handler_of(WORD row, QMXM_CREATE_FN* fptr) {
  if (!QMXMStrings[row].fnc) {
    LOG_ERROR(RPT_SOFTWARE, "Message type not supported");
    return FALSE;
  }
  if (fptr) *fptr = QMXMStrings[row].fnc;
  return TRUE;
}

}  // namespace

BOOL QMXM_insert(HASH_HDL handle, const char* name, WORD name_length, WORD user_index) {
  // The table compares whole 4-byte keys: the mnemonic goes in NUL-padded.
  char key[HASH_QMXM_KEY_SIZE] = {};
  memcpy(key, name, name_length < HASH_QMXM_KEY_SIZE ? name_length : HASH_QMXM_KEY_SIZE);
  NAME_LOC loc = 0xFFFF;
  return hash_QMXM_insert(handle, key, HASH_QMXM_KEY_SIZE, user_index, &loc);
}

BOOL QMXcona_mnemonic_init() {
  if (ht_QMXM_names != 0xFFFF) return TRUE;
  if (!table_ready()) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const HASH_HDL ht = hash_QMXM_setup();
  if (ht == 0xFFFF) return FALSE;
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++) {
    if (!QMXM_insert(ht, QMXMStrings[row].text, QMXMStrings[row].length, row)) {
      LOG_ERROR(RPT_WARNING, "");
      hash_QMXM_remove(ht);
      return FALSE;
    }
  }
  ht_QMXM_names = ht;
  return TRUE;
}

BOOL QMXM_lookup3(const char* name, WORD name_length, QMXM_CREATE_FN* fptr, WORD* mtype_ptr) {
  WORD row = 0;
  if (!find_row(name, name_length, &row)) return FALSE;
  if (mtype_ptr) *mtype_ptr = row;
  if (QMXMStrings_disable[row]) return FALSE;
  const bool query = query_row(row);
  if (QMXMStrings[row].length != name_length && !query) {
    LOG_ERROR(RPT_SOFTWARE, "Suspicious console msg prefix (1) ");
    dbg_printf("name=%.3s len=%d,%d", name, name_length, QMXMStrings[row].length);
    return FALSE;
  }
  if (has_nul(name, name_length) && !query) {
    LOG_ERROR(RPT_SOFTWARE, "Suspicious console msg prefix (2) ");
    dbg_printf("name=%.3s ", name);
    return FALSE;
  }
  message_type_count3[row]++;
  return handler_of(row, fptr);
}

BOOL QMXM_lookup(const char* name, WORD name_length, QMXM_CREATE_FN* fptr) {
  return QMXM_lookup3(name, name_length, fptr, nullptr);
}

BOOL QMXM_lookup2(const char* name, WORD name_length, QMXM_CREATE_FN* fptr) {
  WORD row = 0;
  if (!find_row(name, name_length, &row)) return FALSE;
  if (QMXMStrings[row].length != name_length) {
    LOG_ERROR(RPT_SOFTWARE, "Suspicious console msg prefix (1) ");
    dbg_printf("name=%.3s ", name);
    return FALSE;
  }
  if (has_nul(name, name_length)) {
    LOG_ERROR(RPT_SOFTWARE, "Suspicious console msg prefix (2) ");
    dbg_printf("name=%.3s ", name);
    return FALSE;
  }
  return handler_of(row, fptr);
}

BOOL QMXM_lookup4(const char* name, WORD name_length, WORD* mtype_ptr) {
  WORD row = 0;
  const bool found = find_row(name, name_length, &row);
  if (mtype_ptr) *mtype_ptr = found ? row : CFG_MTYPE_COUNT;
  return found ? TRUE : FALSE;
}

BOOL QMXM_index(WORD mtype, QMXM_CREATE_FN* fnc1, QMXM_REMOVE_FN* fnc2) {
  if (mtype >= CFG_MTYPE_COUNT || !table_ready()) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  BOOL ok = TRUE;
  if (fnc1) {
    *fnc1 = QMXMStrings[mtype].fnc;
    if (!*fnc1) ok = FALSE;
  }
  if (fnc2) {
    *fnc2 = QMXMStrings[mtype].rem;
    if (!*fnc2) ok = FALSE;
  }
  return ok;
}
