// Named layouts of a multiviewer controller (see mv_layout.h).
#include "drivers/multiviewer/mv_layout.h"

#include <algorithm>
#include <cstring>

#include "memory/nametbl.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"

namespace {

void mv_layout_queue_clear(QUEUE_START& q) {
  queueSDV_lockw(QUEUESDV_NO_USER);
  while (q.start != 0xFFFF)
    if (!unqueueSDV(QUEUESDV_NO_USER, nullptr, q.start, &q.start, &q.end)) break;
  queueSDV_unlockw(QUEUESDV_NO_USER);
  q = {0xFFFF, 0xFFFF};
}

void mv_layout_push_free(MV_LAYOUT_TABLE& t, WORD layout_index) {
  if (t.layouttop < MV_LAYOUTS) t.layoutfreelist[t.layouttop++] = layout_index;
}

WORD mv_layout_pop_free(MV_LAYOUT_TABLE& t) {
  return t.layouttop == 0 ? MV_NO_LAYOUT : t.layoutfreelist[--t.layouttop];
}

WORD mv_layout_append(QUEUE_START& q, SDVIDX statdev_index) {
  queueSDV_lockw(QUEUESDV_NO_USER);
  const bool queued = queueSDV_after(QUEUESDV_NO_USER, statdev_index, q.end, &q.start, &q.end);
  const WORD node = queued ? q.end : MV_NO_NODE;
  queueSDV_unlockw(QUEUESDV_NO_USER);
  return node;
}

WORD mv_layout_remove_node(QUEUE_START& q, WORD qindex) {
  queueSDV_lockw(QUEUESDV_NO_USER);
  if (qindex != MV_NO_NODE) unqueueSDV(QUEUESDV_NO_USER, nullptr, qindex, &q.start, &q.end);
  const WORD last = q.end;
  queueSDV_unlockw(QUEUESDV_NO_USER);
  return last;
}

}  // namespace

void mv_layout_init(MV_LAYOUT_TABLE& t, const char* too_many_text) {
  t.ht = 0xFFFF;
  for (WORD k = 0; k < MV_LAYOUTS; ++k) {
    t.layoutfreelist[k] = static_cast<WORD>(MV_LAYOUTS - 1 - k);
    t.layout[k] = MV_LAYOUT{};
  }
  t.layouttop = MV_LAYOUTS;
  t.default_layout = t.current_layout = t.previous_layout = MV_NO_LAYOUT;
  t.too_many = too_many_text;
}

BOOL mv_layout_table_setup(MV_LAYOUT_TABLE& t) {
  if (t.ht == 0xFFFF) t.ht = hash_layout_setup();
  return t.ht != 0xFFFF ? TRUE : FALSE;
}

BOOL mv_layout_table_remove(MV_LAYOUT_TABLE& t) {
  for (WORD k = 0; k < MV_LAYOUTS; ++k) mv_layout_name_delete(t, k);
  if (t.ht == 0xFFFF) return FALSE;
  hash_layout_remove(t.ht);
  t.ht = 0xFFFF;
  return TRUE;
}

BOOL mv_layout_name_insert(MV_LAYOUT_TABLE& t, const char* name, WORD* layout_index) {
  WORD index = MV_NO_LAYOUT;
  if (!mv_layout_find(t, name, &index)) {
    index = mv_layout_pop_free(t);
    if (index >= MV_NO_LAYOUT) {
      REPORT_ERROR(RPT_WARNING, t.too_many);
    } else {
      NAME_LOC loc = 0xFFFF;
      if (t.ht != 0xFFFF && hash_layout_insert(t.ht, name, index, &loc)) {
        t.layout[index].name_loc = loc;
      } else {
        mv_layout_push_free(t, index);
        index = MV_NO_LAYOUT;
      }
    }
  }
  if (layout_index) *layout_index = index;
  return index < MV_NO_LAYOUT ? TRUE : FALSE;
}

BOOL mv_layout_find(const MV_LAYOUT_TABLE& t, const char* name, WORD* layout_index) {
  if (t.ht == 0xFFFF || name == nullptr) return FALSE;
  WORD index = MV_NO_LAYOUT;
  if (!hash_layout_get_index(t.ht, name, &index) || index >= MV_NO_LAYOUT) return FALSE;
  *layout_index = index;
  return TRUE;
}

