// Chained hash table of names over the element arrays and the 16-bit queue pool.
#include "memory/hashchain.h"

#include <cstring>

#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// Entries are found in two hops: a bucket holds the head and tail of a queue of chain nodes, and
// each chain node's payload is the index of a hash node holding name and user index. Calls taking
// a name cut it with KeptName, hash it with bucket_of, then walk or extend that one bucket's
// chain. Array memory is reached through ArrayRead scopes, tables before hash nodes, after any new
// element has been assigned. Chain walks in the helpers are bounded by chain_step_ok, so a damaged
// queue ends a call instead of hanging it.
constexpr WORD VAA_NAME_CHARS = VAA_NAME_SIZE - 1;
// Repeated over both 16-bit fields of a bucket, this byte reads as 0xFFFF, the empty chain.
constexpr BYTE BUCKET_EMPTY_BYTE = 0xFF;

// Reader lock of an element array held for a scope; memory() is the array's memory.
class ArrayRead {
 public:
  // Locks on construction and unlocks on destruction, so early returns release too, and two guards
  // in one scope unlock in reverse order. Copying is deleted because a copy would unlock a second
  // time.
  explicit ArrayRead(WORD array_type) : type_(array_type), memory_(_array_lock(array_type, __FILE__, __LINE__)) {}
  ~ArrayRead() { _array_unlock(type_, __FILE__, __LINE__); }
  ArrayRead(const ArrayRead&) = delete;
  ArrayRead& operator=(const ArrayRead&) = delete;
  BYTE* memory() const { return static_cast<BYTE*>(memory_); }

 private:
  WORD type_;
  void* memory_;
};

// The name as a table keeps it: at most 26 characters and the NUL (null: empty).
struct KeptName {
  char text[VAA_NAME_SIZE];
  // A 30-character name stops the loop at n = 26 and the NUL goes into text[26], the last byte.
  // Lookups must cut names exactly as insert does, or a long name would never equal its stored
  // form.
  explicit KeptName(const char* name) {
    WORD n = 0;
    if (name)
      while (n < VAA_NAME_CHARS && name[n]) {
        text[n] = name[n];
        ++n;
      }
    text[n] = 0;
  }
};

// Read from array_info on each call because the element size can grow. A changed count changes the
// bucket of names already stored, which is what hash_vaa_resize puts right.
WORD bucket_count() { return static_cast<WORD>(array_info[atp_vaa_hashtable].element_size / sizeof(VAA_HASHTABLE)); }

// Sum of the bytes as signed values in 16 bits, modulo the bucket count.
WORD bucket_of(const char* name, WORD buckets) {
  // The signed reading is part of the hash: with 100 buckets the byte 0xE9 counts as -23, wraps to
  // 65,513 and gives 13, where an unsigned 233 would give 33. A bucket count of zero yields 0
  // instead of a division by zero.
  WORD sum = 0;
  for (const char* p = name; *p; ++p) sum = static_cast<WORD>(sum + static_cast<CHAR>(*p));
  return buckets ? static_cast<WORD>(sum % buckets) : WORD{0};
}

// The buckets of a table inside the bucket-table memory.
VAA_HASHTABLE* buckets_of(BYTE* tables, HASH_HDL handle) {
  return reinterpret_cast<VAA_HASHTABLE*>(tables +
                                          static_cast<size_t>(handle) * array_info[atp_vaa_hashtable].element_size);
}

// Checks the range only, not whether the element is in use. Callers preset their index to 0xFFFF,
// so a payload that was not delivered fails here too.
bool node_index_ok(WORD node) { return node < array_allocated(atp_vaa_hashnode); }

// Strides by the struct size, whereas buckets_of strides by the array's element size. There is no
// bounds check, so the index must have passed node_index_ok.
VAA_HASHNODE* node_at(BYTE* nodes, WORD node) { return reinterpret_cast<VAA_HASHNODE*>(nodes) + node; }

// A handle naming a table in use; otherwise a SOFTWARE report with `comment`.
bool table_ok(HASH_HDL handle, const char* comment) {
  if (handle != 0xFFFF && array_item_used(atp_vaa_hashtable, handle)) return true;
  LOG_ERROR(RPT_SOFTWARE, comment);
  return false;
}

