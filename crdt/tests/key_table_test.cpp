// A document's first update hands its key table over whole instead of interning each key
// again: the tables and the documents must come out as interning them would make them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "../src/key_table.hpp"
#include "tarvel/crdt/doc.hpp"

namespace {

namespace key_detail = tarvel::crdt::detail;
using tarvel::crdt::Any;
using tarvel::crdt::Doc;

// Field names as boards have them, long ids, and a few that collide in their first 8 bytes.
std::string board_like_key(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return "k" + std::to_string(rng() % 40);
    case 1: return std::to_string((std::uint64_t{1} << 32) + rng() % 5000);
    case 2: return "position" + std::string(rng() % 3, 'x') + std::to_string(rng() % 7);
    default: return std::string(rng() % 3, 'a');  // also the empty key
  }
}

// Short keys in many shapes: a few bytes with NULs among them (so "a" and "a\0" differ only in
// length), eight-byte ones and longer ones, more than the table of recent keys holds.
TEST(UpdateKeys, EveryKeyGetsTheIdOfItsFirstReading) {
  std::mt19937 rng(3404);
  for (int round = 0; round < 300; ++round) {
    const std::size_t distinct = 1 + rng() % 200;
    std::vector<std::string> pool;
    for (std::size_t i = 0; i < distinct; ++i) {
      std::string k(rng() % 11, '\0');
      for (char& c : k) c = "ab\0"[rng() % 3];
      // With its NUL-padded lengths up to eight: the same word, told apart by length only.
      if (k.size() < 8 && rng() % 2 == 0)
        for (std::string padded = k + '\0'; padded.size() <= 8; padded += '\0') pool.push_back(padded);
      pool.push_back(std::move(k));
    }
    std::vector<std::string> read;  // the update's bytes the keys view
    for (int i = static_cast<int>(rng() % 2000); i > 0; --i) read.push_back(pool[rng() % pool.size()]);
    key_detail::UpdateKeys update;
    std::map<std::string, key_detail::KeyId> first;
    for (const auto& k : read) {
      const auto want = first.emplace(k, static_cast<key_detail::KeyId>(first.size() + 1)).first->second;
      ASSERT_EQ(update.intern(k), want) << "round " << round;
    }
    ASSERT_EQ(update.size(), first.size());
    for (const auto& [k, id] : first) ASSERT_EQ(update.name(id), k);
  }
}

TEST(KeyTable, AdoptedNamesAndIndexAnswerAsInterningThemInOrder) {
  std::mt19937 rng(3401);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> read;  // the update's bytes the keys view
    const std::size_t n = rng() % 3000;
    for (std::size_t i = 0; i < n; ++i) read.push_back(board_like_key(rng));
    key_detail::UpdateKeys update;
    for (const auto& k : read) update.intern(k);

    key_detail::KeyTable adopted, interned;
    adopted.adopt(update.names(), update.index());
    for (key_detail::KeyId id = 1; id <= update.size(); ++id) ASSERT_EQ(interned.intern(update.name(id)), id);
    ASSERT_EQ(adopted.size(), interned.size());
    for (key_detail::KeyId id = 1; id <= update.size(); ++id) {
      ASSERT_EQ(adopted.name(id), interned.name(id));
      ASSERT_EQ(adopted.find(update.name(id)), std::optional<key_detail::KeyId>(id)) << "round " << round;
    }
    // Both go on alike: known keys keep their ids, new ones get the same next ids.
    for (int i = 0; i < 500; ++i) {
      const std::string k = board_like_key(rng) + (rng() % 2 ? "" : "+");
      ASSERT_EQ(adopted.find(k), interned.find(k)) << k;
      ASSERT_EQ(adopted.intern(k), interned.intern(k)) << k;
    }
  }
}

std::string adopted_root_json(Doc& d, const std::string& root) { return tarvel::crdt::to_json(d.get_or_insert_map(root).to_any(d.read())); }

// Random writes into three roots, nested maps among them, items of the roots interleaved.
void writes_into_three_roots(Doc& d, std::mt19937& rng, int ops) {
  const char* roots[] = {"entities", "meta", "other"};
  for (int op = 0; op < ops; ++op) {
    auto t = d.try_transact();
    auto root = d.get_or_insert_map(roots[rng() % 3]);
    const std::string key = board_like_key(rng);
    switch (rng() % 5) {
      case 0: root.remove(*t, key); break;
      case 1: {
        auto inner = root.insert_map(*t, key);
        for (int f = static_cast<int>(rng() % 4); f > 0; --f) inner.insert(*t, board_like_key(rng), Any(static_cast<int>(rng() % 100)));
        break;
      }
      default: root.insert(*t, key, Any(board_like_key(rng)));
    }
  }
}

TEST(CrdtDoc, AFreshDocumentsFirstUpdateReadsAsOneWhoseKeysWereInternedBefore) {
  std::mt19937 rng(3402);
  for (int round = 0; round < 60; ++round) {
    Doc source(7);
    writes_into_three_roots(source, rng, 1 + static_cast<int>(rng() % 200));
    const auto first = source.encode_diff({});

    Doc fresh(8), keyed(9);
    {
      // A key of its own first: this document maps the update's keys one by one.
      auto t = keyed.try_transact();
      keyed.get_or_insert_map("scratch").insert(*t, board_like_key(rng), Any(1));
    }
    ASSERT_TRUE(fresh.apply_update(first).has_value());
    ASSERT_TRUE(keyed.apply_update(first).has_value());
    const auto seen = source.state_vector();
    writes_into_three_roots(source, rng, static_cast<int>(rng() % 100));
    const auto second = source.encode_diff(seen);
    ASSERT_TRUE(fresh.apply_update(second).has_value());
    ASSERT_TRUE(keyed.apply_update(second).has_value());
    // Local writes after the handover intern into the adopted table.
    for (Doc* d : {&fresh, &keyed}) {
      auto t = d->try_transact();
      auto m = d->get_or_insert_map("entities");
      for (int i = 0; i < 20; ++i) m.insert(*t, "w" + std::to_string(i % 7), Any(i));
    }
    Doc again(10);
    ASSERT_TRUE(again.apply_update(fresh.encode_diff({})).has_value());
    for (const std::string root : {"entities", "meta", "other"}) {
      ASSERT_EQ(adopted_root_json(fresh, root), adopted_root_json(keyed, root)) << "round " << round << " root " << root;
      ASSERT_EQ(adopted_root_json(again, root), adopted_root_json(keyed, root)) << "round " << round << " root " << root;
    }
  }
}

}  // namespace
