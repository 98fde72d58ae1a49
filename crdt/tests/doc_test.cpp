#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "../src/access.hpp"
#include "../src/store.hpp"
#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

void sync(Doc& a, Doc& b) {
  ASSERT_TRUE(b.apply_update(a.encode_diff(b.state_vector())).has_value());
  ASSERT_TRUE(a.apply_update(b.encode_diff(a.state_vector())).has_value());
}

std::string json_of(Doc& d, const char* root) {
  return to_json(d.get_or_insert_map(root).to_any(d.read()));
}

}  // namespace

TEST(CrdtDoc, MapWritesReachAPeerAndOverwritesConverge) {
  Doc a(1), b(2);
  {
    auto t = a.try_transact("local");
    auto m = a.get_or_insert_map("entities");
    m.insert(*t, "x", Any(1.5));
    auto inner = m.insert_map(*t, "e1");
    inner.insert(*t, "alive", Any(true));
    inner.insert(*t, "name", Any("n"));
  }
  sync(a, b);
  EXPECT_EQ(json_of(b, "entities"), R"({"e1":{"alive":true,"name":"n"},"x":1.5})");
  {
    auto ta = a.try_transact();
    a.get_or_insert_map("entities").insert(*ta, "x", Any(2));
  }
  {
    auto tb = b.try_transact();
    b.get_or_insert_map("entities").insert(*tb, "x", Any(3));
    b.get_or_insert_map("entities").remove(*tb, "e1");
  }
  sync(a, b);
  EXPECT_EQ(json_of(a, "entities"), json_of(b, "entities"));
  // the higher client id wins a concurrent overwrite
  EXPECT_EQ(json_of(a, "entities"), R"({"x":3})");
  EXPECT_EQ(a.state_vector(), b.state_vector());
}

TEST(CrdtDoc, OneWriteTransactionAtATime) {
  Doc a(1);
  auto t = a.try_transact("o");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(a.try_transact().has_value());
  EXPECT_FALSE(a.apply_update(Bytes{0, 0}).has_value());
  t->commit();
  EXPECT_TRUE(a.try_transact().has_value());
}

TEST(CrdtDoc, TextEditsWithFormattingConverge) {
  Doc a(1), b(2);
  auto ta = a.get_or_insert_xml_text("t");
  {
    auto t = a.try_transact();
    ta.insert(*t, 0, "hello world");
    ta.format(*t, 0, 5, {{"bold", Any(true)}});
  }
  sync(a, b);
  {
    auto t = b.try_transact();
    b.get_or_insert_xml_text("t").insert(*t, 5, "!", {});
    b.get_or_insert_xml_text("t").remove_range(*t, 0, 1);
  }
  {
    auto t = a.try_transact();
    ta.insert(*t, 11, "?", {{"italic", Any(true)}});
  }
  sync(a, b);
  auto ra = ta.runs(a.read());
  auto rb = b.get_or_insert_xml_text("t").runs(b.read());
  EXPECT_EQ(ra, rb);
  ASSERT_EQ(ra.size(), 3u);
  EXPECT_EQ(std::get<std::string>(ra[0].insert), "ello");
  EXPECT_EQ(std::get<std::string>(ra[1].insert), "! world");
  EXPECT_EQ(std::get<std::string>(ra[2].insert), "?");
  EXPECT_EQ(ta.len(a.read()), 12u);
}

TEST(CrdtDoc, UpdatesFromTheFutureWaitUntilTheirDependenciesArrive) {
  Doc a(1), b(2);
  auto text = a.get_or_insert_xml_text("t");
  Bytes first, second;
  {
    auto t = a.try_transact();
    text.insert(*t, 0, "ab");
    t->commit();
    first = t->encode_update();
  }
  {
    auto t = a.try_transact();
    text.insert(*t, 1, "X");
    t->commit();
    second = t->encode_update();
  }
  ASSERT_TRUE(b.apply_update(second).has_value());
  EXPECT_TRUE(b.has_pending());
  EXPECT_EQ(b.get_or_insert_xml_text("t").text(b.read()), "");
  ASSERT_TRUE(b.apply_update(first).has_value());
  EXPECT_FALSE(b.has_pending());
  EXPECT_EQ(b.get_or_insert_xml_text("t").text(b.read()), "aXb");
  // re-applying changes nothing
  auto before = b.encode_diff({});
  ASSERT_TRUE(b.apply_update(first).has_value());
  ASSERT_TRUE(b.apply_update(second).has_value());
  EXPECT_EQ(b.encode_diff({}), before);
}

