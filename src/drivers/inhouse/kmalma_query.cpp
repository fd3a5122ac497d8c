// The alarm queries: the tally keywords ALX (lists and counts of alarm conditions by
// status) and ALN (numbers and names of channels, signals and conditions) read the
// alarm model; and the override names that inputs of the alarm router give to the
// model's devices, channels, signals and conditions.
//
// Locks: a query holds the model locks of all four ports (port order 0-3, released in
// reverse) and then the pool lock of the device list and name table for its whole
// walk, and locks each object in the store while it reads it. An override write takes
// the same locks around each object it changes, so a query never reads a name half
// written; device resets take their port's model lock (kmalma_model.cpp).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"

void (*kmalma_query_step)() = nullptr;

namespace {

// Separator and per-status prefix sizes (terminator included).
constexpr WORD KMALMA_SEP_SIZE = 40;
constexpr WORD KMALMA_PREFIX_SIZE = 20;
constexpr WORD KMALMA_NAME_BUFFER = 40;
// A pattern element is at most 79 characters; longer ones are cut.
constexpr WORD KMALMA_ELEMENT_SIZE = 80;
// Override path parts are at most 16 characters; longer ones are cut.
constexpr WORD KMALMA_PART_SIZE = 17;
// The status letters visited by one mask; letters past this many are checked, not visited.
constexpr WORD KMALMA_VISITS_MAX = 256;
// Items a list remembers for its repeat check. Every remembered item is distinct and
// at most one is empty, so a list of at most KMALMA_ITEMS_MAX - 1 characters always
// has room for all of them; a list's room is cut to that.
constexpr WORD KMALMA_ITEMS_MAX = 320;
constexpr char KMALMA_BAD_MASK[] = "ALXbadMask";

// ---- Text output ----

// The place a query writes: the next character and the room left there. The text
// behind `at` is always terminated.
struct KmalmaOut {
  char* base;
  WORD pos;
  WORD room;
};

void kmalma_out_terminate(KmalmaOut& o) { o.base[o.pos] = '\0'; }

// Copies characters while there is room (separators, prefixes and literals).
void kmalma_out_copy(KmalmaOut& o, std::string_view s) {
  for (char c : s) {
    if (o.room == 0) break;
    o.base[o.pos++] = c;
    --o.room;
  }
  kmalma_out_terminate(o);
}

std::string_view kmalma_trim(std::string_view s) {
  const size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The text without its trailing blanks when all of it fits the room, else nothing.
WORD kmalma_display_string(KmalmaOut& o, std::string_view str) {
  const std::string_view s = kmalma_trim(str);
  if (s.size() > o.room) return 0;
  if (!s.empty()) std::memcpy(o.base + o.pos, s.data(), s.size());
  o.pos = static_cast<WORD>(o.pos + s.size());
  o.room = static_cast<WORD>(o.room - s.size());
  kmalma_out_terminate(o);
  return static_cast<WORD>(s.size());
}

// The number in decimal when its digits fit the room, else nothing.
WORD kmalma_display_numeric(KmalmaOut& o, WORD number) {
  char digits[8];
  const int n = std::snprintf(digits, sizeof digits, "%d", number);
  if (n < 0 || n > o.room) {
    dbg_printf("\ndspnum endofbuf ");
    return 0;
  }
  return kmalma_display_string(o, digits);
}

// ---- Model access ----

bool kmalma_is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A decimal argument as atoi reads it, held within int.
int kmalma_number(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, -2147483647LL, 2147483647LL));
}

// A text padded with blanks (cut) to `size` characters, for a binary-name lookup.
void kmalma_pad(const char* text, char* out, WORD size) {
  WORD i = 0;
  for (; i < size && text[i] != '\0'; ++i) out[i] = text[i];
  for (; i < size; ++i) out[i] = ' ';
  out[size] = '\0';
}

// The name of an object without trailing blanks.
std::string_view kmalma_object_name(OBTHDL type, OBJIDX index, char (&buffer)[KMALMA_NAME_BUFFER]) {
  std::memset(buffer, 0, sizeof buffer);
  if (type == 0xFFFF || index == 0xFFFF) return {};
  object_name_get(type, index, buffer, sizeof buffer - 1);
  return kmalma_trim(buffer);
}

// The device's name as the name table holds it; the record keeps a padded copy.
std::string_view kmalma_device_name(WORD device_index) {
  if (device_index >= KMALMA_DEVICES) return {};
  const KMALMA_DEVCTRL& d = kmalma_devctrl[device_index];
  return kmalma_trim(std::string_view(d.link.name, sizeof d.link.name));
}

// How a level of an address was given.
enum KmalmaForm { KMF_NONE, KMF_SLOT, KMF_NAME };

