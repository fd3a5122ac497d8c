// Provisional status-device record, until the status-device registry defines
// STATUS_DEVICE with its fields (it replaces this file). The device tables are sized
// by this record: the size of the memory map's provisional status-device row.
#pragma once

#include "qmx_types.h"

struct STATUS_DEVICE {
  BYTE data[1024];
};