// Random local edits against a per-character model of text and formatting:
// catches positions found from stale shortcuts (markers) and wrong runs.
TEST(CrdtDoc, LocalTextEditsMatchAPerCharacterModel) {
  std::mt19937 r(7);
  Doc d(1);
  auto text = d.get_or_insert_xml_text("t");
  struct Ch {
    char c;
    std::map<std::string, bool> attrs;
  };
  std::vector<Ch> model;
  const Attrs choices[] = {{}, {{"b", Any(true)}}, {{"i", Any(true)}}, {{"b", Any(true)}, {"i", Any(true)}}};
  for (int step = 0; step < 1500; ++step) {
    auto t = d.try_transact();
    auto len = static_cast<std::uint32_t>(model.size());
    std::uint32_t op = r() % 10;
    if (op < 6 || len == 0) {
      std::uint32_t at = r() % (len + 1);
      const Attrs& a = choices[r() % 4];
      char c = static_cast<char>('a' + r() % 26);
      text.insert(t.value(), at, std::string(1, c), a);
      Ch ch{c, {}};
      for (auto& [k, v] : a) ch.attrs[k] = true;
      model.insert(model.begin() + at, ch);
    } else if (op < 8) {
      std::uint32_t at = r() % len, n = 1 + r() % std::min<std::uint32_t>(4, len - at);
      text.remove_range(t.value(), at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    } else {
      std::uint32_t at = r() % len, n = 1 + r() % (len - at);
      bool on = r() % 2;
      text.format(t.value(), at, n, {{"b", on ? Any(true) : Any()}});
      for (std::uint32_t i = at; i < at + n; ++i) {
        if (on) model[i].attrs["b"] = true;
        else model[i].attrs.erase("b");
      }
    }
    t->commit();
    std::vector<Ch> got;
    for (const auto& run : text.runs(d.read())) {
      std::map<std::string, bool> attrs;
      for (auto& [k, v] : run.attributes) attrs[k] = true;
      for (char c : std::get<std::string>(run.insert)) got.push_back({c, attrs});
    }
    ASSERT_EQ(got.size(), model.size()) << step;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].c, model[i].c) << step << " at " << i;
      ASSERT_EQ(got[i].attrs, model[i].attrs) << step << " at " << i;
    }
  }
  // a fresh peer reads the same
  Doc e(2);
  ASSERT_TRUE(e.apply_update(d.encode_diff({})).has_value());
  EXPECT_EQ(e.get_or_insert_xml_text("t").runs(e.read()), text.runs(d.read()));
}

TEST(CrdtDoc, NumbersAreTaggedAsYjsTagsThem) {
  struct Case {
    Any value;
    std::uint8_t tag;  // lib0 any tag
  };
  const Case cases[] = {
      {Any(7), 125},          {Any(-2147483647), 125}, {Any(2147483648.0), 124}, {Any(0.5), 124},
      {Any(0.1), 123},        {Any(9007199254740991.0), 123}, {Any(-0.0), 125}, {Any(BigInt{-5}), 122},
      {Any(Undefined{}), 127}, {Any(), 126},
  };
  for (const auto& c : cases) {
    Doc d(1);
    {
      auto t = d.try_transact();
      d.get_or_insert_map("m").insert(t.value(), "k", c.value);
    }
    Bytes u = d.encode_diff({});
    // clients, structs, client, clock, info, root flag, "m", "k", value count, then the tag
    ASSERT_GT(u.size(), 12u);
    EXPECT_EQ(u[11], c.tag) << to_json(c.value);
    Doc e(2);
    ASSERT_TRUE(e.apply_update(u).has_value());
    auto v = e.get_or_insert_map("m").get(e.read(), "k");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(e.encode_diff({}), u);
    if (c.value.as_number() && !std::isnan(*c.value.as_number())) {
      EXPECT_EQ(std::signbit(*std::get<Any>(*v).as_number()), std::signbit(*c.value.as_number()));
    }
  }
}

