// Entry of the tally and UMD controller.
#include "startup.h"

int main(int argc, char** argv) {
  if (int status = startup_run(argc, argv)) return status;
  startup_supervise();
}