// Resolves one level below an object: "#n" (digits only) is slot n - 1, "##name" the
// object named by the text less its first character, any other text that name padded
// to `name_size`. Returns the slot, or -1 when nothing is found.
int kmalma_resolve(OBTHDL type, const OBJIDX* slots, WORD slot_count, WORD name_size, const char* text,
                   KmalmaForm* form) {
  *form = KMF_NAME;
  if (type == 0xFFFF) return -1;
  const char* name = text;
  if (text[0] == '#') {
    if (text[1] == '#') {
      name = text + 1;
    } else {
      bool digits = text[1] != '\0';
      for (const char* p = text + 1; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
      if (digits) {
        *form = KMF_SLOT;
        const long n = std::strtol(text + 1, nullptr, 10);
        if (n < 1 || n > slot_count) return -1;
        const OBJIDX o = slots[n - 1];
        return o != 0xFFFF && object_valid(type, o) ? static_cast<int>(n - 1) : -1;
      }
    }
  }
  char padded[KMALMA_COND_NAME + 1];
  kmalma_pad(name, padded, name_size);
  const OBJIDX found = object_find(type, padded);
  if (found == 0xFFFF) return -1;
  // A name found gives the slot that holds the object (its id).
  for (WORD i = 0; i < slot_count; ++i)
    if (slots[i] == found) return i;
  return -1;
}

// The model locks of all four ports in port order, then the pool lock of the device
// list and name table; released in reverse.
class KmalmaModelLock {
 public:
  KmalmaModelLock() {
    for (KMALMA_COMCTRL& p : kmalma_comctrl) rws_lockw(&p.rws);
    kmalma::pool_lock().lock();
  }
  ~KmalmaModelLock() {
    kmalma::pool_lock().unlock();
    for (WORD i = KMALMA_PORTS; i > 0; --i) rws_unlockw(&kmalma_comctrl[i - 1].rws);
  }
  KmalmaModelLock(const KmalmaModelLock&) = delete;
  KmalmaModelLock& operator=(const KmalmaModelLock&) = delete;
};

// ---- Masks ----

struct KmalmaMask {
  char sep[KMALMA_SEP_SIZE] = "";
  char prefix[AC_MAX][KMALMA_PREFIX_SIZE] = {};
  BYTE visit[KMALMA_VISITS_MAX] = {};
  WORD visits = 0;
};

const BYTE default_maskidx[5] = {AC_NEW, AC_PAST, AC_ACT, AC_DSB, AC_NORM};

// Status of a mask letter; 0xFF for any other character.
BYTE mask_code_lookup(char c) {
  switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'O': return AC_NORM;
    case 'P': return AC_PAST;
    case 'A': return AC_ACT;
    case 'N': return AC_NEW;
    case 'D': return AC_DSB;
    default: return 0xFF;
  }
}

