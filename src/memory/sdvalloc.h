// Status-device build of the object store (tag 0x8000): the device tables of the
// status-device ports. It offers every operation of memory/object.h under the prefix
// sdv_object_, and differs from the general store in these points:
//   - its own critical section cs_sdv_object, made by the status-device allocator's
//     start-up (this store has no start-up call and no store-file registry);
//   - type creation (and deletion) hold sdvobj_rwlock for writing, so the checks of
//     the lock calls below never see a type half made;
//   - a type made with OOPT_LOCK owns the lock sdv_object_rws ("object_lockrw-<slot>")
//     which sdv_object_lock/unlock/_read/_write take instead of a store-wide lock,
//     and reader/writer lock number 512 + slot of the process table (exec/rws.h), for
//     slots 0..511, which the four calls below take;
//   - a full type does not grow: creating past it is a FATAL report, then the SOFTWARE
//     report "too many objects defined for object type", and 0xFFFF;
//   - sdv_object_count reads the count without the critical section.
// Lock order: a type's reader/writer lock, then sdvobj_rwlock; the critical section,
// then sdvobj_rwlock.
#pragma once

#include "memory/object.h"
#include "qmx_types.h"

// Reader/writer locks 512..1023 of the process table serve type slots 0..511.
constexpr WORD SDV_OBJECT_RWLOCK_BASE = 512;
constexpr WORD SDV_OBJECT_RWLOCK_SLOTS = 512;

// Guards the store's tables; must be made (InitializeCriticalSection) before any call.
extern CRITICAL_SECTION cs_sdv_object;

OBJECT_STORE_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, sdv_object_)
OBJECT_STORE_LOCK_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, sdv_object_)

// Checks the handle's tag and slot (a slot of 512 or more, or one naming no type, is a
// FATAL report and null, with no lock taken), then takes the type's reader/writer lock
// for writing (waiting for every other holder) and returns the payload of the object
// (0xFFFF: the start of the payload space); null for a type without payload. An object
// not in use is a FATAL report and null; the lock stays taken until sdv_object_unlockrw.
void* sdv_object_lockw(OBTHDL type_handle, OBJIDX object_index);
// As sdv_object_lockw, the lock taken for reading (shared with other readers).
void* sdv_object_lockr(OBTHDL type_handle, OBJIDX object_index);
// Releases the type's reader/writer lock taken either way (a handle refused by the
// calls above is refused here too, and nothing is released).
void sdv_object_unlockrw(OBTHDL type_handle);
// The pointer sdv_object_lockr would give, without touching the type's lock.
void* sdv_object_nolock(OBTHDL type_handle, OBJIDX object_index);
