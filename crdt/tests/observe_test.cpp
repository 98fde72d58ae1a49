// Deep observers: what changed, where, and of which kind; local and remote.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

// One entry per observer call. The events are copied because the callback gets them by const
// reference and the tests read them after the commit.
struct Seen {
  std::string origin;
  std::vector<Event> events;
};

// The observer captures this, so a Board must not be copied or moved once built. doc is declared
// before entities because the member initializers run in declaration order and entities is
// obtained from doc.
struct Board {
  Doc doc;
  MapRef entities;
  std::vector<Seen> seen;
  ObserverId id;
  explicit Board(std::uint64_t client) : doc(client), entities(doc.get_or_insert_map("entities")) {
    id = doc.observe_deep(entities, [this](const Transaction& t, const std::vector<Event>& ev) {
      seen.push_back({t.origin(), ev});
    });
  }
};

// Turns a braced mix of map keys and child indexes into a vector. The parentheses of the call also
// keep the commas of the list from splitting the arguments of EXPECT_EQ.
std::vector<PathSegment> path(std::initializer_list<PathSegment> p) { return p; }

}  // namespace

TEST(CrdtDeepObserver, ReportsTargetsPathsKindsAndKeys) {
  Board b(1);
  XmlTextRef text;
  MapRef fields;
  {
    // The transaction commits when t leaves the block, so the checks on seen have to stand after
    // the closing brace.
    auto t = b.doc.try_transact("tarvel:local");
    auto e = b.entities.insert_map(t.value(), "7");
    e.insert(t.value(), "alive", Any(true));
    auto comps = e.insert_map(t.value(), "components");
    fields = comps.insert_map(t.value(), "shape").insert_map(t.value(), "fields");
    fields.insert(t.value(), "w", Any(1));
    auto content = comps.insert_map(t.value(), "text").insert_xml_fragment(t.value(), "content");
    text = content.insert_element(t.value(), 0, "block").insert_text(t.value(), 0);
  }
  // types made in the same transaction report only as the new key above them
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(b.seen[0].origin, "tarvel:local");
  ASSERT_EQ(b.seen[0].events.size(), 1u);
  EXPECT_EQ(b.seen[0].events[0].keys, std::vector<std::string>{"7"});
  EXPECT_TRUE(b.seen[0].events[0].path.empty());
  EXPECT_EQ(b.seen[0].events[0].kind, TypeKind::Map);

  {
    auto t = b.doc.try_transact("edit");
    // w is overwritten and h is new; both count as changed keys of one event, listed in key order
    // (h, w) and not in the order written.
    fields.insert(t.value(), "w", Any(2));
    fields.insert(t.value(), "h", Any(3));
    text.insert(t.value(), 0, "hi");
  }
  ASSERT_EQ(b.seen.size(), 2u);
  auto& ev = b.seen[1].events;
  ASSERT_EQ(ev.size(), 2u);
  // sorted by path length
  EXPECT_EQ(ev[0].path, path({"7", "components", "shape", "fields"}));
  EXPECT_EQ(ev[0].kind, TypeKind::Map);
  EXPECT_EQ(ev[0].keys, (std::vector<std::string>{"h", "w"}));
  EXPECT_FALSE(ev[0].children_changed);
  // Map keys lead down to the fragment, then child indexes take over: block 0 of the fragment,
  // text 0 of the block. With six segments against four, this event comes second.
  EXPECT_EQ(ev[1].path, path({"7", "components", "text", "content", 0u, 0u}));
  EXPECT_EQ(ev[1].kind, TypeKind::XmlText);
  EXPECT_TRUE(ev[1].children_changed);
  EXPECT_EQ(ev[1].target, text);
}