// Parses a mask; FALSE for a bad one.
bool kmalma_mask_parse(const char* mask, UNIT_TYPE type, KmalmaMask& m) {
  const char* p = mask;
  WORD n = 0;
  while (*p != '\0' && !kmalma_is_alnum(*p)) {
    if (n < KMALMA_SEP_SIZE - 1) m.sep[n++] = *p;
    ++p;
  }
  m.sep[n] = '\0';
  if (type == EXP_ROPC) std::snprintf(m.sep, sizeof m.sep, ",");
  if (*p == '\0') {
    for (BYTE s : default_maskidx) m.visit[m.visits++] = s;
    return true;
  }
  while (*p != '\0') {
    // Letters, then ':' and a prefix, or the end of the mask.
    BYTE group[KMALMA_VISITS_MAX];
    WORD letters = 0;
    for (; *p != '\0' && *p != ':' && *p != ';'; ++p) {
      const BYTE s = mask_code_lookup(*p);
      if (s == 0xFF) return false;
      if (letters < KMALMA_VISITS_MAX) group[letters++] = s;
    }
    if (*p == ';') return false;
    for (WORD i = 0; i < letters && m.visits < KMALMA_VISITS_MAX; ++i) m.visit[m.visits++] = group[i];
    if (*p == '\0') break;
    ++p;  // ':'
    char prefix[KMALMA_PREFIX_SIZE] = "";
    WORD k = 0;
    for (; *p != '\0' && *p != ';' && k < KMALMA_PREFIX_SIZE - 1; ++p)
      prefix[k++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    prefix[k] = '\0';
    // A prefix longer than 19 characters: the rest begins the next group.
    if (*p == ';') ++p;
    for (WORD i = 0; i < letters; ++i) std::memcpy(m.prefix[group[i]], prefix, sizeof prefix);
  }
  return true;
}

// ---- Device iteration ----

struct GNDWKSPC {
  HASHSCAN_WKSPC hash_wkspc{};
  HASH_HDL ht = 0xFFFF;     // the table to restart the scan on; 0xFFFF continues it
  const char* name = "";    // the rest of the pattern
  size_t current = 0;       // position in the device list
  WORD loopcount = 0;
  WORD last = KMALMA_NONE;  // the node met last
};

using KmalmaDeviceIter = BOOL (*)(const char* device_string, WORD* alm_device_index, GNDWKSPC* wkspc);

BOOL get_all_devices(const char*, WORD* alm_device_index, GNDWKSPC* w) {
  const std::vector<WORD>& list = kmalma::device_list();
  while (w->current < list.size()) {
    const WORD index = list[w->current++];
    if (index == w->last) {
      REPORT_ERROR(RPT_FATAL, "");
      continue;
    }
    w->last = index;
    if (index >= KMALMA_DEVICES || !kmalma_devctrl[index].in_use) continue;
    *alm_device_index = index;
    return TRUE;
  }
  return FALSE;
}

BOOL get_this_device(const char*, WORD*, GNDWKSPC* w) { return w->loopcount++ == 0 ? TRUE : FALSE; }

bool kmalma_pattern_separator(char c) { return c == '*' || c == ';'; }

BOOL get_next_device(const char*, WORD* alm_device_index, GNDWKSPC* w) {
  for (;;) {
    const char* text = w->name;
    size_t length = 0;
    while (text[length] != '\0' && !kmalma_pattern_separator(text[length])) ++length;
    if (text[0] == '\0') return FALSE;
    // Elements longer than the buffer are compared by their first 79 characters.
    char element[KMALMA_ELEMENT_SIZE];
    const size_t kept = std::min<size_t>(length, KMALMA_ELEMENT_SIZE - 1);
    std::memcpy(element, text, kept);
    element[kept] = '\0';
    char name[KMALMA_NAME_BUFFER] = "";
    WORD index = KMALMA_NONE;
    while (hash_alm_chnl_scan2(w->ht, &w->hash_wkspc, name, KMALMA_NAME_BUFFER - 1, &index)) {
      w->ht = 0xFFFF;
      const bool match = std::strncmp(name, element, kept) == 0;
      if (debug_output_verbosity & 0x100)
        dbg_printf("\ngndev: %d: %.*s %s %s", index, static_cast<int>(kept), element, name, match ? "(match) " : "");
      if (match && index < KMALMA_DEVICES && kmalma_devctrl[index].in_use) {
        *alm_device_index = index;
        return TRUE;
      }
    }
    // The element is used up: pass it and the separators after it, and scan again.
    text += length;
    while (kmalma_pattern_separator(*text)) ++text;
    w->name = text;
    w->ht = kmalma::device_names();
    w->hash_wkspc = {};
  }
}

// ---- The addressed part of the tree ----

// A resolved address: the device (or a pattern, or every device), and the slots of
// the channel, signal and condition given.
struct KmalmaAddress {
  WORD depth = 0;
  const char* pattern = nullptr;
  WORD device = KMALMA_NONE;
  int channel = -1, signal = -1, condition = -1;
  KmalmaForm form[4] = {KMF_NONE, KMF_NONE, KMF_NONE, KMF_NONE};
};

// One condition met by a walk, with the objects above it (each locked meanwhile).
struct KmalmaHit {
  BYTE status;
  const KMALMA_DEVCTRL* dev;
  WORD ch, sg, cd;  // slots
  OBTHDL chnl_type, sign_type, cond_type;
  const KMALMA_CHNL* chnl;
  const KMALMA_SIGN* sign;
  const KMALMA_COND* cond;
};

// Status row of a status code.
int kmalma_row(BYTE status) { return kmalma_status_idx[status] - 1; }

// Walks the conditions of one status under the address within one device: `fnc(hit)`.
template <class F>
void kmalma_walk_device(const KmalmaAddress& a, BYTE status, WORD device_index, F&& fnc) {
  const KMALMA_DEVCTRL& dev = kmalma_devctrl[device_index];
  const int d = kmalma_row(status);
  if (d < 0 || dev.object_type == 0xFFFF) return;
  KmalmaHit h{status, &dev, 0, 0, 0, dev.object_type, 0xFFFF, 0xFFFF, nullptr, nullptr, nullptr};
  auto conditions = [&](const KMALMA_SIGN& sign) {
    auto one = [&](WORD cd) {
      if (cd >= KMALMA_CONDITIONS) return;
      kmalma::Held<KMALMA_COND> cond(sign.object_type, sign.object_list[cd]);
      if (!cond) return;
      h.cd = cd;
      h.cond_type = sign.object_type;
      h.cond = &*cond;
      fnc(h);
    };
    if (a.depth == 4) {
      kmalma::Held<KMALMA_COND> cond(sign.object_type, sign.object_list[a.condition]);
      if (cond && cond->status == status) one(static_cast<WORD>(a.condition));
      return;
    }
    const WORD n = std::min<WORD>(sign.status_length[d], KMALMA_CONDITIONS);
    for (WORD i = 0; i < n; ++i) one(sign.status_list[d][i]);
  };
  auto signals = [&](const KMALMA_CHNL& chnl) {
    auto one = [&](WORD sg) {
      if (sg >= KMALMA_SIGNALS) return;
      kmalma::Held<KMALMA_SIGN> sign(chnl.object_type, chnl.object_list[sg]);
      if (!sign) return;
      h.sg = sg;
      h.sign_type = chnl.object_type;
      h.sign = &*sign;
      conditions(*sign);
    };
    if (a.depth >= 3) return one(static_cast<WORD>(a.signal));
    const WORD n = std::min<WORD>(chnl.status_length[d], KMALMA_SIGNALS);
    for (WORD i = 0; i < n; ++i) one(chnl.status_list[d][i]);
  };
  auto channel = [&](WORD ch) {
    if (ch >= KMALMA_CHANNELS) return;
    kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
    if (!chnl) return;
    h.ch = ch;
    h.chnl = &*chnl;
    signals(*chnl);
  };
  if (a.depth >= 2) return channel(static_cast<WORD>(a.channel));
  const WORD n = std::min<WORD>(dev.status_length[d], KMALMA_CHANNELS);
  for (WORD i = 0; i < n; ++i) channel(dev.status_list[d][i]);
}

// Every device the address yields (the pattern's, the one device, or every device):
// `fnc(device_index)`.
template <class F>
void kmalma_each_device(const KmalmaAddress& a, F&& fnc) {
  GNDWKSPC w;
  KmalmaDeviceIter iter = get_all_devices;
  WORD device = 0;
  if (a.pattern != nullptr) {
    iter = get_next_device;
    w.name = a.pattern;
    w.ht = kmalma::device_names();
  } else if (a.device != KMALMA_NONE) {
    iter = get_this_device;
    device = a.device;
  }
  while (iter(a.pattern, &device, &w)) fnc(device);
}

// The conditions of one status in every device the address yields.
template <class F>
void kmalma_walk(const KmalmaAddress& a, BYTE status, F&& fnc) {
  kmalma_each_device(a, [&](WORD device) { kmalma_walk_device(a, status, device, fnc); });
}

// Resolves det/chnl/sig/cond; FALSE for an empty result.
bool kmalma_address(const char* det, const char* chnl, const char* sig, const char* cond, KmalmaAddress& a) {
  if (det[0] == '\0') return true;
  if (std::strpbrk(det, "*;") != nullptr) {
    a.pattern = det;
    return true;
  }
  WORD index = KMALMA_NONE;
  if (!hash_alm_chnl_get_index(kmalma::device_names(), det, &index) || index >= KMALMA_DEVICES ||
      !kmalma_devctrl[index].in_use)
    return false;
  a.device = index;
  a.depth = 1;
  const KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
  if (chnl[0] == '\0') return true;
  a.channel = kmalma_resolve(dev.object_type, dev.object_list, KMALMA_CHANNELS, KMALMA_CHNL_NAME, chnl, &a.form[1]);
  if (a.channel < 0) return false;
  a.depth = 2;
  kmalma::Held<KMALMA_CHNL> ch(dev.object_type, dev.object_list[a.channel]);
  if (!ch || ch->object_type == 0xFFFF) return false;
  if (sig[0] == '\0') return true;
  a.signal = kmalma_resolve(ch->object_type, ch->object_list, KMALMA_SIGNALS, KMALMA_SIGN_NAME, sig, &a.form[2]);
  if (a.signal < 0) return false;
  a.depth = 3;
  kmalma::Held<KMALMA_SIGN> sg(ch->object_type, ch->object_list[a.signal]);
  if (!sg || sg->object_type == 0xFFFF) return false;
  if (cond[0] == '\0') return true;
  a.condition = kmalma_resolve(sg->object_type, sg->object_list, KMALMA_CONDITIONS, KMALMA_COND_NAME, cond, &a.form[3]);
  if (a.condition < 0) return false;
  a.depth = 4;
  kmalma::Held<KMALMA_COND> cd(sg->object_type, sg->object_list[a.condition]);
  if (!cd) return false;
  if (!kmalma_status_valid(cd->status)) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  return true;
}

// ---- Fields ----

// The letter fields, the same at every depth.
void kmalma_object_display(KmalmaOut& o, char field, const KmalmaHit& h) {
  // No room: a name is left out without being read (numbers still report it).
  if (o.room == 0 && field != 'b' && field != 'c' && field != 'd') return;
  char name[KMALMA_NAME_BUFFER];
  switch (field) {
    case 'A': kmalma_display_string(o, kmalma_device_name(h.dev->device_index)); break;
    case 'B': kmalma_display_string(o, kmalma_object_name(h.dev->object_type, h.dev->object_list[h.ch], name)); break;
    case 'C': kmalma_display_string(o, kmalma_object_name(h.sign_type, h.chnl->object_list[h.sg], name)); break;
    case 'D': kmalma_display_string(o, kmalma_object_name(h.cond_type, h.sign->object_list[h.cd], name)); break;
    case 'E': kmalma_display_string(o, h.dev->long_name); break;
    case 'F': kmalma_display_string(o, h.chnl->long_name); break;
    case 'G': kmalma_display_string(o, h.sign->long_name); break;
    case 'H': kmalma_display_string(o, h.cond->long_name); break;
    case 'b': kmalma_display_numeric(o, static_cast<WORD>(h.ch + 1)); break;
    case 'c': kmalma_display_numeric(o, static_cast<WORD>(h.sg + 1)); break;
    case 'd': kmalma_display_numeric(o, static_cast<WORD>(h.cd + 1)); break;
    case 'e': kmalma_display_string(o, h.dev->short_name); break;
    case 'f': kmalma_display_string(o, h.chnl->short_name); break;
    case 'g': kmalma_display_string(o, h.sign->short_name); break;
    case 'h': kmalma_display_string(o, h.cond->short_name); break;
    default: break;
  }
}

// The digit fields, whose level follows the depth of the address.
void kmalma_digit_display(KmalmaOut& o, char field, WORD depth, const KmalmaHit& h) {
  if (o.room == 0 && field != '0' && field != '4') return;
  char name[KMALMA_NAME_BUFFER];
  if (field == '4') {
    kmalma_display_numeric(o, h.status);
    return;
  }
  if (field == '5') {
    kmalma_display_string(o, kmalma_status_name[h.status < AC_MAX ? h.status : AC_MAX - 1]);
    return;
  }
  if (field < '0' || field > '3') return;
  switch (depth) {
    case 0:
      if (field == '1') kmalma_display_string(o, kmalma_device_name(h.dev->device_index));
      if (field == '2') kmalma_display_string(o, h.dev->short_name);
      if (field == '3') kmalma_display_string(o, h.dev->long_name);
      break;
    case 1:
      if (field == '0') kmalma_display_numeric(o, static_cast<WORD>(h.ch + 1));
      if (field == '1') kmalma_display_string(o, kmalma_object_name(h.dev->object_type, h.dev->object_list[h.ch], name));
      if (field == '2') kmalma_display_string(o, h.chnl->short_name);
      if (field == '3') kmalma_display_string(o, h.chnl->long_name);
      break;
    case 2:
      if (field == '0') kmalma_display_numeric(o, static_cast<WORD>(h.sg + 1));
      if (field == '1') kmalma_display_string(o, kmalma_object_name(h.sign_type, h.chnl->object_list[h.sg], name));
      if (field == '2') kmalma_display_string(o, h.sign->short_name);
      if (field == '3') kmalma_display_string(o, h.sign->long_name);
      break;
    case 3:
      if (field == '0') kmalma_display_numeric(o, static_cast<WORD>(h.cd + 1));
      if (field == '1') kmalma_display_string(o, kmalma_object_name(h.cond_type, h.sign->object_list[h.cd], name));
      if (field == '2') kmalma_display_string(o, h.cond->short_name);
      if (field == '3') kmalma_display_string(o, h.cond->long_name);
      break;
    default:
      break;
  }
}

// Walks the style: field characters, and literal runs between two of them.
void kmalma_style_display(KmalmaOut& o, const char* style, WORD depth, const KmalmaHit& h) {
  const char* p = style;
  char field = *p++;
  for (;;) {
    if (kmalma_is_alnum(field)) {
      if (std::isdigit(static_cast<unsigned char>(field)))
        kmalma_digit_display(o, field, depth, h);
      else
        kmalma_object_display(o, field, h);
    }
    const char* literal = p;
    while (*p != '\0' && !kmalma_is_alnum(*p)) ++p;
    if (*p == '\0') return;
    kmalma_out_copy(o, std::string_view(literal, static_cast<size_t>(p - literal)));
    field = *p++;
  }
}

// ---- List and summary ----

int kmalma_count(const KmalmaAddress& a, BYTE status, bool step);

struct KmalmaItem {
  WORD offset;
  WORD length;
};

void kmalma_display_list(KmalmaOut& o, const KmalmaAddress& a, const KmalmaMask& m, const char* style, int qty,
                         int idx, WORD counter_mode) {
  if (o.room > 1) --o.room;
  o.room = std::min<WORD>(o.room, KMALMA_ITEMS_MAX - 1);
  int num_item = 0;
  if (a.depth == 4) {
    num_item = 1;
  } else {
    // The rows hold only conditions that have their object: counted without reading them.
    for (WORD v = 0; v < m.visits; ++v) num_item += kmalma_count(a, m.visit[v], false);
  }
  std::array<KmalmaItem, KMALMA_ITEMS_MAX> items;
  WORD item_count = 0;
  int counter = 0;
  for (WORD v = 0; v < m.visits; ++v) {
    const BYTE status = m.visit[v];
    kmalma_walk(a, status, [&](const KmalmaHit& h) {
      if (kmalma_query_step != nullptr) kmalma_query_step();
      if (!kmalma_display_window(counter_mode, idx, qty, num_item, &counter)) return;
      const WORD start = o.pos, room = o.room;
      if (o.pos > 0) kmalma_out_copy(o, m.sep);
      kmalma_out_copy(o, m.prefix[status]);
      const WORD mark = o.pos;
      kmalma_style_display(o, style, a.depth, h);
      const std::string_view text(o.base + mark, o.pos - mark);
      for (WORD i = 0; i < item_count; ++i) {
        if (std::string_view(o.base + items[i].offset, items[i].length) == text) {
          o.pos = start;
          o.room = room;
          kmalma_out_terminate(o);
          return;
        }
      }
      if (item_count < items.size()) items[item_count++] = {mark, static_cast<WORD>(text.size())};
    });
  }
}

// The conditions of one status in the addressed part of the tree, by the status rows
// down to the signals' counts (depth 4: the condition itself).
int kmalma_count(const KmalmaAddress& a, BYTE status, bool step) {
  int total = 0;
  const int d = kmalma_row(status);
  if (d < 0) return 0;
  if (a.depth == 4) {
    kmalma_walk(a, status, [&](const KmalmaHit&) { ++total; });
    return total;
  }
  kmalma_each_device(a, [&](WORD device) {
    if (step && kmalma_query_step != nullptr) kmalma_query_step();
    const KMALMA_DEVCTRL& dev = kmalma_devctrl[device];
    if (dev.object_type == 0xFFFF) return;
    auto add_signal = [&](const KMALMA_CHNL& chnl, WORD sg) {
      if (sg >= KMALMA_SIGNALS) return;
      kmalma::Held<KMALMA_SIGN> sign(chnl.object_type, chnl.object_list[sg]);
      if (sign) total += std::min<WORD>(sign->status_length[d], KMALMA_CONDITIONS);
    };
    auto add_channel = [&](WORD ch) {
      if (ch >= KMALMA_CHANNELS) return;
      kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
      if (!chnl) return;
      if (a.depth == 3) return add_signal(*chnl, static_cast<WORD>(a.signal));
      const WORD n = std::min<WORD>(chnl->status_length[d], KMALMA_SIGNALS);
      for (WORD i = 0; i < n; ++i) add_signal(*chnl, chnl->status_list[d][i]);
    };
    if (a.depth >= 2) {
      add_channel(static_cast<WORD>(a.channel));
    } else {
      const WORD n = std::min<WORD>(dev.status_length[d], KMALMA_CHANNELS);
      for (WORD i = 0; i < n; ++i) add_channel(dev.status_list[d][i]);
    }
  });
  return total;
}

void kmalma_display_summary(KmalmaOut& o, const KmalmaAddress& a, const KmalmaMask& m) {
  WORD total = 0;
  for (WORD v = 0; v < m.visits; ++v) total = static_cast<WORD>(total + kmalma_count(a, m.visit[v], true));
  kmalma_display_numeric(o, total);
}

// ---- Name overrides ----

// Splits an override path at ':' into at most four parts, each cut to 16 characters.
WORD kmalma_override_split(const char* path, char (&parts)[4][KMALMA_PART_SIZE]) {
  WORD level = 0;
  const char* p = path;
  while (level < 4) {
    WORD n = 0;
    for (; *p != '\0' && *p != ':'; ++p)
      if (n < KMALMA_PART_SIZE - 1) parts[level][n++] = *p;
    parts[level][n] = '\0';
    ++level;
    if (*p != ':') break;
    ++p;
  }
  return level;
}

// One level of an override path below an object: "##name", "#n" (atoi) or a name.
// FALSE when the slot is out of range (the override stops); *slot -1 when not found.
bool kmalma_override_level(OBTHDL type, const OBJIDX* slots, WORD slot_count, WORD name_size, const char* part,
                           int* slot) {
  *slot = -1;
  const char* name = part;
  if (part[0] == '#' && part[1] != '#') {
    const int n = kmalma_number(part + 1);
    if (n < 1 || n > slot_count) return false;
    if (slots[n - 1] != 0xFFFF && object_valid(type, slots[n - 1])) *slot = n - 1;
    return true;
  }
  if (part[0] == '#') name = part + 1;
  char padded[KMALMA_COND_NAME + 1];
  kmalma_pad(name, padded, name_size);
  const OBJIDX found = object_find(type, padded);
  if (found == 0xFFFF) return true;
  for (WORD i = 0; i < slot_count; ++i)
    if (slots[i] == found) *slot = i;
  return true;
}

void kmalma_override_copy(char (&to)[KMALMA_OVERRIDE_SIZE], const char* from) {
  std::snprintf(to, sizeof to, "%.19s", from);
}

}  // namespace

