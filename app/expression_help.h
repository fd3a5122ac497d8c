// The expression language's reference the web console shows beside its editor: a line for
// every keyword of the evaluator's keyword table (tally/codetree.h `pszCodes`), which the
// console's data writer takes in the table's order (webconsole_data.h).
#pragma once

#include <cstddef>

struct ExpressionHelp {
  const char* keyword;    // as the keyword table spells it
  const char* group;      // the heading it is listed under
  const char* arguments;  // what goes between its parentheses ("" none)
  const char* gives;      // what it writes into the result, or does
};

// The row of `keyword`, or null when the reference has none.
const ExpressionHelp* expression_help(const char* keyword);
size_t expression_help_count();
const ExpressionHelp& expression_help_row(size_t i);