TEST(CrdtDoc, KeepsItsClientIdWhenAnUpdateCarriesIt) {
  Doc a(5), b(5);
  {
    auto t = a.try_transact();
    a.get_or_insert_map("m").insert(t.value(), "x", Any(1));
  }
  ASSERT_TRUE(b.apply_update(a.encode_diff({})).has_value());
  EXPECT_EQ(b.client_id(), 5u);
  {
    auto t = b.try_transact();
    b.get_or_insert_map("m").insert(t.value(), "y", Any(2));
  }
  // b continues the clock of client 5 instead of reusing it
  EXPECT_EQ(b.state_vector(), (StateVector{{5, 2}}));
  EXPECT_TRUE(b.has_root("m"));
  EXPECT_FALSE(b.has_root("meta"));
}

TEST(CrdtDoc, NumbersBeyondTwoToThe53AreMalformedNotTruncated) {
  Bytes u = {1, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0, 1, 0};
  auto r = validate_update(u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, UpdateError::Code::Malformed);
  auto sv = decode_state_vector(Bytes{1, 1});
  ASSERT_FALSE(sv.has_value());
  EXPECT_EQ(sv.error().code, UpdateError::Code::Truncated);
}

TEST(CrdtDoc, DeletionsOfUnseenStructsWaitForThem) {
  Doc a(1), b(2);
  auto text = a.get_or_insert_xml_text("t");
  Bytes inserted, deleted;
  {
    auto t = a.try_transact();
    text.insert(t.value(), 0, "abc");
    t->commit();
    inserted = t->encode_update();
  }
  {
    auto t = a.try_transact();
    text.remove_range(t.value(), 1, 1);
    t->commit();
    deleted = t->encode_update();
  }
  ASSERT_TRUE(b.apply_update(deleted).has_value());
  EXPECT_TRUE(b.has_pending());
  ASSERT_TRUE(b.apply_update(inserted).has_value());
  EXPECT_FALSE(b.has_pending());
  EXPECT_EQ(b.get_or_insert_xml_text("t").text(b.read()), "ac");
  EXPECT_EQ(b.encode_diff({}), a.encode_diff({}));
}