BOOL kmalma_display_window(WORD mode, int start, int qty, int num_item, int* counter) {
  BOOL r = FALSE;
  switch (mode) {
    case 0:
      r = TRUE;
      break;
    case 1:
      if (num_item > 0) r = *counter == ((start % num_item) + num_item) % num_item ? TRUE : FALSE;
      break;
    case 2:
      r = *counter < std::min(qty, num_item) ? TRUE : FALSE;
      break;
    case 3:
      r = start <= *counter && static_cast<long long>(*counter) < static_cast<long long>(start) + qty ? TRUE : FALSE;
      break;
    default:
      break;
  }
  ++*counter;
  return r;
}

WORD kmalma_get_alarm_status(char* buffer, short buffer_length, const char* det, const char* chnl, const char* sig,
                             const char* cond, const char* mask, const char* style, const char* length,
                             const char* qty, const char* idx, BOOL, UNIT_TYPE type) {
  if (buffer == nullptr || buffer_length < 1) return 0;
  buffer[0] = '\0';
  int room = buffer_length;
  if (length[0] != '\0') room = std::min(kmalma_number(length), buffer_length - 1);
  room = std::clamp(room, 0, buffer_length - 1);
  const WORD counter_mode = static_cast<WORD>((idx[0] != '\0' ? 1 : 0) | (qty[0] != '\0' ? 2 : 0));
  KmalmaOut o{buffer, 0, static_cast<WORD>(room)};
  KmalmaModelLock lock;
  KmalmaAddress a;
  if (!kmalma_address(det, chnl, sig, cond, a)) return 0;
  KmalmaMask m;
  if (!kmalma_mask_parse(mask, type, m)) {
    // The list keeps one character spare, the summary does not.
    if (style[0] != '\0' && room > 1) --room;
    std::snprintf(buffer, static_cast<size_t>(room) + 1, "%s", KMALMA_BAD_MASK);
    return 0;
  }
  if (style[0] != '\0')
    kmalma_display_list(o, a, m, style, kmalma_number(qty), kmalma_number(idx), counter_mode);
  else
    kmalma_display_summary(o, a, m);
  return 0;
}

