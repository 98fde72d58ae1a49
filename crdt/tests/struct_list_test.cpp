// A client's struct list against a plain vector: splits in the middle,
// merges erasing runs across blocks, and lookups by clock and by index (also
// right after a change, when the list's last answer may have moved).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "../src/store.hpp"

using namespace tarvel::crdt::detail;

namespace {

struct Lists {
  std::deque<Item> items;  // stable addresses
  StructList list;
  std::vector<Item*> plain;

  Item* make(std::uint64_t clock, std::uint64_t len) {
    Item& it = items.emplace_back();
    it.id = {ClientIx{1}, clock};
    it.content = Content::deleted(len);  // an item's length is its content's
    return &it;
  }
  // splits the struct at index i in two, as a split of its content does
  void split(std::size_t i) {
    Item* s = plain[i];
    if (s->length() < 2) return;
    std::uint64_t half = s->length() / 2;
    Item* r = make(s->id.clock + half, s->length() - half);
    s->content = Content::deleted(half);
    probe(s->id.clock);  // the list's last answer, which the split moves past
    list.insert_at(i + 1, r);
    plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(i) + 1, r);
    for (std::uint64_t c : {std::uint64_t{s->id.clock}, std::uint64_t{r->id.clock}, std::uint64_t{r->id.clock} + 1})
      probe(c);
  }
  // find(c) after a change, as the plain vector's search answers
  void probe(std::uint64_t c) {
    auto at = std::upper_bound(plain.begin(), plain.end(), c, [](std::uint64_t v, const Item* it) { return v < it->id.clock; });
    ASSERT_EQ(list.find(c), static_cast<std::size_t>(at - plain.begin()) - 1) << "clock " << c;
  }
  // merges structs [i, j) into struct i - 1
  void merge(std::size_t i, std::size_t j) {
    for (std::size_t k = i; k < j; ++k) plain[i - 1]->content.merge(plain[k]->content);
    probe(plain[j - 1]->id.clock);
    list.erase(i, j);
    plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(i), plain.begin() + static_cast<std::ptrdiff_t>(j));
    for (std::size_t k : {i - 1, std::min(i, plain.size() - 1)}) probe(plain[k]->id.clock + plain[k]->length() - 1);
  }
  void check() const {
    ASSERT_EQ(list.size(), plain.size());
    std::size_t k = 0;
    list.each_from(0, [&](Item* it) {
      EXPECT_EQ(it, plain[k]) << k;
      ++k;
      return true;
    });
    EXPECT_EQ(k, plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(list[i], plain[i]) << i;
      ASSERT_EQ(list.clock(i), plain[i]->id.clock) << i;
      // the first, a middle and the last clock of each struct find it
      for (std::uint64_t c : {std::uint64_t{plain[i]->id.clock}, plain[i]->id.clock + plain[i]->length() / 2,
                              plain[i]->id.clock + plain[i]->length() - 1})
        ASSERT_EQ(list.find(c), i) << "clock " << c;
    }
  }
};

}  // namespace

TEST(CrdtStructList, SplitsAndMergesAcrossBlocksKeepOrderAndLookups) {
  Lists l;
  std::uint64_t clock = 0;
  for (int i = 0; i < 3000; ++i, clock += 64) {
    Item* it = l.make(clock, 64);
    l.list.push_back(it);
    l.plain.push_back(it);
  }
  l.check();
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    // splits at random places overflow blocks, which then split
    for (int i = 0; i < 2500; ++i) l.split(rng() % l.plain.size());
    // splits at one place fill one block up to and past its size
    for (int i = 0; i < 2 * static_cast<int>(StructList::kBlock); ++i) l.split(l.plain.size() / 3);
    l.check();
    // merged runs, some long enough to empty whole blocks
    for (int i = 0; i < 200 && l.plain.size() > 3000; ++i) {
      std::size_t at = 1 + rng() % (l.plain.size() - 1);
      std::size_t n = rng() % 4 == 0 ? StructList::kBlock + rng() % StructList::kBlock : 1 + rng() % 8;
      l.merge(at, std::min(l.plain.size(), at + n));
    }
    l.check();
  }
  // down to the first struct, then growing again from there
  l.merge(1, l.plain.size());
  l.check();
  for (int i = 0; i < 40; ++i) l.split(0);
  Item* tail = l.make(l.plain.back()->id.clock + l.plain.back()->length(), 3);
  l.list.push_back(tail);
  l.plain.push_back(tail);
  l.check();
}
