// The R12 router's presets: per port, 600 presets in 128 groups of at most 250 buses,
// their file "<router>.R12" and the debug page's lines (see kmr12.h).
//
// Invariant (under store_lock): in every group, for each position i below `put`, the
// `lookup` entry of the bus of the preset at list position i holds i; each pool entry
// is either on the free stack or in exactly one group list.
//
// File: per group 0-127 a 2-byte count and that many 16-byte records (group, padding,
// bus, six inputs; little-endian), then the CRC-16/ARC of every byte before it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/inhouse/kmr12.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "router/router.h"
#include "system/option_globals.h"

namespace {

// One past the last pool entry (0-599), so a single test of `>= KMR12_PRESETS` rejects an empty
// slot along with any other unusable index.
constexpr WORD KMR12P_EMPTY = KMR12_PRESETS;   // an empty list slot
// One past the last list position (0-249), so `position >= KMR12_BUSES` covers a bus without a
// preset as well as a damaged lookup entry.
constexpr WORD KMR12P_NO_BUS = KMR12_BUSES;    // a bus without a preset
constexpr WORD KMR12P_FILE_USER = 0;
constexpr size_t KMR12P_NAME_SIZE = 20;         // "%s.R12": at most 19 characters
constexpr size_t KMR12P_ROUTER_NAME = 21;       // a router name: at most 20 characters
constexpr const char* KMR12P_RANGE = "KMR12: received group out of range ";

// A `debug_channel` of 255 selects every port; any other value selects only the logical port of
// that number.
bool kmr12p_debug_port(LPORT lport) { return debug_channel == 255 || debug_channel == lport; }

// Low byte first whatever the host's byte order: 600 (0x0258) goes out as 0x58, 0x02. kmr12p_get16
// is the inverse.
void kmr12p_put16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v & 0xFF));
  out.push_back(static_cast<BYTE>(v >> 8));
}
WORD kmr12p_get16(const BYTE* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }

// Empties the store (store_lock held).
void kmr12p_empty(KMR12_PORT& p) {
  p.presettop = 0;
  // Pushed from 599 down to 0, so the stack is full (`presettop` 600) and the first pop yields
  // entry 0, the next entry 1.
  for (WORD i = KMR12_PRESETS; i > 0; --i) p.presetfreelist[p.presettop++] = static_cast<WORD>(i - 1);
  memset(p.preset_pool, 0, sizeof p.preset_pool);
  for (kmr12::PRESET_LIST& g : p.preset_list) {
    for (WORD& s : g.list) s = KMR12P_EMPTY;
    for (WORD& s : g.lookup) s = KMR12P_NO_BUS;
    g.put = 0;
  }
}

// Removes the preset of (group, bus) (store_lock held, group and bus in range).
void kmr12p_clear(KMR12_PORT& p, WORD group, WORD bus) {
  kmr12::PRESET_LIST& g = p.preset_list[group];
  // Quick exit for an empty group; clearing everything calls this for all 32,000 group and bus
  // pairs.
  if (g.put == 0) return;
  const WORD position = g.lookup[bus];
  if (position >= KMR12_BUSES) return;
  const WORD entry = g.list[position];
  if (entry >= KMR12_PRESETS) return;
  // The lookup entry goes before the list is shifted. The pool record itself is not wiped: it
  // keeps its old contents until the entry is allocated again.
  g.lookup[bus] = KMR12P_NO_BUS;
  if (p.presettop < KMR12_PRESETS) p.presetfreelist[p.presettop++] = entry;
  // Closes the gap so that the list stays dense and in loading order, and moves the lookup of each
  // shifted bus with it. With buses 5, 9, 7 at positions 0-2, clearing bus 9 moves the entry of
  // bus 7 to position 1 and sets lookup[7] to 1; slot 2 becomes empty and `put` 2.
  for (WORD i = position; i + 1 < g.put; ++i) {
    g.list[i] = g.list[i + 1];
    if (g.list[i] < KMR12_PRESETS) g.lookup[p.preset_pool[g.list[i]].bus] = i;
  }
  g.list[g.put - 1] = KMR12P_EMPTY;
  --g.put;
}