// Each client's deleted runs are kept between updates: after every kind of change (overwrites,
// removals, text deletions, splits, merges, updates that wait for others), they read as a
// scan of the structs does, and the document encodes as the plain writer with that scan does.
TEST(CrdtDoc, KeptDeletedRunsMatchAScanOfTheStructs) {
  const auto scanned = [](const detail::StructStore& store) {
    detail::DeleteSet ds;
    store.each([&](detail::ClientIx c, const detail::StructList& structs) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
      bool in_run = false;
      for (std::size_t i = 0; i < structs.size(); ++i) {
        const detail::Item* it = structs[i];
        if (!it->deleted) {
          in_run = false;
        } else if (in_run) {
          runs.back().second += it->length();
        } else {
          runs.emplace_back(it->id.clock, it->length());
          in_run = true;
        }
      }
      if (!runs.empty()) ds.emplace(store.client_id(c), std::move(runs));
    });
    return ds;
  };
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 r(seed);
    Doc docs[3] = {Doc(1), Doc(2), Doc(3)};
    std::vector<std::pair<int, Bytes>> late;  // transaction updates delivered out of order
    for (int step = 0; step < 400; ++step) {
      Doc& d = docs[r() % 3];
      const std::uint32_t op = r() % 10;
      if (op < 7) {
        auto t = d.try_transact();
        ASSERT_TRUE(t.has_value());
        auto m = d.get_or_insert_map("m");
        auto text = d.get_or_insert_xml_text("t");
        const std::string key = "k" + std::to_string(r() % 6);
        const auto len = static_cast<std::uint32_t>(text.text(d.read()).size());
        if (op < 2) {
          m.insert(*t, key, Any(static_cast<double>(r() % 100)));
        } else if (op < 3) {
          m.remove(*t, key);
        } else if (op < 4) {
          m.insert_map(*t, key).insert(*t, "alive", Any(r() % 2 == 0));
        } else if (op < 6 || len == 0) {
          text.insert(*t, len == 0 ? 0 : r() % (len + 1), std::string(1 + r() % 4, static_cast<char>('a' + r() % 26)));
        } else {
          const std::uint32_t at = r() % len;
          text.remove_range(*t, at, 1 + r() % std::min<std::uint32_t>(3, len - at));
        }
        t->commit();
        if (r() % 4 == 0) late.emplace_back(static_cast<int>(r() % 3), t->encode_update());
      } else if (op < 9) {
        Doc& to = docs[r() % 3];
        if (&to != &d) {
          ASSERT_TRUE(to.apply_update(d.encode_diff(to.state_vector())).has_value());
        }
      } else if (!late.empty()) {
        auto [to, update] = std::move(late.back());
        late.pop_back();
        ASSERT_TRUE(docs[to].apply_update(update).has_value());
      }
      for (const Doc& each : docs) {
        const auto& store = detail::Access::state(each).store;
        ASSERT_EQ(detail::delete_set_from_store(store), scanned(store)) << "seed " << seed << " step " << step;
        // the document's encoder (room sized ahead, the kept runs) writes what the plain path does
        const StateVector sv = docs[step % 3].state_vector();
        const std::unordered_map<std::uint64_t, std::uint64_t> since(sv.begin(), sv.end());
        detail::Encoder whole, diff;
        detail::write_update(whole, detail::Access::state(each), {}, scanned(store));
        detail::write_update(diff, detail::Access::state(each), since, scanned(store));
        ASSERT_EQ(each.encode_diff({}), whole.take()) << "seed " << seed << " step " << step;
        ASSERT_EQ(each.encode_diff(sv), diff.take()) << "seed " << seed << " step " << step;
      }
    }
  }
}

// Map keys travel as each update's own key numbers until the document takes
// them over; updates that wait for others, and are then integrated from the
// waiting list, must come out with the same keys.
TEST(CrdtDoc, MapKeysOfUpdatesThatWaitForEarlierOnesReadTheSame) {
  Doc a(1);
  auto m = a.get_or_insert_map("m");
  std::vector<Bytes> updates;
  auto step = [&](auto&& edit) {
    auto t = a.try_transact();
    edit(*t);
    t->commit();
    updates.push_back(t->encode_update());
  };
  step([&](Transaction& t) {
    m.insert(t, "k1", Any(1));
    m.insert(t, "shared", Any("first"));
  });
  step([&](Transaction& t) {
    m.insert(t, "only2", Any(2));
    m.insert(t, "shared", Any("second"));
    m.insert_map(t, "inner").insert(t, "deep", Any(true));
  });
  step([&](Transaction& t) {
    m.insert(t, "z", Any(26));
    m.insert(t, "y", Any(25));
    m.insert(t, "k1", Any(11));
    std::get<TypeRef>(*m.get(t, "inner")).as_map()->insert(t, "deeper", Any(false));
  });
  const std::vector<std::vector<int>> orders = {{2, 1, 0}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}};
  for (const auto& order : orders) {
    Doc b(2);
    for (int i : order) ASSERT_TRUE(b.apply_update(updates[i]).has_value());
    EXPECT_FALSE(b.has_pending());
    EXPECT_EQ(json_of(b, "m"), json_of(a, "m"));
    EXPECT_EQ(b.encode_diff({}), a.encode_diff({}));
  }
}

