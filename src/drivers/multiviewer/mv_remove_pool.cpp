// Removal requests of a serial multiviewer driver (see mv_remove_pool.h).
#include "drivers/multiviewer/mv_remove_pool.h"

#include <cstring>

void mv_remove_init(MV_REMOVE_POOL& pool) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  for (WORD k = 0; k < MV_REMOVE_SLOTS; ++k) pool.freelist[k] = static_cast<WORD>(MV_REMOVE_SLOTS - 1 - k);
  pool.top = MV_REMOVE_SLOTS;
  for (auto& q : pool.waiting) q.clear();
}

WORD mv_remove_take(MV_REMOVE_POOL& pool) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  if (pool.top == 0) return MV_REMOVE_NONE;
  const WORD slot = pool.freelist[--pool.top];
  pool.slot[slot][0] = '\0';
  return slot;
}

void mv_remove_give(MV_REMOVE_POOL& pool, WORD slot) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  if (slot < MV_REMOVE_SLOTS && pool.top < MV_REMOVE_SLOTS) pool.freelist[pool.top++] = slot;
}

void mv_remove_queue(MV_REMOVE_POOL& pool, LPORT lport, WORD slot) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  if (lport < MV_REMOVE_PORTS && slot < MV_REMOVE_SLOTS) pool.waiting[lport].push_back(slot);
}

bool mv_remove_next(MV_REMOVE_POOL& pool, LPORT lport, char* text, WORD size) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  if (lport >= MV_REMOVE_PORTS || pool.waiting[lport].empty()) return false;
  const WORD slot = pool.waiting[lport].front();
  pool.waiting[lport].pop_front();
  if (size > 0) {
    const size_t n = strnlen(pool.slot[slot], MV_REMOVE_SLOT_SIZE - 1u);
    const size_t m = n < size ? n : size - 1u;
    std::memcpy(text, pool.slot[slot], m);
    text[m] = '\0';
  }
  mv_remove_give(pool, slot);
  return true;
}

WORD mv_remove_drop(MV_REMOVE_POOL& pool, LPORT lport) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  if (lport >= MV_REMOVE_PORTS) return 0;
  WORD n = 0;
  for (const WORD slot : pool.waiting[lport]) {
    mv_remove_give(pool, slot);
    ++n;
  }
  pool.waiting[lport].clear();
  return n;
}

WORD mv_remove_waiting(MV_REMOVE_POOL& pool, LPORT lport) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  return lport < MV_REMOVE_PORTS ? static_cast<WORD>(pool.waiting[lport].size()) : 0;
}

WORD mv_remove_free(MV_REMOVE_POOL& pool) {
  std::lock_guard<std::recursive_mutex> hold(pool.cs);
  return pool.top;
}