// The counts of presets and non-empty groups (store_lock held).
void kmr12p_totals(const KMR12_PORT& p, int* presets, int* groups) {
  *presets = 0;
  *groups = 0;
  for (const kmr12::PRESET_LIST& g : p.preset_list) {
    *presets += g.put;
    if (g.put) ++*groups;
  }
}

// An item size of 1 makes the result a byte count, which kmr12_preset_store compares with the
// image size to detect a short write.
size_t kmr12p_fwrite(const void* data, size_t length, FILE* file) { return fwrite(data, 1, length, file); }

}  // namespace

const KMR12_FILE_OPS kmr12_file_ops_default = {.write = kmr12p_fwrite};
KMR12_FILE_OPS kmr12_file_ops = kmr12_file_ops_default;

void kmr12_preset_init(KMR12_PORT* port) {
  if (port == nullptr) return;
  std::lock_guard<std::mutex> hold(port->store_lock);
  kmr12p_empty(*port);
}

// Adds a preset or replaces the one the bus already has in this group. Range checks come before
// the lock because group and bus index the tables directly; the input numbers are stored
// unchecked, as 250 or above simply means no input on that level.
void kmr12_preset_load(KMR12_PORT* port, BYTE group, WORD bus, const WORD* in) {
  if (port == nullptr) return;
  KMR12_PORT& p = *port;
  if (kmr12p_debug_port(p.logical_port))
    dbg_printf("\nKMR12[0] PL: grp=%d bus=%d ip=%d,%d,%d,%d,%d,%d", group, bus, in[0], in[1], in[2], in[3], in[4],
               in[5]);
  // Without bit 7 the byte is 0-127, exactly the index range of `preset_list`.
  if (group & 0x80) {
    REPORT_ERROR(RPT_WARNING, KMR12P_RANGE);
    return;
  }
  // The bus field carries 14 bits, the lookup table holds buses 0-249.
  if (bus >= KMR12_BUSES) {
    REPORT_ERROR(RPT_WARNING, "KMR12: received bus out of range ");
    return;
  }
  std::lock_guard<std::mutex> hold(p.store_lock);
  kmr12::PRESET_LIST& g = p.preset_list[group];
  // Stays at the empty value on every path that finds no entry, an exhausted pool included, so the
  // one test after the branches catches all failures.
  WORD entry = KMR12P_EMPTY;
  const WORD position = g.lookup[bus];
  if (position == KMR12P_NO_BUS) {
    // Each bus holds at most one position, so while the invariant holds a bus without a preset
    // implies fewer than 250 entries here. The test keeps the append inside `list` regardless.
    if (g.put >= KMR12_BUSES) {
      REPORT_ERROR(RPT_WARNING, "KMR12: Too many presets loaded");
    } else if (p.presettop > 0) {
      entry = p.presetfreelist[--p.presettop];
      // The lookup takes `put` before it is incremented: the third bus of a group gets position 2,
      // its entry goes to list[2] and `put` becomes 3.
      g.lookup[bus] = g.put;
      g.list[g.put++] = entry;
    }
  } else if (position < KMR12_BUSES) {
    // A repeated load reuses the entry and its position, so it uses no pool space and does not
    // change the order in which the group is taken.
    entry = g.list[position];
  } else {
    REPORT_ERROR(RPT_WARNING, "KMR12: bad preset list index found for a bus ");
  }
  if (entry >= KMR12_PRESETS) {
    REPORT_ERROR(RPT_WARNING, "KMR12: preset load failed ");
    return;
  }
  kmr12::PRESET& e = p.preset_pool[entry];
  e.group = group;
  e.pad = 0;
  e.bus = bus;
  for (WORD l = 0; l < KMR12_LEVELS; ++l) e.input[l] = in[l];
}

