// The seam checks of wiring_types.h: they accept a row and an adapter that keep every
// parameter's type, and refuse the shapes of the fault they guard against (a 32-bit
// index handed on through a 16-bit parameter, a row narrower than its function, a
// parameter left out of the map).
#include <gtest/gtest.h>

#include "qmx_types.h"
#include "queue/queuetly.h"
#include "router/router_hooks.h"
#include "tally/tallyque.h"
#include "wiring_types.h"

namespace QMX_UNITY_ID {

namespace {

using wiring_types::forwards;
using wiring_types::kOwn;
using wiring_types::row_is;

// An adapter that keeps every type, one that takes the tally object index as a WORD (the
// hook row's shape that cut a status device's index to 16 bits), and one that drops the
// caller's file and line for its own.
void exact(WORD length, MEMIDX input, TALLY_OBJECT_TYPE tiotype, DEVIDX output, TALLY_OBJECT_TYPE tootype,
           const char* file, int line) {
  _tally_queue_object_insert(length, input, tiotype, output, tootype, file, line);
}
void narrowed(WORD length, MEMIDX input, TALLY_OBJECT_TYPE tiotype, WORD output, TALLY_OBJECT_TYPE tootype,
              const char* file, int line) {
  _tally_queue_object_insert(length, input, tiotype, output, tootype, file, line);
}
void short_form(MEMIDX input, DEVIDX output) {
  _tally_queue_object_insert(1, input, TIOBJ_ROP, output, TOOBJ_UMD, __FILE__, __LINE__);
}
// A 16-bit index widened for its callee through the named helper, not by a parameter.
void widened(MEMIDX control) {
  _tally_queue_object_insert(1, 0, TIOBJ_ROP, devidx_from_memidx(control), TOOBJ_ROC, __FILE__, __LINE__);
}

TEST(WiringTypes, AnAdapterMustHandEveryParameterOnInItsCalleesType) {
  const struct {
    const char* what;
    bool expected;
    bool checked;
  } cases[] = {
      {"every parameter in place", true, forwards<&exact, &_tally_queue_object_insert, 0, 1, 2, 3, 4, 5, 6>()},
      {"the output index narrowed", false, forwards<&narrowed, &_tally_queue_object_insert, 0, 1, 2, 3, 4, 5, 6>()},
      {"parameters moved", true, forwards<&short_form, &_tally_queue_object_insert, 1, 3>()},
      {"a 16-bit index to a 32-bit parameter", false, forwards<&short_form, &_tally_queue_object_insert, 3, 1>()},
      {"a parameter not mapped", false, forwards<&exact, &_tally_queue_object_insert, 0, 1, 2, 3, 4, 5>()},
      {"a callee parameter that is not there", false, forwards<&short_form, &_tally_queue_object_insert, 1, 7>()},
      {"converted by the adapter itself", true, forwards<&widened, &_tally_queue_object_insert, kOwn>()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.checked, c.expected) << c.what;
}

TEST(WiringTypes, ARowMustHaveItsFunctionsExactType) {
  EXPECT_TRUE((row_is<&ROUTER_HOOKS::_tally_queue_object_insert, &_tally_queue_object_insert>));
  EXPECT_TRUE((row_is<&ROUTER_HOOKS::_tally_queue_object_insert, &exact>));
  EXPECT_FALSE((row_is<&ROUTER_HOOKS::_tally_queue_object_insert, &narrowed>));
  EXPECT_FALSE((row_is<&ROUTER_HOOKS::_tally_queue_object_insert, &short_form>));
}

TEST(WiringTypes, TheWidthConversionKeepsNoneNone) {
  const struct {
    MEMIDX narrow;
    DEVIDX wide;
  } both_ways[] = {{0, 0}, {1, 1}, {0xFFFE, 0xFFFE}, {WORD_NONE, DEVIDX_NONE}};
  for (const auto& c : both_ways) {
    EXPECT_EQ(devidx_from_memidx(c.narrow), c.wide) << c.narrow;
    EXPECT_EQ(memidx_from_devidx(c.wide), c.narrow) << c.wide;
  }
  // A status device's index is no pool index: none, never the index its low half names.
  for (const DEVIDX wide : {DEVIDX{0x10000}, DEVIDX{0x90000000}, DEVIDX{0x90010003}, DEVIDX{0x907F0FFF}})
    EXPECT_EQ(memidx_from_devidx(wide), WORD_NONE) << std::hex << wide;
}

}  // namespace

}  // namespace QMX_UNITY_ID
