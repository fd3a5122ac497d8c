// The Kayenne bus and source model (see kayenne.h): the 300 bus names and the 312
// source names, each bus's decoding (source byte or source flags) and re-entry, and
// the lookups that order the buses of each table. The names follow fixed patterns and
// are made once, at start.
#include <cstdio>

#include "drivers/switcher/kayenne.h"

namespace {

// Lays out the numbers of buses and sources as consecutive blocks and fills one KayenneModel from
// them. kayenne_tables_make writes the plain source names, then the ME stages, then the remaining
// buses, and last the name pointers. A bus record either names the table byte that holds its
// source number or points at a list of KAYENNE_SELECTION entries, each tying a source to flag
// bits. The public functions share one model, made on first use, and check their index. The lookup
// arrays at the end repeat the block starts as literals, so moving a block means changing both.
constexpr WORD kayenne_tables_name_size = 12;
constexpr const char* kayenne_tables_kinds[10] = {"PGMA", "PGMB", "PGMC", "PGMD", "PVWA",
                                                  "PVW2", "PSTA", "PSTB", "PSTC", "PSTD"};
// The position in this list sets both the bus number (50 + 16 * me + k) and the re-entry source
// number (147 + 16 * me + k), so the order must match kayenne_tables_me_bytes.
constexpr const char* kayenne_tables_keyers[16] = {"K1V", "K1K", "K2V", "K2K", "K3V", "K3K", "K4V", "K4K",
                                                   "K5V", "K5K", "K6V", "K6K", "BGA", "BGB", "UT1", "UT2"};
// ME table bytes of the keyer, background and utility sources, in bus order.
constexpr WORD kayenne_tables_me_bytes[16] = {10, 13, 16, 19, 22, 25, 28, 31, 34, 35, 36, 37, 0, 2, 4, 7};
// Bytes 2, 5, 8 and 11 are left out because they carry the source flags of the four DPMOUT buses.
constexpr WORD kayenne_tables_dpm_bytes[8] = {0, 1, 3, 4, 6, 7, 9, 10};
// These become sources 127 to 146 in this order, between the ME outputs (97-126) and the ME keyers
// (from 147).
constexpr const char* kayenne_tables_fixed_inputs[] = {
    "DPM1V", "DPM1K", "DPM2V", "DPM2K", "DPM3V", "DPM3K", "DPM4V", "DPM4K", "TEST", "BLACK",
    "WHITE", "BGND1", "BGND2", "UNUSED1", "SSPLAY1", "SSPLAY2", "SSPLAY3", "SSPLAY4", "SSPLAY5", "SSPLAY6"};
constexpr const char* kayenne_tables_ss_inputs[9] = {"SSREC1", "SSREC2", "SSREC3", "SSIMD1", "SSIMD2",
                                                     "SSIMD3", "SSOMD1", "SSOMD2", "SS0MD3"};
constexpr const char* kayenne_tables_ss_buses[9] = {"SSREC1A", "SSREC1B", "SSFLG1", "SSREC2A", "SSREC2B",
                                                    "SSFLG2", "SSREC3A", "SSREC3B", "SSFLG3"};
constexpr const char* kayenne_tables_stages[5] = {"PP", "ME1", "ME2", "ME3", "ME4"};

// The pointers in bus and input, and the selection pointers in info, refer to arrays inside the
// same object, so a copy would still point into the model it was copied from.
struct KayenneModel {
  char bus_text[KAYENNE_BUSES][kayenne_tables_name_size];
  char input_text[KAYENNE_INPUTS][kayenne_tables_name_size];
  const char* bus[KAYENNE_BUSES];
  const char* input[KAYENNE_INPUTS];
  KAYENNE_BUS_INFO info[KAYENNE_BUSES];
  // Indexed by stage, output row and entry; entries 0-3 are the backgrounds and utilities, 4-15
  // the keyers as V and K pairs.
  KAYENNE_SELECTION me[5][10][16];
  KAYENNE_SELECTION dpm[4][8];
  KAYENNE_SELECTION ss[3][3];
  // Eight entries of each row are filled, one for each OP bus of that table; the other eight stay
  // zero.
  KAYENNE_SELECTION onair[6][16];
};

// Bus number of ME stage n-1's output kind (0-9 as kayenne_tables_kinds).
WORD kayenne_tables_me_output(WORD me, WORD kind) {
  // Kinds 0-5 of all five stages fill buses 0-29 and kinds 6-9 fill 30-49. Stage index 2 with kind
  // 7 gives 30 + 8 + 1 = 39, named ME3PSTB.
  return kind < 6 ? static_cast<WORD>(6 * me + kind) : static_cast<WORD>(30 + 4 * me + kind - 6);
}

// Writes the whole info record, so it must run before a selection list or a re-entry is set for
// that bus. KAYENNE_INPUTS, one past the last source, marks a bus without re-entry.
void kayenne_tables_bus(KayenneModel& m, WORD bus, const char* name, KAYENNE_XTYPE xtype, WORD table_no,
                        WORD table_byte) {
  snprintf(m.bus_text[bus], kayenne_tables_name_size, "%s", name);
  m.info[bus] = KAYENNE_BUS_INFO{.xtype = xtype, .table_no = table_no, .table_byte = table_byte,
                                 .selection = nullptr, .selections = 0, .reentry_input = KAYENNE_INPUTS};
}

// A bus and its re-entry source of the same name.
void kayenne_tables_reentry(KayenneModel& m, WORD bus, WORD input) {
  m.info[bus].reentry_input = input;
  snprintf(m.input_text[input], kayenne_tables_name_size, "%s", m.bus_text[bus]);
}

// A selection with a single flag; the second location is filled with byte 255 and an empty mask.
KAYENNE_SELECTION kayenne_tables_one(WORD input, WORD byte, BYTE bit) {
  return KAYENNE_SELECTION{.input_no = input, .count = 1, .loc = {{byte, bit}, {255, 0}}};
}

void kayenne_tables_me(KayenneModel& m, WORD me) {
  char name[kayenne_tables_name_size];
  for (WORD kind = 0; kind < 10; ++kind) {
    const WORD bus = kayenne_tables_me_output(me, kind);
    snprintf(name, sizeof name, "ME%d%s", me + 1, kayenne_tables_kinds[kind]);
    kayenne_tables_bus(m, bus, name, KYB_MIX, me, 0);
    // Rows: PGMA-PGMD 0-3, PSTA-PSTD 4-7, PVWA 8, PVW2 9.
    const WORD row = kind < 4 ? kind : kind < 6 ? static_cast<WORD>(kind + 4) : static_cast<WORD>(kind - 2);
    m.info[bus].selection = m.me[me][row];
    m.info[bus].selections = 16;
    // The re-entry numbers keep the order of the buses: bus 39 (ME3PSTB) returns as source 292 +
    // 39 - 30 = 301, the same number that kayenne_input_lookup_suite(2, 7) gives.
    kayenne_tables_reentry(m, bus, kind < 6 ? static_cast<WORD>(97 + bus) : static_cast<WORD>(292 + bus - 30));
  }
  const WORD first = static_cast<WORD>(50 + 16 * me);
  for (WORD k = 0; k < 16; ++k) {
    snprintf(name, sizeof name, "ME%d%s", me + 1, kayenne_tables_keyers[k]);
    kayenne_tables_bus(m, static_cast<WORD>(first + k), name, KYB_SEL, me, kayenne_tables_me_bytes[k]);
    kayenne_tables_reentry(m, static_cast<WORD>(first + k), static_cast<WORD>(147 + 16 * me + k));
  }
  // Each row has two flag bytes, three apart from those of the next row: 5 and 6 for row 0, 32 and
  // 33 for row 9. The keyer, background and utility source bytes lie between and after them, so
  // together with bytes 1 and 3 they fill 0-37 without overlap.
  for (WORD row = 0; row < 10; ++row) {
    KAYENNE_SELECTION* s = m.me[me][row];
    const WORD outputs = static_cast<WORD>(5 + 3 * row);
    const WORD backgrounds = static_cast<WORD>(6 + 3 * row);
    for (WORD b = 0; b < 4; ++b)
      s[b] = kayenne_tables_one(static_cast<WORD>(147 + 16 * me + 12 + b), backgrounds, static_cast<BYTE>(1u << b));
    for (WORD k = 0; k < 6; ++k) {
      const BYTE bit = static_cast<BYTE>(1u << k);
      // A keyer needs two flags: its bit in the row's output byte, and the same bit in byte 1 for
      // V or byte 3 for K. For stage index 1, row 2 and k = 3, the bit is 0x08, the output byte is
      // 11 and the sources are 169 (V) and 170 (K).
      s[4 + 2 * k] = KAYENNE_SELECTION{.input_no = static_cast<WORD>(147 + 16 * me + 2 * k), .count = 2,
                                       .loc = {{outputs, bit}, {1, bit}}};
      s[5 + 2 * k] = KAYENNE_SELECTION{.input_no = static_cast<WORD>(148 + 16 * me + 2 * k), .count = 2,
                                       .loc = {{outputs, bit}, {3, bit}}};
    }
  }
}

void kayenne_tables_other_buses(KayenneModel& m) {
  char name[kayenne_tables_name_size];
  // Every third bus is a flag bus. b - b / 3 numbers the six source buses 0-5 without gaps, and
  // the flags themselves sit in bytes 6 and 7, as the selections say.
  for (WORD b = 0; b < 9; ++b) {
    const bool flag = b % 3 == 2;
    kayenne_tables_bus(m, static_cast<WORD>(130 + b), kayenne_tables_ss_buses[b], flag ? KYB_MIX : KYB_SEL, 6,
                       static_cast<WORD>(b - b / 3));
    if (!flag) continue;
    const WORD n = b / 3;
    m.ss[n][0] = kayenne_tables_one(static_cast<WORD>(283 + n), 6, static_cast<BYTE>(0x10u << n));
    m.ss[n][1] = kayenne_tables_one(static_cast<WORD>(286 + n), 6, static_cast<BYTE>(1u << n));
    m.ss[n][2] = kayenne_tables_one(static_cast<WORD>(289 + n), 7, static_cast<BYTE>(1u << n));
    m.info[130 + b].selection = m.ss[n];
    m.info[130 + b].selections = 3;
  }
  for (WORD n = 0; n < 4; ++n) {
    snprintf(name, sizeof name, "DPMOUT%dV", n + 1);
    kayenne_tables_bus(m, static_cast<WORD>(139 + n), name, KYB_MIX, 5, 0);
    // One byte serves each output, with the V sources in its low four bits and the K sources in
    // its high four. For n = 1 and k = 2 that is byte 5, with 0x04 for source 231 and 0x40 for
    // source 232.
    for (WORD k = 0; k < 4; ++k) {
      m.dpm[n][k] = kayenne_tables_one(static_cast<WORD>(227 + 2 * k), static_cast<WORD>(3 * n + 2),
                                       static_cast<BYTE>(1u << k));
      m.dpm[n][4 + k] = kayenne_tables_one(static_cast<WORD>(228 + 2 * k), static_cast<WORD>(3 * n + 2),
                                           static_cast<BYTE>(0x10u << k));
    }
    m.info[139 + n].selection = m.dpm[n];
    m.info[139 + n].selections = 8;
  }
  for (WORD b = 0; b < 8; ++b) {
    snprintf(name, sizeof name, "DPMIN%d%c", b / 2 + 1, b % 2 ? 'K' : 'V');
    kayenne_tables_bus(m, static_cast<WORD>(143 + b), name, KYB_SEL, 5, kayenne_tables_dpm_bytes[b]);
    kayenne_tables_reentry(m, static_cast<WORD>(143 + b), static_cast<WORD>(227 + b));
  }
  kayenne_tables_bus(m, KAYENNE_BUS_ONAIR, "ONAIR", KYB_MIX, 7, 0);
  for (WORD x = 0; x < 48; ++x) {
    const WORD bus = static_cast<WORD>(KAYENNE_BUS_OP1 + x);
    snprintf(name, sizeof name, "OP%d", x + 1);
    kayenne_tables_bus(m, bus, name, KYB_SEL, static_cast<WORD>(7 + x / 8), static_cast<WORD>(2 + x % 8));
    kayenne_tables_reentry(m, bus, static_cast<WORD>(235 + x));
    // OP14 (x = 13) lies in table 8 at source byte 7 and is source 248; its on-air flag is byte 1,
    // bit 0x02, in row 1.
    m.onair[x / 8][x % 8] = kayenne_tables_one(static_cast<WORD>(235 + x), static_cast<WORD>((x % 8) / 4),
                                               static_cast<BYTE>(1u << (x % 4)));
  }
  // The suite buses have names and numbers but neither a selection list nor a re-entry; byte 38
  // lies just past the ME bytes used above.
  for (WORD s = 0; s < 2; ++s)
    for (WORD st = 0; st < 5; ++st)
      for (WORD k = 0; k < 10; ++k) {
        snprintf(name, sizeof name, "S%d%s%s", s + 1, kayenne_tables_stages[st], kayenne_tables_kinds[k]);
        kayenne_tables_bus(m, kayenne_bus_lookup_suite(s, st, k), name, KYB_MIX, 0, 38);
      }
}

KayenneModel kayenne_tables_make() {
  KayenneModel m{};
  snprintf(m.input_text[0], kayenne_tables_name_size, "<NOXPT>");
  for (WORD n = 1; n <= 96; ++n) snprintf(m.input_text[n], kayenne_tables_name_size, "%d", n);
  for (WORD n = 0; n < 20; ++n) snprintf(m.input_text[127 + n], kayenne_tables_name_size, "%s", kayenne_tables_fixed_inputs[n]);
  for (WORD n = 0; n < 9; ++n) snprintf(m.input_text[283 + n], kayenne_tables_name_size, "%s", kayenne_tables_ss_inputs[n]);
  for (WORD me = 0; me < 5; ++me) kayenne_tables_me(m, me);
  kayenne_tables_other_buses(m);
  // The pointers are set in one go at the end, for each bus and source, so an entry that was given
  // no name reads as an empty string.
  for (WORD b = 0; b < KAYENNE_BUSES; ++b) m.bus[b] = m.bus_text[b];
  for (WORD i = 0; i < KAYENNE_INPUTS; ++i) m.input[i] = m.input_text[i];
  return m;
}

const KayenneModel& kayenne_tables_model() {
  // A local static is built on the first call, so the accessors also work when another file's
  // start-up code calls them first.
  static const KayenneModel model = kayenne_tables_make();
  return model;
}

}  // namespace

