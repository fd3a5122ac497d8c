// The operations the GPI port layer asks of its three driver kinds (the serial 5311
// box, the networked 5312 devices, the remote panels): one const row per kind, read
// through gpi_driver_ops so that a test can put a recording table in its place.
// Rows start neutral: reads 0 or empty, set-ups TRUE, keys nothing; each driver's
// issue fills its own row.
#pragma once

#include "qmx_types.h"

enum SDTYPE : DWORD;

enum GPI_DRIVER_KIND : WORD {
  GPI_DRIVER_5311 = 0,  // port types 5311 and 5311V
  GPI_DRIVER_5312 = 1,
  GPI_DRIVER_ZOVIR = 2,
  GPI_DRIVER_KINDS = 3,
};

struct GPI_DRIVER_OPS {
  // ---- Inputs, by GPI channel ----
  BOOL (*input_read)(WORD channel);
  BOOL (*input_change_flag_read)(WORD channel, WORD hi_to_low, WORD user_bit_number);
  WORD (*input_toggle_read)(WORD channel, WORD hi_to_low, WORD modulus);
  WORD (*input_mixer_group_read)(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
                                 const char* cascade);
  WORD (*input_select_group_read)(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                  WORD offset, WORD user_bit_number, const char* cascade);
  void (*input_status_reset)(WORD channel, WORD length);
  // The whole port list: count entries of (GPI port << 16) | base.
  void (*inputs_setup)(WORD count, const DWORD* list);
  // ---- Outputs ----
  // 5311 and remote panel: logical port; unused by the 5312 row.
  BOOL (*output_setup)(LPORT logical_port, SDVIDX statdev_index);
  BOOL (*output_remove)(LPORT logical_port, SDVIDX statdev_index);
  // 5311: logical port; remote panel: physical port; 5312: unused.
  BOOL (*output_update)(WORD port, SDVIDX statdev_index);
  BOOL (*output_status_update)(SDVIDX statdev_index);
  void (*evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, PPORT physical_port, SDVIDX statdev_index);
  // ---- Device set-ups of the set-up decision ----
  void (*port_register)();                                        // 5312
  BOOL (*port_setup)(WORD base_address, BOOL tcpip);              // 5312
  BOOL (*device_setup)(SDVIDX statdev_index, BOOL tcpip);         // 5312
  BOOL (*output_device_setup)(SDVIDX statdev_index);              // 5312 output groups
  BOOL (*panel_device_setup)(WORD physical_port, DWORD serial_no, DWORD base_address);  // remote panel
  // ---- Output test mode (port: logical port; the 5312 row ignores it) ----
  void (*test)(WORD port, WORD key);
  void (*test_toggle)(WORD port);
  void (*test_auto_on)(WORD port);
  void (*test_auto_off)(WORD port);
  void (*test_manual)(WORD port);
  void (*test_set)(WORD port, WORD n);
  WORD (*test_get)(WORD port);
  void (*test_set_prev)(WORD port);
  void (*test_set_next)(WORD port);
  void (*test_clear_prev)(WORD port);
  void (*test_clear_next)(WORD port);
  void (*test_clear_current)(WORD port);
};

// The table in use (GPI_DRIVER_KINDS rows); gpi_driver_table unless a test replaced it.
extern const GPI_DRIVER_OPS* gpi_driver_ops;
extern const GPI_DRIVER_OPS gpi_driver_table[GPI_DRIVER_KINDS];
// The neutral row every kind starts from.
extern const GPI_DRIVER_OPS gpi_driver_neutral;