// Events come shallowest first whatever order the types changed in; those of one depth keep
// the order their types first changed in.
TEST(CrdtDeepObserver, EventsComeByDepthThenInTheOrderTheirTypesChanged) {
  Board b(1);
  std::vector<MapRef> fields;
  MapRef comps;
  {
    auto t = b.doc.try_transact();
    for (const char* id : {"1", "2", "3"}) {
      // After the loop comps refers to the components of entity "3", which is what write 3 in the
      // cases changes.
      comps = b.entities.insert_map(t.value(), id).insert_map(t.value(), "components");
      fields.push_back(comps.insert_map(t.value(), "shape").insert_map(t.value(), "fields"));
    }
  }
  struct Case {
    std::vector<int> writes;  // 0..2: a field of that entity; 3: the last entity's components
    std::vector<std::string> first_keys;  // of each event, in the order reported
  };
  // Take {3, 2, 2, 0}: the components map is two segments deep and each fields map four, so "c"
  // comes first. Entity "3" was written twice but gives one event, placed before "1" because it
  // changed earlier. In {1, 3, 0} "c" still leads although it was written second.
  const Case cases[] = {
      {{2, 0, 1}, {"3", "1", "2"}},
      {{1, 3, 0}, {"c", "2", "1"}},
      {{3, 2, 2, 0}, {"c", "3", "1"}},
      {{0, 1, 2}, {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    b.seen.clear();
    {
      auto t = b.doc.try_transact();
      for (const int w : c.writes) {
        // The key written is the entity's own id (w + 1), so the first key of an event tells which
        // entity it came from.
        if (w == 3) comps.insert(t.value(), "c", Any(1));
        else fields[static_cast<std::size_t>(w)].insert(t.value(), std::to_string(w + 1), Any(w));
      }
    }
    ASSERT_EQ(b.seen.size(), 1u);
    std::vector<std::string> got;
    std::size_t depth = 0;
    for (const Event& e : b.seen[0].events) {
      EXPECT_GE(e.path.size(), depth);
      depth = e.path.size();
      got.push_back(e.keys.front());
    }
    EXPECT_EQ(got, c.first_keys);
  }
}

TEST(CrdtDeepObserver, RemoteUpdatesReportTheSameAndUnobserveStops) {
  Board a(1), b(2);
  {
    auto t = a.doc.try_transact();
    a.entities.insert_map(t.value(), "1").insert(t.value(), "alive", Any(true));
  }
  ASSERT_TRUE(b.doc.apply_update(a.doc.encode_diff({}), "tarvel:remote").has_value());
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(b.seen[0].origin, "tarvel:remote");
  EXPECT_EQ(b.seen[0].events[0].keys, std::vector<std::string>{"1"});

  // Diffing against what b already has limits the next update to a's second change.
  auto sv = b.doc.state_vector();
  {
    auto t = a.doc.try_transact();
    auto e = std::get<TypeRef>(*a.entities.get(t.value(), "1")).as_map();
    e->insert(t.value(), "alive", Any(false));
  }
  ASSERT_TRUE(b.doc.apply_update(a.doc.encode_diff(sv), "tarvel:remote").has_value());
  ASSERT_EQ(b.seen.size(), 2u);
  // The entity existed before this update, so the event sits at the entity itself with key
  // "alive", where the first update reported only the new key "1" on the root.
  EXPECT_EQ(b.seen[1].events[0].path, path({"1"}));
  EXPECT_EQ(b.seen[1].events[0].keys, std::vector<std::string>{"alive"});

  b.doc.unobserve_deep(b.entities, b.id);
  {
    auto t = a.doc.try_transact();
    a.entities.insert(t.value(), "2", Any(1));
  }
  // The update still applies to b; only the reporting has stopped, so the count stays at two.
  ASSERT_TRUE(b.doc.apply_update(a.doc.encode_diff(b.doc.state_vector())).has_value());
  EXPECT_EQ(b.seen.size(), 2u);
}

TEST(CrdtDeepObserver, ChangesInsideADeletedTypeAreNotReported) {
  Board b(1);
  MapRef inner;
  {
    auto t = b.doc.try_transact();
    inner = b.entities.insert_map(t.value(), "9");
  }
  b.seen.clear();
  {
    auto t = b.doc.try_transact();
    // The write goes in before the removal, so inner has a recorded change by the time its parent
    // entry is deleted. Only the root's event for "9" may survive the commit.
    inner.insert(t.value(), "x", Any(1));
    b.entities.remove(t.value(), "9");
  }
  ASSERT_EQ(b.seen.size(), 1u);
  ASSERT_EQ(b.seen[0].events.size(), 1u);
  EXPECT_EQ(b.seen[0].events[0].keys, std::vector<std::string>{"9"});
}

// Many changed types in one transaction (more than a handful are kept by
// index), some of them deleted after their change and one changed again.
TEST(CrdtDeepObserver, ManyChangedTypesReportOnceEachWithTheDeletedOnesLeftOut) {
  constexpr int kEntities = 24;
  // Listed in string order, "10" before "3", because the root's event is compared with this list
  // directly and reports its keys sorted.
  const std::vector<std::string> removed = {"10", "17", "3"};
  Board a(1), b(2);
  std::vector<MapRef> maps;
  {
    auto t = a.doc.try_transact();
    for (int i = 0; i < kEntities; ++i) maps.push_back(a.entities.insert_map(t.value(), std::to_string(i)));
  }
  ASSERT_TRUE(b.doc.apply_update(a.doc.encode_diff({})).has_value());
  a.seen.clear();
  b.seen.clear();
  {
    auto t = a.doc.try_transact();
    for (int i = 0; i < kEntities; ++i) maps[static_cast<std::size_t>(i)].insert(t.value(), "x", Any(i));
    for (const auto& k : removed) a.entities.remove(t.value(), k);
    // A second write to entity 20, after other types changed and some were removed, has to join
    // its existing event, giving keys x and y.
    maps[20].insert(t.value(), "y", Any(1));
  }
  ASSERT_TRUE(b.doc.apply_update(a.doc.encode_diff(b.doc.state_vector())).has_value());
  for (Board* side : {&a, &b}) {
    ASSERT_EQ(side->seen.size(), 1u);
    std::map<std::string, std::vector<std::string>> keys_at;  // entity (or "" for the root) -> keys
    for (const Event& e : side->seen[0].events) {
      std::string at = e.path.empty() ? "" : std::get<std::string>(e.path[0]);
      EXPECT_TRUE(keys_at.emplace(at, e.keys).second) << "reported twice: " << at;
    }
    EXPECT_EQ(keys_at[""], removed);
    // The root plus the entities still alive: 1 + 24 - 3 = 22 events.
    EXPECT_EQ(keys_at.size(), 1u + kEntities - removed.size());
    for (int i = 0; i < kEntities; ++i) {
      std::string k = std::to_string(i);
      if (std::find(removed.begin(), removed.end(), k) != removed.end()) continue;
      EXPECT_EQ(keys_at[k], i == 20 ? (std::vector<std::string>{"x", "y"}) : std::vector<std::string>{"x"}) << k;
    }
  }
}

TEST(CrdtCollection, DeletedContentIsDroppedAtCommitUnlessCollectionIsOff) {
  std::string big(4000, 'z');
  for (bool gc : {true, false}) {
    SCOPED_TRACE(gc);
    Doc d(1, Doc::Options{gc});
    auto m = d.get_or_insert_map("m");
    {
      auto t = d.try_transact();
      m.insert(t.value(), "k", Any(big));
      auto text = m.insert_xml_fragment(t.value(), "f").insert_text(t.value(), 0);
      text.insert(t.value(), 0, big);
    }
    {
      // The overwrite and the removal need a later transaction, so that both big values are first
      // committed as live content.
      auto t = d.try_transact();
      m.insert(t.value(), "k", Any(1));
      m.remove(t.value(), "f");
    }
    std::size_t size = d.encode_diff({}).size();
    // Two texts of 4000 units were deleted. With collection on, almost nothing of them is encoded;
    // with it off, both are still carried, hence more than 8000 bytes.
    if (gc) EXPECT_LT(size, 100u);
    else EXPECT_GT(size, 8000u);
    // either way a peer reads the same live content
    Doc e(2);
    ASSERT_TRUE(e.apply_update(d.encode_diff({})).has_value());
    EXPECT_EQ(to_json(e.get_or_insert_map("m").to_any(e.read())), R"({"k":1})");
  }
}
