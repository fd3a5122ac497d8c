// One adapter per queue variant, so that the same operation tables and the same
// concurrent workload run against every variant. A test value (a small number)
// is encoded into the variant's payload on the way in and decoded on the way out;
// the decoding also checks every other field of the payload, so a payload that comes
// back damaged fails the test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memory/memmap.h"
#include "queue/queue.h"
#include "queue/queuebm.h"
#include "queue/queuebmx.h"
#include "queue/queuebuf.h"
#include "queue/queuecfg.h"
#include "queue/queuedb.h"
#include "queue/queuedd.h"
#include "queue/queuedw.h"
#include "queue/queueevt.h"
#include "queue/queuemsg.h"
#include "queue/queueprm.h"
#include "queue/queuetly.h"

namespace queuetest {

// How a variant refuses an insert: never, when node current holds the value (the
// _nodup forms), when the value is a member (every insert), or both.
enum class DupRule { NONE, CURRENT, MEMBER, MEMBER_AND_CURRENT };

// Place of the new or moved node relative to node current; insert and link pick the _before or
// _after function by it.
enum class Side { BEFORE, AFTER };

// Three-way comparison for the sorted inserts. It compares and does not subtract, since 0 -
// 0xFFFFFFFF wraps to 1 and would give the wrong order. T must be the type the queue hands to its
// comparator: DWORD for queueDB, for example, although its nodes keep only 16 bits.
template <class T>
int compare_values(const void* a, const void* b) {
  const T x = *static_cast<const T*>(a);
  const T y = *static_cast<const T*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Common face of the adapters. A test works with small values and node indexes, and the adapter
// turns them into payloads and back. Operations that not every variant has come in pairs: a has_
// or counted flag that is false here, and a default body that returns NONE_, FALSE or 0, so an
// adapter that overrides one must override the other.
class Variant {
 public:
  virtual ~Variant() = default;
  virtual std::string name() const = 0;
  // Pool the nodes come from. It is not unique to a variant: queue, queueBM, queueDB and queueBMX
  // share atp_queue, and queueMSG and queueBuf share atp_queueMSG, so a free count covers whatever
  // else uses the same pool.
  virtual MEMHDL pool() const = 0;
  virtual DupRule dup_rule() const = 0;
  virtual bool has_sorted() const { return false; }
  virtual bool has_append() const { return false; }
  // False when search finds nothing even for a value that is in the list, as with the
  // configuration text.
  virtual bool search_compares() const { return true; }
  virtual bool counted() const { return false; }
  virtual bool has_membership() const { return false; }

  // The list heads: the main list and, for the chain move, a side list.
  virtual WORD* start() { return &main_.start; }
  // Virtual together with start(), because the bitmap variants keep these links inside their own
  // head structure. Code that moves through a list has to ask here and not read main_.
  virtual WORD* end() { return &main_.end; }
  WORD* side_start() { return &side_.start; }
  WORD* side_end() { return &side_.end; }
  // Only resets the heads. Nodes still linked are not given back to the pool, so the lists have to
  // be emptied first.
  virtual void setup() {
    main_ = QUEUE_START{NONE_, NONE_};
    side_ = QUEUE_START{NONE_, NONE_};
  }

  // With nodup set, the variant's _nodup function is called; what that refuses in addition is told
  // by dup_rule(). For an empty list, current is NONE_.
  virtual BOOL insert(Side side, bool nodup, DWORD v, WORD current) = 0;
  virtual WORD sorted(DWORD) { return NONE_; }
  // Takes node current out and gives it back to the pool, so its index must not be used
  // afterwards. The value is delivered through v.
  virtual BOOL unqueue(WORD current, DWORD* v) = 0;
  // Takes node current out but keeps it allocated. Whoever calls this holds the node and must end
  // with link, reinsert or release, or the pool loses it.
  virtual BOOL unlink(WORD current, DWORD* v) = 0;
  virtual BOOL link(Side side, WORD node, WORD current) = 0;
  // Puts a held node back without naming a position. In the bitmap variants it does not mark the
  // object again, unlike link.
  virtual BOOL reinsert(WORD node) = 0;
  virtual void release(WORD node) = 0;
  // Copies node current out and returns its next (forward) or previous node.
  virtual WORD step(bool forward, WORD current, DWORD* v) = 0;
  // Looks for v from node current onwards; pass the first node to cover the whole list.
  virtual BOOL search(DWORD v, WORD current) = 0;
  virtual BOOL side_append(DWORD) { return FALSE; }
  // Moves a chain of nodes from the side list into the main list behind dst_item. The arguments
  // are the destination node and the source node, in that order.
  virtual BOOL append(WORD, WORD) { return FALSE; }
  virtual WORD count() { return 0; }
  virtual BOOL queued(DWORD) { return FALSE; }

 protected:
  // Means no node, both as a link and as the head of an empty list, so 65535 can never be the
  // index of a real node.
  static constexpr WORD NONE_ = 0xFFFF;
  QUEUE_START main_{NONE_, NONE_};
  QUEUE_START side_{NONE_, NONE_};
};

// ---- 16-, 32- and 64-bit queues ----

class WordQueue : public Variant {
 public:
  std::string name() const override { return "queue"; }
  MEMHDL pool() const override { return atp_queue; }
  DupRule dup_rule() const override { return DupRule::CURRENT; }
  bool has_sorted() const override { return true; }
  bool has_append() const override { return true; }
  // The node keeps 16 bits, so a value comes back unchanged only below 65536; 65541 would come
  // back as 5.
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const WORD o = static_cast<WORD>(v);
    if (side == Side::AFTER)
      return nodup ? _queue_after_nodup(o, current, start(), end(), QMX_HERE)
                   : _queue_after(o, current, start(), end(), QMX_HERE);
    return nodup ? _queue_before_nodup(o, current, start(), end(), QMX_HERE)
                 : _queue_before(o, current, start(), end(), QMX_HERE);
  }
  WORD sorted(DWORD v) override {
    return _queue_insert(static_cast<WORD>(v), start(), end(), compare_values<WORD>, QMX_HERE);
  }
  // The local starts at 0, so v is set even when nothing was taken out. Only the BOOL tells a real
  // value 0 from an empty read.
  BOOL unqueue(WORD current, DWORD* v) override {
    WORD o = 0;
    BOOL r = _unqueue(&o, current, start(), end(), QMX_HERE);
    *v = o;
    return r;
  }
  BOOL unlink(WORD current, DWORD* v) override {
    WORD o = 0;
    BOOL r = queue_unlink(&o, current, start(), end());
    *v = o;
    return r;
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queue_link_after(node, current, start(), end())
                               : queue_link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queue_reinsert(node, start(), end()); }
  void release(WORD node) override { queue_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    WORD o = 0;
    WORD next = forward ? queue_forward(&o, current) : queue_reverse(&o, current);
    *v = o;
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    WORD o = static_cast<WORD>(v);
    return queue_search(&o, current);
  }
  // Passes the side list's own tail as current, so repeated calls build the chain in the order of
  // the calls.
  BOOL side_append(DWORD v) override {
    return _queue_after(static_cast<WORD>(v), side_.end, side_start(), side_end(), QMX_HERE);
  }
  BOOL append(WORD dst_item, WORD src_item) override {
    return queue_append_after(dst_item, src_item, start(), end(), side_start(), side_end());
  }
};

// 32-bit payload: the value in the upper half, a check pattern in the lower.
class DwordQueue : public Variant {
 public:
  // For v = 3 the lower half is 3 * 7 + 3 = 24, which gives 0x00030018. The value sits in the
  // upper half, so comparing payloads orders them as the values would be. Values must stay below
  // 65536, since the shift drops higher bits.
  static DWORD enc(DWORD v) { return (v << 16) | ((v * 7u + 3u) & 0xFFFFu); }
  // Rebuilds the payload from the upper half and compares the whole, so damage to either half
  // shows. A mismatch fails the test but does not stop it, and the value is still returned.
  static DWORD dec(DWORD x) {
    const DWORD v = x >> 16;
    EXPECT_EQ(x, enc(v)) << "32-bit payload damaged";
    return v;
  }
  std::string name() const override { return "queueDW"; }
  MEMHDL pool() const override { return atp_queueDW; }
  DupRule dup_rule() const override { return DupRule::CURRENT; }
  bool has_sorted() const override { return true; }
  bool has_append() const override { return true; }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const DWORD o = enc(v);
    if (side == Side::AFTER)
      return nodup ? _queueDW_after_nodup(o, current, start(), end(), QMX_HERE)
                   : _queueDW_after(o, current, start(), end(), QMX_HERE);
    return nodup ? _queueDW_before_nodup(o, current, start(), end(), QMX_HERE)
                 : _queueDW_before(o, current, start(), end(), QMX_HERE);
  }
  WORD sorted(DWORD v) override { return queueDW_insert(enc(v), start(), end(), compare_values<DWORD>, QMX_HERE); }
  BOOL unqueue(WORD current, DWORD* v) override {
    // Starts as a valid payload and not as 0, because dec() runs even if nothing was taken out. A
    // plain 0 would be reported as damage, since enc(0) is 3.
    DWORD o = enc(0);
    BOOL r = _unqueueDW(&o, current, start(), end(), QMX_HERE);
    *v = dec(o);
    return r;
  }
  BOOL unlink(WORD current, DWORD* v) override {
    DWORD o = enc(0);
    BOOL r = queueDW_unlink(&o, current, start(), end());
    *v = dec(o);
    return r;
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueDW_link_after(node, current, start(), end())
                               : queueDW_link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queueDW_reinsert(node, start(), end()); }
  void release(WORD node) override { queueDW_release(node); }
  // At the end of the list or with NONE_ the local may stay as it was, so it is preset to enc(0)
  // here too and v comes out as 0.
  WORD step(bool forward, WORD current, DWORD* v) override {
    DWORD o = enc(0);
    WORD next = forward ? queueDW_forward(&o, current) : queueDW_reverse(&o, current);
    *v = dec(o);
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    DWORD o = enc(v);
    return queueDW_search(&o, current);
  }
  BOOL side_append(DWORD v) override { return _queueDW_after(enc(v), side_.end, side_start(), side_end(), QMX_HERE); }
  BOOL append(WORD dst_item, WORD src_item) override {
    return _queue_append_after(dst_item, src_item, start(), end(), side_start(), side_end());
  }
};

