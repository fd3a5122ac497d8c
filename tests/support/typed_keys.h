// Keys typed at the unit's local keyboard in tests: each goes into the local ring (an
// extended key as 224 and its code), then the keyboard console serves them.
#pragma once

#include <initializer_list>

#include "platform/keyboard.h"
#include "system/kbdcon.h"

namespace qmxtest {

inline void type_keys(std::initializer_list<int> keys) {
  for (int k : keys) {
    if (k >= KEY_EXTENDED_BASE) {
      localkbd_putch(KBD_EXTENDED);
      localkbd_putch(k - KEY_EXTENDED_BASE);
    } else {
      localkbd_putch(k);
    }
  }
  kbdcon_service();
}

inline void type_text(const char* text) {
  for (const char* p = text; *p; ++p) type_keys({*p});
}

}  // namespace qmxtest
