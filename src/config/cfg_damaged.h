// Copies of damaged record files. Before the load gives up anything of a record file
// it found damaged (deletes it, makes it anew, or overwrites a record failing its CRC),
// the file as found is copied beside it as "<NAME>.CFG.damaged-<yyyymmdd-hhmmss>", so
// that an engineer has the bytes to send for recovery. A copy never overwrites an
// earlier one (a second copy in the same second gets "-2", "-3" ... after its time);
// at most CFG_DAMAGED_KEEP copies are kept per file, the oldest removed first, so the
// disk use stays bounded on a unit that keeps finding the same damage.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

constexpr int CFG_DAMAGED_KEEP = 5;

// Copies the file `filename` (a store name, translated by the file layer) beside itself
// and reports once at level WARNING, to the debug file too: the file's name, `what` is
// wrong with it and the copy's path (or why no copy could be made). The caller goes on
// with its repair either way. Returns the copy's path, empty when none was made.
std::string cfg_file_keep_damaged(const char* filename, const char* what);

// The copies of `filename` now beside it, oldest first (full paths).
std::vector<std::string> cfg_damaged_copies(const char* filename);