// Walk guard: one more step along a chain. FALSE (with a FATAL report) when the node
// is its own successor or the walk has passed more nodes than the pool holds.
bool chain_step_ok(WORD current, WORD next, DWORD* steps) {
  // The self-link test catches a loop of one node; the count catches longer ones such as A, B, A.
  // With a pool of 100 nodes, 100 steps pass and the 101st fails. The caller starts *steps at zero
  // for each chain.
  if (next == current || ++*steps > array_allocated(atp_queue)) {
    LOG_ERROR(RPT_FATAL, "");
    return false;
  }
  return true;
}

// First chain node of the bucket whose entry bears `key`, or 0xFFFF; *node gets its
// hash node. Called with both array reader locks held.
WORD find_in_bucket(const VAA_HASHTABLE* bucket, BYTE* nodes, const char* key, WORD* node) {
  DWORD steps = 0;
  for (WORD current = bucket->start; current != 0xFFFF;) {
    WORD object = 0xFFFF;
    const WORD next = queue_forward(&object, current);
    if (node_index_ok(object) && strcmp(node_at(nodes, object)->name, key) == 0) {
      *node = object;
      return current;
    }
    if (!chain_step_ok(current, next, &steps)) break;
    current = next;
  }
  return 0xFFFF;
}

// TRUE when chain node qindex is chained in the bucket.
bool chained_in(const VAA_HASHTABLE* bucket, WORD qindex) {
  DWORD steps = 0;
  for (WORD current = bucket->start; current != 0xFFFF;) {
    if (current == qindex) return true;
    const WORD next = queue_forward(nullptr, current);
    if (!chain_step_ok(current, next, &steps)) break;
    current = next;
  }
  return false;
}

// Takes every chain node out of every bucket of the table, freeing it and deleting
// its hash node.
void empty_table(HASH_HDL handle) {
  ArrayRead tables(atp_vaa_hashtable);
  VAA_HASHTABLE* buckets = buckets_of(tables.memory(), handle);
  const WORD count = bucket_count();
  for (WORD b = 0; b < count; ++b) {
    VAA_HASHTABLE* bucket = &buckets[b];
    DWORD steps = 0;
    while (bucket->start != 0xFFFF) {
      // Copied first because _unqueue rewrites bucket->start, and the guard below needs the old
      // head to see whether the chain really moved on.
      const WORD current = bucket->start;
      WORD object = 0xFFFF;
      // A failed removal leaves nothing to advance the loop, so this bucket is given up and the
      // next one is tried.
      if (!_unqueue(&object, current, &bucket->start, &bucket->end, __FILE__, __LINE__)) break;
      if (node_index_ok(object)) array_element_delete(atp_vaa_hashnode, object, __FILE__, __LINE__);
      if (!chain_step_ok(current, bucket->start, &steps)) break;
    }
  }
}

}  // namespace

HASH_HDL hash_vaa_setup() {
  // Requested before the lock and the memory pointer are taken, since an element request is where
  // the arrays may grow.
  const MEMIDX handle = array_element_assign(atp_vaa_hashtable);
  if (handle == 0xFFFF) return 0xFFFF;
  ArrayRead tables(atp_vaa_hashtable);
  // The empty mark is 0xFFFF, not zero: a zeroed bucket would name chain node 0 as its head.
  memset(buckets_of(tables.memory(), handle), BUCKET_EMPTY_BYTE, array_info[atp_vaa_hashtable].element_size);
  return handle;
}

void hash_vaa_remove(HASH_HDL handle) {
  if (!table_ok(handle, "")) return;
  // The buckets are the only record of the table's chain nodes, so they must be emptied before the
  // element is given back.
  empty_table(handle);
  array_element_delete(atp_vaa_hashtable, handle, __FILE__, __LINE__);
}

void hash_vaa_clear(HASH_HDL handle) {
  if (!table_ok(handle, "")) return;
  empty_table(handle);
}

