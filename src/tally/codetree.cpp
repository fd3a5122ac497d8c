// Keyword table and code tree of the tally expression language.
#include "tally/codetree.h"

#include <cctype>
#include <cstring>
#include <new>

#include "platform/report.h"

// Turns the keyword table into a tree with one node array per character depth, then matches
// expression text against it. make_codetree has to fill code_tree before GetCode walks it through
// find_code. A keyword's position in the table is its code, so reordering entries renumbers the
// language.
const char* const pszCodes[EXP_CODE_COUNT + 1] = {
    "LIN",  "DUR",  "AC",   "AJ",   "AF",   "AG",   "CH",   "GC",   "VAL",  "ADD",  "SUB",  "MUL",  "DIV",
    "MOD",  "NOT",  "AND",  "OR",   "XOR",  "BN",   "BA",   "BO",   "BX",   "EQ",   "LT",   "LE",   "GT",
    "GE",   "LEN",  "POS",  "SS",   "TR",   "TL",   "UC",   "LC",   "IF",   "ON",   "DO",   "V",    "SV",
    "NAME", "ID",   "US",   "TICK", "TIME", "DATE", "FN",   "SPM",  "GPV",  "GPM",  "AT",   "SP",   "S",
    "SRC",  "SL",   "TSD",  "TSS",  "TSX",  "SLA",  "TSDA", "TSSA", "TSXA", "TLYA", "I2N",  "SID",  "OD",
    "SINP", "SOUT", "XPT",  "XPD",  "INUM", "ONUM", "PGM",  "PST",  "IV",   "IVT",  "IVC",  "IVR",  "IGS",
    "IGM",  "IC",   "PGD",  "PSD",  "ALX",  "ALN",  "ALC",  "HST",  "CF",   "CHR",  "B2N",  "N2B",  "RGB",
    "HSB",  "OPT",  "HEX",  "H2D",  "D2H",  "SETX", "SETI", nullptr,
};

EXPHDL expc_cfg = {.start = '0', .end = 'Z', .numchar = 'Z' - '0' + 1};
CODETREE code_tree[EXP_CODETREE_WIDTH];

// No range check here: callers pass only start to end. With '0' as start, 'A' gives 17.
int get_codetree_index(const EXPHDL* expc, int chr) { return chr - expc->start; }

WORD make_codetree(const EXPHDL* expc, CODETREE* tree, const char* const* nametable, const char* s1, int level) {
  // The prefix buffer bounds the tree at EXP_CODETREE_DEPTH characters.
  if (level < 0 || level >= EXP_CODETREE_DEPTH) return 0;
  char prefix[EXP_CODETREE_DEPTH + 1] = {};
  memcpy(prefix, s1, static_cast<size_t>(level));
  // 255 marks a node where no keyword ends, so codes must stay below it.
  for (int i = 0; i < expc->numchar; ++i) tree[i] = CODETREE{.index = EXP_CODE_NONE, .next = nullptr};

  WORD count = 0;
  for (int c = expc->start; c <= expc->end; ++c) {
    prefix[level] = static_cast<char>(c);
    const size_t plen = static_cast<size_t>(level) + 1;
    CODETREE* node = &tree[get_codetree_index(expc, c)];
    for (WORD code = 0; nametable[code] != nullptr; ++code) {
      const char* name = nametable[code];
      if (strncmp(name, prefix, plen) != 0) continue;
      if (strlen(name) > plen) {
        // The first longer name builds the child array for every name sharing the prefix: AC
        // builds it under 'A', and AJ or AF then only add to the count.
        if (node->next == nullptr) {
          node->next = new (std::nothrow) CODETREE[expc->numchar];
          if (node->next == nullptr) return 0;
          if (make_codetree(expc, node->next, nametable, prefix, level + 1) == 0) return 0;
        }
      } else {
        // A node can both end a keyword and lead on, as S does for SS and SP. With duplicate names
        // the later code wins.
        node->index = static_cast<BYTE>(code);
      }
      ++count;
    }
  }
  return count;
}

WORD find_code(const EXPHDL* expc, const CODETREE* tree, const char* name, int* count, int level) {
  for (;;) {
    const int c = toupper(static_cast<unsigned char>(name[0]));
    if (level >= EXP_CODETREE_DEPTH) return EXP_CODE_NONE;
    if (expc->numchar > EXP_CODETREE_WIDTH) LOG_ERROR(RPT_FATAL, "");
    // Must precede the indexing below; it also ends the walk on an empty text.
    if (c < expc->start || c > expc->end) return EXP_CODE_NONE;
    const CODETREE* node = &tree[get_codetree_index(expc, c)];
    const char after = name[1];
    if (after == '\0' || after == ' ' || after == '"' || after == '\'' || after == '(' || after == ')') {
      // The keyword name would end here: it must be followed, after any spaces, by '('.
      ++*count;
      const char* p = name + 1;
      while (*p == ' ') {
        ++p;
        ++*count;
      }
      if (*p != '(') return EXP_CODE_NONE;
      ++*count;
      // May still be 255 when the text is only a prefix, such as "AL(".
      return node->index;
    }
    if (node->next == nullptr) return EXP_CODE_NONE;
    ++*count;
    tree = node->next;
    ++name;
    ++level;
  }
}

int GetCode(const char* pszText, WORD* pnCode) {
  int count = 0;
  const WORD code = find_code(&expc_cfg, code_tree, pszText, &count, 0);
  *pnCode = code;
  // count has advanced even on a failed match, so it is dropped then. "AC (2)" gives code 2 and
  // returns 4.
  return code == EXP_CODE_NONE ? 0 : count;
}

void exp_code_tree_dump() {}