WORD kmalma_get_alarm_name(char* buffer, short buffer_length, const char* det, const char* chnl, const char* sig,
                           const char* cond, const char* style, BOOL, UNIT_TYPE) {
  if (buffer == nullptr || buffer_length < 1) return 0;
  buffer[0] = '\0';
  const int style_number = kmalma_number(style);
  KmalmaOut o{buffer, 0, static_cast<WORD>(buffer_length - 1)};
  KmalmaModelLock lock;
  WORD index = KMALMA_NONE;
  if (!hash_alm_chnl_get_index(kmalma::device_names(), det, &index) || index >= KMALMA_DEVICES ||
      !kmalma_devctrl[index].in_use)
    return 0;
  const KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
  if (dev.object_type == 0xFFFF || chnl[0] == '\0') return 0;
  KmalmaForm form = KMF_NONE;
  const int ch = kmalma_resolve(dev.object_type, dev.object_list, KMALMA_CHANNELS, KMALMA_CHNL_NAME, chnl, &form);
  if (ch < 0) return 0;
  kmalma::Held<KMALMA_CHNL> channel(dev.object_type, dev.object_list[ch]);
  if (!channel || channel->object_type == 0xFFFF) return 0;
  OBTHDL type = dev.object_type;
  OBJIDX object = dev.object_list[ch];
  int slot = ch;
  if (sig[0] != '\0') {
    const int sg = kmalma_resolve(channel->object_type, channel->object_list, KMALMA_SIGNALS, KMALMA_SIGN_NAME, sig, &form);
    if (sg < 0) return 0;
    kmalma::Held<KMALMA_SIGN> signal(channel->object_type, channel->object_list[sg]);
    if (!signal || signal->object_type == 0xFFFF) return 0;
    type = channel->object_type;
    object = channel->object_list[sg];
    slot = sg;
    if (cond[0] != '\0') {
      const int cd = kmalma_resolve(signal->object_type, signal->object_list, KMALMA_CONDITIONS, KMALMA_COND_NAME,
                                    cond, &form);
      if (cd < 0) return 0;
      type = signal->object_type;
      object = signal->object_list[cd];
      slot = cd;
    }
  }
  if (style_number != 0 && style_number != 1) return 0;
  if (form == KMF_SLOT) {
    char name[KMALMA_NAME_BUFFER];
    kmalma_display_string(o, kmalma_object_name(type, object, name));
  } else {
    kmalma_display_numeric(o, static_cast<WORD>(slot + 1));
  }
  return 0;
}

