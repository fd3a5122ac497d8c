// The status-device types: the per-type table, the type names, the record type codes
// and the types disabled by the "statdev_disable=" option.
#include <array>
#include <cctype>
#include <cstring>

#include "platform/bformat.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "system/option_globals.h"

// clang-format off
const SDLOOKUP statdev_lookup[_SD_RDU_MAXTYPE] = {
    /*  0 SD_NULL */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /*  1 SD_RDU_3COLOUR */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /*  2 SD_RDU_2COLOUR */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /*  3 SD_RDU_1COLOUR */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /*  4 SD_RDU_STATIC */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /*  5 SD_RDU_2110 */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /*  6 SD_RDU_KALEIDO */ {.model = 97, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /*  7 SD_RDU_AVENUE */ {.model = 99, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /*  8 SD_RDU_ZANDAR */ {.model = 98, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /*  9 SD_RDU_6630 */ {.model = 98, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 10 SD_RDU_PROBEL */ {.model = 0xFFFF, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 11 SD_5311 */ {.model = 94, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 12 SD_ROUTER */ {.model = 0xFFFF, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 13 SD_RDU_KMMVCOM */ {.model = 100, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 14 SD_RDU_KMMVNET */ {.model = 101, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 15 SD_RDU_KMMVFRM */ {.model = 102, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 16 SD_RDU_KLDK2NET */ {.model = 103, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 17 SD_RDU_KLDK2FRM */ {.model = 104, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 18 SD_RDU_BARCONET */ {.model = 105, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 19 SD_RDU_BARCOSRC */ {.model = 106, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 20 SD_RDU_2170 */ {.model = 107, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 21 SD_RDU_KLDALTONET */ {.model = 108, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 22 SD_RDU_KLDALTOFRM */ {.model = 109, .default_port_name = nullptr, .size = 60, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 23 SD_RDU_TSL */ {.model = 111, .default_port_name = nullptr, .size = 16, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 0, .max_id = 126, .invalid_id = 255, .pad_id = 3},
    /* 24 SD_RDU_2110NET */ {.model = 112, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 6, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 25 SD_RDU_2110FRM */ {.model = 113, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 6, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 26 SD_RDU_AVTK */ {.model = 114, .default_port_name = nullptr, .size = 64, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 27 SD_RDU_QMXTM */ {.model = 110, .default_port_name = nullptr, .size = 40, .multisection = 0, .comdev_remove = 0, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 28 SD_RDU_ULM4 */ {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 1, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0},
    /* 29 SD_RDU_VIPNET */ {.model = 115, .default_port_name = "VIPNET~", .size = 64, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 30 SD_5312DEV */ {.model = 116, .default_port_name = "ROQNET~", .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 31 SD_5312GPO */ {.model = 117, .default_port_name = "ROQNET~", .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 32 SD_RDU_VEZIZOD */ {.model = 118, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 33 SD_RDU_ULM4HD */ {.model = 119, .default_port_name = "ULMNET~", .size = 64, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 34 SD_RDU_ZIZU */ {.model = 120, .default_port_name = nullptr, .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 4, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 3},
    /* 35 SD_RDU_TSLC */ {.model = 121, .default_port_name = "RDUTSLC~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 36 SD_RDU_TSLS */ {.model = 122, .default_port_name = "RDUTSLS~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 0, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 37 SD_RDU_TSLU */ {.model = 123, .default_port_name = "RDUTSLU~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 38 SD_RDU_FOURAE */ {.model = 124, .default_port_name = "RDUFOURAE~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 39 SD_RDU_TSLA */ {.model = 125, .default_port_name = nullptr, .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 0, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 40 SD_RDU_TDCA */ {.model = 126, .default_port_name = nullptr, .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 1, .max_id = 126, .invalid_id = 255, .pad_id = 3},
    /* 41 SD_VGPIDEV */ {.model = 127, .default_port_name = "VIONET~", .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 42 SD_VGPIOUT */ {.model = 128, .default_port_name = "VIONET~", .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 43 SD_5311V */ {.model = 95, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 44 SD_ZOVIR */ {.model = 0xFFFF, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 45 SD_RDU_THMA */ {.model = 129, .default_port_name = nullptr, .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 1, .max_id = 256, .invalid_id = 255, .pad_id = 3},
    /* 46 SD_RDU_GSWR */ {.model = 130, .default_port_name = "RDU_GSWR~", .size = 64, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 0, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 47 SD_RDU_PRD2 */ {.model = 131, .default_port_name = "RDUTSLC~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 48 SD_RDU_HVNET */ {.model = 132, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 6, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 49 SD_RDU_HVFRM */ {.model = 133, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 6, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4},
    /* 50 SD_RDU_LOGGER */ {.model = 134, .default_port_name = "RDU_LOGGER~", .size = 128, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 255, .invalid_id = 255, .pad_id = 0},
    /* 51 SD_TMVCTRL */ {.model = 135, .default_port_name = "TMVCTRL~", .size = 128, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 255, .invalid_id = 255, .pad_id = 0},
    /* 52 SD_RDU_LOGSRV */ {.model = 137, .default_port_name = "RDU_LOGGER~", .size = 128, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 255, .invalid_id = 255, .pad_id = 0},
    /* 53 SD_RDU_TSL5U */ {.model = 138, .default_port_name = "RDUTSL5U~", .size = 64, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4},
    /* 54 SD_TCP5312DEV */ {.model = 139, .default_port_name = "ROQTCP~", .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
    /* 55 SD_TCP5312GPO */ {.model = 140, .default_port_name = "ROQTCP~", .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 0, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF},
};

// Indexed by type value, so the order must match the rows of statdev_lookup; an entry left out
// would shift the names of all types after it. Types 12 and 53 have no name. Code that walks this
// table must test for null before comparing, and these two types cannot be disabled by name.
const char* const statdev_type_names[_SD_RDU_MAXTYPE] = {
    "NULL",
    "RDU2150",
    "RDU2160",
    "RDU6610",
    "STATIC",
    "RDU2110",
    "KALEIDO",
    "AVENUE",
    "ZANDAR",
    "RDU6630",
    "PROBEL",
    "GPI",
    nullptr,
    "KMMVCOM",
    "KMMVNET",
    "KMMVFRM",
    "KLDK2NET",
    "KLDK2FRM",
    "BARCONET",
    "BARCOFRM",
    "RDU2170",
    "ALTONET",
    "ALTOFRM",
    "TSL",
    "RDU2110NET",
    "RDU2110FRM",
    "RDUAVTK",
    "QMX-TM",
    "ULM4",
    "VIPNET",
    "DEV5312",
    "DIO5312",
    "VEZIZOD",
    "ULM4HD",
    "ZIZU",
    "TSLC",
    "TSLS",
    "TSLU",
    "FOURAE",
    "TSLA",
    "TDCA",
    "VGPIDV",
    "VGPIOP",
    "GPIV",
    "RCP",
    "THMA",
    "GVSWN",
    "PRD2",
    "RDUHVNET",
    "RDUHVFRM",
    "RDULOGGER",
    "TMVCTRL",
    "RDULOGSRV",
    nullptr,
    "DEV5312T",
    "DIO5312T"
};

// Searched from the top in both directions, so the order matters where a code occurs twice. Code
// '6' reads as SD_RDU_6630, the first of its two rows, while SD_RDU_ZANDAR is also written as '6';
// writing that type and reading it back therefore gives SD_RDU_6630. The row with code NUL ends
// both searches and must stay last, as neither loop checks the array size.
const SDTYPE_CODE statdev_types[STATDEV_TYPE_CODES + 1] = {
    {'0', SD_NULL}, {'1', SD_RDU_3COLOUR}, {'2', SD_RDU_2COLOUR}, {'3', SD_RDU_1COLOUR},
    {'4', SD_RDU_STATIC}, {'5', SD_RDU_2110}, {'6', SD_RDU_6630}, {'6', SD_RDU_ZANDAR},
    {'7', SD_RDU_KALEIDO}, {'8', SD_RDU_PROBEL}, {'9', SD_RDU_AVENUE},
    {'A', SD_5311}, {'B', SD_RDU_KMMVCOM}, {'C', SD_RDU_KMMVNET}, {'D', SD_RDU_KMMVFRM},
    {'E', SD_RDU_KLDK2NET}, {'F', SD_RDU_KLDK2FRM}, {'G', SD_RDU_BARCONET}, {'H', SD_RDU_BARCOSRC},
    {'I', SD_RDU_2170}, {'J', SD_RDU_KLDALTONET}, {'K', SD_RDU_KLDALTOFRM}, {'L', SD_RDU_TSL},
    {'M', SD_RDU_ULM4}, {'N', SD_RDU_2110NET}, {'O', SD_RDU_2110FRM}, {'P', SD_RDU_AVTK},
    {'Q', SD_RDU_VIPNET}, {'R', SD_5312DEV}, {'S', SD_5312GPO}, {'T', SD_RDU_VEZIZOD},
    {'U', SD_RDU_ULM4HD}, {'V', SD_RDU_ZIZU}, {'W', SD_RDU_TSLC}, {'X', SD_RDU_TSLS},
    {'Y', SD_RDU_TSLU}, {'Z', SD_RDU_QMXTM},
    {'\0', SD_NONE},
};

// The position of an entry is its code, so a new type belongs at the end: inserting one earlier
// would change the code of every type after it. SD_RDU_TSLA, entry 1, is "/25", and SD_TCP5312GPO,
// entry 17, is "/35". No type here also stands in statdev_types, so a type has a code of one form
// only.
const SDTYPE statdev_types2[STATDEV_TYPE_CODES2] = {
    SD_RDU_FOURAE, SD_RDU_TSLA, SD_RDU_TDCA, SD_VGPIDEV, SD_VGPIOUT, SD_5311V,
    SD_ZOVIR, SD_RDU_THMA, SD_RDU_GSWR, SD_RDU_PRD2, SD_RDU_HVNET, SD_RDU_HVFRM,
    SD_RDU_LOGGER, SD_TMVCTRL, SD_RDU_LOGSRV, SD_RDU_TSL5U, SD_TCP5312DEV, SD_TCP5312GPO,
};
// clang-format on

namespace {

// First value of the extended codes: "/24" is entry 0 of statdev_types2.
constexpr int kExtendedCodeBase = 0x24;

// The GPI port layer's port types 0-5.
constexpr std::array<SDTYPE, 6> kGpioPortTypes = {SD_5311, SD_5311V, SD_5312DEV, SD_VGPIDEV, SD_ZOVIR, SD_TCP5312DEV};

// One disable flag per type; written by the option reader and start-up, read by the
// SD record handlers.
std::array<BOOL, _SD_RDU_MAXTYPE> statdev_type_ctrl{};

// The cast to an unsigned type turns a negative value into a very large one, so this one
// comparison guards both ends of the tables that are indexed by type.
bool statdev_types_in_range(SDTYPE sdtype) { return static_cast<DWORD>(sdtype) < _SD_RDU_MAXTYPE; }

}  // namespace

// SD_RDU_TSL gives 111. The answer 0xFFFF covers two cases, a type outside the table and a row
// without a model, so a caller needs to test just one value; the severity of the report tells the
// cases apart.
WORD statdev_model(SDTYPE sdtype) {
  if (!statdev_types_in_range(sdtype)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  const WORD model = statdev_lookup[sdtype].model;
  // Rows 10, 12 and 44 hold 0xFFFF as their model. They are valid types, so this is reported as
  // RPT_SOFTWARE rather than RPT_FATAL, and 0xFFFF is still returned.
  if (model == 0xFFFF) REPORT_ERROR(RPT_SOFTWARE, "status device type without a model");
  return model;
}

// Gives the same values as statdev_model but is stricter in its report: a valid type without a
// model is RPT_FATAL here, so it does not suit a caller for whom such a type is normal.
WORD statdev_get_model_from_sdtype(SDTYPE type) {
  // The range test must guard the table access; a type outside it is given the table's own "no
  // model" value, so the single test below handles both cases.
  const WORD model = statdev_types_in_range(type) ? statdev_lookup[type].model : 0xFFFF;
  if (model == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  return model;
}

// A size in the table overrides the caller's, and a table size of 0 means the type has no fixed
// size. With size 32 passed in, SD_RDU_TSL gives its own 16, while SD_5311 gives back 32. A type
// outside the table gives 0, whatever was passed.
WORD statdev_size(SDTYPE sdtype, WORD size) {
  if (!statdev_types_in_range(sdtype)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  return statdev_lookup[sdtype].size != 0 ? statdev_lookup[sdtype].size : size;
}

// Tells whether a serial number of this length is long enough for the type. SD_RDU_TSL needs 6, so
// length 5 gives FALSE and 6 gives TRUE; there is no upper limit here.
BOOL statdev_minimum_serialno(SDTYPE sdtype, WORD length) {
  if (!statdev_types_in_range(sdtype)) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const SDLOOKUP& row = statdev_lookup[sdtype];
  // Only a report: the check goes on. The rows without a model also have min_serialno 0, so the
  // answer for them is TRUE.
  if (row.model == 0xFFFF) REPORT_ERROR(RPT_SOFTWARE, "status device type without a model");
  // A minimum of 0 means no requirement, so even length 0 is accepted.
  return (row.min_serialno == 0 || length >= row.min_serialno) ? TRUE : FALSE;
}

// Looks the name up in statdev_type_names and sets the flag that statdev_type_disabled reads. The
// match is exact, including case: "TSL" disables SD_RDU_TSL, but "tsl" and "TSL " find nothing.
// TRUE means the name is known, even if the type was disabled already; FALSE means that no flag
// was changed.
BOOL statdev_type_disable(const char* type_name) {
  if (type_name == nullptr) return FALSE;
  for (DWORD type = 0; type < _SD_RDU_MAXTYPE; ++type) {
    const char* name = statdev_type_names[type];
    // The null test must come first, since strcmp may not be given the null entries of the table.
    if (name != nullptr && std::strcmp(name, type_name) == 0) {
      statdev_type_ctrl[type] = TRUE;
      // Ends at the first match, which is enough because no name occurs twice in the table.
      return TRUE;
    }
  }
  return FALSE;
}

// Reads the flag of one type. A type outside the table is reported and then counts as enabled, so
// the array is not read out of bounds.
BOOL statdev_type_disabled(SDTYPE sdtype) {
  // SD_NONE is answered before the range test so that it causes no report. gpiport_type_disabled
  // relies on this when a port type is unknown and get_statdev_type returns SD_NONE.
  if (sdtype == SD_NONE) return FALSE;
  if (!statdev_types_in_range(sdtype)) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return statdev_type_ctrl[sdtype];
}

// Copies the disabled types known by name into the flags by type, so that later checks need only
// an array access. It only sets flags and does not clear any, so a type disabled earlier through
// statdev_type_disable stays disabled, and running it twice changes nothing more.
void statdev_detail::type_disable_take_over() {
  for (DWORD type = 0; type < _SD_RDU_MAXTYPE; ++type) {
    const char* name = statdev_type_names[type];
    // The argument is a string, so this calls the overload that takes a name, not the one above
    // that reads the flag by type. The leading :: makes the lookup start in the global namespace
    // instead of statdev_detail. Types without a name are skipped and keep their flag.
    if (name != nullptr && ::statdev_type_disabled(name)) statdev_type_ctrl[type] = TRUE;
  }
}

// Turns a record's type code into a type. One character is looked up in statdev_types; '/'
// announces an extended code, two hex digits in typecode2 that give a position in statdev_types2.
// For example '/' with "2F" is 47, less 36 is entry 11, SD_RDU_HVFRM. A code that is malformed or
// unknown gives SD_NONE without a report, so the caller has to check for it.
SDTYPE get_status_device_type(char typecode1, const char* typecode2) {
  if (typecode1 == '/') {
    // typecode2 is needed only for the extended form; with a one-character code it is not looked
    // at and may be null.
    if (typecode2 == nullptr) return SD_NONE;
    // The digits are tested in order, so a string that ends after the slash fails on its NUL and
    // the byte behind it is not read. The casts are needed because isxdigit is undefined for
    // negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(typecode2[0])) ||
        !std::isxdigit(static_cast<unsigned char>(typecode2[1])))
      return SD_NONE;
    const int value = static_cast<int>(ascii_hex_to_long(typecode2, 2));
    // Both limits protect the array index. "/23" is 35, one below the base, and would give index
    // -1; "/36" is 54 and would give 18, one past the last entry listed.
    if (value < kExtendedCodeBase || value >= kExtendedCodeBase + STATDEV_TYPE_CODES2) return SD_NONE;
    return statdev_types2[value - kExtendedCodeBase];
  }
  // Letters match in either case, so 'm' and 'M' both give SD_RDU_ULM4. The cast keeps characters
  // above 127 from reaching toupper as negative values.
  const int wanted = std::toupper(static_cast<unsigned char>(typecode1));
  // NUL marks the end of the table and is not a code, so an empty type code gives SD_NONE without
  // a search.
  if (wanted == 0) return SD_NONE;
  for (const SDTYPE_CODE* row = statdev_types; row->code != '\0'; ++row)
    if (std::toupper(static_cast<unsigned char>(row->code)) == wanted) return row->type;
  return SD_NONE;
}

// The reverse of get_status_device_type. The return value tells the form of the code, not success:
// TRUE for two hex digits, FALSE for one character and also for a type without a code. In the last
// case codestr is left empty, so a caller must look at the string to tell these two apart. The '/'
// of the extended form is not written, and the caller has to add it.
BOOL get_status_device_code(SDTYPE sdtype, char* codestr, WORD codestrlen) {
  if (codestr == nullptr || codestrlen == 0) return FALSE;
  // Emptied before the searches, so that a type found in neither table leaves an empty string
  // instead of what the buffer held before.
  codestr[0] = '\0';
  for (WORD i = 0; i < STATDEV_TYPE_CODES2; ++i) {
    if (statdev_types2[i] != sdtype) continue;
    // The digits are lower case, which the reader accepts: SD_RDU_PRD2 is entry 9, 9 + 36 = 45,
    // written "2d". The code needs three bytes with its NUL.
    MySnprintf(codestr, codestrlen, "%02x", i + kExtendedCodeBase);
    return TRUE;
  }
  // Stops at the row with code NUL, so SD_NONE, the type of that row, is not matched by it and
  // would not produce a code.
  for (const SDTYPE_CODE* row = statdev_types; row->code != '\0'; ++row) {
    if (row->type != sdtype) continue;
    MySnprintf(codestr, codestrlen, "%c", row->code);
    // FALSE here goes with a code that was found; it only says that the code is a single
    // character.
    return FALSE;
  }
  // No code exists, as for SD_ROUTER, which is in neither table; codestr is still the empty string
  // set at the start.
  return FALSE;
}

// Port type 2 gives SD_5312DEV. The size is tested before the access, so a port type of 6 or more
// gives SD_NONE instead of reading past the array.
SDTYPE get_statdev_type(WORD gpio_type) { return gpio_type < kGpioPortTypes.size() ? kGpioPortTypes[gpio_type] : SD_NONE; }

// This is a count, not the highest value: valid port types are those below it. It follows the
// array, so a port type added there is included without a change here.
WORD max_gpioport_types() { return static_cast<WORD>(kGpioPortTypes.size()); }

// Goes through the status-device type, so a port type is disabled together with the type it maps
// to: disabling "GPI" disables port type 0. An unknown port type maps to SD_NONE and counts as
// enabled, without a report.
BOOL gpiport_type_disabled(WORD gpio_type) { return statdev_type_disabled(get_statdev_type(gpio_type)); }

// The group is not the same as the port types of kGpioPortTypes. It also holds SD_5312GPO,
// SD_VGPIOUT and SD_TCP5312GPO, which are no port types, and it leaves out SD_ZOVIR, which is port
// type 4. sdvtext_create depends on it to choose between TOOBJ_GPO and TOOBJ_UMD when it requests
// an evaluation.
BOOL statdev_gpi_group(SDTYPE sdtype) {
  switch (sdtype) {
    // These eight types are also the ones whose row in statdev_lookup has .destroy = 0.
    case SD_5311: case SD_5311V: case SD_5312DEV: case SD_5312GPO:
    case SD_VGPIDEV: case SD_VGPIOUT: case SD_TCP5312DEV: case SD_TCP5312GPO:
      return TRUE;
    default:
      // SD_NONE and values outside the tables end here too, without a report, so a caller need not
      // check the range first.
      return FALSE;
  }
}
