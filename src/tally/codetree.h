// Keyword table and code tree of the tally expression language.
//
// Every operation of the language is a keyword written before a parenthesised
// argument list, e.g. AC(2). The keyword table `pszCodes` fixes each keyword's text
// and its code (its position in the table); ExpInit turns the table into a tree of
// characters, the code tree, through which the evaluator recognises a keyword call at
// any position of an expression text in one pass over its characters.
//
// The tree is built once at start-up and only read afterwards, so look-ups take no lock.
#pragma once

#include "qmx_types.h"

// Keyword codes: the position of the keyword in pszCodes. The table spells entry 90
// "RGB" and entry 91 "HSB" while the enumerators are the other way round; one handler
// serves both and writes the keyword as the table spells it.
enum EXP_CODE : WORD {
  EC_LIN = 0, EC_DUR, EC_AC, EC_AJ, EC_AF, EC_AG, EC_CH, EC_GC,
  EC_VAL = 8, EC_ADD, EC_SUB, EC_MUL, EC_DIV, EC_MOD, EC_NOT, EC_AND, EC_OR, EC_XOR,
  EC_BN = 18, EC_BA, EC_BO, EC_BX, EC_EQ, EC_LT, EC_LE, EC_GT, EC_GE,
  EC_LEN = 27, EC_POS, EC_SS, EC_TR, EC_TL, EC_UC, EC_LC, EC_IF, EC_ON, EC_DO,
  EC_V = 37, EC_SV, EC_NAME, EC_ID, EC_US, EC_TICK, EC_TIME, EC_DATE, EC_FN, EC_SPM,
  EC_GPV = 47, EC_GPM, EC_AT, EC_SP, EC_S, EC_SRC, EC_SL, EC_TSD, EC_TSS, EC_TSX,
  EC_SLA = 57, EC_TSDA, EC_TSSA, EC_TSXA, EC_TLYA, EC_I2N, EC_SID, EC_OD, EC_SINP, EC_SOUT,
  EC_XPT = 67, EC_XPD, EC_INUM, EC_ONUM, EC_PGM, EC_PST, EC_IV, EC_IVT, EC_IVC, EC_IVR,
  EC_IGS = 77, EC_IGM, EC_IC, EC_PGD, EC_PSD, EC_ALX, EC_ALN, EC_ALC, EC_HST, EC_CF,
  EC_CHR = 87, EC_B2N, EC_N2B, EC_HSB, EC_RGB, EC_OPT, EC_HEX, EC_H2D, EC_D2H,
  EC_SETX = 96, EC_SETI = 97,
};

// Number of keywords; pszCodes has one more entry, a null that ends it.
constexpr WORD EXP_CODE_COUNT = 98;
// Returned wherever no keyword was recognised.
constexpr WORD EXP_CODE_NONE = 255;
// Nodes of one node array: the characters '0' .. 'Z'.
constexpr BYTE EXP_CODETREE_WIDTH = 43;
// Longest prefix the builder handles (its buffer holds 10 characters).
constexpr int EXP_CODETREE_DEPTH = 9;

extern const char* const pszCodes[EXP_CODE_COUNT + 1];

// The character range of a tree.
struct EXPHDL {
  BYTE start;    // first character of the range
  BYTE end;      // last character of the range
  BYTE numchar;  // end - start + 1: the entries of every node array
};

// One node: a character at one depth of the tree.
struct CODETREE {
  BYTE index;      // code of the keyword ending here, 255 when none does
  CODETREE* next;  // node array of the next depth; null when no keyword goes on
};

extern EXPHDL expc_cfg;                             // '0' .. 'Z'
extern CODETREE code_tree[EXP_CODETREE_WIDTH];  // the root node array

// Fills the node array `tree` for the prefix s1 of `level` characters from the
// null-ended keyword table `nametable`. Deeper node arrays come from the heap and are
// never freed. Returns the number of keywords counted at this depth, 0 when an
// allocation failed (the tree is then left incomplete, without a report).
WORD make_codetree(const EXPHDL* expc, CODETREE* tree, const char* const* nametable, const char* s1, int level);
// Recognises a keyword call at `name`, starting in `tree` at depth `level`. Returns
// the code or 255 and adds the characters recognised to *count (name, the spaces
// after it and the '(').
WORD find_code(const EXPHDL* expc, const CODETREE* tree, const char* name, int* count, int level);
// Recognises a keyword call at the start of pszText in the built tree: stores the
// code (255 when none) at *pnCode and returns the characters taken (the keyword, the
// spaces after it and the '('), 0 when no keyword call starts here.
int GetCode(const char* pszText, WORD* pnCode);
// Position of character chr in a node array of the range of expc (chr - start).
int get_codetree_index(const EXPHDL* expc, int chr);
// Debug dump of the tree; writes nothing.
void exp_code_tree_dump();
