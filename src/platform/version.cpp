// Version texts of the program.
#include "platform/version.h"

#include "platform/bformat.h"

char QMX_1000_version[QMX_VERSION_TEXT_SIZE] = "K.M.QMX V3.1.4.207.5.2k.1";
char QMX_1000_model[QMX_VERSION_TEXT_SIZE] = "VOD4000";
const char QMX_short_version[18] = "V3.1.4.207.5.2k.1";
const char version_tags[21] = " KTRACE TASKCH LOCK5";

void version_setup() {
  MySnprintf(QMX_1000_version, sizeof QMX_1000_version, "QMX-4000 %s%s", QMX_short_version, version_tags);
  MySnprintf(QMX_1000_model, sizeof QMX_1000_model, "QMX-4000");
}