TEST(CrdtDoc, AnUpdateAppliedInsideALocalTransactionIsPartOfIt) {
  Doc a(1), b(2);
  {
    auto t = a.try_transact();
    a.get_or_insert_map("m").insert(t.value(), "from_a", Any(1));
  }
  Bytes out;
  {
    auto t = b.try_transact("mixed");
    ASSERT_TRUE(t->apply_update(a.encode_diff({})).has_value());
    EXPECT_FALSE(t->apply_update(Bytes{1, 2, 3}).has_value());
    b.get_or_insert_map("m").insert(t.value(), "from_b", Any(2));
    t->commit();
    out = t->encode_update();
  }
  Doc c(3);
  ASSERT_TRUE(c.apply_update(out).has_value());
  EXPECT_EQ(to_json(c.get_or_insert_map("m").to_any(c.read())), R"({"from_a":1,"from_b":2})");
}

// Structs an update brings again are dropped, not kept: a peer that sends
// the same state over and over must not make the document grow.
TEST(CrdtDoc, UpdatesAppliedAgainKeepNothingMore) {
  Doc a(1);
  {
    auto t = a.try_transact();
    auto m = a.get_or_insert_map("m");
    for (int i = 0; i < 20; ++i) {
      auto e = m.insert_map(*t, "e" + std::to_string(i));
      e.insert(*t, "x", Any(i));
      e.insert_xml_text(*t, "text").insert(*t, 0, "hello");
    }
  }
  Bytes all = a.encode_diff({});
  Doc b(2);
  ASSERT_TRUE(b.apply_update(all).has_value());
  auto& st = tarvel::crdt::detail::Access::state(b);
  std::size_t items = st.items.in_use(), branches = st.branches.in_use();
  Bytes before = b.encode_diff({});
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(b.apply_update(all).has_value());
  EXPECT_EQ(st.items.in_use(), items);
  EXPECT_EQ(st.branches.in_use(), branches);
  EXPECT_EQ(b.encode_diff({}), before);
  // and the slots handed back serve new content
  {
    auto t = b.try_transact();
    b.get_or_insert_map("m").insert(*t, "later", Any(true));
  }
  Doc c(3);
  ASSERT_TRUE(c.apply_update(b.encode_diff({})).has_value());
  EXPECT_EQ(json_of(c, "m"), json_of(b, "m"));
  EXPECT_NE(json_of(c, "m").find(R"("later":true)"), std::string::npos);
}

// A transaction notes a client's state only once it adds to that client: its
// update carries what it added, however many clients the document knows,
// and nothing of those it left alone.
TEST(CrdtDoc, ATransactionsUpdateHoldsOnlyTheClientsItAddedTo) {
  Doc hub(100);
  for (std::uint64_t c = 1; c <= 40; ++c) {
    Doc peer(c);
    {
      auto t = peer.try_transact();
      peer.get_or_insert_map("m").insert(*t, "k" + std::to_string(c), Any(static_cast<int>(c)));
    }
    ASSERT_TRUE(hub.apply_update(peer.encode_diff({})).has_value());
  }
  Doc late(41);
  {
    auto t = late.try_transact();
    late.get_or_insert_map("m").insert(*t, "late", Any(41));
  }
  Bytes before = hub.encode_diff({});
  Bytes out;
  {
    auto t = hub.try_transact();
    hub.get_or_insert_map("m").insert(*t, "x", Any(300));
    ASSERT_TRUE(t->apply_update(late.encode_diff({})).has_value());
    hub.get_or_insert_map("m").insert(*t, "y", Any(400));
    out = t->encode_update();
  }
  Doc fresh(50);
  ASSERT_TRUE(fresh.apply_update(out).has_value());
  StateVector expected{{41, 1}, {100, 2}};
  EXPECT_EQ(fresh.state_vector(), expected);
  // a peer with the state before the transaction ends equal
  Doc mirror(52);
  ASSERT_TRUE(mirror.apply_update(before).has_value());
  ASSERT_TRUE(mirror.apply_update(out).has_value());
  EXPECT_EQ(json_of(mirror, "m"), json_of(hub, "m"));
  EXPECT_EQ(mirror.encode_diff({}), hub.encode_diff({}));
  EXPECT_FALSE(mirror.has_pending());
}