// Takes a hash node, fills it, then links a chain node for it at the bucket's tail. The hash node
// is assigned first and must be returned if linking fails.
BOOL hash_vaa_insert(HASH_HDL handle, const char* name, WORD user_index, NAME_LOC* qindex) {
  // Set before the first check so that each failing return leaves the caller with no location.
  if (qindex) *qindex = 0xFFFF;
  if (!table_ok(handle, "")) return FALSE;
  const MEMIDX node = array_element_assign(atp_vaa_hashnode);
  if (node == 0xFFFF || !node_index_ok(node)) return FALSE;
  const KeptName key(name);
  const WORD bucket = bucket_of(key.text, bucket_count());
  BOOL linked = FALSE;
  {
    ArrayRead tables(atp_vaa_hashtable);
    {
      // Filled before it is linked: a reader never meets a half-made entry.
      ArrayRead nodes(atp_vaa_hashnode);
      VAA_HASHNODE* n = node_at(nodes.memory(), node);
      n->user_index = user_index;
      // hash_vaa_delete_by_index finds the bucket through this field, so it must match the chain
      // the node is linked into.
      n->hash_index = bucket;
      memcpy(n->name, key.text, sizeof n->name);
    }
    VAA_HASHTABLE* b = &buckets_of(tables.memory(), handle)[bucket];
    linked = _queue_after(node, b->end, &b->start, &b->end, __FILE__, __LINE__);
    // The new chain node was appended, so the bucket's tail is its index.
    if (linked && qindex) *qindex = b->end;
  }
  // No chain node: the hash node goes back, nothing is left behind.
  if (!linked) array_element_delete(atp_vaa_hashnode, node, __FILE__, __LINE__);
  return linked;
}

// Checks the handle itself rather than through table_ok so that the report can carry the name
// looked for. *user_index is left untouched when the name is not found.
BOOL hash_vaa_get_index(HASH_HDL handle, const char* name, WORD* user_index) {
  if (handle == 0xFFFF || !array_item_used(atp_vaa_hashtable, handle)) {
    char text[200];
    MySnprintf(text, sizeof text, "NULL hash handle: hash_get_index() for %s", name ? name : "");
    LOG_ERROR(RPT_SOFTWARE, text);
    return FALSE;
  }
  const KeptName key(name);
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  const VAA_HASHTABLE* bucket = &buckets_of(tables.memory(), handle)[bucket_of(key.text, bucket_count())];
  WORD node = 0xFFFF;
  if (find_in_bucket(bucket, nodes.memory(), key.text, &node) == 0xFFFF) return FALSE;
  if (user_index) *user_index = node_at(nodes.memory(), node)->user_index;
  return TRUE;
}

BOOL hash_vaa_delete(HASH_HDL handle, const char* name) {
  if (!table_ok(handle, "")) return FALSE;
  const KeptName key(name);
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  VAA_HASHTABLE* bucket = &buckets_of(tables.memory(), handle)[bucket_of(key.text, bucket_count())];
  // An empty bucket is reported, while a name missing from a bucket with other entries returns
  // FALSE silently.
  if (bucket->start == 0xFFFF) {
    LOG_ERROR(RPT_INFO, "");
    return FALSE;
  }
  WORD node = 0xFFFF;
  const WORD chain = find_in_bucket(bucket, nodes.memory(), key.text, &node);
  if (chain == 0xFFFF) return FALSE;
  // The chain node goes first, so that no chain still leads to the hash node when that is deleted.
  _unqueue(nullptr, chain, &bucket->start, &bucket->end, __FILE__, __LINE__);
  array_element_delete(atp_vaa_hashnode, node, __FILE__, __LINE__);
  return TRUE;
}