const char* kayenne_bus_name(WORD bus) { return bus < KAYENNE_BUSES ? kayenne_tables_model().bus[bus] : ""; }
const char* kayenne_input_name(WORD input) {
  return input < KAYENNE_INPUTS ? kayenne_tables_model().input[input] : "";
}
// Returns a reference, so a number out of range gets the ONAIR record instead of a null.
const KAYENNE_BUS_INFO& kayenne_bus_info(WORD bus) {
  return kayenne_tables_model().info[bus < KAYENNE_BUSES ? bus : KAYENNE_BUS_ONAIR];
}
const char* const* const kayenne_bus_names = kayenne_tables_model().bus;
const char* const* const kayenne_input_names = kayenne_tables_model().input;

WORD kayenne_bus_lookup_suite(WORD suite, WORD stage, WORD kind) {
  return static_cast<WORD>(KAYENNE_BUS_SUITE + 50 * suite + 10 * stage + kind);
}
WORD kayenne_input_lookup_suite(WORD me, WORD kind) {
  return kind < 6 ? static_cast<WORD>(97 + 6 * me + kind) : static_cast<WORD>(292 + 4 * me + kind - 6);
}
// The ONAIR bus has no list in its info record, because its flags depend on the table instance; an
// instance above 5 falls back to 0.
const KAYENNE_SELECTION* kayenne_onair_selection(WORD instance) {
  return kayenne_tables_model().onair[instance < 6 ? instance : 0];
}

