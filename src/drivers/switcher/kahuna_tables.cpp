// The Kahuna bus and source tables: 182 buses, 233 sources, the selection table of
// the bit-per-source buses and the buses each table instance decodes, in order.
// Every re-entry input is named like its bus.
#include "drivers/switcher/kahuna.h"

namespace {

constexpr BUS_INFO kahuna_tables_bus_rows[KAHUNA_BUSES] = {
    {KBT_MIX, KBM_NA, BT_PGMO, 0, TRUE, {128, 128}, 93, {0, 3, 8}, {0, 23, 0}, {0, 0, 8}, 0},  // 0 ME1PGMA
    {KBT_MIX, KBM_NA, BT_PGMO, 0, TRUE, {128, 128}, 94, {0, 5, 8}, {0, 23, 2}, {0, 0, 8}, 0},  // 1 ME1PGMB
    {KBT_MIX, KBM_NA, BT_PGMO, 0, TRUE, {128, 128}, 95, {0, 7, 8}, {0, 23, 4}, {0, 0, 8}, 0},  // 2 ME1PGMC
    {KBT_MIX, KBM_NA, BT_PGMO, 0, TRUE, {128, 128}, 96, {0, 9, 8}, {0, 23, 6}, {0, 0, 8}, 0},  // 3 ME1PGMD
    {KBT_MIX, KBM_NA, BT_PGMO, 0, TRUE, {128, 128}, 97, {0, 19, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 4 ME1PVWA
    {KBT_MIX, KBM_NA, BT_PGMO, 0, TRUE, {128, 128}, 98, {0, 21, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 5 ME1PVW2
    {KBT_MIX, KBM_NA, BT_PGMO, 1, TRUE, {128, 128}, 99, {1, 3, 8}, {1, 23, 0}, {0, 0, 8}, 0},  // 6 ME2PGMA
    {KBT_MIX, KBM_NA, BT_PGMO, 1, TRUE, {128, 128}, 100, {1, 5, 8}, {1, 23, 2}, {0, 0, 8}, 0},  // 7 ME2PGMB
    {KBT_MIX, KBM_NA, BT_PGMO, 1, TRUE, {128, 128}, 101, {1, 7, 8}, {1, 23, 4}, {0, 0, 8}, 0},  // 8 ME2PGMC
    {KBT_MIX, KBM_NA, BT_PGMO, 1, TRUE, {128, 128}, 102, {1, 9, 8}, {1, 23, 6}, {0, 0, 8}, 0},  // 9 ME2PGMD
    {KBT_MIX, KBM_NA, BT_PGMO, 1, TRUE, {128, 128}, 103, {1, 19, 8}, {1, 0, 8}, {0, 0, 8}, 0},  // 10 ME2PVWA
    {KBT_MIX, KBM_NA, BT_PGMO, 1, TRUE, {128, 128}, 104, {1, 21, 8}, {1, 0, 8}, {0, 0, 8}, 0},  // 11 ME2PVW2
    {KBT_MIX, KBM_NA, BT_PGMO, 2, TRUE, {128, 128}, 105, {2, 3, 8}, {2, 23, 0}, {0, 0, 8}, 0},  // 12 ME3PGMA
    {KBT_MIX, KBM_NA, BT_PGMO, 2, TRUE, {128, 128}, 106, {2, 5, 8}, {2, 23, 2}, {0, 0, 8}, 0},  // 13 ME3PGMB
    {KBT_MIX, KBM_NA, BT_PGMO, 2, TRUE, {128, 128}, 107, {2, 7, 8}, {2, 23, 4}, {0, 0, 8}, 0},  // 14 ME3PGMC
    {KBT_MIX, KBM_NA, BT_PGMO, 2, TRUE, {128, 128}, 108, {2, 9, 8}, {2, 23, 6}, {0, 0, 8}, 0},  // 15 ME3PGMD
    {KBT_MIX, KBM_NA, BT_PGMO, 2, TRUE, {128, 128}, 109, {2, 19, 8}, {2, 0, 8}, {0, 0, 8}, 0},  // 16 ME3PVWA
    {KBT_MIX, KBM_NA, BT_PGMO, 2, TRUE, {128, 128}, 110, {2, 21, 8}, {2, 0, 8}, {0, 0, 8}, 0},  // 17 ME3PVW2
    {KBT_MIX, KBM_NA, BT_PGMO, 3, TRUE, {128, 128}, 111, {3, 3, 8}, {3, 23, 0}, {0, 0, 8}, 0},  // 18 OUTPGMA
    {KBT_MIX, KBM_NA, BT_PGMO, 3, TRUE, {128, 128}, 112, {3, 5, 8}, {3, 23, 2}, {0, 0, 8}, 0},  // 19 OUTPGMB
    {KBT_MIX, KBM_NA, BT_PGMO, 3, TRUE, {128, 128}, 113, {3, 7, 8}, {3, 23, 4}, {0, 0, 8}, 0},  // 20 OUTPGMC
    {KBT_MIX, KBM_NA, BT_PGMO, 3, TRUE, {128, 128}, 114, {3, 9, 8}, {3, 23, 6}, {0, 0, 8}, 0},  // 21 OUTPGMD
    {KBT_MIX, KBM_NA, BT_PGMO, 3, TRUE, {128, 128}, 115, {3, 19, 8}, {3, 0, 8}, {0, 0, 8}, 0},  // 22 OUTPVWA
    {KBT_MIX, KBM_NA, BT_PGMO, 3, TRUE, {128, 128}, 116, {3, 21, 8}, {3, 0, 8}, {0, 0, 8}, 0},  // 23 OUTPVW2
    {KBT_MIX, KBM_NA, BT_PSTO, 0, TRUE, {128, 128}, 0, {0, 11, 8}, {0, 25, 0}, {0, 0, 8}, 0},  // 24 ME1PSTA
    {KBT_MIX, KBM_NA, BT_PSTO, 0, TRUE, {128, 128}, 0, {0, 13, 8}, {0, 25, 2}, {0, 0, 8}, 0},  // 25 ME1PSTB
    {KBT_MIX, KBM_NA, BT_PSTO, 0, TRUE, {128, 128}, 0, {0, 15, 8}, {0, 25, 4}, {0, 0, 8}, 0},  // 26 ME1PSTC
    {KBT_MIX, KBM_NA, BT_PSTO, 0, TRUE, {128, 128}, 0, {0, 17, 8}, {0, 25, 6}, {0, 0, 8}, 0},  // 27 ME1PSTD
    {KBT_MIX, KBM_NA, BT_PSTO, 1, TRUE, {128, 128}, 0, {1, 11, 8}, {1, 25, 0}, {0, 0, 8}, 0},  // 28 ME2PSTA
    {KBT_MIX, KBM_NA, BT_PSTO, 1, TRUE, {128, 128}, 0, {1, 13, 8}, {1, 25, 2}, {0, 0, 8}, 0},  // 29 ME2PSTB
    {KBT_MIX, KBM_NA, BT_PSTO, 1, TRUE, {128, 128}, 0, {1, 15, 8}, {1, 25, 4}, {0, 0, 8}, 0},  // 30 ME2PSTC
    {KBT_MIX, KBM_NA, BT_PSTO, 1, TRUE, {128, 128}, 0, {1, 17, 8}, {1, 25, 6}, {0, 0, 8}, 0},  // 31 ME2PSTD
    {KBT_MIX, KBM_NA, BT_PSTO, 2, TRUE, {128, 128}, 0, {2, 11, 8}, {2, 25, 0}, {0, 0, 8}, 0},  // 32 ME3PSTA
    {KBT_MIX, KBM_NA, BT_PSTO, 2, TRUE, {128, 128}, 0, {2, 13, 8}, {2, 25, 2}, {0, 0, 8}, 0},  // 33 ME3PSTB
    {KBT_MIX, KBM_NA, BT_PSTO, 2, TRUE, {128, 128}, 0, {2, 15, 8}, {2, 25, 4}, {0, 0, 8}, 0},  // 34 ME3PSTC
    {KBT_MIX, KBM_NA, BT_PSTO, 2, TRUE, {128, 128}, 0, {2, 17, 8}, {2, 25, 6}, {0, 0, 8}, 0},  // 35 ME3PSTD
    {KBT_MIX, KBM_NA, BT_PSTO, 3, TRUE, {128, 128}, 0, {3, 11, 8}, {3, 25, 0}, {0, 0, 8}, 0},  // 36 OUTPSTA
    {KBT_MIX, KBM_NA, BT_PSTO, 3, TRUE, {128, 128}, 0, {3, 13, 8}, {3, 25, 2}, {0, 0, 8}, 0},  // 37 OUTPSTB
    {KBT_MIX, KBM_NA, BT_PSTO, 3, TRUE, {128, 128}, 0, {3, 15, 8}, {3, 25, 4}, {0, 0, 8}, 0},  // 38 OUTPSTC
    {KBT_MIX, KBM_NA, BT_PSTO, 3, TRUE, {128, 128}, 0, {3, 17, 8}, {3, 25, 6}, {0, 0, 8}, 0},  // 39 OUTPSTD
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 129, {0, 0, 8}, {0, 0, 8}, {0, 1, 0}, 41},  // 40 ME1K1V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 130, {0, 2, 8}, {0, 0, 8}, {0, 1, 1}, 40},  // 41 ME1K1K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 131, {0, 4, 8}, {0, 0, 8}, {0, 1, 2}, 43},  // 42 ME1K2V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 132, {0, 6, 8}, {0, 0, 8}, {0, 1, 3}, 42},  // 43 ME1K2K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 133, {0, 8, 8}, {0, 0, 8}, {0, 1, 4}, 45},  // 44 ME1K3V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 134, {0, 10, 8}, {0, 0, 8}, {0, 1, 5}, 44},  // 45 ME1K3K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 135, {0, 12, 8}, {0, 0, 8}, {0, 1, 6}, 47},  // 46 ME1K4V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 136, {0, 14, 8}, {0, 0, 8}, {0, 1, 7}, 46},  // 47 ME1K4K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 137, {0, 16, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 48 ME1BGA
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 138, {0, 18, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 49 ME1BGB
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 139, {0, 20, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 50 ME1UT1
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 140, {0, 22, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 51 ME1UT2
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 141, {0, 24, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 52 ME1UT3
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 142, {0, 26, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 53 ME1UT4
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 143, {1, 0, 8}, {0, 0, 8}, {1, 1, 0}, 55},  // 54 ME2K1V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 144, {1, 2, 8}, {0, 0, 8}, {1, 1, 1}, 54},  // 55 ME2K1K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 145, {1, 4, 8}, {0, 0, 8}, {1, 1, 2}, 57},  // 56 ME2K2V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 146, {1, 6, 8}, {0, 0, 8}, {1, 1, 3}, 56},  // 57 ME2K2K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 147, {1, 8, 8}, {0, 0, 8}, {1, 1, 4}, 59},  // 58 ME2K3V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 148, {1, 10, 8}, {0, 0, 8}, {1, 1, 5}, 58},  // 59 ME2K3K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 149, {1, 12, 8}, {0, 0, 8}, {1, 1, 6}, 61},  // 60 ME2K4V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 150, {1, 14, 8}, {0, 0, 8}, {1, 1, 7}, 60},  // 61 ME2K4K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 151, {1, 16, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 62 ME2BGA
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 152, {1, 18, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 63 ME2BGB
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 153, {1, 20, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 64 ME2UT1
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 154, {1, 22, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 65 ME2UT2
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 155, {1, 24, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 66 ME2UT3
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 156, {1, 26, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 67 ME2UT4
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 157, {2, 0, 8}, {0, 0, 8}, {2, 1, 0}, 69},  // 68 ME3K1V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 158, {2, 2, 8}, {0, 0, 8}, {2, 1, 1}, 68},  // 69 ME3K1K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 159, {2, 4, 8}, {0, 0, 8}, {2, 1, 2}, 71},  // 70 ME3K2V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 160, {2, 6, 8}, {0, 0, 8}, {2, 1, 3}, 70},  // 71 ME3K2K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 161, {2, 8, 8}, {0, 0, 8}, {2, 1, 4}, 73},  // 72 ME3K3V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 162, {2, 10, 8}, {0, 0, 8}, {2, 1, 5}, 72},  // 73 ME3K3K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 163, {2, 12, 8}, {0, 0, 8}, {2, 1, 6}, 75},  // 74 ME3K4V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 164, {2, 14, 8}, {0, 0, 8}, {2, 1, 7}, 74},  // 75 ME3K4K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 165, {2, 16, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 76 ME3BGA
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 166, {2, 18, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 77 ME3BGB
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 167, {2, 20, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 78 ME3UT1
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 168, {2, 22, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 79 ME3UT2
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 169, {2, 24, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 80 ME3UT3
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 170, {2, 26, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 81 ME3UT4
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 171, {3, 0, 8}, {0, 0, 8}, {3, 1, 0}, 83},  // 82 OUTK1V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 172, {3, 2, 8}, {0, 0, 8}, {3, 1, 1}, 82},  // 83 OUTK1K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 173, {3, 4, 8}, {0, 0, 8}, {3, 1, 2}, 85},  // 84 OUTK2V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 174, {3, 6, 8}, {0, 0, 8}, {3, 1, 3}, 84},  // 85 OUTK2K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 175, {3, 8, 8}, {0, 0, 8}, {3, 1, 4}, 87},  // 86 OUTK3V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 176, {3, 10, 8}, {0, 0, 8}, {3, 1, 5}, 86},  // 87 OUTK3K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 177, {3, 12, 8}, {0, 0, 8}, {3, 1, 6}, 89},  // 88 OUTK4V
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 178, {3, 14, 8}, {0, 0, 8}, {3, 1, 7}, 88},  // 89 OUTK4K
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 179, {3, 16, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 90 OUTBGA
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 180, {3, 18, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 91 OUTBGB
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 181, {3, 20, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 92 OUTUT1
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 182, {3, 22, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 93 OUTUT2
    {KBT_SEL, KBM_VID, BT_OSEL, 0, TRUE, {128, 128}, 183, {3, 24, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 94 OUTUT3
    {KBT_SEL, KBM_KEY, BT_OSEL, 0, TRUE, {128, 128}, 184, {3, 26, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 95 OUTUT4
    {KBT_MIX, KBM_NA, BT_EXTMODE, 10, TRUE, {128, 128}, 0, {4, 12, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 96 EXAMODE
    {KBT_MIX, KBM_NA, BT_EXTMODE, 10, TRUE, {128, 128}, 0, {5, 12, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 97 EXBMODE
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 98 EXALOOP5
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 99 EXALOOP6
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 89, {4, 0, 8}, {4, 12, 8}, {4, 1, 8}, 0},  // 100 EXAMIX1
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 90, {4, 2, 8}, {4, 12, 8}, {4, 3, 8}, 0},  // 101 EXAMIX2
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 91, {4, 4, 8}, {4, 12, 8}, {4, 5, 8}, 0},  // 102 EXAMIX3
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 92, {4, 6, 8}, {4, 12, 8}, {4, 7, 8}, 0},  // 103 EXAMIX4
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 8, 8}, {4, 12, 8}, {4, 9, 8}, 0},  // 104 EXAMIX5
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 10, 8}, {4, 12, 8}, {4, 11, 8}, 0},  // 105 EXAMIX6
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 185, {4, 13, 8}, {4, 12, 0}, {0, 0, 8}, 107},  // 106 EXASRC1A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 186, {4, 14, 8}, {4, 12, 0}, {0, 0, 8}, 106},  // 107 EXASRC1B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 187, {4, 15, 8}, {4, 12, 1}, {0, 0, 8}, 109},  // 108 EXASRC2A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 188, {4, 16, 8}, {4, 12, 1}, {0, 0, 8}, 108},  // 109 EXASRC2B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 189, {4, 17, 8}, {4, 12, 2}, {0, 0, 8}, 111},  // 110 EXASRC3A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 190, {4, 18, 8}, {4, 12, 2}, {0, 0, 8}, 110},  // 111 EXASRC3B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 191, {4, 19, 8}, {4, 12, 3}, {0, 0, 8}, 113},  // 112 EXASRC4A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 192, {4, 20, 8}, {4, 12, 3}, {0, 0, 8}, 112},  // 113 EXASRC4B
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 114 EXBLOOP5
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 115 EXBLOOP6
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 117, {5, 0, 8}, {5, 12, 8}, {5, 1, 8}, 0},  // 116 EXBMIX1
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 118, {5, 2, 8}, {5, 12, 8}, {5, 3, 8}, 0},  // 117 EXBMIX2
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 119, {5, 4, 8}, {5, 12, 8}, {5, 5, 8}, 0},  // 118 EXBMIX3
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 120, {5, 6, 8}, {5, 12, 8}, {5, 7, 8}, 0},  // 119 EXBMIX4
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 8, 8}, {5, 12, 8}, {5, 9, 8}, 0},  // 120 EXBMIX5
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 10, 8}, {5, 12, 8}, {5, 11, 8}, 0},  // 121 EXBMIX6
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 193, {5, 13, 8}, {5, 12, 0}, {0, 0, 8}, 123},  // 122 EXBSRC1A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 194, {5, 14, 8}, {5, 12, 0}, {0, 0, 8}, 122},  // 123 EXBSRC1B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 195, {5, 15, 8}, {5, 12, 1}, {0, 0, 8}, 125},  // 124 EXBSRC2A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 196, {5, 16, 8}, {5, 12, 1}, {0, 0, 8}, 124},  // 125 EXBSRC2B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 197, {5, 17, 8}, {5, 12, 2}, {0, 0, 8}, 127},  // 126 EXBSRC3A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 198, {5, 18, 8}, {5, 12, 2}, {0, 0, 8}, 126},  // 127 EXBSRC3B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 199, {5, 19, 8}, {5, 12, 3}, {0, 0, 8}, 129},  // 128 EXBSRC4A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 200, {5, 20, 8}, {5, 12, 3}, {0, 0, 8}, 128},  // 129 EXBSRC4B
    {KBT_SEL, KBM_VID, BT_SSRECD, 0, TRUE, {128, 128}, 0, {6, 0, 8}, {6, 2, 2}, {0, 0, 8}, 131},  // 130 SSREC1
    {KBT_SEL, KBM_KEY, BT_SSRECD, 0, TRUE, {128, 128}, 0, {6, 1, 8}, {6, 2, 2}, {0, 0, 8}, 130},  // 131 SSREC2
    {KBT_MIX, KBM_NA, BT_SSMODE, 10, TRUE, {128, 128}, 0, {6, 2, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 132 SSMODE
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 133 CKS1
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 4, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 134 CKS2
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 135 CKS3
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 6, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 136 CKS4
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 137 CKS5
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 8, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 138 CKS6
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 139 CKS7
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 10, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 140 CKS8
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 141 CKS9
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 12, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 142 CKS10
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 13, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 143 CKS11
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 14, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 144 CKS12
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 15, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 145 CKS13
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 16, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 146 CKS14
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 17, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 147 CKS15
    {KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, {16, 16}, 0, {6, 18, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 148 CKS16
    {KBT_NUL, KBM_NA, BT_ONAIR, 0, TRUE, {128, 128}, 0, {0, 0, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 149 ONAIR
    {KBT_SEL, KBM_VID, BT_OP, 6, TRUE, {128, 128}, 201, {7, 0, 8}, {7, 1, 0}, {7, 3, 0}, 151},  // 150 OP1
    {KBT_SEL, KBM_KEY, BT_OP, 6, TRUE, {128, 128}, 202, {7, 2, 8}, {7, 1, 0}, {7, 3, 1}, 150},  // 151 OP2
    {KBT_SEL, KBM_VID, BT_OP, 6, TRUE, {128, 128}, 203, {7, 4, 8}, {7, 1, 1}, {7, 3, 2}, 153},  // 152 OP3
    {KBT_SEL, KBM_KEY, BT_OP, 6, TRUE, {128, 128}, 204, {7, 5, 8}, {7, 1, 1}, {7, 3, 3}, 152},  // 153 OP4
    {KBT_SEL, KBM_VID, BT_OP, 6, TRUE, {128, 128}, 205, {7, 6, 8}, {7, 1, 2}, {7, 3, 4}, 155},  // 154 OP5
    {KBT_SEL, KBM_KEY, BT_OP, 6, TRUE, {128, 128}, 206, {7, 7, 8}, {7, 1, 2}, {7, 3, 5}, 154},  // 155 OP6
    {KBT_SEL, KBM_VID, BT_OP, 6, TRUE, {128, 128}, 207, {7, 8, 8}, {7, 1, 3}, {7, 3, 6}, 157},  // 156 OP7
    {KBT_SEL, KBM_KEY, BT_OP, 6, TRUE, {128, 128}, 208, {7, 9, 8}, {7, 1, 3}, {7, 3, 7}, 156},  // 157 OP8
    {KBT_SEL, KBM_VID, BT_OP, 7, TRUE, {128, 128}, 209, {8, 0, 8}, {8, 1, 0}, {8, 3, 0}, 159},  // 158 OP9
    {KBT_SEL, KBM_KEY, BT_OP, 7, TRUE, {128, 128}, 210, {8, 2, 8}, {8, 1, 0}, {8, 3, 1}, 158},  // 159 OP10
    {KBT_SEL, KBM_VID, BT_OP, 7, TRUE, {128, 128}, 211, {8, 4, 8}, {8, 1, 1}, {8, 3, 2}, 161},  // 160 OP11
    {KBT_SEL, KBM_KEY, BT_OP, 7, TRUE, {128, 128}, 212, {8, 5, 8}, {8, 1, 1}, {8, 3, 3}, 160},  // 161 OP12
    {KBT_SEL, KBM_VID, BT_OP, 7, TRUE, {128, 128}, 213, {8, 6, 8}, {8, 1, 2}, {8, 3, 4}, 163},  // 162 OP13
    {KBT_SEL, KBM_KEY, BT_OP, 7, TRUE, {128, 128}, 214, {8, 7, 8}, {8, 1, 2}, {8, 3, 5}, 162},  // 163 OP14
    {KBT_SEL, KBM_VID, BT_OP, 7, TRUE, {128, 128}, 215, {8, 8, 8}, {8, 1, 3}, {8, 3, 6}, 165},  // 164 OP15
    {KBT_SEL, KBM_KEY, BT_OP, 7, TRUE, {128, 128}, 216, {8, 9, 8}, {8, 1, 3}, {8, 3, 7}, 164},  // 165 OP16
    {KBT_SEL, KBM_VID, BT_OP, 8, TRUE, {128, 128}, 217, {9, 0, 8}, {9, 1, 0}, {9, 3, 0}, 167},  // 166 OP17
    {KBT_SEL, KBM_KEY, BT_OP, 8, TRUE, {128, 128}, 218, {9, 2, 8}, {9, 1, 0}, {9, 3, 1}, 166},  // 167 OP18
    {KBT_SEL, KBM_VID, BT_OP, 8, TRUE, {128, 128}, 219, {9, 4, 8}, {9, 1, 1}, {9, 3, 2}, 169},  // 168 OP19
    {KBT_SEL, KBM_KEY, BT_OP, 8, TRUE, {128, 128}, 220, {9, 5, 8}, {9, 1, 1}, {9, 3, 3}, 168},  // 169 OP20
    {KBT_SEL, KBM_VID, BT_OP, 8, TRUE, {128, 128}, 221, {9, 6, 8}, {9, 1, 2}, {9, 3, 4}, 171},  // 170 OP21
    {KBT_SEL, KBM_KEY, BT_OP, 8, TRUE, {128, 128}, 222, {9, 7, 8}, {9, 1, 2}, {9, 3, 5}, 170},  // 171 OP22
    {KBT_SEL, KBM_VID, BT_OP, 8, TRUE, {128, 128}, 223, {9, 8, 8}, {9, 1, 3}, {9, 3, 6}, 173},  // 172 OP23
    {KBT_SEL, KBM_KEY, BT_OP, 8, TRUE, {128, 128}, 224, {9, 9, 8}, {9, 1, 3}, {9, 3, 7}, 172},  // 173 OP24
    {KBT_SEL, KBM_VID, BT_OP, 9, TRUE, {128, 128}, 225, {10, 0, 8}, {10, 1, 0}, {10, 3, 0}, 175},  // 174 OP25
    {KBT_SEL, KBM_KEY, BT_OP, 9, TRUE, {128, 128}, 226, {10, 2, 8}, {10, 1, 0}, {10, 3, 1}, 174},  // 175 OP26
    {KBT_SEL, KBM_VID, BT_OP, 9, TRUE, {128, 128}, 227, {10, 4, 8}, {10, 1, 1}, {10, 3, 2}, 177},  // 176 OP27
    {KBT_SEL, KBM_KEY, BT_OP, 9, TRUE, {128, 128}, 228, {10, 5, 8}, {10, 1, 1}, {10, 3, 3}, 176},  // 177 OP28
    {KBT_SEL, KBM_VID, BT_OP, 9, TRUE, {128, 128}, 229, {10, 6, 8}, {10, 1, 2}, {10, 3, 4}, 179},  // 178 OP29
    {KBT_SEL, KBM_KEY, BT_OP, 9, TRUE, {128, 128}, 230, {10, 7, 8}, {10, 1, 2}, {10, 3, 5}, 178},  // 179 OP30
    {KBT_SEL, KBM_VID, BT_OP, 9, TRUE, {128, 128}, 231, {10, 8, 8}, {10, 1, 3}, {10, 3, 6}, 181},  // 180 OP31
    {KBT_SEL, KBM_KEY, BT_OP, 9, TRUE, {128, 128}, 232, {10, 9, 8}, {10, 1, 3}, {10, 3, 7}, 180},  // 181 OP32
};

constexpr const char* kahuna_tables_bus_texts[KAHUNA_BUSES] = {
    "ME1PGMA", "ME1PGMB", "ME1PGMC", "ME1PGMD", "ME1PVWA", "ME1PVW2", "ME2PGMA", "ME2PGMB",
    "ME2PGMC", "ME2PGMD", "ME2PVWA", "ME2PVW2", "ME3PGMA", "ME3PGMB", "ME3PGMC", "ME3PGMD",
    "ME3PVWA", "ME3PVW2", "OUTPGMA", "OUTPGMB", "OUTPGMC", "OUTPGMD", "OUTPVWA", "OUTPVW2",
    "ME1PSTA", "ME1PSTB", "ME1PSTC", "ME1PSTD", "ME2PSTA", "ME2PSTB", "ME2PSTC", "ME2PSTD",
    "ME3PSTA", "ME3PSTB", "ME3PSTC", "ME3PSTD", "OUTPSTA", "OUTPSTB", "OUTPSTC", "OUTPSTD",
    "ME1K1V", "ME1K1K", "ME1K2V", "ME1K2K", "ME1K3V", "ME1K3K", "ME1K4V", "ME1K4K",
    "ME1BGA", "ME1BGB", "ME1UT1", "ME1UT2", "ME1UT3", "ME1UT4", "ME2K1V", "ME2K1K",
    "ME2K2V", "ME2K2K", "ME2K3V", "ME2K3K", "ME2K4V", "ME2K4K", "ME2BGA", "ME2BGB",
    "ME2UT1", "ME2UT2", "ME2UT3", "ME2UT4", "ME3K1V", "ME3K1K", "ME3K2V", "ME3K2K",
    "ME3K3V", "ME3K3K", "ME3K4V", "ME3K4K", "ME3BGA", "ME3BGB", "ME3UT1", "ME3UT2",
    "ME3UT3", "ME3UT4", "OUTK1V", "OUTK1K", "OUTK2V", "OUTK2K", "OUTK3V", "OUTK3K",
    "OUTK4V", "OUTK4K", "OUTBGA", "OUTBGB", "OUTUT1", "OUTUT2", "OUTUT3", "OUTUT4",
    "EXAMODE", "EXBMODE", "EXALOOP5", "EXALOOP6", "EXAMIX1", "EXAMIX2", "EXAMIX3", "EXAMIX4",
    "EXAMIX5", "EXAMIX6", "EXASRC1A", "EXASRC1B", "EXASRC2A", "EXASRC2B", "EXASRC3A", "EXASRC3B",
    "EXASRC4A", "EXASRC4B", "EXBLOOP5", "EXBLOOP6", "EXBMIX1", "EXBMIX2", "EXBMIX3", "EXBMIX4",
    "EXBMIX5", "EXBMIX6", "EXBSRC1A", "EXBSRC1B", "EXBSRC2A", "EXBSRC2B", "EXBSRC3A", "EXBSRC3B",
    "EXBSRC4A", "EXBSRC4B", "SSREC1", "SSREC2", "SSMODE", "CKS1", "CKS2", "CKS3",
    "CKS4", "CKS5", "CKS6", "CKS7", "CKS8", "CKS9", "CKS10", "CKS11",
    "CKS12", "CKS13", "CKS14", "CKS15", "CKS16", "ONAIR", "OP1", "OP2",
    "OP3", "OP4", "OP5", "OP6", "OP7", "OP8", "OP9", "OP10",
    "OP11", "OP12", "OP13", "OP14", "OP15", "OP16", "OP17", "OP18",
    "OP19", "OP20", "OP21", "OP22", "OP23", "OP24", "OP25", "OP26",
    "OP27", "OP28", "OP29", "OP30", "OP31", "OP32",
};

constexpr const char* kahuna_tables_inp_texts[KAHUNA_INPUTS] = {
    "<NOXPT>", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", "10", "11", "12", "13", "14", "15",
    "16", "17", "18", "19", "20", "21", "22", "23",
    "24", "25", "26", "27", "28", "29", "30", "31",
    "32", "33", "34", "35", "36", "37", "38", "39",
    "40", "41", "42", "43", "44", "45", "46", "47",
    "48", "49", "50", "51", "52", "53", "54", "55",
    "56", "57", "58", "59", "60", "61", "62", "63",
    "64", "65", "66", "67", "68", "69", "70", "71",
    "72", "73", "74", "75", "76", "77", "78", "79",
    "80", "SSPLAY9", "SSPLAY10", "SSPLAY11", "SSPLAY12", "SSPLAY13", "SSPLAY14", "SSPLAY15",
    "SSPLAY16", "EXAMIX1", "EXAMIX2", "EXAMIX3", "EXAMIX4", "ME1PGMA", "ME1PGMB", "ME1PGMC",
    "ME1PGMD", "ME1PVWA", "ME1PVW2", "ME2PGMA", "ME2PGMB", "ME2PGMC", "ME2PGMD", "ME2PVWA",
    "ME2PVW2", "ME3PGMA", "ME3PGMB", "ME3PGMC", "ME3PGMD", "ME3PVWA", "ME3PVW2", "OUTPGMA",
    "OUTPGMB", "OUTPGMC", "OUTPGMD", "OUTPVWA", "OUTPVW2", "EXBMIX1", "EXBMIX2", "EXBMIX3",
    "EXBMIX4", "SSPLAY1", "SSPLAY2", "SSPLAY3", "SSPLAY4", "SSPLAY5", "SSPLAY6", "SSPLAY7",
    "SSPLAY8", "ME1K1V", "ME1K1K", "ME1K2V", "ME1K2K", "ME1K3V", "ME1K3K", "ME1K4V",
    "ME1K4K", "ME1BGA", "ME1BGB", "ME1UT1", "ME1UT2", "ME1UT3", "ME1UT4", "ME2K1V",
    "ME2K1K", "ME2K2V", "ME2K2K", "ME2K3V", "ME2K3K", "ME2K4V", "ME2K4K", "ME2BGA",
    "ME2BGB", "ME2UT1", "ME2UT2", "ME2UT3", "ME2UT4", "ME3K1V", "ME3K1K", "ME3K2V",
    "ME3K2K", "ME3K3V", "ME3K3K", "ME3K4V", "ME3K4K", "ME3BGA", "ME3BGB", "ME3UT1",
    "ME3UT2", "ME3UT3", "ME3UT4", "OUTK1V", "OUTK1K", "OUTK2V", "OUTK2K", "OUTK3V",
    "OUTK3K", "OUTK4V", "OUTK4K", "OUTBGA", "OUTBGB", "OUTUT1", "OUTUT2", "OUTUT3",
    "OUTUT4", "EXASRC1A", "EXASRC1B", "EXASRC2A", "EXASRC2B", "EXASRC3A", "EXASRC3B", "EXASRC4A",
    "EXASRC4B", "EXBSRC1A", "EXBSRC1B", "EXBSRC2A", "EXBSRC2B", "EXBSRC3A", "EXBSRC3B", "EXBSRC4A",
    "EXBSRC4B", "OP1", "OP2", "OP3", "OP4", "OP5", "OP6", "OP7",
    "OP8", "OP9", "OP10", "OP11", "OP12", "OP13", "OP14", "OP15",
    "OP16", "OP17", "OP18", "OP19", "OP20", "OP21", "OP22", "OP23",
    "OP24", "OP25", "OP26", "OP27", "OP28", "OP29", "OP30", "OP31",
    "OP32",
};

constexpr WORD kahuna_tables_inp_bus[KAHUNA_INPUTS] = {
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, 40, 41, 42, 43, 44, 45, 46,
    47, 48, 49, 50, 51, 52, 53, 54,
    55, 56, 57, 58, 59, 60, 61, 62,
    63, 64, 65, 66, 67, 68, 69, 70,
    71, 72, 73, 74, 75, 76, 77, 78,
    79, 80, 81, 82, 83, 84, 85, 86,
    87, 88, 89, 90, 91, 92, 93, 94,
    95, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE,
};

constexpr WORD kahuna_tables_selection[11][10][2] = {
    {{137, WORD_NONE}, {138, WORD_NONE}, {139, WORD_NONE}, {140, WORD_NONE}, {129, 130}, {131, 132}, {133, 134}, {135, 136}, {141, WORD_NONE}, {142, WORD_NONE}},
    {{151, WORD_NONE}, {152, WORD_NONE}, {153, WORD_NONE}, {154, WORD_NONE}, {143, 144}, {145, 146}, {147, 148}, {149, 150}, {155, WORD_NONE}, {156, WORD_NONE}},
    {{165, WORD_NONE}, {166, WORD_NONE}, {167, WORD_NONE}, {168, WORD_NONE}, {157, 158}, {159, 160}, {161, 162}, {163, 164}, {169, WORD_NONE}, {170, WORD_NONE}},
    {{179, WORD_NONE}, {180, WORD_NONE}, {181, WORD_NONE}, {182, WORD_NONE}, {171, 172}, {173, 174}, {175, 176}, {177, 178}, {183, WORD_NONE}, {184, WORD_NONE}},
    {{185, 186}, {187, 188}, {189, 190}, {191, 192}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{193, 194}, {195, 196}, {197, 198}, {199, 200}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{201, WORD_NONE}, {202, WORD_NONE}, {203, WORD_NONE}, {204, WORD_NONE}, {205, WORD_NONE}, {206, WORD_NONE}, {207, WORD_NONE}, {208, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{209, WORD_NONE}, {210, WORD_NONE}, {211, WORD_NONE}, {212, WORD_NONE}, {213, WORD_NONE}, {214, WORD_NONE}, {215, WORD_NONE}, {216, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{217, WORD_NONE}, {218, WORD_NONE}, {219, WORD_NONE}, {220, WORD_NONE}, {221, WORD_NONE}, {222, WORD_NONE}, {223, WORD_NONE}, {224, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{225, WORD_NONE}, {226, WORD_NONE}, {227, WORD_NONE}, {228, WORD_NONE}, {229, WORD_NONE}, {230, WORD_NONE}, {231, WORD_NONE}, {232, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{1, WORD_NONE}, {2, WORD_NONE}, {3, WORD_NONE}, {4, WORD_NONE}, {5, WORD_NONE}, {6, WORD_NONE}, {7, WORD_NONE}, {WORD_NONE, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
};

}  // namespace

const BUS_INFO* const kahuna_bus_info = kahuna_tables_bus_rows;
const char* const* const kahuna_bus_names = kahuna_tables_bus_texts;
const char* const* const kahuna_inp_names = kahuna_tables_inp_texts;
const WORD* const kahuna_inp_info = kahuna_tables_inp_bus;
const WORD (*const inp_selection_table)[10][2] = kahuna_tables_selection;

const WORD kahuna_bus_lookup_me[4][24] = {
    {0, 1, 2, 3, 24, 25, 26, 27, 4, 5, 41, 40, 43, 42, 45, 44, 47, 46, 48, 49, 50, 51, 52, 53},
    {6, 7, 8, 9, 10, 11, 28, 29, 30, 31, 55, 54, 57, 56, 59, 58, 61, 60, 62, 63, 64, 65, 66, 67},
    {12, 13, 14, 15, 16, 17, 32, 33, 34, 35, 69, 68, 71, 70, 73, 72, 75, 74, 76, 77, 78, 79, 80, 81},
    {18, 19, 20, 21, 22, 23, 36, 37, 38, 39, 83, 82, 85, 84, 87, 86, 89, 88, 90, 91, 92, 93, 94, 95},
};
const WORD kahuna_bus_lookup_ex[2][15] = {
    {100, 101, 102, 103, 104, 105, 107, 106, 109, 108, 111, 110, 113, 112, 96},
    {116, 117, 118, 119, 120, 121, 123, 122, 125, 124, 127, 126, 129, 128, 97},
};
const WORD kahuna_bus_lookup_ss[19] = {131, 130, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148};
const WORD kahuna_bus_lookup_op[4][8] = {
    {151, 150, 153, 152, 155, 154, 157, 156},
    {159, 158, 161, 160, 163, 162, 165, 164},
    {167, 166, 169, 168, 171, 170, 173, 172},
    {175, 174, 177, 176, 179, 178, 181, 180},
};