// 64-bit payload: the value in the upper 32 bits, a check pattern in the lower.
class DdwordQueue : public Variant {
 public:
  // For v = 5 this gives 0x00000005C0DE0005. The sum in the lower half is 32 bits wide and wraps
  // there, so it cannot carry into the value above, and the full 32-bit range of v survives.
  static DDWORD enc(DWORD v) { return (static_cast<DDWORD>(v) << 32) | (0xC0DE0000u + v); }
  // The same check as for the 32-bit payload: take the value from the upper half, encode it again
  // and compare all 64 bits.
  static DWORD dec(DDWORD x) {
    const DWORD v = static_cast<DWORD>(x >> 32);
    EXPECT_EQ(x, enc(v)) << "64-bit payload damaged";
    return v;
  }
  std::string name() const override { return "queueDD"; }
  MEMHDL pool() const override { return atp_queueDD; }
  DupRule dup_rule() const override { return DupRule::CURRENT; }
  // has_append() stays false for this variant, so append and side_append keep the base bodies that
  // return FALSE.
  bool has_sorted() const override { return true; }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const DDWORD o = enc(v);
    if (side == Side::AFTER)
      return nodup ? _queueDD_after_nodup(o, current, start(), end(), QMX_HERE)
                   : _queueDD_after(o, current, start(), end(), QMX_HERE);
    return nodup ? _queueDD_before_nodup(o, current, start(), end(), QMX_HERE)
                 : _queueDD_before(o, current, start(), end(), QMX_HERE);
  }
  WORD sorted(DWORD v) override { return queueDD_insert(enc(v), start(), end(), compare_values<DDWORD>, QMX_HERE); }
  BOOL unqueue(WORD current, DWORD* v) override {
    // A valid payload, for the same reason as in DwordQueue: a failed call must not look like
    // damage.
    DDWORD o = enc(0);
    BOOL r = _unqueueDD(&o, current, start(), end(), QMX_HERE);
    *v = dec(o);
    return r;
  }
  BOOL unlink(WORD current, DWORD* v) override {
    DDWORD o = enc(0);
    BOOL r = queueDD_unlink(&o, current, start(), end());
    *v = dec(o);
    return r;
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueDD_link_after(node, current, start(), end())
                               : queueDD_link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queueDD_reinsert(node, start(), end()); }
  void release(WORD node) override { queueDD_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    DDWORD o = enc(0);
    WORD next = forward ? queueDD_forward(&o, current) : queueDD_reverse(&o, current);
    *v = dec(o);
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    DDWORD o = enc(v);
    return queueDD_search(&o, current);
  }
};

