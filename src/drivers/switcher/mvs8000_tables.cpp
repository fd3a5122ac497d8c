// The MVS-8000 and MVS-8000X bus tables, source names and the lookup tree of reply
// prefixes (see mvs8000.h). The tables are generated once from their regular layout.
#include <cstdio>
#include <cstring>

#include "drivers/switcher/mvs8000.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"

namespace {

constexpr const char* mvstab_levels[6] = {"PP", "ME1", "ME2", "ME3", "ME4", "ME5"};
constexpr const char* mvstab_subs8000[13] = {"BKGDA", "BKGDB", "K1FILL", "K1SRC", "K2FILL", "K2SRC", "K3FILL",
                                             "K3SRC", "K4FILL", "K4SRC", "UTIL1", "UTIL2", "UTIL3"};
constexpr BYTE mvstab_codes8000[13] = {0x00, 0x01, 0x07, 0x08, 0x0D, 0x0E, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x10, 0x11};
constexpr const char* mvstab_subsx[24] = {"BKGDA",  "BKGDB", "K1FILL", "K1SRC", "K2FILL", "K2SRC",
                                          "K3FILL", "K3SRC", "K4FILL", "K4SRC", "UTIL1",  "UTIL2",
                                          "UTIL3",  "DMEV",  "DMEK",   "DMEEXT", "K5FILL", "K5SRC",
                                          "K6FILL", "K6SRC", "K7FILL", "K7SRC", "K8FILL", "K8SRC"};
constexpr BYTE mvstab_codesx[24] = {0x40, 0x41, 0x47, 0x48, 0x4D, 0x4E, 0x49, 0x4A, 0x4B, 0x4C, 0x4F, 0x42,
                                    0x46, 0x43, 0x44, 0x45, 0x50, 0x51, 0x56, 0x57, 0x52, 0x53, 0x54, 0x55};

// One node of the lookup tree: a bus, or a sub-table keyed on the next byte.
struct MvsLookupNode {
  WORD index;
  short sub;  // -1: none
};

struct MvsTables {
  MVS_BUS bus[MVS_BUSES_MAX];
  WORD count;
  MvsLookupNode root[128];
  MvsLookupNode subs[8][128];
  short sub_count;
  char names[MVS_SOURCES_MAX][12];
  char names_xpt[127][12];  // MVS8000: by crosspoint number - 1
};

void mvstab_set(MVS_BUS& bus, const char* name, std::initializer_list<BYTE> tx, std::initializer_list<BYTE> rx,
                MVS_BUS_KIND kind, bool request, bool xpt, bool reentry, WORD main_bus) {
  const size_t length = strnlen(name, sizeof bus.name - 1);
  memcpy(bus.name, name, length);
  bus.name[length] = '\0';
  memset(bus.tx, 0, sizeof bus.tx);
  memset(bus.rx, 0, sizeof bus.rx);
  bus.tx[0] = static_cast<BYTE>(tx.size());
  bus.rx[0] = static_cast<BYTE>(rx.size());
  BYTE i = 1;
  for (BYTE v : tx) bus.tx[i++] = v;
  i = 1;
  for (BYTE v : rx) bus.rx[i++] = v;
  bus.kind = kind;
  bus.request = request;
  bus.xpt = xpt;
  bus.reentry = reentry;
  bus.main_bus = main_bus;
}

// Direct entries for the first byte, or a sub-table on the second (levels, 24, 29).
void mvstab_index(MvsTables& t) {
  for (MvsLookupNode& n : t.root) n = {t.count, -1};
  for (auto& sub : t.subs)
    for (MvsLookupNode& n : sub) n = {t.count, -1};
  t.sub_count = 0;
  for (WORD bus = 0; bus < t.count; ++bus) {
    const MVS_BUS& b = t.bus[bus];
    if (b.rx[0] == 0) continue;
    const BYTE first = b.rx[1] & 0x7F;
    const bool keyed = b.kind == MBK_TALLY || (b.kind == MBK_XPT && b.rx[1] < 0x10) || b.rx[1] == 0x29;
    if (!keyed) {
      t.root[first] = {bus, -1};
      continue;
    }
    if (t.root[first].sub < 0) t.root[first] = {t.count, t.sub_count++};
    t.subs[t.root[first].sub][b.rx[2] & 0x7F] = {bus, -1};
  }
}

void mvstab_aux_names(char (*out)[12]) {
  // "AUX1".."AUX15", "EPVW", "AUX16".."AUX48"
  for (int i = 0; i < 49; ++i) {
    if (i < 15)
      snprintf(out[i], 12, "AUX%d", i + 1);
    else if (i == 15)
      snprintf(out[i], 12, "EPVW");
    else
      snprintf(out[i], 12, "AUX%d", i);
  }
}

MvsTables mvstab_build8000() {
  MvsTables t{};
  t.count = MVS8000_BUSES;
  WORD bus = 0;
  for (BYTE i = 0; i < 8; ++i) {
    char name[12];
    snprintf(name, sizeof name, "GP%d%s", i / 2 + 1, i % 2 ? "GRN" : "RED");
    mvstab_set(t.bus[bus++], name, {0x24, static_cast<BYTE>(0x11 + i), 0xFF}, {0x24, static_cast<BYTE>(0x91 + i), 0xFF},
               MBK_TALLY, true, false, false, MVS8000_BUSES);
  }
  char aux[49][12];
  mvstab_aux_names(aux);
  for (BYTE i = 0; i < 49; ++i)
    mvstab_set(t.bus[bus++], aux[i], {static_cast<BYTE>(0x30 + i), 0x00}, {static_cast<BYTE>(0x30 + i), 0x80}, MBK_XPT,
               true, true, false, MVS8000_BUSES);
  for (BYTE i = 0; i < 2; ++i) {
    char name[12];
    snprintf(name, sizeof name, "FM%d", i + 1);
    mvstab_set(t.bus[bus++], name, {static_cast<BYTE>(0x14 + i), 0x00, 0x10}, {static_cast<BYTE>(0x14 + i), 0x80, 0x10},
               MBK_FM, true, true, false, MVS8000_BUSES);
  }
  for (BYTE level = 0; level < 4; ++level)
    for (int s = 0; s < 13; ++s) {
      char name[12];
      snprintf(name, sizeof name, "%s%s", mvstab_levels[level], mvstab_subs8000[s]);
      mvstab_set(t.bus[bus++], name, {level, mvstab_codes8000[s]}, {level, static_cast<BYTE>(mvstab_codes8000[s] + 0x80)},
                 MBK_XPT, true, true, false, MVS8000_BUSES);
    }
  mvstab_index(t);
  for (WORD n = 0; n < MVS8000_SOURCES; ++n) snprintf(t.names[n], 12, "%d", n + 1);
  // Crosspoint names by crosspoint number v (1-127).
  const auto xn = [&t](int v, const char* text) { snprintf(t.names_xpt[v - 1], 12, "%s", text); };
  const auto xnum = [&t](int v, int number) { snprintf(t.names_xpt[v - 1], 12, "%d", number); };
  for (int v = 1; v <= 63; ++v) xnum(v, v);
  xnum(64, 82);
  xnum(65, 81);
  xnum(66, 83);
  xnum(67, 84);
  xnum(68, 101);
  xnum(69, 107);
  xnum(70, 113);
  xn(71, "PPPGM");
  xn(72, "PPCLN");
  xn(73, "ME1PGM");
  xn(74, "ME2PGM");
  xn(75, "ME3PGM");
  xnum(76, 119);
  xn(77, "PPKPVW");
  xn(78, "SPARE78");
  xn(79, "ME1KPVW");
  xn(80, "ME2KPVW");
  xn(81, "ME3KPVW");
  xn(82, "PPPVW");
  xn(83, "ME1PVW");
  xn(84, "ME2PVW");
  xn(85, "ME3PVW");
  xnum(86, 120);
  xnum(87, 102);
  xnum(88, 108);
  xnum(89, 114);
  for (int v = 90; v <= 99; ++v) xnum(v, 85 + (v - 90));
  for (int v = 100; v <= 111; ++v) xnum(v, 64 + (v - 100));
  xn(112, "ME1CLN");
  xn(113, "ME2CLN");
  xn(114, "ME3CLN");
  xnum(115, 76);
  const char* procs[8] = {"PPPROCV", "PPPROCK", "ME2PROCV", "ME2PROCK", "ME1PROCV", "ME1PROCK", "ME3PROCV", "ME3PROCK"};
  for (int v = 116; v <= 123; ++v) xn(v, procs[v - 116]);
  for (int v = 124; v <= 127; ++v) xnum(v, 77 + (v - 124));
  return t;
}

MvsTables mvstab_build8000x() {
  MvsTables t{};
  t.count = MVS8000X_BUSES;
  WORD bus = 0;
  for (int i = 0; i < 6; ++i) mvstab_set(t.bus[bus++], mvstab_levels[i], {}, {}, MBK_NONE, false, false, false, MVS8000X_BUSES);
  for (BYTE i = 0; i < 16; ++i) {
    char name[12];
    snprintf(name, sizeof name, "GP%d%s", i / 2 + 1, i % 2 ? "GRN" : "RED");
    mvstab_set(t.bus[bus++], name, {0x24, static_cast<BYTE>(0x51 + i), 0xFF}, {0x24, static_cast<BYTE>(0xD1 + i), 0xFF},
               MBK_TALLY, true, false, false, MVS8000X_BUSES);
  }
  char aux[49][12];
  mvstab_aux_names(aux);
  for (BYTE i = 0; i < 49; ++i)
    mvstab_set(t.bus[bus++], aux[i], {static_cast<BYTE>(0x30 + i), 0x40}, {static_cast<BYTE>(0x30 + i), 0xC0}, MBK_XPT,
               true, true, false, MVS8000X_BUSES);
  for (BYTE i = 0; i < 2; ++i) {
    char name[12];
    snprintf(name, sizeof name, "FM%d", i + 1);
    mvstab_set(t.bus[bus++], name, {static_cast<BYTE>(0x14 + i), 0x40, 0x10}, {static_cast<BYTE>(0x14 + i), 0xC0, 0x10},
               MBK_FM, true, true, false, MVS8000X_BUSES);
  }
  for (BYTE level = 0; level < 6; ++level)
    for (int s = 0; s < 24; ++s) {
      char name[12];
      snprintf(name, sizeof name, "%s%s", mvstab_levels[level], mvstab_subsx[s]);
      mvstab_set(t.bus[bus++], name, {level, mvstab_codesx[s]}, {level, static_cast<BYTE>(mvstab_codesx[s] + 0x80)},
                 MBK_XPT, true, true, true, level);
    }
  for (BYTE i = 0; i < 4; ++i) {
    char name[12];
    snprintf(name, sizeof name, "CCR%d", i + 1);
    mvstab_set(t.bus[bus++], name, {0x29, static_cast<BYTE>(0x01 + i)}, {0x29, static_cast<BYTE>(0x81 + i)}, MBK_XPT,
               true, true, false, MVS8000X_BUSES);
  }
  mvstab_index(t);
  WORD n = 0;
  const auto add = [&t, &n](const char* fmt, int value) { snprintf(t.names[n++], 12, fmt, value); };
  for (int i = 1; i <= 144; ++i) add("%d", i);
  for (int i = 1; i <= 20; ++i) add("PRM%d", i);
  for (int i = 1; i <= 16; ++i) add("FC%d", i);
  for (const char* s : {"Black", "White", "COLBG1", "COLBG1-2", "COLBG2", "COLBG2-2"}) add(s, 0);
  for (int i = 1; i <= 16; ++i) add("FM%d", i);
  for (int i = 1; i <= 4; ++i) add("CCR%d", i);
  for (int i = 1; i <= 8; ++i) add("DME-MON%d", i);
  for (int level = 1; level <= 6; ++level) {
    const char* l = mvstab_levels[level % 6];  // ME1..ME5, then PP
    char fmt[24];
    snprintf(fmt, sizeof fmt, "%s-%%d", l);
    for (int i = 1; i <= 12; ++i) add(fmt, i);
    for (const char* s : {"PROCV", "PROCV2", "PROCK", "PROCK2"}) {
      snprintf(fmt, sizeof fmt, "%s%s", l, s);
      add(fmt, 0);
    }
  }
  return t;
}

const MvsTables& mvstab_of(const MVS_BUILD& b) {
  static const MvsTables t8000 = mvstab_build8000();
  static const MvsTables t8000x = mvstab_build8000x();
  return b.x ? t8000x : t8000;
}

struct MvsTranslate {
  WORD source[256];
};
MvsTranslate mvstab_translate_build() {
  MvsTranslate t{};
  for (WORD i = 0; i <= 182; ++i) t.source[i] = i;
  t.source[183] = 184;
  for (WORD i = 184; i <= 219; ++i) t.source[i] = static_cast<WORD>(186 + (i - 184));
  t.source[220] = 226;
  t.source[221] = 228;
  for (WORD i = 222; i <= 229; ++i) t.source[i] = static_cast<WORD>(230 + (i - 222));
  t.source[230] = 242;
  t.source[231] = 244;
  for (WORD i = 232; i <= 239; ++i) t.source[i] = static_cast<WORD>(246 + (i - 232));
  t.source[240] = 258;
  t.source[241] = 260;
  for (WORD i = 242; i <= 249; ++i) t.source[i] = static_cast<WORD>(262 + (i - 242));
  t.source[250] = 274;
  t.source[251] = 276;
  for (WORD i = 252; i <= 255; ++i) t.source[i] = static_cast<WORD>(294 + (i - 252));
  return t;
}

constexpr const char* mvstab_labels[48] = {
    "BLK",   "WHT",   "BG1",   "BG2",   "FM1",   "FM2",   "FM3",   "FM4",   "FM5",   "FM6",   "FM7",   "FM8",
    "CC1",   "CC2",   "DMEV",  "DMEK",  "ME1-1", "ME1-2", "ME1-3", "ME1-4", "ME1-5", "ME1-6", "ME2-1", "ME2-2",
    "ME2-3", "ME2-4", "ME2-5", "ME2-6", "ME3-1", "ME3-2", "ME3-3", "ME3-4", "ME3-5", "ME3-6", "PP-1",  "PP-2",
    "PP-3",  "PP-4",  "PP-5",  "PP-6",  "DME1",  "DME2",  "DME3",  "DME4",  "DME5",  "DME6",  "DME7",  "DME8"};

void mvstab_unknown(const MVS_BUILD& b, WORD record, int which, WORD prefix_length, const BYTE* buffer, WORD length) {
  if (record >= MVS_PORTS) return;
  const LPORT lport = b.frame->records[record].logical_port;
  if (debug_channel != lport && debug_channel != 255) return;
  BYTE m[11] = {};
  memcpy(m, buffer, length < 11 ? length : 11);
  if (which == 1 || !b.x)
    dbg_printf("\nMVS8000 unknown bus (%d) msg=%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x ", which, m[0],
               m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10]);
  else
    dbg_printf("\nMVS8000X unknown bus (2) len=%d msg=%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x ",
               prefix_length, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10]);
}

}  // namespace

