// The networked 5312 GPI handler (see dio5312.h).
#include "gpi/dio5312.h"

const char* dio5312_default_port_name() { return "ROQNET~"; }

WORD dio5312_is_virtual(WORD, WORD) { return 8; }
