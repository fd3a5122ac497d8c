// Object store against a model: thousands of random creates, finds, deletes and
// renames (fixed seed), with every walk checked against a std::map of the same names,
// for each name kind. The model states the store's rules on its own terms: names are
// unique and cut to the slot, a new object takes the index freed last (else the next
// never-used one), walks follow creation order, slot order or name order.
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "object_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using objtest::record_of;
using objtest::StoreTest;

constexpr WORD kBlock = 8;
constexpr WORD kPayload = 4;

struct KindCase {
  const char* name;
  DWORD option;
  WORD name_size;   // as given at creation
  WORD name_bytes;  // bytes of a stored name the model keeps (the cut)
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {
    {"stringz", ONT_STRINGZ, 16, 15},
    {"stringd", ONT_STRINGD, 16, 15},
    {"bin", ONT_BIN, 6, 6},
};

struct Entry {
  std::string name;  // as stored (cut, no terminator)
  DWORD payload;
};

// What the store should hold.
struct Model {
  std::map<std::string, WORD> by_name;
  std::map<WORD, Entry> by_index;
  std::list<WORD> order;      // creation order
  std::vector<WORD> freed;    // last freed at the back
  WORD never_used = 0;        // next index never handed out
  WORD allocated = kBlock;

  WORD take_index() {
    if (!freed.empty()) {
      const WORD i = freed.back();
      freed.pop_back();
      return i;
    }
    if (never_used == allocated) allocated = static_cast<WORD>(allocated + kBlock);
    return never_used++;
  }
  void remove(WORD index) {
    by_name.erase(by_index.at(index).name);
    by_index.erase(index);
    order.remove(index);
    freed.push_back(index);
  }
};

class ObjectModel : public StoreTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    kind_ = GetParam();
    h_ = make(kBlock, kPayload, 0xFFFF, kind_.name_size, static_cast<OBJ_OPTION>(kind_.option));
    ASSERT_NE(h_, 0xFFFF);
  }

  WORD pick(WORD n) { return static_cast<WORD>(rng_() % n); }

  // A random key as a caller passes it; names of one kind never make one name a
  // leading part of another where the kind would call them equal.
  std::string random_key() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    switch (kind_.option) {
      case ONT_STRINGZ: {
        // Mostly fitting names, some longer than the slot (stored cut).
        const WORD len = pick(10) == 0 ? static_cast<WORD>(16 + pick(8)) : static_cast<WORD>(1 + pick(15));
        for (WORD i = 0; i < len; ++i) s += alphabet[pick(4)];  // few letters: long shared prefixes
        return s;
      }
      case ONT_STRINGD:
        for (WORD i = 0; i < 8; ++i) s += alphabet[pick(5)];
        return s + '\x04';
      default:
        for (WORD i = 0; i < 6; ++i) s += static_cast<char>(pick(3) * 0x7F);  // 0x00, 0x7F, 0xFE
        return s;
    }
  }

  // The stored form the model keys on.
  std::string stored(const std::string& key) const {
    if (kind_.option == ONT_STRINGD) return key.substr(0, std::min<size_t>(key.find('\x04'), kind_.name_bytes));
    return key.substr(0, kind_.name_bytes);
  }

  // The name a slot's bytes hold, read as the kind reads it.
  std::string slot_text(const char* slot) const {
    if (kind_.option == ONT_BIN) return std::string(slot, kind_.name_bytes);
    const char end = kind_.option == ONT_STRINGZ ? '\0' : '\x04';
    const std::string raw(slot, kind_.name_size);
    return raw.substr(0, raw.find(end));
  }

  std::string name_of(WORD index) {
    char buf[32] = {};
    const WORD n = object_name_get(h_, index, buf, sizeof buf);
    return std::string(buf, n);
  }

  void check_index(WORD index) {
    const auto it = m_.by_index.find(index);
    ASSERT_EQ(object_valid(h_, index), it != m_.by_index.end()) << index;
    if (it == m_.by_index.end()) return;
    EXPECT_EQ(name_of(index), it->second.name);
    DWORD got = 0;
    EXPECT_TRUE(object_get_by_index(h_, index, &got));
    EXPECT_EQ(got, it->second.payload);
    DWORD direct = 0;
    memcpy(&direct, object_memory_ptr(h_, index), sizeof direct);
    EXPECT_EQ(direct, it->second.payload);
  }

  void check_walks() {
    const std::vector<WORD> order(m_.order.begin(), m_.order.end());
    std::vector<WORD> slots;
    for (const auto& [i, e] : m_.by_index) slots.push_back(i);
    std::vector<WORD> by_name;
    for (const auto& [n, i] : m_.by_name) by_name.push_back(i);
    const size_t n = order.size();
    ASSERT_EQ(size_t{object_count(h_)}, n);
    ASSERT_EQ(record_of(&obj_store_general, h_)->allocated, m_.allocated);

    // Creation order, forwards and backwards, ending.
    OBJIDX c = 0xFFFF;
    DWORD payload = 0;
    for (size_t k = 0; k < n; ++k) {
      char name[32] = {};
      ASSERT_TRUE(object_next3(h_, &c, &payload, name, sizeof name));
      ASSERT_EQ(c, order[k]);
      EXPECT_EQ(payload, m_.by_index.at(c).payload);
      EXPECT_EQ(slot_text(name), m_.by_index.at(c).name);
    }
    EXPECT_FALSE(object_next2(h_, &c, nullptr));
    if (n) {
      EXPECT_EQ(c, 0xFFFF);
    }
    c = 0xFFFF;
    for (size_t k = n; k-- > 0;) {
      char name[32] = {};
      ASSERT_TRUE(object_prev3(h_, &c, &payload, name, sizeof name));
      ASSERT_EQ(c, order[k]);
      EXPECT_EQ(slot_text(name), m_.by_index.at(c).name);
    }
    EXPECT_FALSE(object_prev2(h_, &c, nullptr));

    // Circular walks go round twice.
    c = 0xFFFF;
    if (n == 0) {
      EXPECT_FALSE(object_next1(h_, &c, nullptr));
      EXPECT_FALSE(object_prev1(h_, &c, nullptr));
      EXPECT_EQ(c, 0xFFFF);
    }
    for (size_t k = 0; k < 2 * n; ++k) {
      ASSERT_TRUE(object_next1(h_, &c, &payload));
      ASSERT_EQ(c, order[k % n]);
    }
    c = 0xFFFF;
    for (size_t k = 0; k < 2 * n; ++k) {
      ASSERT_TRUE(object_prev1(h_, &c, nullptr));
      ASSERT_EQ(c, order[n - 1 - k % n]);
    }

    // Slot order.
    c = 0xFFFF;
    for (WORD i : slots) {
      ASSERT_TRUE(object_scan2(h_, &c));
      ASSERT_EQ(c, i);
    }
    EXPECT_FALSE(object_scan2(h_, &c));
    EXPECT_EQ(c, 0xFFFF);
    c = 0;
    for (WORD i : slots) {
      ASSERT_TRUE(object_scan3(h_, &c));
      ASSERT_EQ(c, i);
      ++c;
    }
    EXPECT_FALSE(object_scan3(h_, &c));
    c = 0;
    for (WORD i : slots) {
      char nb[32] = {};
      const WORD len = record_of(&obj_store_general, h_)->name_size;
      ASSERT_TRUE(object_scan4(h_, &c, &payload, nb, len));
      ASSERT_EQ(c, i);
      EXPECT_EQ(payload, m_.by_index.at(i).payload);
      EXPECT_EQ(slot_text(nb), m_.by_index.at(i).name);
      ++c;
    }
    c = 0xFFFF;
    EXPECT_TRUE(object_scan1(h_, &c));
    if (n) {
      EXPECT_EQ(c, slots[0]);
      for (size_t k = 1; k <= n; ++k) {
        ASSERT_TRUE(object_scan1(h_, &c));
        ASSERT_EQ(c, slots[k % n]);
      }
    }

    // Name order.
    for (WORD k = 0; k < n; ++k) {
      OBJIDX i = 0;
      ASSERT_TRUE(object_sorted_next(h_, k, &i));
      ASSERT_EQ(i, by_name[k]) << "position " << k;
    }
    OBJIDX past = 0;
    EXPECT_FALSE(object_sorted_next(h_, static_cast<WORD>(n), &past));
    EXPECT_EQ(past, 0xFFFF);
  }

  KindCase kind_{};
  OBTHDL h_ = 0xFFFF;
  Model m_;
  std::mt19937 rng_{20240607};
};