void _kmalma_name_override(const char* alarm_name, const char* short_name, const char* long_name) {
  dbg_printf("\nnameovr: %s:%s:%s", alarm_name, short_name, long_name);
  char parts[4][KMALMA_PART_SIZE] = {};
  const WORD level = kmalma_override_split(alarm_name, parts);
  KmalmaModelLock lock;
  WORD index = KMALMA_NONE;
  if (!hash_alm_chnl_get_index(kmalma::device_names(), parts[0], &index) || index >= KMALMA_DEVICES) return;
  KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
  if (!dev.in_use || dev.object_type == 0xFFFF) return;
  if (level == 1) {
    if (parts[0][0] == '\0') return;
    kmalma_override_copy(dev.short_name, short_name);
    kmalma_override_copy(dev.long_name, long_name);
    return;
  }
  int ch = -1;
  if (parts[1][0] != '\0' &&
      !kmalma_override_level(dev.object_type, dev.object_list, KMALMA_CHANNELS, KMALMA_CHNL_NAME, parts[1], &ch))
    return;
  if (ch < 0) return;
  kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
  if (!chnl) return;
  if (level == 2) {
    kmalma_override_copy(chnl->short_name, short_name);
    kmalma_override_copy(chnl->long_name, long_name);
    return;
  }
  int sg = -1;
  if (chnl->object_type == 0xFFFF || parts[2][0] == '\0' ||
      !kmalma_override_level(chnl->object_type, chnl->object_list, KMALMA_SIGNALS, KMALMA_SIGN_NAME, parts[2], &sg) ||
      sg < 0)
    return;
  kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[sg]);
  if (!sign) return;
  if (level == 3) {
    kmalma_override_copy(sign->short_name, short_name);
    kmalma_override_copy(sign->long_name, long_name);
    return;
  }
  int cd = -1;
  if (sign->object_type == 0xFFFF || parts[3][0] == '\0' ||
      !kmalma_override_level(sign->object_type, sign->object_list, KMALMA_CONDITIONS, KMALMA_COND_NAME, parts[3],
                             &cd) ||
      cd < 0)
    return;
  kmalma::Held<KMALMA_COND> condition(sign->object_type, sign->object_list[cd]);
  if (!condition) return;
  kmalma_override_copy(condition->short_name, short_name);
  kmalma_override_copy(condition->long_name, long_name);
}