void kmr12_preset_clear(KMR12_PORT* port, BYTE group, WORD bus) {
  if (port == nullptr) return;
  if (group & 0x80) {
    REPORT_ERROR(RPT_WARNING, KMR12P_RANGE);
    return;
  }
  if (bus >= KMR12_BUSES) {
    REPORT_ERROR(RPT_WARNING, "KMR12: received bus out of range ");
    return;
  }
  std::lock_guard<std::mutex> hold(port->store_lock);
  kmr12p_clear(*port, group, bus);
}

void kmr12_preset_clear_group(KMR12_PORT* port, BYTE group) {
  if (port == nullptr) return;
  if (group & 0x80) {
    REPORT_ERROR(RPT_WARNING, KMR12P_RANGE);
    return;
  }
  std::lock_guard<std::mutex> hold(port->store_lock);
  // Goes by bus rather than by list position, because each removal shifts the positions behind it.
  // Buses without a preset fall through at once.
  for (WORD bus = 0; bus < KMR12_BUSES; ++bus) kmr12p_clear(*port, group, bus);
}

void kmr12_preset_clear_all(KMR12_PORT* port) {
  if (port == nullptr) return;
  std::lock_guard<std::mutex> hold(port->store_lock);
  // Removes presets one by one, which returns their entries to the free stack in clearing order.
  // Unlike kmr12_preset_init it neither zeroes the pool nor restores the stack's initial order.
  for (WORD group = 0; group < KMR12_GROUPS; ++group)
    for (WORD bus = 0; bus < KMR12_BUSES; ++bus) kmr12p_clear(*port, group, bus);
}

// Applies a stored group to the Router mirror: every level with an input below 250 becomes one
// kmr12_status_update call, in the group's loading order. An empty group makes no calls, and the
// presets stay stored.
void kmr12_preset_take(KMR12_PORT* port, BYTE group) {
  if (port == nullptr) return;
  if (group & 0x80) {
    REPORT_ERROR(RPT_WARNING, KMR12P_RANGE);
    return;
  }
  // The group is copied out first: the Router's update runs without the store lock.
  std::vector<kmr12::PRESET> take;
  {
    std::lock_guard<std::mutex> hold(port->store_lock);
    const kmr12::PRESET_LIST& g = port->preset_list[group];
    for (WORD i = 0; i < g.put; ++i)
      if (g.list[i] < KMR12_PRESETS) take.push_back(port->preset_pool[g.list[i]]);
  }
  for (const kmr12::PRESET& e : take)
    for (WORD l = 0; l < KMR12_LEVELS; ++l)
      if (e.input[l] < KMR12_INPUT_NONE) kmr12_status_update(port, e.bus, e.input[l], static_cast<WORD>(l + 1));
}

// ---- File ----

BOOL kmr12_preset_file_name(MEMIDX router, char* name, size_t size) {
  char rname[KMR12P_ROUTER_NAME] = "";
  // Both a lookup result of 0 and an empty name count as no name; otherwise the file would be
  // called just ".R12".
  if (get_router_name(rname, sizeof rname, router) == 0 || rname[0] == '\0') return FALSE;
  // At most 19 characters: a long router name is cut before the extension.
  char file[KMR12P_NAME_SIZE];
  // 15 characters of name, 4 of extension and the terminator fill the 20-byte buffer exactly.
  MySnprintf(file, sizeof file, "%.15s.R12", rname);
  MySnprintf(name, size, "%s", file);
  return TRUE;
}

// Serializes under the lock so that each count agrees with the records after it. An empty store
// still gives 258 bytes, 128 zero counts and the CRC; each preset adds 16.
std::vector<BYTE> kmr12_preset_image(KMR12_PORT& p) {
  std::vector<BYTE> out;
  out.reserve(KMR12_IMAGE_MAX);
  {
    std::lock_guard<std::mutex> hold(p.store_lock);
    for (const kmr12::PRESET_LIST& g : p.preset_list) {
      kmr12p_put16(out, g.put);
      for (WORD i = 0; i < g.put; ++i) {
        // A slot outside the pool would still produce a record, that of entry 0, since the count
        // is already written and the reader steps through the file by it.
        const kmr12::PRESET& e = p.preset_pool[g.list[i] < KMR12_PRESETS ? g.list[i] : 0];
        out.push_back(e.group);
        out.push_back(e.pad);
        kmr12p_put16(out, e.bus);
        for (WORD in : e.input) kmr12p_put16(out, in);
      }
    }
  }
  // The CRC argument is computed before kmr12p_put16 appends anything, so it covers the counts and
  // records but not itself.
  kmr12p_put16(out, _calculate_array_CRC2(out.data(), static_cast<int>(out.size()), 0, __LINE__));
  return out;
}

