// The status-device area's table of driver descriptors and the lookups through it.
#include "statdev/statdev_drivers.h"

#include "platform/bformat.h"
#include "statdev/statdev_create.h"

namespace {

// The GPI outputs reach the tally engine's GPI port through the core's services.
void gpi_change_post(SDVIDX statdev_index) { statdev_services.gpiport_change_post(statdev_index); }
BOOL gpi_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index) {
  return statdev_services.gpiport_evaluation_request(display_type, sdvtype, pport, device_index);
}

// Returns the type's descriptor only when it exists and has the given row filled, so the lookups
// below need one null test for a missing table, an out-of-range type, an empty slot and an
// unfilled row.
template <typename Member>
const DRIVER_DESC* with(SDTYPE type, Member DRIVER_DESC::*member) {
  const DRIVER_DESC* d = statdev_driver(type);
  return d != nullptr && d->*member ? d : nullptr;
}

// The list's descriptors with a filled `member`, in list order.
template <typename Member>
WORD list_with(Member DRIVER_DESC::*member, const DRIVER_DESC** out, WORD size) {
  WORD n = 0;
  comm_drivers_each([&](const DRIVER_DESC& d) {
    if (d.*member && n < size) out[n++] = &d;
  });
  return n;
}

// Rebuilds the list of drivers on each call instead of keeping it from the locking call. The
// driver list and its rows must therefore stay unchanged between TRUE and FALSE, or the releases
// would not match the locks taken.
void prelock_all(void (*DRIVER_DESC::*member)(BOOL), BOOL lock) {
  // Has to be at least the number of drivers that fill the row, since list_with stores no more
  // than this.
  constexpr WORD kMax = 64;
  const DRIVER_DESC* held[kMax];
  const WORD n = list_with(member, held, kMax);
  if (lock) {
    for (WORD i = 0; i < n; ++i) (held[i]->*member)(TRUE);
  } else {
    // Counts from n down to 1 and indexes with i - 1, because WORD is unsigned and a test for i >=
    // 0 would never end the loop.
    for (WORD i = n; i > 0; --i) (held[i - 1]->*member)(FALSE);
  }
}

}  // namespace

const DRIVER_DESC* const* statdev_drivers = nullptr;

const DRIVER_DESC* statdev_driver(SDTYPE type) {
  // The range test has to come before the slot is read; a type equal to STATDEV_DRIVER_SLOTS is
  // already outside the table.
  if (statdev_drivers == nullptr || type >= STATDEV_DRIVER_SLOTS) return nullptr;
  return statdev_drivers[type];
}

const DRIVER_DESC statdev_static_driver = {
    .name = "static",
    .eval_form = SD_EVAL_WARNING,
};

const DRIVER_DESC statdev_gpi_driver = {
    .name = "GPI",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = gpi_evaluation_request,
    .change_post = gpi_change_post,
};

void statdev_drivers_prelock(BOOL lock) { prelock_all(&DRIVER_DESC::prelock, lock); }

void statdev_drivers_port_prelock(BOOL lock) { prelock_all(&DRIVER_DESC::port_prelock, lock); }

void statdev_drivers_evaluation_prelock(BOOL lock) { prelock_all(&DRIVER_DESC::evaluation_prelock, lock); }

void statdev_drivers_clock_update_request() {
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.clock_update_request) d.clock_update_request();
  });
}

WORD statdev_driver_port_name_extract(SDTYPE type, char* port_name, WORD port_name_size, const char* device_name,
                                      WORD name_length) {
  if (const DRIVER_DESC* d = with(type, &DRIVER_DESC::port_name_extract))
    return d->port_name_extract(port_name, port_name_size, device_name, name_length);
  // Without a driver the buffer still becomes a terminated string, for callers that read it
  // without checking the length; a null buffer or a size of zero is left alone.
  if (port_name && port_name_size > 0) port_name[0] = '\0';
  return 0;
}

WORD statdev_driver_frame_interface_no(SDTYPE type, const char* name) {
  const DRIVER_DESC* d = with(type, &DRIVER_DESC::frame_interface_no);
  return d ? d->frame_interface_no(name) : 0xFFFF;
}

BOOL statdev_driver_name_split(SDTYPE type, const char* name, char* wall, char* module, char* source,
                               WORD part_size) {
  if (const DRIVER_DESC* d = with(type, &DRIVER_DESC::name_split))
    return d->name_split(name, wall, module, source, part_size);
  // With a size of zero not even a terminator would fit, so none of the three buffers, which share
  // part_size, is written.
  if (part_size == 0) return FALSE;
  wall[0] = '\0';
  module[0] = '\0';
  MySnprintf(source, part_size, "%s", name);
  return TRUE;
}

WORD statdev_driver_get_ipport(SDTYPE type, const char* port_name) {
  const DRIVER_DESC* d = with(type, &DRIVER_DESC::get_ipport);
  return d ? d->get_ipport(port_name) : 0;
}

BOOL statdev_driver_alto_mode2(SDTYPE type) {
  const DRIVER_DESC* d = with(type, &DRIVER_DESC::alto_mode2);
  return d ? d->alto_mode2() : FALSE;
}

WORD statdev_driver_max_frame(SDTYPE type) {
  const DRIVER_DESC* d = with(type, &DRIVER_DESC::max_frame);
  // rule_alto takes this as an inclusive limit: with the neutral answer, frame 4096 is accepted
  // and 4097 is not.
  return d ? d->max_frame() : 4096;
}

WORD statdev_driver_max_servicenode(SDTYPE type) {
  const DRIVER_DESC* d = with(type, &DRIVER_DESC::max_servicenode);
  return d ? d->max_servicenode() : 256;
}

void statdev_driver_address_from_name(SDTYPE type, const char* name, char* address, WORD size) {
  if (const DRIVER_DESC* d = with(type, &DRIVER_DESC::address_from_name)) {
    // The row takes the destination first and the name last, unlike this function.
    d->address_from_name(address, size, name);
    return;
  }
  if (size > 0) address[0] = '\0';
}
