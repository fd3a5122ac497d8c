// Helpers of the TSL switcher reader tests: routers with the readers' outputs, the
// sources of an output by device name, an input's labels and TSL message builders.
#pragma once

#include <string>

#include "drivers/switcher/kahuna_test_util.h"

namespace swtest {

class TslReaderTest : public SwitcherTest {
 protected:
  // A new router with mixer outputs of these device names and switched outputs of those.
  MEMIDX tsl_router(const std::string& name, std::initializer_list<std::string> mixers,
                    std::initializer_list<std::string> buses = {}) {
    const MEMIDX r = make_router(name.c_str());
    for (const std::string& o : mixers)
      EXPECT_NE(create_router_output(r, o.c_str(), 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE), NONE);
    for (const std::string& o : buses)
      EXPECT_NE(create_router_output(r, o.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE), NONE);
    return r;
  }
  // Every source of an output by device name ({"?"} when the output is missing).
  static std::set<std::string> all_sources(MEMIDX router, const std::string& output) {
    std::set<std::string> names;
    const MEMIDX o = get_router_output_index(router, output.c_str(), 1);
    if (o == NONE) return {"?"};
    static MEMIDX list[1024];
    const WORD n = get_router_status5(o, list, 1024);
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router, name, sizeof name - 1, 1, list[i]);
      names.insert(name);
    }
    return names;
  }
  // Both labels of an input, "short|long" ("?" when there is no such input).
  static std::string labels(MEMIDX router, const std::string& input) {
    const MEMIDX i = get_router_input_index(router, input.c_str(), 1);
    if (i == NONE) return "?";
    auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, i, __FILE__, __LINE__));
    if (!in) return "?";
    const std::string both = std::string(in->short_name) + "|" + in->long_name;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
    return both;
  }
};

// A TSL 3.1 message: address byte, control byte, the text padded with spaces to 16.
inline Bytes tsl31(BYTE address, BYTE ctrl, const std::string& text) {
  Bytes m = {static_cast<BYTE>(0x80 | address), ctrl};
  for (size_t k = 0; k < 16; ++k) m.push_back(k < text.size() ? static_cast<BYTE>(text[k]) : BYTE{' '});
  return m;
}
// A TSL 4.0 message: the 3.1 part with control bit 6, the checksum (plus `cs_error`),
// VBC and the extension bytes.
inline Bytes tsl40(BYTE address, BYTE ctrl, const std::string& text, const Bytes& xdata, int cs_error = 0) {
  Bytes m = tsl31(address, static_cast<BYTE>(ctrl | 0x40), text);
  unsigned sum = 0;
  for (BYTE b : m) sum += b;
  sum -= 0x80;  // the address counts without its marker bit
  m.push_back(static_cast<BYTE>((0u - sum + static_cast<unsigned>(cs_error)) & 0x7F));
  m.push_back(static_cast<BYTE>(xdata.size()));
  m.insert(m.end(), xdata.begin(), xdata.end());
  return m;
}
// A TSL 5.0 packet: PBC (counted when `pbc` < 0), VER 0, FLAGS 0, SCREEN 0 and the
// display messages (INDEX, CONTROL, LENGTH, TEXT) given.
struct Tsl5Message {
  WORD index;
  WORD control;
  std::string text;
  int length = -1;  // LENGTH field; the text's size when below 0
};
inline void tsl5_put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<BYTE>(v & 0xFF));
  b.push_back(static_cast<BYTE>(v >> 8 & 0xFF));
}
inline Bytes tsl5(std::initializer_list<Tsl5Message> messages, int pbc = -1) {
  Bytes body = {0, 0, 0, 0};
  for (const Tsl5Message& m : messages) {
    tsl5_put16(body, m.index);
    tsl5_put16(body, m.control);
    tsl5_put16(body, m.length < 0 ? static_cast<unsigned>(m.text.size()) : static_cast<unsigned>(m.length));
    body.insert(body.end(), m.text.begin(), m.text.end());
  }
  Bytes p;
  tsl5_put16(p, pbc < 0 ? static_cast<unsigned>(body.size()) : static_cast<unsigned>(pbc));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

}  // namespace swtest