// Deleting one unit after another splits the text, and commit merges the
// deleted pieces again: the pieces merged away give their slots back, so the
// document holds no more items than its struct list.
TEST(CrdtDoc, ItemsMergedAtCommitAreNotKept) {
  Doc d(1);
  auto text = d.get_or_insert_xml_text("t");
  {
    auto t = d.try_transact();
    text.insert(*t, 0, std::string(200, 'x') + "tail");
  }
  auto& st = tarvel::crdt::detail::Access::state(d);
  for (int i = 0; i < 150; ++i) {
    auto t = d.try_transact();
    text.remove_range(*t, 10, 1);
  }
  EXPECT_EQ(text.text(d.read()), std::string(50, 'x') + "tail");
  EXPECT_EQ(st.items.in_use(), st.store.of(st.local).size());
  EXPECT_LE(st.items.in_use(), 4u);
  // the slots handed back serve new content
  {
    auto t = d.try_transact();
    text.insert(*t, 3, "yy");
  }
  EXPECT_EQ(text.text(d.read()), "xxxyy" + std::string(47, 'x') + "tail");
  Doc e(2);
  ASSERT_TRUE(e.apply_update(d.encode_diff({})).has_value());
  EXPECT_EQ(e.get_or_insert_xml_text("t").text(e.read()), text.text(d.read()));
}

// A document names clients by the order it met them; concurrent inserts at
// one place must still be ordered by the clients' own ids, whichever arrives
// first, for every replica to end the same.
TEST(CrdtDoc, ConcurrentInsertsOrderByClientIdWhateverOrderTheClientsWereMet) {
  const std::uint64_t ids[] = {9, 3, std::uint64_t{1} << 52, 1};
  std::vector<Bytes> updates;
  for (std::uint64_t id : ids) {
    Doc d(id);
    auto t = d.try_transact();
    d.get_or_insert_xml_text("t").insert(*t, 0, std::to_string(id % 10));
    updates.push_back(t->encode_update());
  }
  std::vector<std::size_t> order = {0, 1, 2, 3};
  std::string first;
  do {
    Doc r(5);
    for (std::size_t i : order) ASSERT_TRUE(r.apply_update(updates[i]).has_value());
    std::string got = r.get_or_insert_xml_text("t").text(r.read());
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
    Doc again(6);
    ASSERT_TRUE(again.apply_update(r.encode_diff({})).has_value());
    EXPECT_EQ(again.encode_diff({}), r.encode_diff({}));
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(first, "1396");  // 2^52 ends in 6: lowest client first, as yjs orders them
}

// A map's entries against a model of its writes, seeded: every live key once, in key order,
// with its last value; removed keys and keys written only as nested maps included.
TEST(CrdtDoc, MapEntriesAreTheLiveKeysInOrderWithTheirLastValues) {
  std::mt19937 rng(34);
  for (int round = 0; round < 20; ++round) {
    Doc d(1);
    auto m = d.get_or_insert_map("m");
    std::map<std::string, std::string> model;  // key -> last number written, or "map"
    for (int op = 0; op < 60; ++op) {
      auto t = d.try_transact();
      const std::string key = "k" + std::to_string(rng() % 25);
      switch (rng() % 4) {
        case 0: m.remove(*t, key); model.erase(key); break;
        case 1: m.insert_map(*t, key); model[key] = "map"; break;
        default: {
          const int v = static_cast<int>(rng() % 1000);
          m.insert(*t, key, Any(v));
          model[key] = std::to_string(v);
        }
      }
    }
    const auto entries = m.entries(d.read());
    ASSERT_EQ(entries.size(), model.size());
    auto want = model.begin();
    for (const auto& [key, value] : entries) {
      EXPECT_EQ(key, want->first);
      if (const auto* any = std::get_if<Any>(&value)) {
        EXPECT_EQ(to_json(*any), want->second);
      } else {
        EXPECT_EQ("map", want->second);
      }
      ++want;
    }
  }
}

// A walk of the entries that stops sees the first ones of the list and nothing after them.
TEST(CrdtDoc, AnEntryWalkStopsWhereItsVisitSaysSo) {
  std::mt19937 rng(35);
  for (int round = 0; round < 20; ++round) {
    Doc d(1);
    auto m = d.get_or_insert_map("m");
    for (int op = 0; op < 40; ++op) {
      auto t = d.try_transact();
      const std::string key = "k" + std::to_string(rng() % 20);
      if (rng() % 4 == 0) m.remove(*t, key);
      else m.insert(*t, key, Any(static_cast<int>(rng() % 100)));
    }
    const auto txn = d.read();
    const auto entries = m.entries(txn);
    const std::size_t stop = entries.empty() ? 0 : rng() % entries.size();
    std::vector<std::string> seen;
    m.for_each_entry(txn, [&](std::string_view key, const Value&) {
      seen.emplace_back(key);
      return seen.size() <= stop;
    });
    ASSERT_EQ(seen.size(), entries.empty() ? 0 : stop + 1) << "round " << round;
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], entries[i].first);
  }
}