// ---- Bitmap-guarded queues ----

class BmQueue : public Variant {
 public:
  // Makes the object usable right after construction; setup() repeats the step when the same
  // object is used again.
  BmQueue() { queueBM_setup(&head_); }
  std::string name() const override { return "queueBM"; }
  MEMHDL pool() const override { return atp_queue; }
  // Membership alone decides. The _nodup forms make no extra comparison with node current, so the
  // rule is the same for both values of nodup.
  DupRule dup_rule() const override { return DupRule::MEMBER; }
  bool has_sorted() const override { return true; }
  bool counted() const override { return true; }
  bool has_membership() const override { return true; }
  // Leads into the bitmap head, so that links changed through these pointers are the same ones the
  // queueBM functions work on. main_ of the base class stays empty here.
  WORD* start() override { return &head_.start; }
  WORD* end() override { return &head_.end; }
  // The base part resets the side list, then the head's links, count and bits are set up again.
  void setup() override {
    Variant::setup();
    queueBM_setup(&head_);
  }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const WORD o = static_cast<WORD>(v);
    if (side == Side::AFTER)
      return nodup ? __queueBM_after_nodup(&head_, o, current, start(), end(), QMX_HERE)
                   : __queueBM_after(&head_, o, current, start(), end(), QMX_HERE);
    return nodup ? __queueBM_before_nodup(&head_, o, current, start(), end(), QMX_HERE)
                 : __queueBM_before(&head_, o, current, start(), end(), QMX_HERE);
  }
  WORD sorted(DWORD v) override {
    return queueBM_insert(&head_, static_cast<WORD>(v), start(), end(), compare_values<WORD>, QMX_HERE);
  }
  BOOL unqueue(WORD current, DWORD* v) override {
    WORD o = 0;
    BOOL r = __unqueueBM(&head_, &o, current, start(), end(), QMX_HERE);
    *v = o;
    return r;
  }
  // Takes the head, unlike reinsert below, because unlinking also clears the object's bit and
  // lowers the count.
  BOOL unlink(WORD current, DWORD* v) override {
    WORD o = 0;
    BOOL r = queueBM_unlink(&head_, &o, current, start(), end());
    *v = o;
    return r;
  }
  // The head is passed so that the object of the held node gets marked again, which reinsert
  // leaves undone.
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueBM_link_after(&head_, node, current, start(), end())
                               : queueBM_link_before(&head_, node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queueBM_reinsert(node, start(), end()); }
  void release(WORD node) override { queueBM_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    WORD o = 0;
    WORD next = forward ? queueBM_forward(&o, current) : queueBM_reverse(&o, current);
    *v = o;
    return next;
  }
  // Unlike step, the search is given the head, so the object's bit is at hand along with the
  // links.
  BOOL search(DWORD v, WORD current) override {
    WORD o = static_cast<WORD>(v);
    return queueBM_search(&head_, &o, current);
  }
  WORD count() override { return queueBM_count(&head_); }
  BOOL queued(DWORD v) override { return queueBM_queued(&head_, static_cast<WORD>(v)); }
  // Gives access to the bitmap and count behind the adapter, which the common interface does not
  // offer.
  QUEUEBM_START* head() { return &head_; }

 private:
  QUEUEBM_START head_{};
};

