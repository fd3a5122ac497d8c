// The 5312 application messages and the UDP device table (see dio5312com.h).
#include "gpi/dio5312com.h"

void dio5312com_UpdateTxBackgroundTimerForDevice(WORD, WORD) {}
