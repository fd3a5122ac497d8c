// A UMD driver reading a display driver's setting: a folder linked by display
// reaching up into it.
#include "drivers/umd/umd_driver.h"
#include "drivers/display/display_setting.h"