// Needs no name: the location gives the hash node, and the hash node gives its bucket. Each index
// is checked before it is used to address memory.
BOOL hash_vaa_delete_by_index(HASH_HDL handle, NAME_LOC* qindex) {
  if (!table_ok(handle, "")) return FALSE;
  if (!qindex || *qindex == 0xFFFF) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  const WORD chain = *qindex;
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  WORD node = 0xFFFF;
  queue_forward(&node, chain);
  if (!node_index_ok(node)) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD b = node_at(nodes.memory(), node)->hash_index;
  if (b >= bucket_count()) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  VAA_HASHTABLE* bucket = &buckets_of(tables.memory(), handle)[b];
  // A stale or foreign location would unlink a node of another chain through this
  // bucket's head: it must be one of this bucket's nodes.
  if (!chained_in(bucket, chain)) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  _unqueue(nullptr, chain, &bucket->start, &bucket->end, __FILE__, __LINE__);
  array_element_delete(atp_vaa_hashnode, node, __FILE__, __LINE__);
  *qindex = 0xFFFF;
  return TRUE;
}

// qindex is both input and output. The old entry is removed before the new one is made, so when
// the insert fails the old entry is already gone and *qindex is 0xFFFF.
BOOL hash_vaa_rename(HASH_HDL handle, const char* name, WORD user_index, NAME_LOC* qindex) {
  if (!hash_vaa_delete_by_index(handle, qindex)) {
    LOG_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  return hash_vaa_insert(handle, name, user_index, qindex);
}

BOOL hash_vaa_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, WORD* user_index) {
  if (!wkspc) return FALSE;
  if (handle != 0xFFFF) {
    // With no current node and bucket 0 next, the loop below opens the first bucket that has
    // entries.
    wkspc->hash_index = 0;
    wkspc->hashtable_index = handle;
    wkspc->current = 0xFFFF;
  }
  if (!table_ok(wkspc->hashtable_index, "")) return FALSE;
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  const VAA_HASHTABLE* buckets = buckets_of(tables.memory(), wkspc->hashtable_index);
  const WORD count = bucket_count();
  // Runs only when the previous chain is used up. If bucket 6 is the first with entries, it stops
  // with current at that chain's head and hash_index at 7, the bucket to open afterwards.
  while (wkspc->current == 0xFFFF && wkspc->hash_index < count) {
    wkspc->current = buckets[wkspc->hash_index].start;
    ++wkspc->hash_index;
  }
  if (wkspc->current == 0xFFFF) return FALSE;
  WORD node = 0xFFFF;
  const WORD current = wkspc->current;
  const WORD next = queue_forward(&node, current);
  if (next == current) {
    LOG_ERROR(RPT_FATAL, "");
    wkspc->current = 0xFFFF;
    // Moves past the last bucket, so continuing this scan keeps returning FALSE instead of
    // resuming in a later bucket.
    wkspc->hash_index = count;
    return FALSE;
  }
  // The successor is stored now and followed on the next call, so it must still be chained then.
  wkspc->current = next;
  if (node_index_ok(node)) {
    const VAA_HASHNODE* n = node_at(nodes.memory(), node);
    if (user_index) *user_index = n->user_index;
    if (name && name_length != 0) {
      WORD k = 0;
      // name_length counts the NUL here: 10 gives at most 9 characters, 1 gives just the NUL.
      while (k + 1 < name_length && k < VAA_NAME_CHARS && n->name[k]) {
        name[k] = n->name[k];
        ++k;
      }
      name[k] = 0;
    }
  }
  return TRUE;
}

WORD hash_vaa_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC qindex) {
  if (qindex == 0xFFFF) {
    LOG_ERROR(RPT_SOFTWARE, "Null qindex");
    return 0;
  }
  if (!table_ok(handle, "Null hashhdl")) return 0;
  if (!buffer) return 0;
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  WORD node = 0xFFFF;
  queue_forward(&node, qindex);
  WORD k = 0;
  if (node_index_ok(node)) {
    const VAA_HASHNODE* n = node_at(nodes.memory(), node);
    // Unlike in hash_vaa_scan2, name_length leaves out the NUL: 10 allows 10 characters, with the
    // NUL at buffer[10]. An index out of range gives an empty string and 0.
    while (k < name_length && k < VAA_NAME_CHARS && n->name[k]) {
      buffer[k] = n->name[k];
      ++k;
    }
  }
  buffer[k] = 0;
  return k;
}

