// The expression language's reference, for the web console: see expression_help.h.
#include "expression_help.h"

#include <cstring>

namespace {

// Each row of the table points at one of these six strings instead of spelling out its heading, so
// rewording a heading here rewords it for all of its rows at once, and a new group needs a new
// constant. The rows under this one yield codes that act on the display, not text to be read.
constexpr const char* kDisplay = "Display codes: colour, line, font and the like";
// Besides arithmetic and string work, this group holds the choosing and looping keywords IF, ON
// and DO. Positions are not counted alike in it, and the rows have to say so: EQ counts from 1 and
// ON from 0. By those rows EQ with x = 5 and the list 3, 5 gives 2, and ON with selector 2 takes
// text2; a failed EQ gives 0, which picks text0, so text0 can serve as the "no match" text.
constexpr const char* kText = "Text, numbers and choices";
// Not all rows here just read a value: SV, SETX and SETI are listed for their effect and give
// nothing as text, so their result column starts with "nothing;" and then names the effect. SPM,
// AT and SP also give nothing, but their arguments are still evaluated, so an SV inside one still
// takes effect.
constexpr const char* kVariables = "Variables, names and time";
// A row belongs to a group through this pointer, not through its place in the table: PGD and PSD
// stand among the GPI rows yet carry this heading, and I2N carries it although it reads GPI
// inputs. Code that shows the groups has to go by the field and not by runs of neighbouring rows.
constexpr const char* kRouters = "Routers, signals and tally";
// Some rows here depend on state kept between evaluations: IVT and IVC report changes that IVR
// resets, and IGS gives a remembered selection.
constexpr const char* kGpi = "GPI inputs, alarms and port status";
// HEX and H2D share one meaning, and D2H goes the other way: the text FF gives 255, and 255 gives
// FF. OPT is in this group too, though it converts nothing and only switches an option.
constexpr const char* kConversions = "Conversions, colours and options";

// One row per keyword of the evaluator's table (tally/codetree.h), in any order: the
// writer takes them in the table's order and stops the build when a keyword has none.
constexpr ExpressionHelp kHelp[] = {
    {"LIN", kDisplay, "n", "the display code for line n (0-31)"},
    {"DUR", kDisplay, "time", "the display code for a duration, in steps of 5"},
    {"AC", kDisplay, "colour", "the display code for a colour: on a TSL display the first AC colours the text tally, the second both side tallies, the third the right one (1 red, 2 green, 3 amber)"},
    {"AJ", kDisplay, "n", "the display code for justification n (0-10)"},
    {"AF", kDisplay, "n", "the display code for font n (up to 255)"},
    {"AG", kDisplay, "n", "the display code for graphic group n"},
    {"CH", kDisplay, "n", "the display code for special character n (1-69)"},
    {"GC", kDisplay, "n", "the display code for graphic character n"},
    {"VAL", kText, "text", "the byte value (0-255) of the text's first character"},
    {"ADD", kText, "a, b", "a + b"},
    {"SUB", kText, "a, b", "a - b"},
    {"MUL", kText, "a, b", "a × b"},
    {"DIV", kText, "a, b", "a ÷ b (0 when b is 0)"},
    {"MOD", kText, "a, b", "the remainder of a ÷ b (a when b is 0)"},
    {"NOT", kText, "a", "1 when a is 0, else 0"},
    {"AND", kText, "a, b", "1 when both are not 0, else 0"},
    {"OR", kText, "a, b", "1 when either is not 0, else 0"},
    {"XOR", kText, "a, b", "1 when exactly one is not 0, else 0"},
    {"BN", kText, "a", "the bitwise complement of a"},
    {"BA", kText, "a, b", "bitwise and of a and b"},
    {"BO", kText, "a, b", "bitwise or of a and b"},
    {"BX", kText, "a, b", "bitwise exclusive or of a and b"},
    {"EQ", kText, "x, a1, a2, …", "the number of the first ai equal to x (as numbers when x is one, else as texts), 0 when none"},
    {"LT", kText, "a, b", "1 when a < b (as numbers when both are, else as texts), else 0"},
    {"LE", kText, "a, b", "1 when a ≤ b, else 0"},
    {"GT", kText, "a, b", "1 when a > b, else 0"},
    {"GE", kText, "a, b", "1 when a ≥ b, else 0"},
    {"LEN", kText, "text", "the text's length"},
    {"POS", kText, "needle, haystack, start", "where the needle is found in the haystack from start (1 the first character), or nothing"},
    {"SS", kText, "text, start, count", "count characters of the text from start"},
    {"TR", kText, "text", "the text without trailing spaces"},
    {"TL", kText, "text", "the text without leading spaces"},
    {"UC", kText, "text", "the text in upper case"},
    {"LC", kText, "text", "the text in lower case"},
    {"IF", kText, "condition, then, else", "then when the condition reads as a number other than 0, else else (a text is false)"},
    {"ON", kText, "selector, text0, text1, …", "the text the selector's number picks (0 the first), nothing when none"},
    {"DO", kText, "condition, body", "the body's text for each pass while the condition is not 0 (at most 100 passes)"},
    {"V", kVariables, "name", "the variable's text (* a display's own variable, ! this evaluation's, else a global one)"},
    {"SV", kVariables, "name, value", "nothing; sets the variable"},
    {"NAME", kVariables, "", "the display's name"},
    {"ID", kVariables, "", "the display's number"},
    {"US", kVariables, "", "the display's size"},
    {"TICK", kVariables, "", "nothing"},
    {"TIME", kVariables, "", "the time: hour, minute, second and hundredths, two digits each"},
    {"DATE", kVariables, "", "the date: year (four digits), month, day and the day of the week"},
    {"FN", kVariables, "name", "the result of the variable's text read as an expression"},
    {"SPM", kVariables, "three arguments", "nothing (the arguments are evaluated)"},
    {"AT", kVariables, "any", "nothing (the arguments are evaluated)"},
    {"SP", kVariables, "any", "nothing (the arguments are evaluated)"},
    {"SETX", kVariables, "output, create, clear, trigger, set, process, inputs…", "nothing; sets the crosspoints of a virtual router's output"},
    {"SETI", kVariables, "signal, source, create, trigger, destinations…", "nothing; connects a signal"},
    {"S", kRouters, "resource, style", "the input's or output's name in the style (0 configured name, 1 device name, 2 short label, 3 long label)"},
    {"SRC", kRouters, "output resource, n", "the resource name of the output's source number n (0 the first)"},
    {"SL", kRouters, "output resource, style, length, pgm, pst, nml, separator", "the output's sources, each after its tally text, cut to the length"},
    {"TSD", kRouters, "output resource, style, pgm, pst, nml", "the tally text of the output's first source and the output's name"},
    {"TSS", kRouters, "input resource, style, pgm, pst, nml", "the input's tally text (pgm on program, pst on preset, else nml) and its name"},
    {"TSX", kRouters, "output resource, style, pgm, pst, nml", "the tally text and name of the output's first source"},
    {"SLA", kRouters, "output resource, style, length, area, default, eight tally texts, separator", "as SL, by tally area"},
    {"TSDA", kRouters, "resource, style, area, default, eight tally texts", "as TSD, by tally area"},
    {"TSSA", kRouters, "resource, style, area, default, eight tally texts", "as TSS, by tally area"},
    {"TSXA", kRouters, "resource, style, area, default, eight tally texts", "as TSX, by tally area"},
    {"TLYA", kRouters, "input resource, area, type", "1 when the input carries that tally type of the area, else 0"},
    {"I2N", kRouters, "GPI start, count, input start", "the numbers of the inputs whose GPI inputs are on, a comma between"},
    {"SID", kRouters, "input resource, output resources…", "the position of the first output the input feeds, 0 when none"},
    {"OD", kRouters, "input resource", "the output that feeds the input through a signal"},
    {"SINP", kRouters, "one argument", "nothing"},
    {"SOUT", kRouters, "one argument", "nothing"},
    {"XPT", kRouters, "output resource", "the inputs the output selects now, as ROUTER::input ('VH::001[1]' is a video hub's output 1)"},
    {"XPD", kRouters, "", "nothing; clears what this level wrote so far"},
    {"INUM", kRouters, "one argument", "nothing"},
    {"ONUM", kRouters, "one argument", "nothing"},
    {"PGM", kRouters, "input resource", "1 when the input is on program (on air through a program signal), else 0"},
    {"PST", kRouters, "input resource", "1 when the input is on preset, else 0"},
    {"IV", kGpi, "channel", "1 when the GPI input is on, else 0"},
    {"IVT", kGpi, "channel, high to low, modulus", "the input's count of changes, modulo the modulus"},
    {"IVC", kGpi, "channel, length, high to low, user bit, raw", "1 when any of the inputs changed, else 0 (raw: the change mask)"},
    {"IVR", kGpi, "channel, length", "nothing; resets the inputs' changes and counts"},
    {"IGS", kGpi, "channel, length, offset, high to low, cascade, user bit, variable", "the group's remembered selection"},
    {"IGM", kGpi, "channel, length, offset, high to low, cascade", "the numbers of the group's inputs that are on"},
    {"IC", kGpi, "one argument", "nothing"},
    {"PGD", kRouters, "input resource, (unused)", "the output of the program signal whose inputs hold the input"},
    {"PSD", kRouters, "input resource, (unused)", "the output of the preset signal whose inputs hold the input"},
    {"ALX", kGpi, "device, channel, signal, condition, mask, style, length, quantity, index", "the alarm's status text"},
    {"ALN", kGpi, "device, channel, signal, condition, style", "the alarm's name"},
    {"ALC", kGpi, "any", "nothing"},
    {"HST", kGpi, "selector, location, length, format", "a port's or device's status"},
    {"CF", kGpi, "three arguments", "nothing"},
    {"GPV", kGpi, "one argument", "nothing"},
    {"GPM", kGpi, "one argument", "nothing"},
    {"CHR", kConversions, "code", "the character of that code"},
    {"B2N", kConversions, "mask, offset", "the numbers of the mask's bits that are set, a comma between"},
    {"N2B", kConversions, "list, offset", "the mask of the listed bit numbers"},
    {"RGB", kConversions, "a, b, c, d", "the display code for a colour given as red, green and blue"},
    {"HSB", kConversions, "a, b, c, d", "the display code for a colour given as hue, saturation and brightness"},
    {"OPT", kConversions, "name, state", "nothing; turns an option of the expression on or off (RENT: a trace stops at re-entry inputs)"},
    {"HEX", kConversions, "text", "the decimal value of a hexadecimal text"},
    {"H2D", kConversions, "text", "the same as HEX"},
    {"D2H", kConversions, "number", "the number in hexadecimal digits"},
};

}  // namespace

