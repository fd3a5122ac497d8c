// Stand-in GPI services.
#include "gpi/gpi_standin.h"

const char* dio5312_default_port_name() { return "ROQNET~"; }