void hash_vaa_dump(HASH_HDL handle) {
  if (!table_ok(handle, "")) return;
  dbg_printf("\n");
  const WORD count = bucket_count();
  // The array locks are taken and released inside each call, not held across the whole dump. Empty
  // buckets each add their INFO report.
  for (WORD b = 0; b < count; ++b) hash_node_dump(handle, b);
}

BOOL hash_node_dump(HASH_HDL handle, WORD hash_index) {
  if (!table_ok(handle, "")) return FALSE;
  if (hash_index >= bucket_count()) return FALSE;
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  const VAA_HASHTABLE* bucket = &buckets_of(tables.memory(), handle)[hash_index];
  if (bucket->start == 0xFFFF) {
    LOG_ERROR(RPT_INFO, "");
    return FALSE;
  }
  DWORD steps = 0;
  for (WORD current = bucket->start; current != 0xFFFF;) {
    WORD node = 0xFFFF;
    const WORD next = queue_forward(&node, current);
    if (node_index_ok(node)) {
      const VAA_HASHNODE* n = node_at(nodes.memory(), node);
      // The precision limits printing to 26 characters, even if the slot held no NUL.
      dbg_printf("\nuser idx %03d hash value %03d node idx %03d %.*s", n->user_index, n->hash_index, node,
                 static_cast<int>(VAA_NAME_CHARS), n->name);
    }
    if (!chain_step_ok(current, next, &steps)) break;
    current = next;
  }
  return TRUE;
}

// Works on the existing nodes without allocating: queue_unlink takes a chain node out but does not
// free it, so an entry keeps its NAME_LOC when it changes bucket.
DWORD hash_vaa_resize(HASH_HDL handle, BOOL new_object) {
  const WORD count = bucket_count();
  if (!table_ok(handle, "")) return count;
  if (new_object) return count;
  ArrayRead tables(atp_vaa_hashtable);
  ArrayRead nodes(atp_vaa_hashnode);
  VAA_HASHTABLE* buckets = buckets_of(tables.memory(), handle);
  for (WORD b = 0; b < count; ++b) {
    DWORD steps = 0;
    for (WORD current = buckets[b].start; current != 0xFFFF;) {
      WORD node = 0xFFFF;
      // Read before the node is relinked, because relinking overwrites its links.
      const WORD next = queue_forward(&node, current);
      if (next == current) {
        LOG_ERROR(RPT_FATAL, "");
        break;
      }
      queue_unlink(nullptr, current, &buckets[b].start, &buckets[b].end);
      if (!node_index_ok(node)) {
        LOG_ERROR(RPT_SOFTWARE, "");
        queue_release(current);
      } else {
        VAA_HASHNODE* n = node_at(nodes.memory(), node);
        const WORD to = bucket_of(n->name, count);
        n->hash_index = to;
        // Linking at the front keeps moved nodes out of the rest of this bucket's walk. Nodes a, b
        // that both stay in the bucket end up as b, a, so the first of two equal names can change.
        // A node moved to a higher bucket is met again there and hashes to the same place.
        queue_link_before(current, buckets[to].start, &buckets[to].start, &buckets[to].end);
      }
      if (!chain_step_ok(current, next, &steps)) break;
      current = next;
    }
  }
  return count;
}

void hash_vaa_initialize(void* ptr, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size) {
  if (!ptr) return;
  BYTE* tables = static_cast<BYTE*>(ptr);
  if (new_count > old_count) {
    // Going from 2 to 4 tables of 128 bytes fills bytes 256 to 511 and leaves the existing tables
    // alone.
    for (DWORD t = old_count; t < new_count; ++t) memset(tables + t * new_size, BUCKET_EMPTY_BYTE, new_size);
  } else if (new_size > old_size) {
    // Expects the tables to lie at the new spacing already. Growing from 128 to 192 bytes, table 1
    // starts at 192 and its bytes 320 to 383 are filled, keeping its old buckets.
    for (DWORD t = 0; t < new_count; ++t)
      memset(tables + t * new_size + old_size, BUCKET_EMPTY_BYTE, new_size - old_size);
  }
}