// The lent walk sees what the copying one sees, in its order, and stops where it is told.
TEST(CrdtDoc, ALentEntryWalkSeesTheCopiedEntries) {
  Doc d(1);
  auto m = d.get_or_insert_map("m");
  {
    auto t = d.try_transact();
    m.insert(*t, "b", Any(2.5));
    m.insert(*t, "a", Any(std::string(100, 'x')));
    m.insert(*t, "d", Any(AnyArray{Any(1.0), Any(true)}));
    m.insert(*t, "a", Any(std::string("last")));
    m.insert_map(*t, "c");
    m.insert(*t, "e", Any(Binary{1, 2, 3}));
    m.insert(*t, "f", Any(false));
    m.remove(*t, "f");
  }
  const auto txn = d.read();
  const auto entries = m.entries(txn);
  std::vector<std::pair<std::string, Value>> lent;
  m.for_each_lent_entry(txn, [&](std::string_view key, const Any* plain, const TypeRef* type) {
    EXPECT_NE(plain == nullptr, type == nullptr) << key;
    lent.emplace_back(key, plain ? Value(*plain) : Value(*type));
    return true;
  });
  EXPECT_EQ(lent, entries);
  int seen = 0;
  m.for_each_lent_entry(txn, [&](std::string_view, const Any*, const TypeRef*) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

// A key written several times on one side and for the first time on another, unseen: the
// other side's write starts looking at the first item of the key's chain, which the map keeps
// aside once a chain grows. In a small map and in one past its index's size, every order of
// the updates gives one state.
TEST(CrdtDoc, AFirstWriteOfAKeyRewrittenConcurrentlyConvergesInEveryOrder) {
  for (const int others : {0, 20}) {
    SCOPED_TRACE(others);
    Doc a(1), b(2);
    std::vector<Bytes> from_a, from_b;
    const auto write = [](Doc& d, std::vector<Bytes>& out, const std::string& key, Any v) {
      auto t = d.try_transact();
      d.get_or_insert_map("m").insert(*t, key, std::move(v));
      t->commit();
      out.push_back(t->encode_update());
    };
    for (int i = 0; i < others; ++i) write(a, from_a, "o" + std::to_string(i), Any(i));
    for (int i = 0; i < 3; ++i) write(a, from_a, "k", Any(i));
    write(b, from_b, "k", Any("b"));
    write(b, from_b, "k", Any("b2"));
    Doc ab(3), ba(4);
    for (const auto& u : from_a) ASSERT_TRUE(ab.apply_update(u).has_value());
    for (const auto& u : from_b) ASSERT_TRUE(ab.apply_update(u).has_value());
    for (const auto& u : from_b) ASSERT_TRUE(ba.apply_update(u).has_value());
    for (const auto& u : from_a) ASSERT_TRUE(ba.apply_update(u).has_value());
    sync(a, b);
    EXPECT_EQ(json_of(ab, "m"), json_of(ba, "m"));
    EXPECT_EQ(json_of(a, "m"), json_of(ab, "m"));
    EXPECT_EQ(json_of(b, "m"), json_of(ab, "m"));
    EXPECT_EQ(ab.encode_diff({}), ba.encode_diff({}));
    EXPECT_EQ(a.encode_diff({}), ab.encode_diff({}));
  }
}
