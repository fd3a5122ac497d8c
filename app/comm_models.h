// The driver table of the unit: one row per device model, naming each driver's
// operations. Handed to the communication area once at start-up.
#pragma once

#include "comm/comm_model.h"

extern const COM_MODEL comm_models_table[NUM_DEVICE_MODEL];