class DbQueue : public Variant {
 public:
  DbQueue() { queueDB_setup(&head_); }
  std::string name() const override { return "queueDB"; }
  MEMHDL pool() const override { return atp_queue; }
  DupRule dup_rule() const override { return DupRule::MEMBER; }
  bool has_sorted() const override { return true; }
  bool counted() const override { return true; }
  bool has_membership() const override { return true; }
  WORD* start() override { return &head_.start; }
  WORD* end() override { return &head_.end; }
  void setup() override {
    Variant::setup();
    queueDB_setup(&head_);
  }
  // The value is passed on uncut, unlike in BmQueue, so an object above 65535 reaches the queue's
  // own range test and does not turn into a smaller one.
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    if (side == Side::AFTER)
      return nodup ? __queueDB_after_nodup(&head_, v, current, start(), end(), QMX_HERE)
                   : __queueDB_after(&head_, v, current, start(), end(), QMX_HERE);
    return nodup ? __queueDB_before_nodup(&head_, v, current, start(), end(), QMX_HERE)
                 : __queueDB_before(&head_, v, current, start(), end(), QMX_HERE);
  }
  // The comparator is given DWORDs although nodes keep 16 bits, so it has to be the DWORD form.
  WORD sorted(DWORD v) override { return queueDB_insert(&head_, v, start(), end(), compare_values<DWORD>, QMX_HERE); }
  BOOL unqueue(WORD current, DWORD* v) override { return __unqueueDB(&head_, v, current, start(), end(), QMX_HERE); }
  BOOL unlink(WORD current, DWORD* v) override { return queueDB_unlink(&head_, v, current, start(), end()); }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueDB_link_after(&head_, node, current, start(), end())
                               : queueDB_link_before(&head_, node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queueDB_reinsert(node, start(), end()); }
  void release(WORD node) override { queueDB_release(node); }
  // v is filled with a pattern before the read. If only the lower 16 bits were written, object 5
  // would come back as 0xDEAD0005 and be noticed. When current is NONE_, the pattern may stay in
  // v.
  WORD step(bool forward, WORD current, DWORD* v) override {
    *v = 0xDEADBEEF;
    WORD next = forward ? queueDB_forward(v, current) : queueDB_reverse(v, current);
    return next;
  }
  // The address of the by-value parameter serves as the sought object, so nothing written through
  // it could reach the caller.
  BOOL search(DWORD v, WORD current) override { return queueDB_search(&head_, &v, current); }
  WORD count() override { return queueDB_count(&head_); }
  BOOL queued(DWORD v) override { return queueDB_queued(&head_, v); }

 private:
  QUEUEDB_START head_{};
};

// Caller-owned bitmap, either bound to the head at set-up or passed with every call.
class BmxQueue : public Variant {
 public:
  // Number of bits the bitmap offers, so the highest object this adapter may be given is 59999.
  static constexpr WORD MAX_INDEX = 60000;
  // Calling the virtual setup() here is well defined: inside this constructor it is
  // BmxQueue::setup, and head_ and bitmap_ are already initialised before the body runs.
  explicit BmxQueue(bool bound) : bound_(bound) { setup(); }
  std::string name() const override { return bound_ ? "queueBMX_bound" : "queueBMX_passed"; }
  MEMHDL pool() const override { return atp_queue; }
  // Two tests in a row: the bitmap for every insert, and for the _nodup forms also node current,
  // which catches an object that is in the list with its bit clear.
  DupRule dup_rule() const override { return DupRule::MEMBER_AND_CURRENT; }
  bool has_sorted() const override { return true; }
  // Members can be asked for, but counted() stays false and count() keeps the base result of 0.
  bool has_membership() const override { return true; }
  WORD* start() override { return &head_.start; }
  WORD* end() override { return &head_.end; }
  void setup() override {
    Variant::setup();
    bitmap_.fill(0xFF);  // set-up must clear what it binds; a passed bitmap is the caller's to clear
    if (bound_) {
      // Has to turn the ones into zeros, or the first insert would find its object marked and be
      // refused. It clears 60000 / 8 = 7500 bytes, so the spare last byte keeps its 0xFF.
      queueBMX_setup(&head_, bitmap_.data(), MAX_INDEX);
    } else {
      queueBMX_setup(&head_, nullptr, MAX_INDEX);
      // Cleared after set-up and by the adapter, because set-up was given no bitmap here. Without
      // this line the 0xFF from above would make the objects look queued.
      bitmap_.fill(0);
    }
  }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const WORD o = static_cast<WORD>(v);
    BYTE* b = arg();
    if (side == Side::AFTER)
      return nodup ? _queueBMX_after_nodup(&head_, b, o, current, start(), end(), QMX_HERE)
                   : _queueBMX_after(&head_, b, o, current, start(), end(), QMX_HERE);
    return nodup ? _queueBMX_before_nodup(&head_, b, o, current, start(), end(), QMX_HERE)
                 : _queueBMX_before(&head_, b, o, current, start(), end(), QMX_HERE);
  }
  // The sorted insert takes the bitmap argument too, so its membership test and mark land where
  // the other inserts look.
  WORD sorted(DWORD v) override {
    return queueBMX_insert(&head_, arg(), static_cast<WORD>(v), start(), end(), compare_values<WORD>, QMX_HERE);
  }
  BOOL unqueue(WORD current, DWORD* v) override {
    WORD o = 0;
    BOOL r = _unqueueBMX(&head_, arg(), &o, current, start(), end(), QMX_HERE);
    *v = o;
    return r;
  }
  BOOL unlink(WORD current, DWORD* v) override {
    WORD o = 0;
    BOOL r = _queueBMX_unlink(&head_, arg(), &o, current, start(), end());
    *v = o;
    return r;
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueBMX_link_after(&head_, arg(), node, current, start(), end())
                               : queueBMX_link_before(&head_, arg(), node, current, start(), end());
  }
  // Gets neither head nor bitmap, so it cannot set a bit: after unlink and reinsert the object is
  // linked but unmarked.
  BOOL reinsert(WORD node) override { return queueBMX_reinsert(node, start(), end()); }
  void release(WORD node) override { queueBMX_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    WORD o = 0;
    WORD next = forward ? queueBMX_forward(&o, current) : queueBMX_reverse(&o, current);
    *v = o;
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    WORD o = static_cast<WORD>(v);
    return queueBMX_search(&head_, arg(), &o, current);
  }
  BOOL queued(DWORD v) override { return queueBMX_queued(&head_, arg(), static_cast<WORD>(v)); }

 private:
  // Null makes the queue use the bitmap bound to the head; otherwise the adapter's own is passed.
  // The calls that take a bitmap get it from here, so an object is marked, tested and cleared in
  // the same place.
  BYTE* arg() { return bound_ ? nullptr : bitmap_.data(); }
  bool bound_;
  QUEUEBMX_START head_{};
  // 60000 / 8 + 1 = 7501 bytes, one more than the bits need.
  std::array<BYTE, MAX_INDEX / 8 + 1> bitmap_{};
};

