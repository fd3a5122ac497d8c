// Waiting on TSL 5.0 displays: what a set of displays should show (text and control
// word each), and a wait until they all show it, whose failure message says what each
// display shows instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"

namespace e2e {

struct Expect {
  uint16_t id;
  const char* text;
  uint16_t control;
};

// Waits until every display named shows its text and control on its wire; what they
// show instead goes to the failure message.
inline ::testing::AssertionResult show(Tsl5Watch& watch, const std::vector<Expect>& expected, long ms) {
  std::string missing;
  const bool ok = wait_for([&] {
    missing.clear();
    for (const Expect& e : expected) {
      const Shown s = watch.last(e.id);
      if (s == Shown{e.text, e.control}) continue;
      missing += "\n  display " + std::to_string(e.id) + " shows \"" + s.text + "\"/" + std::to_string(s.control) +
                 ", not \"" + e.text + "\"/" + std::to_string(e.control);
    }
    return missing.empty();
  }, ms);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << missing;
}

}  // namespace e2e