const MVS_BUS& mvs_bus(const MVS_BUILD& b, WORD bus) {
  const MvsTables& t = mvstab_of(b);
  return t.bus[bus < t.count ? bus : 0];
}

const char* mvs_source_name(const MVS_BUILD& b, WORD source, bool xpt) {
  const MvsTables& t = mvstab_of(b);
  if (!b.x && xpt) return source < 127 ? t.names_xpt[source] : "";
  return source < b.sources ? t.names[source] : "";
}

WORD mvs8000x_tally_source(WORD bit) {
  static const MvsTranslate t = mvstab_translate_build();
  return bit < 256 ? t.source[bit] : WORD_NONE;
}

const char* mvs8000_input_label(WORD n) { return n >= 81 && n <= 128 ? mvstab_labels[n - 81] : ""; }

WORD mvs_bus_find(const MVS_BUILD& b, WORD record, const BYTE* buffer, WORD length) {
  const MvsTables& t = mvstab_of(b);
  WORD candidate = t.count;
  if (length >= 1) {
    const MvsLookupNode& first = t.root[buffer[0] & 0x7F];
    if (first.sub < 0)
      candidate = first.index;
    else if (length >= 2)
      candidate = t.subs[first.sub][buffer[1] & 0x7F].index;
  }
  if (candidate >= t.count) {
    mvstab_unknown(b, record, 1, 0, buffer, length);
    return t.count;
  }
  const MVS_BUS& bus = t.bus[candidate];
  const WORD l = bus.rx[0];
  // A message must hold its prefix and, on a crosspoint bus, its data bytes: a short
  // one would otherwise decode what an earlier message left in the ring slot.
  WORD needed = l;
  if (bus.kind == MBK_XPT || bus.kind == MBK_FM) needed = static_cast<WORD>(l + (b.x ? 2 : 1));
  if (length < needed || memcmp(buffer, bus.rx + 1, l) != 0) {
    mvstab_unknown(b, record, 2, l, buffer, length);
    return t.count;
  }
  return candidate;
}