BOOL kmr12_preset_image_load(KMR12_PORT& p, const BYTE* image, size_t length) {
  // The whole image is checked before the store changes: counts, total, buses and
  // CRC. A file that fails any of them loads nothing.
  size_t at = 0;
  // Running sum over all groups. Each count may be valid alone while the sum exceeds the pool: 500
  // so far and a count of 120 makes 620, and the image is rejected.
  size_t total = 0;
  bool valid = true;
  bool seen[KMR12_BUSES];
  for (WORD group = 0; group < KMR12_GROUPS && valid; ++group) {
    if (at + 2 > length) {
      valid = false;
      break;
    }
    const WORD count = kmr12p_get16(image + at);
    at += 2;
    // The last test proves that all records of the group lie inside the image, so the bus reads
    // below need no length check of their own.
    if (count > KMR12_BUSES || total + count > KMR12_PRESETS || at + count * KMR12_RECORD_SIZE > length) {
      valid = false;
      break;
    }
    memset(seen, 0, sizeof seen);
    for (WORD i = 0; i < count; ++i) {
      // The bus follows the group and padding bytes, hence offset 2 in the record.
      const WORD bus = kmr12p_get16(image + at + i * KMR12_RECORD_SIZE + 2);
      // A bus repeated within a group would give two list positions but only one lookup entry,
      // breaking the invariant. The same bus in different groups is fine, so `seen` is reset per
      // group.
      if (bus >= KMR12_BUSES || seen[bus]) {
        valid = false;
        break;
      }
      seen[bus] = true;
    }
    total += count;
    at += count * KMR12_RECORD_SIZE;
  }
  // The image must still hold the two CRC bytes after the last group; bytes beyond them are
  // ignored.
  if (!valid || at + 2 > length) {
    // kmr12_preset_init takes `store_lock` itself, so it must be called while the lock is not
    // held; the mutex is not recursive.
    kmr12_preset_init(&p);
    REPORT_ERROR(RPT_WARNING, "KMR12: invalid preset file record");
    return FALSE;
  }
  const WORD crc = _calculate_array_CRC2(image, static_cast<int>(at), 0, __LINE__);
  if (crc != kmr12p_get16(image + at)) {
    kmr12_preset_init(&p);
    REPORT_ERROR(RPT_WARNING, "KMR12: preset file crc error - presets no loaded");
    return FALSE;
  }
  int presets = 0;
  int groups = 0;
  {
    std::lock_guard<std::mutex> hold(p.store_lock);
    // The lock-held helper is used here, as kmr12_preset_init would lock the same mutex twice. It
    // also refills the free stack to 600 for the pops below.
    kmr12p_empty(p);
    at = 0;
    for (WORD group = 0; group < KMR12_GROUPS; ++group) {
      const WORD count = kmr12p_get16(image + at);
      at += 2;
      kmr12::PRESET_LIST& g = p.preset_list[group];
      for (WORD i = 0; i < count; ++i, at += KMR12_RECORD_SIZE) {
        // Needs no empty check: the stack was just filled with 600 entries and the total was
        // checked to be at most 600.
        const WORD entry = p.presetfreelist[--p.presettop];
        kmr12::PRESET& e = p.preset_pool[entry];
        const BYTE* r = image + at;
        // Membership comes from which group's section the record stands in, not from this byte,
        // which is kept as read.
        e.group = r[0];
        e.pad = r[1];
        e.bus = kmr12p_get16(r + 2);
        for (WORD l = 0; l < KMR12_LEVELS; ++l) e.input[l] = kmr12p_get16(r + 4 + 2 * l);
        g.lookup[e.bus] = i;
        g.list[i] = entry;
      }
      g.put = count;
    }
    kmr12p_totals(p, &presets, &groups);
  }
  dbg_printf("\nKMR12: preset file OK - %d presets in %d groups loaded ", presets, groups);
  return TRUE;
}