// ---- Typed-body queues: message, event and buffer ----

// Body of value v: 6 bytes that carry v twice (once inverted).
inline std::array<BYTE, 6> body_of(DWORD v) {
  // For v = 0x1234 the body is B, 0x34, 0x12, 0xCB, 0xED, E. The inverted copy and the fixed ends
  // reveal a cut, shifted or zeroed body. Only the lower 16 bits of v are carried, the same range
  // as the type field.
  return {'B', static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(~v), static_cast<BYTE>(~v >> 8), 'E'};
}

// Lets one adapter serve three queue families whose functions have the same parameters. The tables
// below fill it by position, and neighbours such as before and after have the same type, so
// swapped entries would compile: keep the order of the members and of the tables in step.
struct BodyOps {
  BOOL (*before)(WORD, const BYTE*, WORD, WORD, WORD*, WORD*, const char*, int);
  BOOL (*after)(WORD, const BYTE*, WORD, WORD, WORD*, WORD*, const char*, int);
  BOOL (*before_nodup)(WORD, const BYTE*, WORD, WORD, WORD*, WORD*, const char*, int);
  BOOL (*after_nodup)(WORD, const BYTE*, WORD, WORD, WORD*, WORD*, const char*, int);
  // The read functions take the length of the caller's buffer; the two that follow it in the
  // inserts, file name and line, come from QMX_HERE.
  BOOL (*unqueue)(WORD*, BYTE*, WORD, WORD, WORD*, WORD*, const char*, int);
  BOOL (*unlink)(WORD*, BYTE*, WORD, WORD, WORD*, WORD*);
  BOOL (*link_before)(WORD, WORD, WORD*, WORD*);
  BOOL (*link_after)(WORD, WORD, WORD*, WORD*);
  BOOL (*reinsert)(WORD, WORD*, WORD*);
  void (*release)(WORD);
  WORD (*forward)(WORD*, BYTE*, WORD, WORD);
  WORD (*reverse)(WORD*, BYTE*, WORD, WORD);
  // The type is passed by pointer and the body as const; the last argument is the node where the
  // search begins.
  BOOL (*search)(WORD*, const BYTE*, WORD, WORD);
};

// Gives the buffer queue's unqueue the form of the table entry: its result is a number, and
// whatever is not zero becomes TRUE.
inline BOOL buf_unqueue(WORD* type, BYTE* message, WORD length, WORD current, WORD* start, WORD* end,
                        const char* filename, int line) {
  return _unqueueBuf(type, message, length, current, start, end, filename, line) != 0 ? TRUE : FALSE;
}

inline const BodyOps kMessageOps{_queueMSG_before,  _queueMSG_after,  _queueMSG_before_nodup, _queueMSG_after_nodup,
                                 _unqueueMSG,       queueMSG_unlink,  queueMSG_link_before,   queueMSG_link_after,
                                 queueMSG_reinsert, queueMSG_release, queueMSG_forward,       queueMSG_reverse,
                                 queueMSG_search};
inline const BodyOps kEventOps{
    _queueEvent_before, _queueEvent_after,      _queueEvent_before_nodup, _queueEvent_after_nodup, _unqueueEvent,
    queueEvent_unlink,  queueEvent_link_before, queueEvent_link_after,    queueEvent_reinsert,     queueEvent_release,
    queueEvent_forward, queueEvent_reverse,     queueEvent_search};
