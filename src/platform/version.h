// Version texts of the program: the model name, the full version banner, the short
// version and the build tags. The banner heads the debug file and is shown by the
// consoles, the file-transfer greeting and the read-back variable "_READVAR_VERSION";
// the model and the short version appear in error reports and on the web console.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr size_t QMX_VERSION_TEXT_SIZE = 128;

// Full version banner; "K.M.QMX V3.1.4.207.5.2k.1" until version_setup has run, then
// "QMX-4000 " + short version + build tags. Written only by version_setup (start-up).
extern char QMX_1000_version[QMX_VERSION_TEXT_SIZE];
// Model name; "VOD4000" until version_setup has run, then "QMX-4000".
extern char QMX_1000_model[QMX_VERSION_TEXT_SIZE];
// Short version of this build, "V3.1.4.207.5.2k.1".
extern const char QMX_short_version[18];
// Build tags appended to the banner; they begin with their own blank.
extern const char version_tags[21];

// Sets QMX_1000_version to "QMX-4000 %s%s" (short version, tags) and QMX_1000_model to
// "QMX-4000", each bounded to QMX_VERSION_TEXT_SIZE bytes. Called once by start-up,
// right after the root file's second pass; calling it again gives the same texts.
void version_setup();
