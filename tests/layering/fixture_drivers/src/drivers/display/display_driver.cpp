// A display driver on the UMD pieces below it.
#include "drivers/display/display_setting.h"
#include "drivers/umd/umd_driver.h"
#include "drivers/common/shared.h"
