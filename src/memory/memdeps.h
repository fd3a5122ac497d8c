// The executive's traced heap as the memory area's modules call it: a block of
// `bytes` (none on failure); a resize (none on failure, the old block then stays); a
// release. Serialised by the executive, with its trace line under debug flag 50.
#pragma once

#include <cstddef>

void* memdep_halloc(size_t bytes, const char* cfile, int line);
void* memdep_realloc(void* block, size_t bytes, const char* cfile, int line);
void memdep_free(void* block, const char* cfile, int line);
