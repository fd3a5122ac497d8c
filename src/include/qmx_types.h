// Shared scalar types, handles and result codes used by every area of the controller.
// Keep this header lean: it is included by nearly every translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef int8_t CHAR;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint32_t DWORD;
typedef uint64_t DDWORD;
typedef int32_t INT;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef uint32_t BOOL;
typedef uint32_t BOOLEAN;

#ifndef TRUE
#define TRUE 1u
#endif
#ifndef FALSE
#define FALSE 0u
#endif

// A handle is a pointer-sized value carrying a handle-table number:
// 0 none, 1..2047 threads, 2048..32767 other objects.
typedef void* HANDLE;
typedef HANDLE CRITICAL_SECTION;

// 16-bit indices into pools, object stores and name tables; all ones means none.
typedef WORD MEMHDL;
typedef WORD MEMIDX;
typedef WORD OBJIDX;
typedef WORD OBTHDL;
typedef WORD NAME_LOC;
typedef WORD HASH_HDL;
constexpr WORD WORD_NONE = 0xFFFF;

// 32-bit indices of devices and status devices (a status device's index carries its
// port in the high half: 0x90000000 and up); all ones means none. Pass them whole, in
// these types: cut to 16 bits they name another device, or none.
typedef DWORD DEVIDX;
typedef DWORD SDVIDX;
constexpr DEVIDX DEVIDX_NONE = 0xFFFFFFFF;
constexpr SDVIDX SDVIDX_NULL = 0xFFFFFFFF;

// The one conversion between the widths, for a 16-bit pool index carried in a 32-bit
// index (a router output control or a switcher button as a tally output object): the
// index as it is, and none to none. Widened, 0xFFFF becomes DEVIDX_NONE, never the
// index 0x0000FFFF; narrowed, DEVIDX_NONE and anything past 16 bits (a status device's
// index, which is no pool index) become 0xFFFF, never the index its low half names.
constexpr DEVIDX devidx_from_memidx(MEMIDX index) { return index == WORD_NONE ? DEVIDX_NONE : DEVIDX{index}; }
constexpr MEMIDX memidx_from_devidx(DEVIDX index) {
  return index > 0xFFFF ? WORD_NONE : static_cast<MEMIDX>(index);
}
typedef WORD LPORT;
typedef WORD PPORT;

// Executive task number 0..255; 256 means no task.
typedef WORD TASKHDL;
constexpr TASKHDL TASK_NONE = 256;

// Program-wide result codes shared by drivers and transports.
enum RETVAL {
  RETVAL_OK = 0,
  RETVAL_FAIL = 1,
  RETVAL_FOUND = 2,
  RETVAL_FOUND1 = 3,
  RETVAL_FOUND2 = 4,
  RETVAL_FOUND3 = 5,
  RETVAL_CREATED = 6,
  RETVAL_DESTROYED = 7,
};

// Keyword table entry; a table ends with an entry whose str is null.
struct ENUM_STR {
  const char* str;
  int value;
};

// Source position of the caller, passed by the "_" variants of most calls.
#define QMX_HERE __FILE__, __LINE__

// The kind of object an expression is evaluated for (the evaluator's unit): passed
// with change notices from the tally engine to the drivers.
enum UNIT_TYPE : WORD {
  EXP_NULL = 0,      // no object (general evaluation)
  EXP_STATDEV = 1,   // a status device
  EXP_ROPC = 2,      // a router output control
  EXP_QMXTM = 3,     // a status device of the TM port
  EXP_RESOURCE = 4,  // a source-name resource of a switcher
  EXP_BUTTON = 5,    // a switcher button (carried by no unit)
};