BOOL kmr12_preset_store(KMR12_PORT* port) {
  if (port == nullptr) return FALSE;
  char name[KMR12P_NAME_SIZE];
  if (!kmr12_preset_file_name(port->device_index, name, sizeof name)) {
    REPORT_ERROR(RPT_SOFTWARE, "KMR12 router name not found");
    return FALSE;
  }
  // The image is a private copy, so the slow disk work below runs without `store_lock` and does
  // not hold up the debug dump.
  const std::vector<BYTE> image = kmr12_preset_image(*port);
  // Written whole into a temporary file and renamed over the old one: a unit stopped
  // mid-write keeps either the old presets or the new ones, never a torn file.
  char temp[KMR12P_NAME_SIZE + 8];
  MySnprintf(temp, sizeof temp, "%s.tmp", name);
  FILE* f = _file_open(KMR12P_FILE_USER, temp, "wb", __FILE__, __LINE__);
  bool ok = f != nullptr;
  if (ok) {
    // The order matters: fflush hands the stdio buffer to the system and fsync forces it to disk,
    // both before the rename makes the file current. The first failing step skips the rest.
    ok = kmr12_file_ops.write(image.data(), image.size(), f) == image.size() && fflush(f) == 0 &&
         fsync(fileno(f)) == 0;
    // Closed on success and failure alike, and before the file is renamed or deleted.
    _file_close(KMR12P_FILE_USER, f, __FILE__, __LINE__);
    if (ok) {
      char from[1024];
      char to[1024];
      // rename is the plain system call and needs real paths, whereas _file_open and DeleteFile
      // are given the untranslated names. An empty translation counts as a failed save.
      _fileuser_path_translate(from, sizeof from, temp, __FILE__, __LINE__);
      _fileuser_path_translate(to, sizeof to, name, __FILE__, __LINE__);
      ok = from[0] != '\0' && to[0] != '\0' && rename(from, to) == 0;
    }
    // Only the temporary file is removed; the previous preset file has not been touched at this
    // point.
    if (!ok) DeleteFile(temp);
  }
  if (!ok) {
    REPORT_ERROR(RPT_WARNING, "KMR12: presets not saved");
    return FALSE;
  }
  int presets = 0;
  int groups = 0;
  {
    std::lock_guard<std::mutex> hold(port->store_lock);
    // Counted after the image was made, yet the numbers match the file because only the port task
    // changes the store.
    kmr12p_totals(*port, &presets, &groups);
  }
  dbg_printf("\nKMR12: %d presets in %d groups saved to disk ", presets, groups);
  return TRUE;
}

BOOL kmr12_preset_retrieve(KMR12_PORT* port) {
  if (port == nullptr) return FALSE;
  // Emptied first, so a missing router name or file leaves no presets of an earlier router or
  // set-up behind.
  kmr12_preset_init(port);
  char name[KMR12P_NAME_SIZE];
  if (!kmr12_preset_file_name(port->device_index, name, sizeof name)) {
    REPORT_ERROR(RPT_SOFTWARE, "KMR12 router name not found");
    return FALSE;
  }
  FILE* f = _file_open(KMR12P_FILE_USER, name, "rb", __FILE__, __LINE__);
  if (f == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KMR12: Preset file not found");
    return FALSE;
  }
  // One byte more than the largest file: anything after the CRC is not read.
  std::vector<BYTE> image(KMR12_IMAGE_MAX);
  // A short read is normal, since most stores are not full; the loader judges the content by
  // `length`, not by the buffer size.
  const size_t length = fread(image.data(), 1, image.size(), f);
  _file_close(KMR12P_FILE_USER, f, __FILE__, __LINE__);
  return kmr12_preset_image_load(*port, image.data(), length);
}

