// A names driver: the switcher and UMD folders below it, and the in-house folder
// beside it in one layer.
#include "drivers/switcher/switcher_reader.h"
#include "drivers/umd/umd_driver.h"
#include "drivers/inhouse/inhouse_lock.h"