void kmalma_name_override_refresh(KMALMA_COMCTRL& port) {
  if (kmalma::debug_port(port.link.logical_port) && (debug_output_verbosity & 2))
    dbg_printf("\nALM[%d] getting overrides", port.link.logical_port);
  const MEMIDX router = port.router_index;
  if (router == KMALMA_NONE) return;
  // Each input is read under the input array's lock, and applied after it: the model
  // locks come later in the lock order than the array's.
  for (WORD i = 0; array_scan2(atp_router_input, &i); ++i) {
    char short_name[KMALMA_OVERRIDE_SIZE] = "";
    char long_name[KMALMA_OVERRIDE_SIZE] = "";
    bool ours = false;
    if (auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, i, __FILE__, __LINE__))) {
      ours = in->router == router;
      if (ours) {
        kmalma_override_copy(short_name, in->short_name);
        kmalma_override_copy(long_name, in->long_name);
      }
      array_unlock_element(atp_router_input, __FILE__, __LINE__);
    }
    if (!ours) continue;
    char device_name[KMALMA_OVERRIDE_SIZE + 1] = "";
    const WORD n = get_router_input_name(router, device_name, KMALMA_OVERRIDE_SIZE, 1, i);
    device_name[std::min<WORD>(n, KMALMA_OVERRIDE_SIZE)] = '\0';
    if (device_name[0] != '\0') _kmalma_name_override(device_name, short_name, long_name);
  }
}

const DRIVER_DESC kmalma_driver = {
    .name = "KMALMA",
    .get_alarm_status = kmalma_get_alarm_status,
    .get_alarm_name = kmalma_get_alarm_name,
};
