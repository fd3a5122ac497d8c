// The memory area's calls into the executive's traced heap.
#include "memory/memdeps.h"

#include "exec/exec.h"

void* memdep_halloc(size_t bytes, const char* cfile, int line) { return dbg_exec_halloc(1, bytes, cfile, line); }

void* memdep_realloc(void* block, size_t bytes, const char* cfile, int line) {
  return dbg_exec_realloc(block, bytes, cfile, line);
}

void memdep_free(void* block, const char* cfile, int line) { dbg_exec_free(block, cfile, line); }