WORD mv_layout_name_get(const MV_LAYOUT_TABLE& t, WORD layout_index, char* buffer, WORD size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  if (layout_index >= MV_NO_LAYOUT || t.ht == 0xFFFF || t.layout[layout_index].name_loc == 0xFFFF) return 0;
  char name[MV_LAYOUT_NAME_MAX + 8] = "";
  hash_layout_get_name(t.ht, name, MV_LAYOUT_NAME_MAX, t.layout[layout_index].name_loc);
  name[MV_LAYOUT_NAME_MAX] = '\0';
  const size_t n = std::min<size_t>(std::strlen(name), size - 1u);
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

void mv_layout_name_delete(MV_LAYOUT_TABLE& t, WORD layout_index) {
  if (layout_index >= MV_NO_LAYOUT) return;
  MV_LAYOUT& l = t.layout[layout_index];
  if (l.name_loc == 0xFFFF) return;
  if (t.ht != 0xFFFF) hash_layout_delete_by_index(t.ht, &l.name_loc);
  l.name_loc = 0xFFFF;
  mv_layout_queue_clear(l.queue);
  mv_layout_push_free(t, layout_index);
}

WORD mv_layout_queue(MV_LAYOUT_TABLE& t, WORD layout_index, SDVIDX statdev_index) {
  if (layout_index >= MV_NO_LAYOUT) return MV_NO_NODE;
  return mv_layout_append(t.layout[layout_index].queue, statdev_index);
}

WORD mv_layout_unqueue(MV_LAYOUT_TABLE& t, WORD layout_index, WORD qindex) {
  if (layout_index >= MV_NO_LAYOUT) return MV_NO_NODE;
  return mv_layout_remove_node(t.layout[layout_index].queue, qindex);
}

BOOL mv_layout_default_insert(MV_LAYOUT_TABLE& t, SDVIDX statdev_index, WORD* layout_index, WORD* qindex) {
  if (t.default_layout == MV_NO_LAYOUT) t.default_layout = mv_layout_pop_free(t);
  if (t.default_layout == MV_NO_LAYOUT) {
    REPORT_ERROR(RPT_WARNING, t.too_many);
    return FALSE;
  }
  const WORD node = mv_layout_append(t.layout[t.default_layout].queue, statdev_index);
  if (qindex) *qindex = node;
  if (layout_index) *layout_index = t.default_layout;
  return TRUE;
}

WORD mv_layout_default_delete(MV_LAYOUT_TABLE& t, WORD qindex) {
  if (t.default_layout == MV_NO_LAYOUT) {
    REPORT_ERROR(RPT_WARNING, "");
    return MV_NO_NODE;
  }
  QUEUE_START& q = t.layout[t.default_layout].queue;
  const WORD last = mv_layout_remove_node(q, qindex);
  if (last != MV_NO_NODE) return last;
  q = {0xFFFF, 0xFFFF};
  mv_layout_push_free(t, t.default_layout);
  t.default_layout = MV_NO_LAYOUT;
  return MV_NO_NODE;
}

bool mv_layout_exists(const MV_LAYOUT_TABLE& t, WORD layout_index) {
  if (layout_index >= MV_NO_LAYOUT) return false;
  return layout_index == t.default_layout || t.layout[layout_index].name_loc != 0xFFFF;
}

bool mv_layout_head(const MV_LAYOUT_TABLE& t, WORD layout_index, SDVIDX* statdev_index) {
  if (layout_index >= MV_NO_LAYOUT) return false;
  queueSDV_lockw(QUEUESDV_NO_USER);
  const WORD head = t.layout[layout_index].queue.start;
  if (head != 0xFFFF) queueSDV_forward(QUEUESDV_NO_USER, statdev_index, head);
  queueSDV_unlockw(QUEUESDV_NO_USER);
  return head != 0xFFFF;
}

bool mv_layout_rotate(MV_LAYOUT_TABLE& t, WORD layout_index, SDVIDX* statdev_index) {
  if (layout_index >= MV_NO_LAYOUT) return false;
  QUEUE_START& q = t.layout[layout_index].queue;
  queueSDV_lockw(QUEUESDV_NO_USER);
  const WORD head = q.start;
  bool ok = head != 0xFFFF && queueSDV_unlink(QUEUESDV_NO_USER, statdev_index, head, &q.start, &q.end);
  if (ok) queueSDV_link_after(QUEUESDV_NO_USER, head, q.end, &q.start, &q.end);
  queueSDV_unlockw(QUEUESDV_NO_USER);
  return ok;
}
