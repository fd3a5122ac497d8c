// The program's table of driver descriptors. A new driver adds its descriptor to the
// rows of the types it serves and, when it has a walk-wide entry point (start-up
// refresh, pre-lock, busy test, intensity, name traces, debug dumps), to the list.
#include "driver_table.h"

#include <array>
#include <iterator>

#include "drivers/display/avtk.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdu_msge_port.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/vipnet.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/barco.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/names/rdu_gswr.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/names/rdu_logger_s.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/router/sonyname.h"
#include "drivers/switcher/kframe.h"
#include "drivers/umd/rdu_thma_msg.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/umd/rdutdca_msg.h"
#include "drivers/umd/rdutsl5u.h"
#include "drivers/umd/rdutsla.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "drivers/umd/tsl31_msg.h"
#include "net/tmport.h"
#include "statdev/statdev_drivers.h"

namespace {

// The 6630 PIPs: posts and layouts of the Zandar driver; their XD text goes to the
// serial display driver, as for the other serial display types.
const DRIVER_DESC zndr_6630_driver = {
    .name = "ZNDR6630",
    .eval_form = SD_EVAL_TALLY,
    .change_post = zndr_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdu_msge::rdu_direct_text_setup,
};

// The rows: each type with the descriptor of the driver serving it. The types left out
// (the Probel and router types, the GPI inputs and Zovir) have no driver: a change post
// to one of their devices is fatal.
struct TypeRow {
  SDTYPE type;
  const DRIVER_DESC* driver;
};
constexpr TypeRow type_rows[] = {
    {SD_NULL, &statdev_static_driver},
    {SD_RDU_3COLOUR, &rdu_msge::rdu_msg_driver},
    {SD_RDU_2COLOUR, &rdu_msge::rdu_msg_driver},
    {SD_RDU_1COLOUR, &rdu_msge::rdu_msg_driver},
    {SD_RDU_STATIC, &statdev_static_driver},
    {SD_RDU_2110, &rdu_msge::rdu_msg_driver},
    {SD_RDU_KALEIDO, &kldo::kldo_driver},
    {SD_RDU_AVENUE, &avenue_driver},
    {SD_RDU_ZANDAR, &zndr_driver},
    {SD_RDU_6630, &zndr_6630_driver},
    {SD_5311, &statdev_gpi_driver},
    {SD_RDU_KMMVCOM, &kmmvcom_driver},
    {SD_RDU_KMMVNET, &kmmvnet_driver},
    {SD_RDU_KMMVFRM, &kmmvfrm_driver},
    {SD_RDU_KLDK2NET, &kldk2net_driver},
    {SD_RDU_KLDK2FRM, &kldk2frm_driver},
    {SD_RDU_BARCONET, &barconet_driver},
    {SD_RDU_BARCOSRC, &barcosrc_driver},
    {SD_RDU_2170, &rdu2170::rdu2170_driver},
    {SD_RDU_KLDALTONET, &kldAltoNet_driver},
    {SD_RDU_KLDALTOFRM, &kldAltoFrm_driver},
    {SD_RDU_TSL, &tsl_msg_driver},
    {SD_RDU_2110NET, &rdunet::rdu2110e_driver},
    {SD_RDU_2110FRM, &rdunet::rdu2110e_driver},
    {SD_RDU_AVTK, &avtk::avtk_driver},
    {SD_RDU_QMXTM, &qmxtm_driver},
    {SD_RDU_ULM4, &rdu_msge::rdu_msg_driver},
    {SD_RDU_VIPNET, &vipnet::vipnet_driver},
    {SD_5312GPO, &statdev_gpi_driver},
    {SD_RDU_VEZIZOD, &rdu_msge::rdu_msg_driver},
    {SD_RDU_ULM4HD, &vipnet::vipnet_driver},
    {SD_RDU_ZIZU, &rdu_zizu_driver},
    {SD_RDU_TSLC, &rdutslc_driver},
    {SD_RDU_TSLS, &rdutsls_driver},
    {SD_RDU_TSLU, &rdutslu_driver},
    {SD_RDU_FOURAE, &rdufourae_driver},
    {SD_RDU_TSLA, &rdutsla_umd_driver},
    {SD_RDU_TDCA, &rdutdca_umd_driver},
    {SD_VGPIOUT, &statdev_gpi_driver},
    {SD_5311V, &statdev_gpi_driver},
    {SD_RDU_THMA, &rdu_thma_umd_driver},
    {SD_RDU_GSWR, &rdu_gswr_driver},
    {SD_RDU_PRD2, &rdutslc_driver},
    {SD_RDU_HVNET, &rdunet::rdu2110e_driver},
    {SD_RDU_HVFRM, &rdunet::rdu2110e_driver},
    {SD_RDU_LOGGER, &rdu_logger_driver},
    {SD_TMVCTRL, &tmvctrl_driver},
    {SD_RDU_LOGSRV, &rdu_logger_s_driver},
    {SD_RDU_TSL5U, &rdutsl5u_driver},
    {SD_TCP5312GPO, &statdev_gpi_driver},
};

constexpr std::array<const DRIVER_DESC*, _SD_RDU_MAXTYPE> by_type = [] {
  std::array<const DRIVER_DESC*, _SD_RDU_MAXTYPE> table{};
  for (const TypeRow& row : type_rows) table[row.type] = row.driver;
  return table;
}();

// Every type at most once.
constexpr bool types_unique() {
  for (size_t i = 0; i < std::size(type_rows); ++i)
    for (size_t j = i + 1; j < std::size(type_rows); ++j)
      if (type_rows[i].type == type_rows[j].type) return false;
  return true;
}
static_assert(types_unique());

}  // namespace

const DRIVER_DESC* const* const driver_table_by_type = by_type.data();

// The order is the order of each walk: start-up refresh (K2, TSL UDP, TSL 5.0, serial
// RDU, Kaleido, Zandar, TSL serial, networked RDU), the creation pre-locks (serial RDU,
// TSL serial, networked RDU; then VIPNET after the port lock), intensity (serial RDU,
// TSL serial, networked RDU), the centrally evaluated models (RDU-2170, Kaleido,
// Zandar), the snapshot's dumps (K-frame, then VIPNET's sockets).
const DRIVER_DESC* const driver_table_list[] = {
    &kldk2net_driver,
    &rdutslu_driver,
    &rdutsl5u_driver,
    &rdu_msge::rdu_msg_driver,
    &rdu2170::rdu2170_driver,
    &kldo::kldo_driver,
    &zndr_driver,
    &tsl_msg_driver,
    &rdunet::rdu2110e_driver,
    &kframe_driver,
    &vipnet::vipnet_driver,
    &rdu_zizu_driver,
    &avenue_driver,
    &sonyname_driver,
    &kmalma_driver,
    nullptr,
};

void driver_table_install() {
  statdev_drivers = driver_table_by_type;
  comm_drivers = driver_table_list;
}
