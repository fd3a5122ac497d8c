// The Kalypso bus and source tables: 182 buses, 305 sources (with the Zodiak names of
// the same tables, built from the Kalypso's and the Zodiak's own names for 14 buses),
// the selection table of the bit-per-source buses and the buses each table instance
// decodes, in order. Every re-entry input is named like its bus.
#include "drivers/switcher/kalypso.h"

using enum KALYPSO_KTYPE;

// The row position is the bus number; the name tables, the lookup tables and the last value of a
// row all use it. The seventh value is the re-entry input: bus 40 has 193, and
// kalypso_input_names[193] is ME1K1V too. 0 stands for no re-entry, as on the PST buses, since
// input 0 is <NOXPT>. The last value links two buses both ways: 102 names 103 and 103 names 102.
// Inserting or moving a row shifts all these numbers. The table is constexpr because
// zodiak_names_of reads reentry_input from it while compiling.
constexpr KALYPSO_BUS_INFO kalypso_bus_info[KALYPSO_BUSES] = {
    {KBT_MIX, KBM_NA, BT_PGMOUT, 0, TRUE, {128, 128}, 93, {0, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 0 ME1PGMA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 0, TRUE, {128, 128}, 94, {0, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 1 ME1PGMB
    {KBT_MIX, KBM_NA, BT_PGMOUT, 0, TRUE, {128, 128}, 95, {0, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 2 ME1PGMC
    {KBT_MIX, KBM_NA, BT_PGMOUT, 0, TRUE, {128, 128}, 96, {0, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 3 ME1PGMD
    {KBT_MIX, KBM_NA, BT_PGMOUT, 0, TRUE, {128, 128}, 97, {0, 19, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 4 ME1PVWA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 0, TRUE, {128, 128}, 98, {0, 21, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 5 ME1PVW2
    {KBT_MIX, KBM_NA, BT_PGMOUT, 1, TRUE, {128, 128}, 99, {1, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 6 ME2PGMA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 1, TRUE, {128, 128}, 100, {1, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 7 ME2PGMB
    {KBT_MIX, KBM_NA, BT_PGMOUT, 1, TRUE, {128, 128}, 101, {1, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 8 ME2PGMC
    {KBT_MIX, KBM_NA, BT_PGMOUT, 1, TRUE, {128, 128}, 102, {1, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 9 ME2PGMD
    {KBT_MIX, KBM_NA, BT_PGMOUT, 1, TRUE, {128, 128}, 103, {1, 19, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 10 ME2PVWA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 1, TRUE, {128, 128}, 104, {1, 21, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 11 ME2PVW2
    {KBT_MIX, KBM_NA, BT_PGMOUT, 2, TRUE, {128, 128}, 105, {2, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 12 ME3PGMA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 2, TRUE, {128, 128}, 106, {2, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 13 ME3PGMB
    {KBT_MIX, KBM_NA, BT_PGMOUT, 2, TRUE, {128, 128}, 107, {2, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 14 ME3PGMC
    {KBT_MIX, KBM_NA, BT_PGMOUT, 2, TRUE, {128, 128}, 108, {2, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 15 ME3PGMD
    {KBT_MIX, KBM_NA, BT_PGMOUT, 2, TRUE, {128, 128}, 109, {2, 19, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 16 ME3PVWA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 2, TRUE, {128, 128}, 110, {2, 21, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 17 ME3PVW2
    {KBT_MIX, KBM_NA, BT_PGMOUT, 3, TRUE, {128, 128}, 111, {3, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 18 OUTPGMA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 3, TRUE, {128, 128}, 112, {3, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 19 OUTPGMB
    {KBT_MIX, KBM_NA, BT_PGMOUT, 3, TRUE, {128, 128}, 113, {3, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 20 OUTPGMC
    {KBT_MIX, KBM_NA, BT_PGMOUT, 3, TRUE, {128, 128}, 114, {3, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 21 OUTPGMD
    {KBT_MIX, KBM_NA, BT_PGMOUT, 3, TRUE, {128, 128}, 115, {3, 19, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 22 OUTPVWA
    {KBT_MIX, KBM_NA, BT_PGMOUT, 3, TRUE, {128, 128}, 116, {3, 21, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 23 OUTPVW2
    {KBT_MIX, KBM_NA, BT_PSTOUT, 0, TRUE, {128, 128}, 0, {0, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 24 ME1PSTA
    {KBT_MIX, KBM_NA, BT_PSTOUT, 0, TRUE, {128, 128}, 0, {0, 13, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 25 ME1PSTB
    {KBT_MIX, KBM_NA, BT_PSTOUT, 0, TRUE, {128, 128}, 0, {0, 15, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 26 ME1PSTC
    {KBT_MIX, KBM_NA, BT_PSTOUT, 0, TRUE, {128, 128}, 0, {0, 17, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 27 ME1PSTD
    {KBT_MIX, KBM_NA, BT_PSTOUT, 1, TRUE, {128, 128}, 0, {1, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 28 ME2PSTA
    {KBT_MIX, KBM_NA, BT_PSTOUT, 1, TRUE, {128, 128}, 0, {1, 13, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 29 ME2PSTB
    {KBT_MIX, KBM_NA, BT_PSTOUT, 1, TRUE, {128, 128}, 0, {1, 15, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 30 ME2PSTC
    {KBT_MIX, KBM_NA, BT_PSTOUT, 1, TRUE, {128, 128}, 0, {1, 17, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 31 ME2PSTD
    {KBT_MIX, KBM_NA, BT_PSTOUT, 2, TRUE, {128, 128}, 0, {2, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 32 ME3PSTA
    {KBT_MIX, KBM_NA, BT_PSTOUT, 2, TRUE, {128, 128}, 0, {2, 13, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 33 ME3PSTB
    {KBT_MIX, KBM_NA, BT_PSTOUT, 2, TRUE, {128, 128}, 0, {2, 15, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 34 ME3PSTC
    {KBT_MIX, KBM_NA, BT_PSTOUT, 2, TRUE, {128, 128}, 0, {2, 17, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 35 ME3PSTD
    {KBT_MIX, KBM_NA, BT_PSTOUT, 3, TRUE, {128, 128}, 0, {3, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 36 OUTPSTA
    {KBT_MIX, KBM_NA, BT_PSTOUT, 3, TRUE, {128, 128}, 0, {3, 13, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 37 OUTPSTB
    {KBT_MIX, KBM_NA, BT_PSTOUT, 3, TRUE, {128, 128}, 0, {3, 15, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 38 OUTPSTC
    {KBT_MIX, KBM_NA, BT_PSTOUT, 3, TRUE, {128, 128}, 0, {3, 17, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 39 OUTPSTD
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 193, {0, 0, 8}, {0, 0, 8}, {0, 1, 0}, 0},  // 40 ME1K1V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 194, {0, 2, 8}, {0, 0, 8}, {0, 1, 1}, 0},  // 41 ME1K1K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 195, {0, 4, 8}, {0, 0, 8}, {0, 1, 2}, 0},  // 42 ME1K2V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 196, {0, 6, 8}, {0, 0, 8}, {0, 1, 3}, 0},  // 43 ME1K2K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 197, {0, 8, 8}, {0, 0, 8}, {0, 1, 4}, 0},  // 44 ME1K3V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 198, {0, 10, 8}, {0, 0, 8}, {0, 1, 5}, 0},  // 45 ME1K3K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 199, {0, 12, 8}, {0, 0, 8}, {0, 1, 6}, 0},  // 46 ME1K4V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 200, {0, 14, 8}, {0, 0, 8}, {0, 1, 7}, 0},  // 47 ME1K4K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 201, {0, 16, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 48 ME1BGA
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 202, {0, 18, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 49 ME1BGB
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 203, {0, 20, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 50 ME1UT1
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 204, {0, 22, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 51 ME1UT2
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 205, {1, 0, 8}, {0, 0, 8}, {1, 1, 0}, 0},  // 52 ME2K1V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 206, {1, 2, 8}, {0, 0, 8}, {1, 1, 1}, 0},  // 53 ME2K1K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 207, {1, 4, 8}, {0, 0, 8}, {1, 1, 2}, 0},  // 54 ME2K2V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 208, {1, 6, 8}, {0, 0, 8}, {1, 1, 3}, 0},  // 55 ME2K2K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 209, {1, 8, 8}, {0, 0, 8}, {1, 1, 4}, 0},  // 56 ME2K3V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 210, {1, 10, 8}, {0, 0, 8}, {1, 1, 5}, 0},  // 57 ME2K3K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 211, {1, 12, 8}, {0, 0, 8}, {1, 1, 6}, 0},  // 58 ME2K4V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 212, {1, 14, 8}, {0, 0, 8}, {1, 1, 7}, 0},  // 59 ME2K4K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 213, {1, 16, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 60 ME2BGA
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 214, {1, 18, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 61 ME2BGB
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 215, {1, 20, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 62 ME2UT1
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 216, {1, 22, 8}, {0, 0, 8}, {1, 0, 8}, 0},  // 63 ME2UT2
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 217, {2, 0, 8}, {0, 0, 8}, {2, 1, 0}, 0},  // 64 ME3K1V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 218, {2, 2, 8}, {0, 0, 8}, {2, 1, 1}, 0},  // 65 ME3K1K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 219, {2, 4, 8}, {0, 0, 8}, {2, 1, 2}, 0},  // 66 ME3K2V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 220, {2, 6, 8}, {0, 0, 8}, {2, 1, 3}, 0},  // 67 ME3K2K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 221, {2, 8, 8}, {0, 0, 8}, {2, 1, 4}, 0},  // 68 ME3K3V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 222, {2, 10, 8}, {0, 0, 8}, {2, 1, 5}, 0},  // 69 ME3K3K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 223, {2, 12, 8}, {0, 0, 8}, {2, 1, 6}, 0},  // 70 ME3K4V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 224, {2, 14, 8}, {0, 0, 8}, {2, 1, 7}, 0},  // 71 ME3K4K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 225, {2, 16, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 72 ME3BGA
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 226, {2, 18, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 73 ME3BGB
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 227, {2, 20, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 74 ME3UT1
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 228, {2, 22, 8}, {0, 0, 8}, {2, 0, 8}, 0},  // 75 ME3UT2
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 229, {3, 0, 8}, {0, 0, 8}, {3, 1, 0}, 0},  // 76 OUTK1V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 230, {3, 2, 8}, {0, 0, 8}, {3, 1, 1}, 0},  // 77 OUTK1K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 231, {3, 4, 8}, {0, 0, 8}, {3, 1, 2}, 0},  // 78 OUTK2V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 232, {3, 6, 8}, {0, 0, 8}, {3, 1, 3}, 0},  // 79 OUTK2K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 233, {3, 8, 8}, {0, 0, 8}, {3, 1, 4}, 0},  // 80 OUTK3V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 234, {3, 10, 8}, {0, 0, 8}, {3, 1, 5}, 0},  // 81 OUTK3K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 235, {3, 12, 8}, {0, 0, 8}, {3, 1, 6}, 0},  // 82 OUTK4V
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 236, {3, 14, 8}, {0, 0, 8}, {3, 1, 7}, 0},  // 83 OUTK4K
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 237, {3, 16, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 84 OUTBGA
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 238, {3, 18, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 85 OUTBGB
    {KBT_SEL, KBM_VID, BT_OUTSEL, 0, TRUE, {128, 128}, 239, {3, 20, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 86 OUTUT1
    {KBT_SEL, KBM_KEY, BT_OUTSEL, 0, TRUE, {128, 128}, 240, {3, 22, 8}, {0, 0, 8}, {3, 0, 8}, 0},  // 87 OUTUT2
    {KBT_MIX, KBM_NA, BT_EXTMODE, 12, TRUE, {128, 128}, 0, {4, 12, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 88 EXAMODE
    {KBT_MIX, KBM_NA, BT_EXTMODE, 12, TRUE, {128, 128}, 0, {5, 12, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 89 EXBMODE
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 1, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 90 EXALOOP1
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 91 EXALOOP2
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 92 EXALOOP3
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 93 EXALOOP4
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 94 EXALOOP5
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {4, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 95 EXALOOP6
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 0, 8}, {4, 0, 0}, {4, 1, 8}, 0},  // 96 EXAMIX1
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 2, 8}, {4, 0, 0}, {4, 3, 8}, 0},  // 97 EXAMIX2
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 4, 8}, {4, 0, 0}, {4, 5, 8}, 0},  // 98 EXAMIX3
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 6, 8}, {4, 0, 0}, {4, 7, 8}, 0},  // 99 EXAMIX4
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 8, 8}, {4, 0, 0}, {4, 9, 8}, 0},  // 100 EXAMIX5
    {KBT_MIX, KBM_NA, BT_EXTMIX, 4, TRUE, {128, 128}, 0, {4, 10, 8}, {4, 0, 0}, {4, 11, 8}, 0},  // 101 EXAMIX6
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 241, {4, 13, 8}, {4, 12, 0}, {0, 0, 8}, 103},  // 102 EXASRC1A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 242, {4, 14, 8}, {4, 12, 0}, {0, 0, 8}, 102},  // 103 EXASRC1B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 243, {4, 15, 8}, {4, 12, 1}, {0, 0, 8}, 105},  // 104 EXASRC2A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 244, {4, 16, 8}, {4, 12, 1}, {0, 0, 8}, 104},  // 105 EXASRC2B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 245, {4, 17, 8}, {4, 12, 2}, {0, 0, 8}, 107},  // 106 EXASRC3A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 246, {4, 18, 8}, {4, 12, 2}, {0, 0, 8}, 106},  // 107 EXASRC3B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 247, {4, 19, 8}, {4, 12, 3}, {0, 0, 8}, 109},  // 108 EXASRC4A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 248, {4, 20, 8}, {4, 12, 3}, {0, 0, 8}, 108},  // 109 EXASRC4B
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 1, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 110 EXBLOOP1
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 3, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 111 EXBLOOP2
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 5, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 112 EXBLOOP3
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 7, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 113 EXBLOOP4
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 9, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 114 EXBLOOP5
    {KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, {128, 128}, 0, {5, 11, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 115 EXBLOOP6
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 0, 8}, {5, 0, 0}, {5, 1, 8}, 0},  // 116 EXBMIX1
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 2, 8}, {5, 0, 0}, {5, 3, 8}, 0},  // 117 EXBMIX2
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 4, 8}, {5, 0, 0}, {5, 5, 8}, 0},  // 118 EXBMIX3
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 6, 8}, {5, 0, 0}, {5, 7, 8}, 0},  // 119 EXBMIX4
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 8, 8}, {5, 0, 0}, {5, 9, 8}, 0},  // 120 EXBMIX5
    {KBT_MIX, KBM_NA, BT_EXTMIX, 5, TRUE, {128, 128}, 0, {5, 10, 8}, {5, 0, 0}, {5, 11, 8}, 0},  // 121 EXBMIX6
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 249, {5, 13, 8}, {5, 12, 0}, {0, 0, 8}, 123},  // 122 EXBSRC1A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 250, {5, 14, 8}, {5, 12, 0}, {0, 0, 8}, 122},  // 123 EXBSRC1B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 251, {5, 15, 8}, {5, 12, 1}, {0, 0, 8}, 125},  // 124 EXBSRC2A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 252, {5, 16, 8}, {5, 12, 1}, {0, 0, 8}, 124},  // 125 EXBSRC2B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 253, {5, 17, 8}, {5, 12, 2}, {0, 0, 8}, 127},  // 126 EXBSRC3A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 254, {5, 18, 8}, {5, 12, 2}, {0, 0, 8}, 126},  // 127 EXBSRC3B
    {KBT_SEL, KBM_VID, BT_EXTSEL, 0, TRUE, {128, 128}, 255, {5, 19, 8}, {5, 12, 3}, {0, 0, 8}, 129},  // 128 EXBSRC4A
    {KBT_SEL, KBM_KEY, BT_EXTSEL, 0, TRUE, {128, 128}, 256, {5, 20, 8}, {5, 12, 3}, {0, 0, 8}, 128},  // 129 EXBSRC4B
    {KBT_SEL, KBM_VID, BT_SSRECD, 0, TRUE, {128, 128}, 0, {6, 0, 8}, {6, 2, 2}, {0, 0, 8}, 0},  // 130 SSREC1
    {KBT_SEL, KBM_KEY, BT_SSRECD, 0, TRUE, {128, 128}, 0, {6, 1, 8}, {6, 2, 2}, {0, 0, 8}, 0},  // 131 SSREC2
    {KBT_MIX, KBM_NA, BT_SSMODE, 12, TRUE, {128, 128}, 0, {6, 2, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 132 SSMODE
    {KBT_NUL, KBM_NA, BT_ONAIR, 0, TRUE, {128, 128}, 0, {0, 0, 8}, {0, 0, 8}, {0, 0, 8}, 0},  // 133 ONAIR
    {KBT_SEL, KBM_VID, BT_OUTPUT, 6, TRUE, {128, 128}, 257, {7, 0, 8}, {7, 1, 0}, {7, 3, 0}, 135},  // 134 OP1
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 6, TRUE, {128, 128}, 258, {7, 2, 8}, {7, 1, 0}, {7, 3, 1}, 134},  // 135 OP2
    {KBT_SEL, KBM_VID, BT_OUTPUT, 6, TRUE, {128, 128}, 259, {7, 4, 8}, {7, 1, 1}, {7, 3, 2}, 137},  // 136 OP3
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 6, TRUE, {128, 128}, 260, {7, 5, 8}, {7, 1, 1}, {7, 3, 3}, 136},  // 137 OP4
    {KBT_SEL, KBM_VID, BT_OUTPUT, 6, TRUE, {128, 128}, 261, {7, 6, 8}, {7, 1, 2}, {7, 3, 4}, 139},  // 138 OP5
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 6, TRUE, {128, 128}, 262, {7, 7, 8}, {7, 1, 2}, {7, 3, 5}, 138},  // 139 OP6
    {KBT_SEL, KBM_VID, BT_OUTPUT, 6, TRUE, {128, 128}, 263, {7, 8, 8}, {7, 1, 3}, {7, 3, 6}, 141},  // 140 OP7
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 6, TRUE, {128, 128}, 264, {7, 9, 8}, {7, 1, 3}, {7, 3, 7}, 140},  // 141 OP8
    {KBT_SEL, KBM_VID, BT_OUTPUT, 7, TRUE, {128, 128}, 265, {8, 0, 8}, {8, 1, 0}, {8, 3, 0}, 143},  // 142 OP9
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 7, TRUE, {128, 128}, 266, {8, 2, 8}, {8, 1, 0}, {8, 3, 1}, 142},  // 143 OP10
    {KBT_SEL, KBM_VID, BT_OUTPUT, 7, TRUE, {128, 128}, 267, {8, 4, 8}, {8, 1, 1}, {8, 3, 2}, 145},  // 144 OP11
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 7, TRUE, {128, 128}, 268, {8, 5, 8}, {8, 1, 1}, {8, 3, 3}, 144},  // 145 OP12
    {KBT_SEL, KBM_VID, BT_OUTPUT, 7, TRUE, {128, 128}, 269, {8, 6, 8}, {8, 1, 2}, {8, 3, 4}, 147},  // 146 OP13
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 7, TRUE, {128, 128}, 270, {8, 7, 8}, {8, 1, 2}, {8, 3, 5}, 146},  // 147 OP14
    {KBT_SEL, KBM_VID, BT_OUTPUT, 7, TRUE, {128, 128}, 271, {8, 8, 8}, {8, 1, 3}, {8, 3, 6}, 149},  // 148 OP15
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 7, TRUE, {128, 128}, 272, {8, 9, 8}, {8, 1, 3}, {8, 3, 7}, 148},  // 149 OP16
    {KBT_SEL, KBM_VID, BT_OUTPUT, 8, TRUE, {128, 128}, 273, {9, 0, 8}, {9, 1, 0}, {9, 3, 0}, 151},  // 150 OP17
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 8, TRUE, {128, 128}, 274, {9, 2, 8}, {9, 1, 0}, {9, 3, 1}, 150},  // 151 OP18
    {KBT_SEL, KBM_VID, BT_OUTPUT, 8, TRUE, {128, 128}, 275, {9, 4, 8}, {9, 1, 1}, {9, 3, 2}, 153},  // 152 OP19
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 8, TRUE, {128, 128}, 276, {9, 5, 8}, {9, 1, 1}, {9, 3, 3}, 152},  // 153 OP20
    {KBT_SEL, KBM_VID, BT_OUTPUT, 8, TRUE, {128, 128}, 277, {9, 6, 8}, {9, 1, 2}, {9, 3, 4}, 155},  // 154 OP21
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 8, TRUE, {128, 128}, 278, {9, 7, 8}, {9, 1, 2}, {9, 3, 5}, 154},  // 155 OP22
    {KBT_SEL, KBM_VID, BT_OUTPUT, 8, TRUE, {128, 128}, 279, {9, 8, 8}, {9, 1, 3}, {9, 3, 6}, 157},  // 156 OP23
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 8, TRUE, {128, 128}, 280, {9, 9, 8}, {9, 1, 3}, {9, 3, 7}, 156},  // 157 OP24
    {KBT_SEL, KBM_VID, BT_OUTPUT, 9, TRUE, {128, 128}, 281, {10, 0, 8}, {10, 1, 0}, {10, 3, 0}, 159},  // 158 OP25
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 9, TRUE, {128, 128}, 282, {10, 2, 8}, {10, 1, 0}, {10, 3, 1}, 158},  // 159 OP26
    {KBT_SEL, KBM_VID, BT_OUTPUT, 9, TRUE, {128, 128}, 283, {10, 4, 8}, {10, 1, 1}, {10, 3, 2}, 161},  // 160 OP27
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 9, TRUE, {128, 128}, 284, {10, 5, 8}, {10, 1, 1}, {10, 3, 3}, 160},  // 161 OP28
    {KBT_SEL, KBM_VID, BT_OUTPUT, 9, TRUE, {128, 128}, 285, {10, 6, 8}, {10, 1, 2}, {10, 3, 4}, 163},  // 162 OP29
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 9, TRUE, {128, 128}, 286, {10, 7, 8}, {10, 1, 2}, {10, 3, 5}, 162},  // 163 OP30
    {KBT_SEL, KBM_VID, BT_OUTPUT, 9, TRUE, {128, 128}, 287, {10, 8, 8}, {10, 1, 3}, {10, 3, 6}, 165},  // 164 OP31
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 9, TRUE, {128, 128}, 288, {10, 9, 8}, {10, 1, 3}, {10, 3, 7}, 164},  // 165 OP32
    {KBT_SEL, KBM_VID, BT_OUTPUT, 10, TRUE, {128, 128}, 289, {11, 0, 8}, {11, 1, 0}, {11, 3, 0}, 167},  // 166 OP33
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 10, TRUE, {128, 128}, 290, {11, 2, 8}, {11, 1, 0}, {11, 3, 1}, 166},  // 167 OP34
    {KBT_SEL, KBM_VID, BT_OUTPUT, 10, TRUE, {128, 128}, 291, {11, 4, 8}, {11, 1, 1}, {11, 3, 2}, 169},  // 168 OP35
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 10, TRUE, {128, 128}, 292, {11, 5, 8}, {11, 1, 1}, {11, 3, 3}, 168},  // 169 OP36
    {KBT_SEL, KBM_VID, BT_OUTPUT, 10, TRUE, {128, 128}, 293, {11, 6, 8}, {11, 1, 2}, {11, 3, 4}, 171},  // 170 OP37
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 10, TRUE, {128, 128}, 294, {11, 7, 8}, {11, 1, 2}, {11, 3, 5}, 170},  // 171 OP38
    {KBT_SEL, KBM_VID, BT_OUTPUT, 10, TRUE, {128, 128}, 295, {11, 8, 8}, {11, 1, 3}, {11, 3, 6}, 173},  // 172 OP39
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 10, TRUE, {128, 128}, 296, {11, 9, 8}, {11, 1, 3}, {11, 3, 7}, 172},  // 173 OP40
    {KBT_SEL, KBM_VID, BT_OUTPUT, 11, TRUE, {128, 128}, 297, {12, 0, 8}, {12, 1, 0}, {12, 3, 0}, 175},  // 174 OP41
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 11, TRUE, {128, 128}, 298, {12, 2, 8}, {12, 1, 0}, {12, 3, 1}, 174},  // 175 OP42
    {KBT_SEL, KBM_VID, BT_OUTPUT, 11, TRUE, {128, 128}, 299, {12, 4, 8}, {12, 1, 1}, {12, 3, 2}, 177},  // 176 OP43
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 11, TRUE, {128, 128}, 300, {12, 5, 8}, {12, 1, 1}, {12, 3, 3}, 176},  // 177 OP44
    {KBT_SEL, KBM_VID, BT_OUTPUT, 11, TRUE, {128, 128}, 301, {12, 6, 8}, {12, 1, 2}, {12, 3, 4}, 179},  // 178 OP45
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 11, TRUE, {128, 128}, 302, {12, 7, 8}, {12, 1, 2}, {12, 3, 5}, 178},  // 179 OP46
    {KBT_SEL, KBM_VID, BT_OUTPUT, 11, TRUE, {128, 128}, 303, {12, 8, 8}, {12, 1, 3}, {12, 3, 6}, 181},  // 180 OP47
    {KBT_SEL, KBM_KEY, BT_OUTPUT, 11, TRUE, {128, 128}, 304, {12, 9, 8}, {12, 1, 3}, {12, 3, 7}, 180},  // 181 OP48
};

// Indexed by bus number, so the order must stay that of kalypso_bus_info: entry 134 is OP1 and row
// 134 there is the bus with re-entry input 257. A missing entry is not reported by the compiler:
// the later names slide down by one and the last pointer becomes null. One name too many does fail
// to compile. Names must also agree with those of the re-entry inputs in kalypso_input_names,
// which holds its own copy of the text.
constexpr const char* kalypso_bus_names[KALYPSO_BUSES] = {
    "ME1PGMA", "ME1PGMB", "ME1PGMC", "ME1PGMD", "ME1PVWA", "ME1PVW2", "ME2PGMA", "ME2PGMB",
    "ME2PGMC", "ME2PGMD", "ME2PVWA", "ME2PVW2", "ME3PGMA", "ME3PGMB", "ME3PGMC", "ME3PGMD",
    "ME3PVWA", "ME3PVW2", "OUTPGMA", "OUTPGMB", "OUTPGMC", "OUTPGMD", "OUTPVWA", "OUTPVW2",
    "ME1PSTA", "ME1PSTB", "ME1PSTC", "ME1PSTD", "ME2PSTA", "ME2PSTB", "ME2PSTC", "ME2PSTD",
    "ME3PSTA", "ME3PSTB", "ME3PSTC", "ME3PSTD", "OUTPSTA", "OUTPSTB", "OUTPSTC", "OUTPSTD",
    "ME1K1V", "ME1K1K", "ME1K2V", "ME1K2K", "ME1K3V", "ME1K3K", "ME1K4V", "ME1K4K",
    "ME1BGA", "ME1BGB", "ME1UT1", "ME1UT2", "ME2K1V", "ME2K1K", "ME2K2V", "ME2K2K",
    "ME2K3V", "ME2K3K", "ME2K4V", "ME2K4K", "ME2BGA", "ME2BGB", "ME2UT1", "ME2UT2",
    "ME3K1V", "ME3K1K", "ME3K2V", "ME3K2K", "ME3K3V", "ME3K3K", "ME3K4V", "ME3K4K",
    "ME3BGA", "ME3BGB", "ME3UT1", "ME3UT2", "OUTK1V", "OUTK1K", "OUTK2V", "OUTK2K",
    "OUTK3V", "OUTK3K", "OUTK4V", "OUTK4K", "OUTBGA", "OUTBGB", "OUTUT1", "OUTUT2",
    "EXAMODE", "EXBMODE", "EXALOOP1", "EXALOOP2", "EXALOOP3", "EXALOOP4", "EXALOOP5", "EXALOOP6",
    "EXAMIX1", "EXAMIX2", "EXAMIX3", "EXAMIX4", "EXAMIX5", "EXAMIX6", "EXASRC1A", "EXASRC1B",
    "EXASRC2A", "EXASRC2B", "EXASRC3A", "EXASRC3B", "EXASRC4A", "EXASRC4B", "EXBLOOP1", "EXBLOOP2",
    "EXBLOOP3", "EXBLOOP4", "EXBLOOP5", "EXBLOOP6", "EXBMIX1", "EXBMIX2", "EXBMIX3", "EXBMIX4",
    "EXBMIX5", "EXBMIX6", "EXBSRC1A", "EXBSRC1B", "EXBSRC2A", "EXBSRC2B", "EXBSRC3A", "EXBSRC3B",
    "EXBSRC4A", "EXBSRC4B", "SSREC1", "SSREC2", "SSMODE", "ONAIR", "OP1", "OP2",
    "OP3", "OP4", "OP5", "OP6", "OP7", "OP8", "OP9", "OP10",
    "OP11", "OP12", "OP13", "OP14", "OP15", "OP16", "OP17", "OP18",
    "OP19", "OP20", "OP21", "OP22", "OP23", "OP24", "OP25", "OP26",
    "OP27", "OP28", "OP29", "OP30", "OP31", "OP32", "OP33", "OP34",
    "OP35", "OP36", "OP37", "OP38", "OP39", "OP40", "OP41", "OP42",
    "OP43", "OP44", "OP45", "OP46", "OP47", "OP48",
};


// Indexed by input number. After <NOXPT> at 0 come the numbered inputs 1 to 92, the 24 PGM and PVW
// re-entries at 93 to 116, TEST, BLACK, the BGND and SSPLAY inputs at 117 to 128, RSVD1 to RSVD64
// at 129 to 192, and the other re-entries from 193 on. For example, OP1 is 257 and OP48 is 304,
// the last. Every non-zero reentry_input in kalypso_bus_info must hit the entry with that bus's
// name, so a name added or dropped in the middle breaks all later matches.
constexpr const char* kalypso_input_names[KALYPSO_INPUTS] = {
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
    "80", "81", "82", "83", "84", "85", "86", "87",
    "88", "89", "90", "91", "92", "ME1PGMA", "ME1PGMB", "ME1PGMC",
    "ME1PGMD", "ME1PVWA", "ME1PVW2", "ME2PGMA", "ME2PGMB", "ME2PGMC", "ME2PGMD", "ME2PVWA",
    "ME2PVW2", "ME3PGMA", "ME3PGMB", "ME3PGMC", "ME3PGMD", "ME3PVWA", "ME3PVW2", "OUTPGMA",
    "OUTPGMB", "OUTPGMC", "OUTPGMD", "OUTPVWA", "OUTPVW2", "TEST", "BLACK", "BGND1",
    "BGND2", "SSPLAY1", "SSPLAY2", "SSPLAY3", "SSPLAY4", "SSPLAY5", "SSPLAY6", "SSPLAY7",
    "SSPLAY8", "RSVD1", "RSVD2", "RSVD3", "RSVD4", "RSVD5", "RSVD6", "RSVD7",
    "RSVD8", "RSVD9", "RSVD10", "RSVD11", "RSVD12", "RSVD13", "RSVD14", "RSVD15",
    "RSVD16", "RSVD17", "RSVD18", "RSVD19", "RSVD20", "RSVD21", "RSVD22", "RSVD23",
    "RSVD24", "RSVD25", "RSVD26", "RSVD27", "RSVD28", "RSVD29", "RSVD30", "RSVD31",
    "RSVD32", "RSVD33", "RSVD34", "RSVD35", "RSVD36", "RSVD37", "RSVD38", "RSVD39",
    "RSVD40", "RSVD41", "RSVD42", "RSVD43", "RSVD44", "RSVD45", "RSVD46", "RSVD47",
    "RSVD48", "RSVD49", "RSVD50", "RSVD51", "RSVD52", "RSVD53", "RSVD54", "RSVD55",
    "RSVD56", "RSVD57", "RSVD58", "RSVD59", "RSVD60", "RSVD61", "RSVD62", "RSVD63",
    "RSVD64", "ME1K1V", "ME1K1K", "ME1K2V", "ME1K2K", "ME1K3V", "ME1K3K", "ME1K4V",
    "ME1K4K", "ME1BGA", "ME1BGB", "ME1UT1", "ME1UT2", "ME2K1V", "ME2K1K", "ME2K2V",
    "ME2K2K", "ME2K3V", "ME2K3K", "ME2K4V", "ME2K4K", "ME2BGA", "ME2BGB", "ME2UT1",
    "ME2UT2", "ME3K1V", "ME3K1K", "ME3K2V", "ME3K2K", "ME3K3V", "ME3K3K", "ME3K4V",
    "ME3K4K", "ME3BGA", "ME3BGB", "ME3UT1", "ME3UT2", "OUTK1V", "OUTK1K", "OUTK2V",
    "OUTK2K", "OUTK3V", "OUTK3K", "OUTK4V", "OUTK4K", "OUTBGA", "OUTBGB", "OUTUT1",
    "OUTUT2", "EXASRC1A", "EXASRC1B", "EXASRC2A", "EXASRC2B", "EXASRC3A", "EXASRC3B", "EXASRC4A",
    "EXASRC4B", "EXBSRC1A", "EXBSRC1B", "EXBSRC2A", "EXBSRC2B", "EXBSRC3A", "EXBSRC3B", "EXBSRC4A",
    "EXBSRC4B", "OP1", "OP2", "OP3", "OP4", "OP5", "OP6", "OP7",
    "OP8", "OP9", "OP10", "OP11", "OP12", "OP13", "OP14", "OP15",
    "OP16", "OP17", "OP18", "OP19", "OP20", "OP21", "OP22", "OP23",
    "OP24", "OP25", "OP26", "OP27", "OP28", "OP29", "OP30", "OP31",
    "OP32", "OP33", "OP34", "OP35", "OP36", "OP37", "OP38", "OP39",
    "OP40", "OP41", "OP42", "OP43", "OP44", "OP45", "OP46", "OP47",
    "OP48",
};

namespace {

// The Zodiak's own names: the auxiliary buses (OP1-OP6 and OP41-OP48 of the Kalypso).
struct ZODIAK_BUS_NAME {
  // Bus number in the Kalypso numbering, below KALYPSO_BUSES. It serves directly as the index when
  // bus names are built, and as the row of kalypso_bus_info from which the re-entry input is taken
  // when input names are built. A bus listed here therefore needs a non-zero reentry_input; with 0
  // its name would replace <NOXPT> in the input table.
  WORD bus;
  // Points to a string literal, which lives as long as the program. zodiak_names_of copies just
  // this pointer, so the bus table and the input table end up sharing the same text.
  const char* name;
};
// Each entry renames one bus and, through reentry_input, one input. The AUX numbers do not follow
// the bus numbers: AUX1 to AUX5 are buses 134 to 138, bus 139 is SWPVW, and AUX6 to AUX13 go on at
// buses 174 to 181. Buses 140 to 173 are not listed and so keep their names OP7 to OP40. The order
// of the entries does not matter as long as no bus occurs twice; with a duplicate the later name
// would win.
constexpr ZODIAK_BUS_NAME zodiak_bus_differences[] = {
    {134, "AUX1"}, {135, "AUX2"}, {136, "AUX3"},  {137, "AUX4"},  {138, "AUX5"},  {139, "SWPVW"}, {174, "AUX6"},
    {175, "AUX7"}, {176, "AUX8"}, {177, "AUX9"}, {178, "AUX10"}, {179, "AUX11"}, {180, "AUX12"}, {181, "AUX13"},
};

// Wraps an array in a struct because a C++ function cannot return a plain array, while
// zodiak_names_of has to hand back a complete table by value. N is part of the type, so the bus
// table and the input table, 182 and 305 names long, are different types and cannot be mixed up by
// assignment.
template <size_t N>
struct KALYPSO_NAMES {
  // One pointer per bus or input number, with no end marker; the length is known only from N. The
  // references zodiak_bus_names and zodiak_input_names bind directly to this member, so it has to
  // stay a plain array of exactly N pointers.
  const char* name[N];
};

// The Kalypso's names with the Zodiak's own on its buses and on their re-entry inputs.
template <size_t N>
constexpr KALYPSO_NAMES<N> zodiak_names_of(const char* const (&kalypso)[N], bool inputs) {
  // The braces set all N pointers to null, so the table has a defined value from the start, and
  // evaluation at compile time must not read an indeterminate one. No null survives the next loop
  // unless the source table itself contains one.
  KALYPSO_NAMES<N> t{};
  // Copies the pointers and not the text, so unchanged names are shared with the Kalypso's tables.
  // This has to come before the renaming loop; the other way round, the Kalypso's names would
  // overwrite the Zodiak's. N is deduced from the array passed in, so the loop covers the whole
  // table whichever of the two it is.
  for (size_t k = 0; k < N; ++k) t.name[k] = kalypso[k];
  // Picks the slot to overwrite from the same list for both tables. For {139, "SWPVW"} the bus
  // table changes at 139; the input table changes at kalypso_bus_info[139].reentry_input, which is
  // 262, where OP6 stood. The flag has to fit the array passed in. Bus names with true would write
  // to index 257 of 182 and fail to compile, but input names with false would compile and rename
  // input 134, RSVD6, instead of input 257.
  for (const ZODIAK_BUS_NAME& d : zodiak_bus_differences)
    t.name[inputs ? kalypso_bus_info[d.bus].reentry_input : d.bus] = d.name;
  // Returned by value, so the result does not refer to the local table. Both callers initialise a
  // constexpr object with it, which means the whole build is done by the compiler and nothing runs
  // at program start.
  return t;
}

// With false the bus numbers themselves are the slots, so exactly the 14 listed buses differ from
// kalypso_bus_names: 134 to 139 and 174 to 181. As the object is constexpr, a bus number of 182 or
// more in the list would stop the compilation and not write past the array.
constexpr KALYPSO_NAMES<KALYPSO_BUSES> zodiak_bus_table = zodiak_names_of(kalypso_bus_names, false);
// With true each name lands on the bus's re-entry input. Buses 134 to 139 lead to inputs 257 to
// 262 and buses 174 to 181 to inputs 297 to 304, so AUX6, bus 174, appears at input 297. This
// keeps the rule that a re-entry input is named like its bus, for the Zodiak as well, without a
// second list to maintain.
constexpr KALYPSO_NAMES<KALYPSO_INPUTS> zodiak_input_table = zodiak_names_of(kalypso_input_names, true);

}  // namespace

// A reference to the array inside the table object, which itself is hidden in the unnamed
// namespace. The array type with its length is kept, so this name can be indexed and measured just
// like kalypso_bus_names. The table has static storage and lasts for the whole program, so the
// reference does not dangle. Both tables are indexed by the same bus numbers; only the text
// differs, for example OP1 and AUX1 at 134.
const char* const (&zodiak_bus_names)[KALYPSO_BUSES] = zodiak_bus_table.name;
// Indexed by the same input numbers as kalypso_input_names, so code can choose between the two
// tables without converting a source number. Input 257 reads OP1 in one and AUX1 in the other,
// while input 263 is OP7 in both.
const char* const (&zodiak_input_names)[KALYPSO_INPUTS] = zodiak_input_table.name;

// Leads from an input number back to a bus number, but just for inputs 193 to 240, the re-entries
// of buses 40 to 87: input 193 gives bus 40, and the difference is 153 throughout. It is not the
// full inverse of reentry_input: input 93 belongs to bus 0 and input 257 to bus 134, yet both hold
// WORD_NONE here. The marker cannot be 0, because 0 is a valid bus, ME1PGMA. Test an entry for
// WORD_NONE before using it as an index into kalypso_bus_info.
const WORD kalypso_input_info[KALYPSO_INPUTS] = {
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
    87, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE, WORD_NONE,
    WORD_NONE,
};

// The first index is a group, the second one of its eight bits, and the entry gives one or two
// input numbers. Group 0, bit 4 gives 193 and 194, ME1K1V and ME1K1K together; bit 0 gives 201,
// ME1BGA, with WORD_NONE in the second place. Bits therefore do not follow input numbers. The
// fourth value of a KBT_MIX row in kalypso_bus_info lines up with the group: EXAMIX1 has 4, and
// group 4 holds the EXASRC inputs. Groups 4 and 5 fill bits 4 to 7 with input 0, <NOXPT>; group 12
// ends with WORD_NONE twice.
const WORD input_selection_table[13][8][2] = {
    {{201, WORD_NONE}, {202, WORD_NONE}, {203, WORD_NONE}, {204, WORD_NONE}, {193, 194}, {195, 196}, {197, 198}, {199, 200}},
    {{213, WORD_NONE}, {214, WORD_NONE}, {215, WORD_NONE}, {216, WORD_NONE}, {205, 206}, {207, 208}, {209, 210}, {211, 212}},
    {{225, WORD_NONE}, {226, WORD_NONE}, {227, WORD_NONE}, {228, WORD_NONE}, {217, 218}, {219, 220}, {221, 222}, {223, 224}},
    {{237, WORD_NONE}, {238, WORD_NONE}, {239, WORD_NONE}, {240, WORD_NONE}, {229, 230}, {231, 232}, {233, 234}, {235, 236}},
    {{241, 242}, {243, 244}, {245, 246}, {247, 248}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{249, 250}, {251, 252}, {253, 254}, {255, 256}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}, {0, WORD_NONE}},
    {{257, WORD_NONE}, {258, WORD_NONE}, {259, WORD_NONE}, {260, WORD_NONE}, {261, WORD_NONE}, {262, WORD_NONE}, {263, WORD_NONE}, {264, WORD_NONE}},
    {{265, WORD_NONE}, {266, WORD_NONE}, {267, WORD_NONE}, {268, WORD_NONE}, {269, WORD_NONE}, {270, WORD_NONE}, {271, WORD_NONE}, {272, WORD_NONE}},
    {{273, WORD_NONE}, {274, WORD_NONE}, {275, WORD_NONE}, {276, WORD_NONE}, {277, WORD_NONE}, {278, WORD_NONE}, {279, WORD_NONE}, {280, WORD_NONE}},
    {{281, WORD_NONE}, {282, WORD_NONE}, {283, WORD_NONE}, {284, WORD_NONE}, {285, WORD_NONE}, {286, WORD_NONE}, {287, WORD_NONE}, {288, WORD_NONE}},
    {{289, WORD_NONE}, {290, WORD_NONE}, {291, WORD_NONE}, {292, WORD_NONE}, {293, WORD_NONE}, {294, WORD_NONE}, {295, WORD_NONE}, {296, WORD_NONE}},
    {{297, WORD_NONE}, {298, WORD_NONE}, {299, WORD_NONE}, {300, WORD_NONE}, {301, WORD_NONE}, {302, WORD_NONE}, {303, WORD_NONE}, {304, WORD_NONE}},
    {{1, WORD_NONE}, {2, WORD_NONE}, {3, WORD_NONE}, {4, WORD_NONE}, {5, WORD_NONE}, {6, WORD_NONE}, {7, WORD_NONE}, {WORD_NONE, WORD_NONE}},
};

// The row is the table instance, equal to the first number in the first braced triple of these
// buses in kalypso_bus_info, and the entries are bus numbers. Buses 0 to 87 occur exactly once
// each over the four rows. Columns 0 to 3 are the four PGM buses, 6 x row + column, and columns 10
// to 21 are the KBT_SEL buses, 40 + 12 x row + (column - 10). So [1][10] is 52, ME2K1V. Position
// matters as much as content: sorting a row by bus number would change what is decoded at each
// place.
const WORD kalypso_bus_lookup_me[4][22] = {
    {0, 1, 2, 3, 24, 25, 26, 27, 4, 5, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51},
    {6, 7, 8, 9, 10, 11, 28, 29, 30, 31, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
    {12, 13, 14, 15, 16, 17, 32, 33, 34, 35, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75},
    {18, 19, 20, 21, 22, 23, 36, 37, 38, 39, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87},
};
// Rows 0 and 1 belong to the instances numbered 4 and 5 in kalypso_bus_info, so the row is the
// instance less 4. Each row has six MIX buses, then eight SRC buses, and the MODE bus last. The
// second row is the first plus 20 except at the end, where 88 is followed by 89, so it cannot be
// derived by one fixed offset. The LOOP buses, 90 to 95 and 110 to 115, are of type KBT_DST and
// appear in none of the lookup tables.
const WORD kalypso_bus_lookup_ex[2][15] = {
    {96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 88},
    {116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 89},
};
// A single row, because SSREC1, SSREC2 and SSMODE all carry instance 6 in kalypso_bus_info and no
// other bus does. Bus 133, ONAIR, comes next in number but is of type KBT_NUL and is in none of
// the lookup tables.
const WORD kalypso_bus_lookup_ss[3] = {130, 131, 132};
// Entry [row][column] is 134 + 8 x row + column, so buses 134 to 181 occur once each. Three
// offsets apply to the same row: the instance in kalypso_bus_info is row + 7, while the group in
// input_selection_table is row + 6. For example, [5][0] is bus 174, OP41, with instance 12 and
// group 11, whose first input is 297, the re-entry of that same bus. Neighbouring columns 0 and 1,
// 2 and 3 and so on are the pairs linked by the last value in kalypso_bus_info.
const WORD kalypso_bus_lookup_op[6][8] = {
    {134, 135, 136, 137, 138, 139, 140, 141},
    {142, 143, 144, 145, 146, 147, 148, 149},
    {150, 151, 152, 153, 154, 155, 156, 157},
    {158, 159, 160, 161, 162, 163, 164, 165},
    {166, 167, 168, 169, 170, 171, 172, 173},
    {174, 175, 176, 177, 178, 179, 180, 181},
};