// Columns 0-9 follow the row order of KayenneModel::me (PGM, PST, PVWA, PVW2) and not the kind
// order; columns 10-25 are the keyers, backgrounds and utilities.
const WORD kayenne_bus_lookup_me[5][26] = {
#define KAYENNE_TABLES_ROW(me)                                                                                  \
  {static_cast<WORD>(6 * me), static_cast<WORD>(6 * me + 1), static_cast<WORD>(6 * me + 2),                     \
   static_cast<WORD>(6 * me + 3), static_cast<WORD>(30 + 4 * me), static_cast<WORD>(31 + 4 * me),               \
   static_cast<WORD>(32 + 4 * me), static_cast<WORD>(33 + 4 * me), static_cast<WORD>(6 * me + 4),               \
   static_cast<WORD>(6 * me + 5), 50 + 16 * me, 51 + 16 * me, 52 + 16 * me, 53 + 16 * me, 54 + 16 * me,          \
   55 + 16 * me, 56 + 16 * me, 57 + 16 * me, 58 + 16 * me, 59 + 16 * me, 60 + 16 * me, 61 + 16 * me,             \
   62 + 16 * me, 63 + 16 * me, 64 + 16 * me, 65 + 16 * me}
    KAYENNE_TABLES_ROW(0), KAYENNE_TABLES_ROW(1), KAYENNE_TABLES_ROW(2), KAYENNE_TABLES_ROW(3), KAYENNE_TABLES_ROW(4)};
#undef KAYENNE_TABLES_ROW
// For each DPM: the output bus, then its V and K input buses.
const WORD kayenne_bus_lookup_ex[12] = {139, 143, 144, 140, 145, 146, 141, 147, 148, 142, 149, 150};
const WORD kayenne_bus_lookup_ss[9] = {130, 131, 132, 133, 134, 135, 136, 137, 138};
const WORD kayenne_bus_lookup_op[6][8] = {
    {152, 153, 154, 155, 156, 157, 158, 159}, {160, 161, 162, 163, 164, 165, 166, 167},
    {168, 169, 170, 171, 172, 173, 174, 175}, {176, 177, 178, 179, 180, 181, 182, 183},
    {184, 185, 186, 187, 188, 189, 190, 191}, {192, 193, 194, 195, 196, 197, 198, 199}};
