// The M-2100 master-control layouts (classic and QMC), their input names, the ten
// decoders and the decoding of one message into the router (see m2100.h).
#include <array>
#include <cstdio>
#include <cstring>

#include "drivers/switcher/m2100.h"
#include "platform/report.h"
#include "router/routerio.h"
#include "router/rxpt.h"

namespace m2100 {

namespace {

// Sets source v (1-based) of a map: bit offset + v - 1.
void m2100_source(DWORD* words, WORD offset, DWORD v) { bit32set(words, offset + v - 1u); }

// The mixer decoders start with this because they only add bits afterwards; a bus decoder writes
// word 0 alone.
void m2100_clear(DWORD* words) { std::memset(words, 0, STATUS_WORDS * sizeof(DWORD)); }

bool m2100_in(DWORD v, DWORD low, DWORD high) { return v >= low && v <= high; }

// A bus value: the input numbered offset + v - 1 when v lies in 1..top, else none.
void m2100_bus(DWORD* words, WORD offset, BYTE v, DWORD top) {
  // Word 0 holds an input number here, not a bit map. With offset 25, v = 3 gives 27 ("EMB3A1")
  // and v = 0 gives BUS_NONE.
  words[0] = m2100_in(v, 1, top) ? offset + v - 1u : BUS_NONE;
}

// The name tables, made once.
struct M2100Names {
  // A name's index in these tables is the input number the decoders produce, so the order in which
  // the constructor fills them is part of the decoding.
  char classic[INPUTS][12] = {};
  char qmc[QMC_INPUTS][12] = {};
  const char* classic_ptr[INPUTS] = {};
  const char* qmc_ptr[QMC_INPUTS] = {};
  M2100Names() {
    WORD n = 0;
    for (int i = 1; i <= 16; ++i) std::snprintf(classic[n++], 12, "%d", i);
    std::snprintf(classic[n++], 12, "SQZBACK");
    for (int i = 1; i <= 4; ++i) std::snprintf(classic[n++], 12, "K%d", i);
    for (int i = 1; i <= 4; ++i) std::snprintf(classic[n++], 12, "K%dFILL", i);
    // Each level adds 16 + 16 + 4 = 36 names after the first 25, so the levels start at 25, 61, 97
    // and 133, the input offsets of the audio rows in outputInfo. The total, 25 + 4 * 36 = 169,
    // fills the table exactly.
    for (int level = 1; level <= 4; ++level) {
      for (int i = 1; i <= 16; ++i) std::snprintf(classic[n++], 12, "EMB%dA%d", i, level);
      for (int i = 1; i <= 16; ++i) std::snprintf(classic[n++], 12, "AES%dA%d", i, level);
      for (int i = 1; i <= 4; ++i) std::snprintf(classic[n++], 12, "OVR%dA%d", i, level);
    }
    // The numbers used by the QMC decoders follow from this order: K1-K4 at 256-259, DVE, FTB, BYP
    // and EMG at 260-263, the fills at 264-267, VO1 and VO2 at 268 and 269, A1-A240 at 270-509.
    n = 0;
    for (int i = 1; i <= 256; ++i) std::snprintf(qmc[n++], 12, "%d", i);
    for (int i = 1; i <= 4; ++i) std::snprintf(qmc[n++], 12, "K%d", i);
    for (const char* s : {"DVE", "FTB", "BYP", "EMG"}) std::snprintf(qmc[n++], 12, "%s", s);
    for (int i = 1; i <= 4; ++i) std::snprintf(qmc[n++], 12, "K%dFILL", i);
    std::snprintf(qmc[n++], 12, "VO1");
    std::snprintf(qmc[n++], 12, "VO2");
    for (int i = 1; i <= 240; ++i) std::snprintf(qmc[n++], 12, "A%d", i);
    for (WORD i = 0; i < INPUTS; ++i) classic_ptr[i] = classic[i];
    for (WORD i = 0; i < QMC_INPUTS; ++i) qmc_ptr[i] = qmc[i];
  }
};
// Filled during static initialisation, so an initialiser elsewhere that runs earlier would read
// null name pointers.
const M2100Names m2100_names;

// Reaches of the decoders: the last byte each reads, from its position.
constexpr WORD M2100_R_VIDEO = 3, M2100_R_PGMAUD = 5, M2100_R_PSTAUD = 1, M2100_R_BUS = 0;
// decode_message bounds the decoders' reads with these values alone, so a decoder that reads a
// further byte needs its reach raised with it. The QMC values include the four header bytes.
constexpr WORD M2100_R_QVIDEO = 7, M2100_R_QPGMAUD = 6, M2100_R_QPSTAUD = 9, M2100_R_QBUS = 4;

}  // namespace

const BYTE protocolHdr[4] = {0x01, 0x01, 0x00, 0x02};
const BYTE QMC_protocolHdr[4] = {0x01, 0x01, 0x00, 0x50};
const char* const* const inputName = m2100_names.classic_ptr;
const char* const* const QMC_InputName = m2100_names.qmc_ptr;

void bit32set(DWORD* words, DWORD bit) {
  if (bit >= STATUS_WORDS * 32u) return;
  words[bit / 32] |= 1u << (bit % 32);
}
BOOL bit32test(const DWORD* words, DWORD bit) {
  if (bit >= STATUS_WORDS * 32u) return FALSE;
  return (words[bit / 32] >> (bit % 32)) & 1u ? TRUE : FALSE;
}

// ---- Decoders ----

void videoMixer(const BYTE* msg, WORD offset, DWORD* words) {
  m2100_clear(words);
  for (int k : {0, 1})
    if (m2100_in(msg[k], 1, 16)) m2100_source(words, offset, msg[k]);
  // Each of the low four bits brings in two inputs, a key and its fill. With offset 0, keys = 0x12
  // sets 18 (K2) and 22 (K2FILL) from bit 1, and 16 (SQZBACK) from bit 4.
  const BYTE keys = msg[3];
  for (WORD i = 0; i < 4; ++i) {
    if (!(keys & (1u << i))) continue;
    bit32set(words, offset + 17u + i);
    bit32set(words, offset + 21u + i);
  }
  if (keys & 0x10) bit32set(words, offset + 16u);
}

void pgmAudMixer(const BYTE* msg, WORD offset, DWORD* words) {
  m2100_clear(words);
  if (m2100_in(msg[0], 1, 36)) m2100_source(words, offset, msg[0]);
  // msg[5] counts only while msg[1] holds a valid source. It is the byte the preset row reads as
  // its msg[1]: PGMA1 at 16 and PSTA1 at 20 both reach byte 21.
  if (m2100_in(msg[1], 1, 36)) {
    m2100_source(words, offset, msg[1]);
    if (m2100_in(msg[5], 33, 36)) m2100_source(words, offset, msg[5]);
  }
  // 33-36 are the last four names of a level: with offset 25, 33 becomes input 57, "OVR1A1".
  if (m2100_in(msg[2], 33, 36)) m2100_source(words, offset, msg[2]);
}

void pstAudMixer(const BYTE* msg, WORD offset, DWORD* words) {
  m2100_clear(words);
  if (m2100_in(msg[0], 1, 36)) m2100_source(words, offset, msg[0]);
  if (m2100_in(msg[1], 33, 36)) m2100_source(words, offset, msg[1]);
}

// The limit of 16 keeps the audio rows that use this decoder on the EMB names of their level. One
// byte drives five rows: byte 12 = 5 puts AUX1V on input 4 ("5") and AUX1A1 on 29 ("EMB5A1").
void auxBus(const BYTE* msg, WORD offset, DWORD* words) { m2100_bus(words, offset, msg[0], 16); }
void audioBus(const BYTE* msg, WORD offset, DWORD* words) { m2100_bus(words, offset, msg[0], 36); }

void QMC_videoMixer(const BYTE* msg, WORD offset, DWORD* words) {
  m2100_clear(words);
  // QMC positions count from the first data byte, so the indexes begin at 4 to step over the
  // header. PSTV, at position 4, reads message bytes 8, 9 and 11.
  for (int k : {4, 5})
    if (m2100_in(msg[k], 1, 240)) m2100_source(words, offset, msg[k]);
  const BYTE keys = msg[7];
  // All eight bits select inputs from 256 up, but only the first four have a fill: keys = 0x21
  // sets 256 (K1), 264 (K1FILL) and 261 (FTB).
  for (WORD i = 0; i < 8; ++i) {
    if (!(keys & (1u << i))) continue;
    bit32set(words, offset + 256u + i);
    if (i < 4) bit32set(words, offset + 264u + i);
  }
}

void QMC_pgmAudMixer(const BYTE* msg, WORD offset, DWORD* words) {
  m2100_clear(words);
  for (int k : {4, 5})
    if (m2100_in(msg[k], 1, 240)) m2100_source(words, offset, msg[k]);
  // 268 and 269 (VO1, VO2) are absolute numbers, since they lie below the audio rows' offset of
  // 270.
  if (msg[6] & 0x01) bit32set(words, 268);
  if (msg[6] & 0x02) bit32set(words, 269);
}

void QMC_pstAudMixer(const BYTE* msg, WORD offset, DWORD* words) {
  m2100_clear(words);
  // PSTA shares position 12 with PGMA, hence the higher indexes: it reads message bytes 20 and 21,
  // PGMA 16 to 18.
  if (m2100_in(msg[8], 1, 240)) m2100_source(words, offset, msg[8]);
  if (msg[9] & 0x01) bit32set(words, 268);
  if (msg[9] & 0x02) bit32set(words, 269);
}

void QMC_auxBus(const BYTE* msg, WORD offset, DWORD* words) { m2100_bus(words, offset, msg[4], 240); }

void QMC_bitmap(const BYTE* msg, WORD, DWORD* words) {
  m2100_clear(words);
  // The raw byte becomes bits 0-7 of the map, so 0x05 switches on inputs "1" and "3". A row using
  // this must be a mixer, or the byte would be taken as an input number.
  words[0] = msg[4];
}

namespace {
// The audio buses of the QMC layout read as its other buses do.
constexpr DECODE_FNC QMC_audioBus = QMC_auxBus;
}  // namespace

// ---- Layouts ----

const OUTPUT_INFO outputInfo[OUTPUTS] = {
    {"PGMV", TRUE, FALSE, 0, 4, videoMixer, M2100_R_VIDEO},
    {"PSTV", TRUE, FALSE, 0, 8, videoMixer, M2100_R_VIDEO},
    {"PGMA1", TRUE, FALSE, 25, 16, pgmAudMixer, M2100_R_PGMAUD},
    {"PSTA1", TRUE, FALSE, 25, 20, pstAudMixer, M2100_R_PSTAUD},
    {"PGMA2", TRUE, FALSE, 61, 23, pgmAudMixer, M2100_R_PGMAUD},
    {"PSTA2", TRUE, FALSE, 61, 27, pstAudMixer, M2100_R_PSTAUD},
    {"PGMA3", TRUE, FALSE, 97, 30, pgmAudMixer, M2100_R_PGMAUD},
    {"PSTA3", TRUE, FALSE, 97, 34, pstAudMixer, M2100_R_PSTAUD},
    {"PGMA4", TRUE, FALSE, 133, 37, pgmAudMixer, M2100_R_PGMAUD},
    {"PSTA4", TRUE, FALSE, 133, 41, pstAudMixer, M2100_R_PSTAUD},
    {"PGMVBUS", FALSE, FALSE, 0, 4, auxBus, M2100_R_BUS},
    {"PSTVBUS", FALSE, FALSE, 0, 8, auxBus, M2100_R_BUS},
    {"PGMA1BUS", FALSE, FALSE, 25, 16, audioBus, M2100_R_BUS},
    {"PSTA1BUS", FALSE, FALSE, 25, 20, audioBus, M2100_R_BUS},
    {"PGMA2BUS", FALSE, FALSE, 61, 23, audioBus, M2100_R_BUS},
    {"PSTA2BUS", FALSE, FALSE, 61, 27, audioBus, M2100_R_BUS},
    {"PGMA3BUS", FALSE, FALSE, 97, 30, audioBus, M2100_R_BUS},
    {"PSTA3BUS", FALSE, FALSE, 97, 34, audioBus, M2100_R_BUS},
    {"PGMA4BUS", FALSE, FALSE, 133, 37, audioBus, M2100_R_BUS},
    {"PSTA4BUS", FALSE, FALSE, 133, 41, audioBus, M2100_R_BUS},
    {"AUX1V", FALSE, FALSE, 0, 12, auxBus, M2100_R_BUS},
    {"AUX1A1", FALSE, FALSE, 25, 12, auxBus, M2100_R_BUS},
    {"AUX1A2", FALSE, FALSE, 61, 12, auxBus, M2100_R_BUS},
    {"AUX1A3", FALSE, FALSE, 97, 12, auxBus, M2100_R_BUS},
    {"AUX1A4", FALSE, FALSE, 133, 12, auxBus, M2100_R_BUS},
    {"AUX2V", FALSE, FALSE, 0, 13, auxBus, M2100_R_BUS},
    {"AUX2A1", FALSE, FALSE, 25, 13, auxBus, M2100_R_BUS},
    {"AUX2A2", FALSE, FALSE, 61, 13, auxBus, M2100_R_BUS},
    {"AUX2A3", FALSE, FALSE, 97, 13, auxBus, M2100_R_BUS},
    {"AUX2A4", FALSE, FALSE, 133, 13, auxBus, M2100_R_BUS},
    {"AUX3V", FALSE, FALSE, 0, 14, auxBus, M2100_R_BUS},
    {"AUX3A1", FALSE, FALSE, 25, 14, auxBus, M2100_R_BUS},
    {"AUX3A2", FALSE, FALSE, 61, 14, auxBus, M2100_R_BUS},
    {"AUX3A3", FALSE, FALSE, 97, 14, auxBus, M2100_R_BUS},
    {"AUX3A4", FALSE, FALSE, 133, 14, auxBus, M2100_R_BUS},
    {"AUX4V", FALSE, FALSE, 0, 15, auxBus, M2100_R_BUS},
    {"AUX4A1", FALSE, FALSE, 25, 15, auxBus, M2100_R_BUS},
    {"AUX4A2", FALSE, FALSE, 61, 15, auxBus, M2100_R_BUS},
    {"AUX4A3", FALSE, FALSE, 97, 15, auxBus, M2100_R_BUS},
    {"AUX4A4", FALSE, FALSE, 133, 15, auxBus, M2100_R_BUS},
};

// A row's index is also the index of its OUTPUT_DATA. VO2 reaches furthest, 18 + 4 = 22, so a
// message of 23 bytes serves every row.
const OUTPUT_INFO QMC_OutputInfo[QMC_OUTPUTS] = {
    {"PGMV", TRUE, FALSE, 0, 0, QMC_videoMixer, M2100_R_QVIDEO},
    {"PSTV", TRUE, FALSE, 0, 4, QMC_videoMixer, M2100_R_QVIDEO},
    {"PGMVBUS1", FALSE, FALSE, 0, 0, QMC_auxBus, M2100_R_QBUS},
    {"PGMVBUS2", FALSE, FALSE, 0, 1, QMC_auxBus, M2100_R_QBUS},
    {"PSTVBUS1", FALSE, FALSE, 0, 4, QMC_auxBus, M2100_R_QBUS},
    {"PSTVBUS2", FALSE, FALSE, 0, 5, QMC_auxBus, M2100_R_QBUS},
    {"EMG", FALSE, FALSE, 0, 2, QMC_auxBus, M2100_R_QBUS},
    {"K1", FALSE, FALSE, 0, 8, QMC_auxBus, M2100_R_QBUS},
    {"K2", FALSE, FALSE, 0, 9, QMC_auxBus, M2100_R_QBUS},
    {"K3", FALSE, FALSE, 0, 10, QMC_auxBus, M2100_R_QBUS},
    {"K4", FALSE, FALSE, 0, 11, QMC_auxBus, M2100_R_QBUS},
    {"PGMA", TRUE, FALSE, 270, 12, QMC_pgmAudMixer, M2100_R_QPGMAUD},
    {"PSTA", TRUE, FALSE, 270, 12, QMC_pstAudMixer, M2100_R_QPSTAUD},
    {"PGMABUS1", FALSE, FALSE, 270, 12, QMC_audioBus, M2100_R_QBUS},
    {"PGMABUS2", FALSE, FALSE, 270, 13, QMC_audioBus, M2100_R_QBUS},
    {"PSTABUS1", FALSE, FALSE, 270, 16, QMC_audioBus, M2100_R_QBUS},
    {"VO1", FALSE, FALSE, 270, 15, QMC_audioBus, M2100_R_QBUS},
    {"VO2", FALSE, FALSE, 270, 18, QMC_audioBus, M2100_R_QBUS},
    {"PGMVTLY", TRUE, TRUE, 0, 3, QMC_bitmap, M2100_R_QBUS},
    {"PSTVTLY", TRUE, TRUE, 0, 7, QMC_bitmap, M2100_R_QBUS},
    {"PGMATLY", TRUE, TRUE, 0, 14, QMC_bitmap, M2100_R_QBUS},
    {"PSTATLY", TRUE, TRUE, 0, 17, QMC_bitmap, M2100_R_QBUS},
};

// ---- Decoding one message ----

namespace {

// A mixer row: every bit that differs from the stored map reaches the router; the new
// map is kept when the router took any of them.
BOOL m2100_mixer_row(SWR_CTRL& s, const OUTPUT_INFO& row, OUTPUT_DATA& out, const DWORD* words) {
  BOOL changed = FALSE;
  for (WORD w = 0; w < STATUS_WORDS; ++w) {
    // Stored 0101 and new 0110 differ in 0011: bit 0 is switched off, bit 1 on, and bit 2 is not
    // sent again.
    DWORD diff = words[w] ^ out.status[w];
    while (diff != 0) {
      const int bit = __builtin_ctz(diff);
      diff &= diff - 1;
      const DWORD input = w * 32u + static_cast<DWORD>(bit);
      // The name table has num_inputs entries, so this check must come before the lookup; the
      // remaining bits are still handled.
      if (input >= s.num_inputs) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      const BOOL on = (words[w] >> bit) & 1u ? TRUE : FALSE;
      if (_router_write_names_by_output_name(s.device_index, row.outputName, 1, on, TRUE, 1, s.pInputName[input],
                                             __FILE__, __LINE__))
        changed = TRUE;
    }
  }
  // When the router took nothing the old map stays, so the same bits differ again at the next
  // decoded message.
  if (changed) std::memcpy(out.status, words, sizeof out.status);
  return changed;
}

// A bus row: its one source, or cleared when the value lies outside the bus's range.
BOOL m2100_bus_row(SWR_CTRL& s, const OUTPUT_INFO& row, OUTPUT_DATA& out, DWORD value, BOOL first_refresh) {
  BOOL changed = FALSE;
  // A cleared status word reads as input 0, so a first message selecting input 0 would look
  // unchanged without first_refresh.
  if (value != out.status[0] || first_refresh) {
    if (value == BUS_NONE) {
      const MEMIDX o = get_router_output_index(s.device_index, row.outputName, 1);
      if (o != WORD_NONE && router_reconcile_inputs(s.device_index, o, 0, nullptr)) changed = TRUE;
    } else if (value < s.num_inputs) {
      changed = _router_write_names_by_output_name(s.device_index, row.outputName, 1, TRUE, FALSE, 1,
                                                   s.pInputName[value], __FILE__, __LINE__);
    }
  }
  // Stored whatever the router answered, unlike a mixer map.
  out.status[0] = value;
  return changed;
}

}  // namespace

BOOL decode_message(SWR_CTRL& s, const BYTE* msg, WORD len, BOOL first_refresh) {
  const bool qmc = s.protocol == PTCL_QMC;
  // The QMC walk covers every row because its last four are decoded even when not configured. The
  // classic walk stops after the highest used position, held to the size of the tables it indexes.
  const WORD walk = qmc ? QMC_OUTPUTS : (s.max_output[0] > OUTPUTS ? OUTPUTS : s.max_output[0]);
  BOOL changed = FALSE;
  for (WORD pos = 0; pos < walk; ++pos) {
    const OUTPUT_INFO& row = s.pOutputInfo[pos];
    OUTPUT_DATA& out = s.outputData[pos];
    if (!out.used && !row.used) continue;
    // A short message leaves the positions it does not reach as they were (a QMC
    // row's reach counts the header its decoder skips).
    if (row.msgPos + row.reach >= len) continue;
    // Zeroed for each row, because a bus decoder sets only word 0.
    DWORD words[STATUS_WORDS] = {};
    row.decodeFctn(msg + row.msgPos, row.inputOffset, words);
    if (row.mixer) {
      if (m2100_mixer_row(s, row, out, words)) changed = TRUE;
    } else if (m2100_bus_row(s, row, out, words[0], first_refresh)) {
      changed = TRUE;
    }
  }
  return changed;
}

}  // namespace m2100
