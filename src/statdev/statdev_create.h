// The "SD" definition record: creates, changes and deletes status devices, and finds
// a device from the address fields of a record.
//
// The record (after its mnemonic): interface character, port character (one hex
// digit), address and NUL, type character, base (2 hex), size (2 hex; "00" deletes),
// name and NUL, extended type (2 hex, read only after a "/" type). Records come
// unauthenticated from the consoles and are replayed at every start: every field is
// bounded by the content length, and a record whose fields do not fit is refused.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"
#include "statdev/statdev.h"

// The calls of the record handler into the communication ports, the configuration
// store, the GPI port layer and the tally engine. The defaults are the real services
// where they exist and neutral stand-ins where they do not; tests put recording fakes
// in the rows.
struct STATDEV_SERVICES {
  BOOL (*comm_device_setup)(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                            WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
  BOOL (*comm_device_update)(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                             WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
  BOOL (*comm_device_remove)(SDVIDX statdev_index, DEVIDX device_index, WORD physical_port, WORD model,
                             const char* filename, int line);
  WORD (*comm_device_default_ipport)(WORD model);
  BOOL (*comm_hardware_tcpip)(WORD model);
  BOOL (*tcpip_installed)();
  void (*comm_remove_lock)();
  void (*comm_remove_unlock)();
  BOOL (*cfg_store)(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                    int line);
  BOOL (*cfg_delete)(WORD mtype, const char* message, WORD message_length);
  // GPI port layer: a group defined (create TRUE) or removed; the device-list lock.
  void (*gpiport_event)(WORD event, BOOL create, WORD port, WORD base, SDVIDX statdev_index, SDTYPE type);
  void (*dio5311_prelock)(BOOL lock);
  // Tally engine.
  void (*tally_calc_post)(WORD origin);
  void (*tally_refresh_request)(SDVIDX statdev_index, TALLY_OBJECT_TYPE type);
  void (*tally_queue_output_object_request_evaluate)(SDVIDX statdev_index, TALLY_OBJECT_TYPE type);
  // Front-panel announcement of a device; the clock module's removal of a device.
  void (*statdev_set_zez_property)(SDVIDX statdev_index);
  void (*clock_rdu_delete)(SDVIDX statdev_index);
  // Front-panel announcement of a network device under its driver port name.
  void (*statdev_zez_report)(SDVIDX statdev_index, const char* port_name);
  // Driver dispatch: the tally task's evaluation of one unit, the tally queue's request
  // for the tally task, and the GPI layer's change post and evaluation request.
  void (*tally_single_evaluation_request)(UNIT_TYPE display_type, SDVIDX device_index);
  void (*tally_queue_evaluation_request)(TALLY_OBJECT_TYPE type, SDVIDX statdev_index);
  void (*gpiport_change_post)(SDVIDX statdev_index);
  BOOL (*gpiport_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  // The status-report request of a device's evaluation after a layout refresh.
  void (*tally_sdr_update_request)(SDVIDX statdev_index);
  // Tally engine: registers the device as a dependant of a tally input object (length
  // 1), and puts an input object's dependants on the change list.
  void (*tally_queue_statdev_object_insert)(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                            SDVIDX statdev_index);
  void (*tally_queue_change_list_update2)(MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype);
  // Driver bindings on changeover: a device's binding shut down and set up again.
  BOOL (*comm_device_shutdown)(DEVIDX device_index, WORD physical_port, WORD model);
  BOOL (*comm_device_restart)(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                              WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
  // TRUE when a port of `model` holds the device (set up and not removed since).
  BOOL (*comm_device_bound)(DEVIDX device_index, WORD model);
};

extern STATDEV_SERVICES statdev_services;
extern const STATDEV_SERVICES statdev_services_default;

// GPI port layer event of a status-device definition.
constexpr WORD GPIPEVT_SD = 4;
// Configuration message types of the SD, SC and SA records.
constexpr WORD STATDEV_MTYPE_SD = 10;
constexpr WORD STATDEV_MTYPE_SC = 11;
constexpr WORD STATDEV_MTYPE_SA = 12;

// Handler of "SD". message_length (may be null) receives the record length (never more
// than the content) and, when given, lets the record be stored and deleted. TRUE when
// accepted (also when nothing changes), FALSE when refused.
BOOL statdev_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);

// The device a record's interface character, port character and address name, trying
// the key forms in a fixed order; saddress (saddress_length bytes, at least 29) receives
// the last key tried. 0xFFFFFFFF when none.
SDVIDX statdev_find(char* saddress, WORD saddress_length, char interface_no, char port_no, const char* address);