// The only table with a wrapper in it, for unqueue. Its nodes come from the same pool as those of
// the message table.
inline const BodyOps kBufOps{_queueBuf_before,  _queueBuf_after,  _queueBuf_before_nodup, _queueBuf_after_nodup,
                             buf_unqueue,       queueBuf_unlink,  queueBuf_link_before,   queueBuf_link_after,
                             queueBuf_reinsert, queueBuf_release, queueBuf_forward,       queueBuf_reverse,
                             queueBuf_search};

class BodyQueue : public Variant {
 public:
  // The table is copied, but the pool is kept as a pointer to the handle and read on each call of
  // pool(), so a handle that is set later is the one returned.
  BodyQueue(std::string name, const BodyOps& ops, MEMHDL* pool) : name_(std::move(name)), ops_(ops), pool_(pool) {}
  std::string name() const override { return name_; }
  MEMHDL pool() const override { return *pool_; }
  DupRule dup_rule() const override { return DupRule::CURRENT; }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const auto b = body_of(v);
    // The value goes into the type as well as into the body. On the way out the type gives the
    // value and the body has to agree with it, so a type joined to another node's body is caught.
    const WORD t = static_cast<WORD>(v);
    // Picks one of four functions with the same signature, first by side and then by nodup.
    auto fn = side == Side::AFTER ? (nodup ? ops_.after_nodup : ops_.after) : (nodup ? ops_.before_nodup : ops_.before);
    return fn(t, b.data(), static_cast<WORD>(b.size()), current, start(), end(), QMX_HERE);
  }
  BOOL unqueue(WORD current, DWORD* v) override {
    // read() owns the buffers and the check; the lambda only adds the position and the list heads
    // to the call.
    return read(v, [&](WORD* t, BYTE* m, WORD n) { return ops_.unqueue(t, m, n, current, start(), end(), QMX_HERE); });
  }
  BOOL unlink(WORD current, DWORD* v) override {
    return read(v, [&](WORD* t, BYTE* m, WORD n) { return ops_.unlink(t, m, n, current, start(), end()); });
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? ops_.link_after(node, current, start(), end())
                               : ops_.link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return ops_.reinsert(node, start(), end()); }
  void release(WORD node) override { ops_.release(node); }
  // The next index alone cannot tell whether something was read: it is NONE_ both behind the last
  // node and when current was NONE_ already. The index is therefore kept in next, and the lambda
  // reports success separately.
  WORD step(bool forward, WORD current, DWORD* v) override {
    WORD next = NONE_;
    read(v, [&](WORD* t, BYTE* m, WORD n) {
      next = forward ? ops_.forward(t, m, n, current) : ops_.reverse(t, m, n, current);
      // At the last node next is NONE_ but current is not, so the body is still checked. Only when
      // both are NONE_ is the check skipped; the zeroed buffer would not match body_of(0).
      return next != NONE_ || current != NONE_ ? TRUE : FALSE;
    });
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    const auto b = body_of(v);
    WORD t = static_cast<WORD>(v);
    return ops_.search(&t, b.data(), static_cast<WORD>(b.size()), current);
  }

 private:
  // Runs a read call on cleared buffers and delivers the type as the value. The body is compared
  // only on success, since a failed call leaves nothing worth checking; v is set in both cases.
  template <class Fn>
  BOOL read(DWORD* v, const Fn& fn) {
    WORD t = 0;
    std::array<BYTE, 6> m{};
    BOOL r = fn(&t, m.data(), static_cast<WORD>(m.size()));
    *v = t;
    if (r) {
      EXPECT_EQ(m, body_of(t)) << name_ << ": body damaged";
    }
    return r;
  }
  std::string name_;
  BodyOps ops_;
  MEMHDL* pool_;
};

// ---- Tally queue ----

class TallyQueue : public Variant {
 public:
  // For v = 10 the entry is type 10 % 9 = 1, index 31 and stamp 0x5A50. The remainder keeps the
  // type between 0 and 8, and the index alone is enough to get v back.
  static TALLY_QUEUE enc(DWORD v) {
    return TALLY_QUEUE{static_cast<TALLY_OBJECT_TYPE>(v % 9), v * 3 + 1, static_cast<LONG>(v ^ 0x5A5A)};
  }
  // Index 31 gives (31 - 1) / 3 = 10. A damaged index of 32 also gives 10, but the entry built
  // again from 10 has index 31, so the comparison catches it.
  static DWORD dec(const TALLY_QUEUE& e) {
    const DWORD v = (e.index - 1) / 3;
    const TALLY_QUEUE want = enc(v);
    EXPECT_TRUE(e.type == want.type && e.index == want.index && e.gtick == want.gtick) << "tally entry damaged";
    return v;
  }
  std::string name() const override { return "queueTally"; }
  MEMHDL pool() const override { return atp_queueTally; }
  // The _nodup functions are still called when asked for, but they accept a repeat.
  DupRule dup_rule() const override { return DupRule::NONE; }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    TALLY_QUEUE e = enc(v);
    if (side == Side::AFTER)
      return nodup ? _queueTally_after_nodup(&e, current, start(), end(), QMX_HERE)
                   : _queueTally_after(&e, current, start(), end(), QMX_HERE);
    return nodup ? _queueTally_before_nodup(&e, current, start(), end(), QMX_HERE)
                 : _queueTally_before(&e, current, start(), end(), QMX_HERE);
  }
  BOOL unqueue(WORD current, DWORD* v) override {
    // A valid entry, because dec() checks it even when nothing was taken out; an entry of zeros
    // would be reported as damaged.
    TALLY_QUEUE e = enc(0);
    BOOL r = _unqueueTally(&e, current, start(), end(), QMX_HERE);
    *v = dec(e);
    return r;
  }
  BOOL unlink(WORD current, DWORD* v) override {
    TALLY_QUEUE e = enc(0);
    BOOL r = queueTally_unlink(&e, current, start(), end());
    *v = dec(e);
    return r;
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueTally_link_after(node, current, start(), end())
                               : queueTally_link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queueTally_reinsert(node, start(), end()); }
  void release(WORD node) override { queueTally_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    TALLY_QUEUE e = enc(0);
    WORD next = forward ? queueTally_forward(&e, current) : queueTally_reverse(&e, current);
    *v = dec(e);
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    TALLY_QUEUE e = enc(v);
    // For v = 1 the stored stamp is 0x5A5B, so an entry is found with 0 only if the search leaves
    // the stamp out.
    e.gtick = 0;  // the time stamp plays no part in the search
    return queueTally_search(&e, current);
  }
};