// Finds a keyword's row by comparing it with each row in turn, which needs no sorting, so rows can
// be added anywhere. The match is exact and case-sensitive over the whole word: "S" finds the S
// row and not SS or SV, while "mod" does not find MOD. The keyword must be a non-null,
// zero-terminated string, because strcmp reads it directly. The result points into the constant
// table, so it stays valid for the whole run and the caller must not free it.
const ExpressionHelp* expression_help(const char* keyword) {
  // The loop variable has to be a reference: the address of h is returned, and with a copy it
  // would point at a local that is gone after the return. Were a keyword listed twice, the earlier
  // row would win.
  for (const ExpressionHelp& h : kHelp)
    if (std::strcmp(h.keyword, keyword) == 0) return &h;
  // Null means that the table has no such row. It differs from a keyword that merely yields
  // nothing, such as IC, which has a row like the others, so callers must test the pointer before
  // reading its fields.
  return nullptr;
}

// The count follows from the array's size, so adding or removing a row needs no change here. The
// division works only while kHelp is a true array in this scope; on a pointer it would no longer
// give the number of rows.
size_t expression_help_count() { return sizeof kHelp / sizeof kHelp[0]; }
// Together with the count this lets a caller walk the table without a keyword. The index is not
// checked: i must be below expression_help_count(), so 0 gives LIN and count - 1 gives D2H. The
// order is that of the rows as written above, and inserting a row shifts the later ones, so an
// index should not be kept as a lasting name for a keyword.
const ExpressionHelp& expression_help_row(size_t i) { return kHelp[i]; }