TEST_P(ObjectModel, RandomOperationsAgreeWithTheModel) {
  std::vector<std::string> pool;
  for (int i = 0; i < 300; ++i) pool.push_back(random_key());

  const int kOps = 6000;
  for (int op = 0; op < kOps; ++op) {
    const WORD what = pick(100);
    const std::string& key = pool[pick(static_cast<WORD>(pool.size()))];
    const std::string name = stored(key);
    const auto known = m_.by_name.find(name);
    if (what < 30) {
      const DWORD payload = rng_();
      const OBJIDX got = object_create2(h_, key.c_str(), &payload);
      if (known != m_.by_name.end()) {
        ASSERT_EQ(got, known->second) << "op " << op;
        m_.by_index[got].payload = payload;
      } else {
        const WORD expect = m_.take_index();
        ASSERT_EQ(got, expect) << "op " << op;
        m_.by_name[name] = got;
        m_.by_index[got] = Entry{name, payload};
        m_.order.push_back(got);
      }
    } else if (what < 45) {
      DWORD payload = 0;
      const OBJIDX got = object_find2(h_, key.c_str(), &payload);
      ASSERT_EQ(got, known == m_.by_name.end() ? 0xFFFF : known->second) << "op " << op;
      if (got != 0xFFFF) {
        EXPECT_EQ(payload, m_.by_index.at(got).payload);
      }
    } else if (what < 55) {
      check_index(pick(static_cast<WORD>(m_.allocated + 2)));
    } else if (what < 65) {
      ASSERT_EQ(object_delete_by_name(h_, key.c_str()), known != m_.by_name.end()) << "op " << op;
      if (known != m_.by_name.end()) m_.remove(known->second);
    } else if (what < 75) {
      if (m_.by_index.empty()) continue;
      auto it = m_.by_index.begin();
      std::advance(it, pick(static_cast<WORD>(m_.by_index.size())));
      const WORD index = it->first;
      object_delete_by_index(h_, index);
      m_.remove(index);
    } else if (what < 83) {
      if (m_.by_index.empty() || known != m_.by_name.end()) continue;
      auto it = m_.by_index.begin();
      std::advance(it, pick(static_cast<WORD>(m_.by_index.size())));
      const WORD index = it->first;
      object_rename(h_, index, key.c_str());
      m_.by_name.erase(it->second.name);
      it->second.name = name;
      m_.by_name[name] = index;
    } else if (what < 88) {
      ASSERT_NO_FATAL_FAILURE(check_walks()) << "op " << op;
    } else {
      ASSERT_EQ(size_t{object_count(h_)}, m_.by_index.size()) << "op " << op;
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_walks());
  for (WORD i = 0; i < m_.allocated; ++i) ASSERT_NO_FATAL_FAILURE(check_index(i));
}

INSTANTIATE_TEST_SUITE_P(Store, ObjectModel, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace QMX_UNITY_ID
