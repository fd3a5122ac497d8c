// Entry of the tally and UMD controller: start-up, then the device supervisor.
#include "startup.h"
#include "supervisor.h"

int main(int argc, char** argv) {
  if (int status = startup_run(argc, argv)) return status;
  device_supervisor();
}
