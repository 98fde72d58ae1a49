// The text marker set against a plain sorted list: searches, shifts, taking
// ranges and single items, across block splits and emptied blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "../src/store.hpp"

using namespace tarvel::crdt::detail;

namespace {

struct Model {
  std::deque<Item> items;  // stable addresses
  TextMarkers set;
  std::vector<std::pair<std::uint64_t, Item*>> plain;  // (at, item), sorted by at

  Item* fresh() { return &items.emplace_back(); }
  void add(std::uint64_t at) {
    Item* it = fresh();
    set.add(it, at, {});
    plain.insert(std::upper_bound(plain.begin(), plain.end(), std::pair{at, it},
                                  [](auto& a, auto& b) { return a.first < b.first; }),
                 {at, it});
  }
  void shift(std::uint64_t from, std::int64_t d) {
    set.shift_from(from, d);
    for (auto& [at, it] : plain)
      if (at >= from) at = static_cast<std::uint64_t>(static_cast<std::int64_t>(at) + d);
  }
  // The markers below and above every index near a marker are the list's.
  void check() const {
    ASSERT_EQ(set.size(), plain.size());
    std::vector<std::uint64_t> queries{0, 100000};
    for (auto& [at, it] : plain) {
      ASSERT_TRUE(it->marked);
      for (std::uint64_t q : {at, at + 1, at == 0 ? 0 : at - 1}) queries.push_back(q);
    }
    for (std::uint64_t q : queries) {
      auto lo = set.below(q);
      auto it = std::lower_bound(plain.begin(), plain.end(), q, [](auto& p, std::uint64_t v) { return p.first < v; });
      ASSERT_EQ(lo.has_value(), it != plain.begin()) << q;
      if (lo) {
        ASSERT_EQ(set.at(*lo), std::prev(it)->first) << q;
      }
      auto hi = set.above(q);
      auto jt = std::upper_bound(plain.begin(), plain.end(), q, [](std::uint64_t v, auto& p) { return v < p.first; });
      ASSERT_EQ(hi.has_value(), jt != plain.end()) << q;
      if (hi) {
        ASSERT_EQ(set.at(*hi), jt->first) << q;
      }
    }
  }
};

TEST(CrdtTextMarkers, RandomEditsMatchASortedList) {
  std::mt19937 rng(5);
  Model m;
  std::uint64_t len = 0;
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 5 || m.plain.empty() || len == 0) {  // insert units, mark where they went
      std::uint64_t at = rng() % (len + 1), n = 1 + rng() % 9;
      m.shift(at, static_cast<std::int64_t>(n));
      len += n;
      m.add(at);
    } else if (op < 8) {  // delete units: the markers inside go, those behind move down
      std::uint64_t at = rng() % len, n = std::min<std::uint64_t>(1 + rng() % 40, len - at);
      auto taken = m.set.take_range(at, at + n);
      std::vector<Item*> want;
      for (auto& [a, it] : m.plain)
        if (a >= at && a < at + n) want.push_back(it);
      std::erase_if(m.plain, [&](auto& p) { return p.first >= at && p.first < at + n; });
      std::vector<Item*> got;
      for (auto& t : taken) {
        EXPECT_FALSE(t.item->marked);
        got.push_back(t.item);
      }
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want);
      m.shift(at + n, -static_cast<std::int64_t>(n));
      len -= n;
    } else {  // one item's marker, found by a search of all
      std::size_t i = rng() % m.plain.size();
      auto t = m.set.take_item(m.plain[i].second);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->at, m.plain[i].first);
      m.plain.erase(m.plain.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (step % 100 == 0) {
      ASSERT_NO_FATAL_FAILURE(m.check()) << step;
    }
  }
  ASSERT_NO_FATAL_FAILURE(m.check());
  m.add(0);
  std::uint64_t epoch = m.set.epoch();
  m.set.clear();
  EXPECT_TRUE(m.set.empty());
  EXPECT_GT(m.set.epoch(), epoch);
  for (auto& [at, it] : m.plain) EXPECT_FALSE(it->marked);
}

// Many markers at one index (items of no width between them), then a shift
// from that index: all move, and the ones before stay.
TEST(CrdtTextMarkers, EqualIndicesAcrossBlocksMoveTogether) {
  Model m;
  for (int i = 0; i < 300; ++i) m.add(i < 100 ? 10 : 50);
  m.shift(50, 7);
  ASSERT_NO_FATAL_FAILURE(m.check());
  EXPECT_EQ(m.set.take_range(57, 58).size(), 200u);
  EXPECT_EQ(m.set.take_range(0, 1000).size(), 100u);
  EXPECT_TRUE(m.set.empty());
}

}  // namespace