// ---- Configuration-text queue ----

class CfgQueue : public Variant {
 public:
  // For v = 7 the text is CFG-7-text. Its length grows with the number of digits, so a wrong
  // length is noticed along with wrong characters.
  static std::string text_of(DWORD v) { return "CFG-" + std::to_string(v) + "-text"; }
  std::string name() const override { return "queueCFGBUF"; }
  MEMHDL pool() const override { return atp_queueCFGBUF; }
  DupRule dup_rule() const override { return DupRule::NONE; }
  bool search_compares() const override { return false; }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const std::string t = text_of(v);
    const WORD m = static_cast<WORD>(v), len = static_cast<WORD>(t.size());
    // Each field follows its own formula: v = 1 gives type 1, source 0x1110 and action 8. If two
    // of them were exchanged on the way, the checks in read() would fail.
    const WORD src = static_cast<WORD>(v ^ 0x1111), act = static_cast<WORD>(v + 7);
    if (side == Side::AFTER)
      return nodup ? _queueCFGBUF_after_nodup(m, t.c_str(), len, src, act, current, start(), end(), QMX_HERE)
                   : _queueCFGBUF_after(m, t.c_str(), len, src, act, current, start(), end(), QMX_HERE);
    return nodup ? _queueCFGBUF_before_nodup(m, t.c_str(), len, src, act, current, start(), end(), QMX_HERE)
                 : _queueCFGBUF_before(m, t.c_str(), len, src, act, current, start(), end(), QMX_HERE);
  }
  BOOL unqueue(WORD current, DWORD* v) override {
    // The six outputs are buffers of read(); the lambda adds only the node and the list heads.
    return read(v, [&](WORD* m, char* b, WORD n, WORD* c, WORD* s, WORD* a) {
      return _unqueueCFGBUF(m, b, n, c, s, a, current, start(), end(), QMX_HERE);
    });
  }
  BOOL unlink(WORD current, DWORD* v) override {
    return read(v, [&](WORD* m, char* b, WORD n, WORD* c, WORD* s, WORD* a) {
      return queueCFGBUF_unlink(m, b, n, c, s, a, current, start(), end());
    });
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queueCFGBUF_link_after(node, current, start(), end())
                               : queueCFGBUF_link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queueCFGBUF_reinsert(node, start(), end()); }
  void release(WORD node) override { queueCFGBUF_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    WORD next = NONE_;
    read(v, [&](WORD* m, char* b, WORD n, WORD* c, WORD* s, WORD* a) {
      next = forward ? queueCFGBUF_forward(m, b, n, c, s, a, current) : queueCFGBUF_reverse(m, b, n, c, s, a, current);
      // Success depends on current and not on next, so that the text of the last node, where next
      // is NONE_, is checked as well.
      return current != NONE_ ? TRUE : FALSE;
    });
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    std::string t = text_of(v);
    WORD m = static_cast<WORD>(v), c = 0, s = 0, a = 0;
    // The text and its exact length are passed as for an insert, yet FALSE is the normal result;
    // search_compares() tells a test to expect that.
    return queueCFGBUF_search(&m, t.data(), static_cast<WORD>(t.size()), &c, &s, &a, current);
  }

 private:
  // Type, text, source and action are checked against each other, with the type taken as the true
  // value. When the call fails, only v is set.
  template <class Fn>
  BOOL read(DWORD* v, const Fn& fn) {
    WORD m = 0, c = 0, s = 0, a = 0;
    // Zeroed and much larger than the texts, since a text that does not fit is not copied at all.
    char b[420] = {};
    BOOL r = fn(&m, b, static_cast<WORD>(sizeof b), &c, &s, &a);
    *v = m;
    if (r) {
      // Built from the reported length and not up to the first zero byte, so a wrong length fails
      // even if the characters are right.
      EXPECT_EQ(std::string(b, c), text_of(m)) << "configuration text damaged";
      EXPECT_EQ(s, static_cast<WORD>(m ^ 0x1111));
      EXPECT_EQ(a, static_cast<WORD>(m + 7));
    }
    return r;
  }
};