// ---- Debug page and file deletion ----

void kmr12_dump_preset(char* dst, WORD length, WORD port, WORD group, WORD index, WORD mode) {
  if (dst == nullptr || length == 0) return;
  // The text is empty from here on, so a bad group or port, a port without a running task or an
  // unknown mode yields an empty line rather than old text.
  dst[0] = '\0';
  if (group >= KMR12_GROUPS || port >= KMR12_PORTS) return;
  KMR12_PORT* pp = kmr12_port_ctrl[port];
  if (pp == nullptr || pp->main_task_no >= KMR12_TASK_NONE) return;
  KMR12_PORT& p = *pp;
  std::lock_guard<std::mutex> hold(p.store_lock);
  const kmr12::PRESET_LIST& g = p.preset_list[group];
  // For an index past the end of the table: 80 spaces, cut to the caller's buffer.
  auto blank = [&] { MySnprintf(dst, length, "%*.*s", 80, 80, ""); };
  switch (mode) {
    case 0: {
      if (index >= KMR12_PRESETS) return blank();
      // Shows the raw pool entry whether in use or free. After a clear it still shows the old
      // preset, and `group` plays no part beyond its range check.
      const kmr12::PRESET& e = p.preset_pool[index];
      MySnprintf(dst, length, "Port %d pstidx %d Grp %d Bus %d Input %d,%d,%d,%d,%d,%d                ", port, index,
                 e.group, e.bus, e.input[0], e.input[1], e.input[2], e.input[3], e.input[4], e.input[5]);
      return;
    }
    case 1: {
      if (index >= KMR12_BUSES) return blank();
      const WORD entry = g.list[index];
      if (entry >= KMR12_PRESETS) {
        MySnprintf(dst, length, "Port %d Group %d listidx %d                                                  ", port,
                   group, index);
        return;
      }
      const kmr12::PRESET& e = p.preset_pool[entry];
      MySnprintf(dst, length, "Port %d Group %d listidx %d pstidx %d Grp %d Bus %d Input %d,%d,%d,%d,%d,%d  ", port,
                 group, index, entry, e.group, e.bus, e.input[0], e.input[1], e.input[2], e.input[3], e.input[4],
                 e.input[5]);
      return;
    }
    case 2: {
      if (index >= KMR12_BUSES) return blank();
      // Follows the same chain as a load, from bus to list position to pool entry, and prints as
      // far as the chain holds, which makes a broken link visible.
      const WORD position = g.lookup[index];
      if (position >= KMR12_BUSES) {
        MySnprintf(dst, length, "Port %d Group %d Bus %d                                                   ", port, group,
                   index);
        return;
      }
      const WORD entry = g.list[position];
      if (entry >= KMR12_PRESETS) {
        MySnprintf(dst, length, "Port %d Group %d Bus %d lstidx %d                                           ", port,
                   group, index, position);
        return;
      }
      const kmr12::PRESET& e = p.preset_pool[entry];
      MySnprintf(dst, length, "Port %d Group %d Bus %d lstidx %d pstidx %d Grp %d Bus %d Input %d,%d,%d,%d,%d,%d       ",
                 port, group, index, position, entry, e.group, e.bus, e.input[0], e.input[1], e.input[2], e.input[3],
                 e.input[4], e.input[5]);
      return;
    }
    default:
      return;
  }
}

// Removes the files only; the presets in memory stay, and a later kmr12_preset_store writes the
// file again.
void kmr12_files_delete() {
  for (KMR12_PORT* p : kmr12_port_ctrl) {
    if (p == nullptr) continue;
    char name[KMR12P_NAME_SIZE];
    if (!kmr12_preset_file_name(p->device_index, name, sizeof name)) continue;
    dbg_printf("\nDeleting %s ", name);
    DeleteFile(name);
  }
}