// ---- Parameter queue ----

class PrmQueue : public Variant {
 public:
  // For v = 2 the record is {2, 0xFFFFFFFD, 17}. Its 12 bytes stay below the 32 a node keeps, so
  // it is stored whole.
  static std::array<DWORD, 3> rec(DWORD v) { return {v, ~v, v * 3u + 11u}; }
  std::string name() const override { return "queuePRMBUF"; }
  MEMHDL pool() const override { return atp_queuePRMBUF; }
  DupRule dup_rule() const override { return DupRule::NONE; }
  BOOL insert(Side side, bool nodup, DWORD v, WORD current) override {
    const auto r = rec(v);
    // The length is in bytes, 12, although the data are passed as DWORDs; a count of 3 would store
    // less than one word.
    const WORD len = static_cast<WORD>(sizeof r);
    if (side == Side::AFTER)
      return nodup ? _queuePRMBUF_after_nodup(r.data(), len, current, start(), end(), QMX_HERE)
                   : _queuePRMBUF_after(r.data(), len, current, start(), end(), QMX_HERE);
    return nodup ? _queuePRMBUF_before_nodup(r.data(), len, current, start(), end(), QMX_HERE)
                 : _queuePRMBUF_before(r.data(), len, current, start(), end(), QMX_HERE);
  }
  BOOL unqueue(WORD current, DWORD* v) override {
    return read(v, [&](DWORD* m, WORD n) { return _unqueuePRMBUF(m, n, current, start(), end(), QMX_HERE); });
  }
  BOOL unlink(WORD current, DWORD* v) override {
    return read(v, [&](DWORD* m, WORD n) { return queuePRMBUF_unlink(m, n, current, start(), end()); });
  }
  BOOL link(Side side, WORD node, WORD current) override {
    return side == Side::AFTER ? queuePRMBUF_link_after(node, current, start(), end())
                               : queuePRMBUF_link_before(node, current, start(), end());
  }
  BOOL reinsert(WORD node) override { return queuePRMBUF_reinsert(node, start(), end()); }
  void release(WORD node) override { queuePRMBUF_release(node); }
  WORD step(bool forward, WORD current, DWORD* v) override {
    WORD next = NONE_;
    // As with the text queue, the lambda reports whether current was a node, so the last record is
    // checked too although no node follows it.
    read(v, [&](DWORD* m, WORD n) {
      next = forward ? queuePRMBUF_forward(m, n, current) : queuePRMBUF_reverse(m, n, current);
      return current != NONE_ ? TRUE : FALSE;
    });
    return next;
  }
  BOOL search(DWORD v, WORD current) override {
    const auto r = rec(v);
    return queuePRMBUF_search(r.data(), static_cast<WORD>(sizeof r), current);
  }

 private:
  // The buffer is exactly as long as the record. If the queue held a longer one, nothing would be
  // copied and the zeros would fail the check, since rec(0) is {0, 0xFFFFFFFF, 11}; a lost copy
  // cannot pass for the value 0.
  template <class Fn>
  BOOL read(DWORD* v, const Fn& fn) {
    std::array<DWORD, 3> m{};
    BOOL r = fn(m.data(), static_cast<WORD>(sizeof m));
    *v = m[0];
    if (r) {
      EXPECT_EQ(m, rec(m[0])) << "parameter record damaged";
    }
    return r;
  }
};

// ---- Factory ----

inline std::vector<std::string> variant_names() {
  // Each name must have a branch in make_variant, which returns null for one it does not know.
  // queueBMX stands here twice, once for each way of giving it a bitmap.
  return {"queue",    "queueDW",    "queueDD",  "queueBM",    "queueDB",     "queueBMX_bound", "queueBMX_passed",
          "queueMSG", "queueEvent", "queueBuf", "queueTally", "queueCFGBUF", "queuePRMBUF"};
}

// Makes a new adapter with empty lists; the nodes still come from the shared pools. The strings
// must equal those in variant_names, so a new variant has to be added in both functions. The
// caller owns the result and gets null for an unknown name.
inline std::unique_ptr<Variant> make_variant(const std::string& name) {
  if (name == "queue") return std::make_unique<WordQueue>();
  if (name == "queueDW") return std::make_unique<DwordQueue>();
  if (name == "queueDD") return std::make_unique<DdwordQueue>();
  if (name == "queueBM") return std::make_unique<BmQueue>();
  if (name == "queueDB") return std::make_unique<DbQueue>();
  if (name == "queueBMX_bound") return std::make_unique<BmxQueue>(true);
  if (name == "queueBMX_passed") return std::make_unique<BmxQueue>(false);
  if (name == "queueMSG") return std::make_unique<BodyQueue>("queueMSG", kMessageOps, &atp_queueMSG);
  if (name == "queueEvent") return std::make_unique<BodyQueue>("queueEvent", kEventOps, &atp_queueEvent);
  // Differs from the message variant only in its name and table; the pool is the same one.
  if (name == "queueBuf") return std::make_unique<BodyQueue>("queueBuf", kBufOps, &atp_queueMSG);
  if (name == "queueTally") return std::make_unique<TallyQueue>();
  if (name == "queueCFGBUF") return std::make_unique<CfgQueue>();
  if (name == "queuePRMBUF") return std::make_unique<PrmQueue>();
  return nullptr;
}

}  // namespace queuetest
