// The library against the yjs npm package: byte identity on scripted
// sessions, documents crossing in both directions, and random three-peer
// sessions (two of ours, one yjs) that must converge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include "tarvel/utils/json.hpp"
#include <random>
#include <sstream>
#include <unistd.h>

#include "tarvel/crdt/doc.hpp"
#include "yjs_peer.hpp"

using namespace tarvel::crdt;
using namespace interop;

namespace {

// Compares bytes and JSON views with what node leaves in scratch directories, which carry all data
// between the two sides. The scenario tests share one node run, made before the first of them, and
// then replay or decode its list. In the random sessions the C++ peers edit and write files, node
// answers with updates of its own, the peers exchange, and a last node run gives the view they
// must reach. Each node step comes after the files of its round are written and before its results
// are read.
struct CrdtScenarios : ::testing::Test {
  static void SetUpTestSuite() {
    dir = scratch("scenarios");
    // The result is stored, not asserted, so that SetUp fails each test with node's own message.
    yjs_ran = node("scenarios " + (kYjs / "scenarios.json").string() + " " + dir.string());
    auto parsed = parse_json(read_text(kYjs / "scenarios.json"));
    if (parsed && parsed->as_array()) list = *parsed->as_array();
  }
  // Every case reads what yjs wrote: without it there is nothing to compare.
  void SetUp() override {
    ASSERT_TRUE(yjs_ran);
    // A scenario file that did not parse leaves the list empty, and the loops below would then
    // pass without comparing anything.
    ASSERT_FALSE(list.empty());
  }
  static inline fs::path dir;
  static inline AnyArray list;
  // Starts as a failure, so a suite set-up that never got as far as the node run cannot count as
  // success.
  static inline ::testing::AssertionResult yjs_ran = ::testing::AssertionFailure();
};

TEST_F(CrdtScenarios, SameOperationsGiveTheSameUpdateBytesAsYjs) {
  for (const auto& s : list) {
    std::string name = *s.find("name")->as_string();
    SCOPED_TRACE(name);
    // The client id is written into the update, so the bytes can only match under the id yjs used.
    Doc d(static_cast<std::uint64_t>(*s.find("client")->as_number()));
    run_ops(d, *s.find("ops")->as_array());
    EXPECT_EQ(d.encode_diff({}), read_file(dir / (name + ".bin")));
    // Against the document's own state vector no structs are left to send, which leaves the delete
    // set to compare.
    EXPECT_EQ(d.encode_diff(d.state_vector()), read_file(dir / (name + ".ds.bin")));
    EXPECT_EQ(encode_state_vector(d.state_vector()), read_file(dir / (name + ".sv.bin")));
    EXPECT_EQ(view(d), json::parse(read_text(dir / (name + ".json"))));
  }
}

TEST_F(CrdtScenarios, YjsDocumentsDecodeToTheSameContentAndReencodeIdentically) {
  for (const auto& s : list) {
    std::string name = *s.find("name")->as_string();
    SCOPED_TRACE(name);
    Bytes update = read_file(dir / (name + ".bin"));
    // This client makes no edits, so its id 100 does not appear in the bytes encoded again below.
    Doc d(100);
    ASSERT_TRUE(d.apply_update(update).has_value());
    EXPECT_FALSE(d.has_pending());
    EXPECT_EQ(view(d), json::parse(read_text(dir / (name + ".json"))));
    EXPECT_EQ(d.encode_diff({}), update);
  }
}

TEST_F(CrdtScenarios, OurUpdatesApplyInYjsToTheSameContent) {
  fs::path out = scratch("ours");
  std::string names;
  std::vector<std::unique_ptr<Doc>> docs;
  for (const auto& s : list) {
    std::string name = *s.find("name")->as_string();
    SCOPED_TRACE(name);
    // The documents outlive the loop because their views are compared after node has run. A
    // scenario with client 5 is played here as client 1005.
    Doc& d = *docs.emplace_back(std::make_unique<Doc>(static_cast<std::uint64_t>(*s.find("client")->as_number()) + 1000));
    run_ops(d, *s.find("ops")->as_array());
    // a second writer on top, so that the update holds two clients and a delete set
    {
      auto t = d.try_transact();
      d.get_or_insert_map("m").insert(*t, "late", Any("yes"));
    }
    write_file(out / (name + ".bin"), d.encode_diff({}));
    names += " " + name;
  }
  // One node run serves all scenarios; each name was added with a leading space and so becomes an
  // argument of its own.
  ASSERT_TRUE(node("views " + out.string() + names));
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string name = *list[i].find("name")->as_string();
    SCOPED_TRACE(name);
    EXPECT_EQ(view(*docs[i]), json::parse(read_text(out / (name + ".json"))));
  }
}

TEST(CrdtKinds, EveryContentKindAndSkippedRangesFromYjsDecode) {
  fs::path dir = scratch("kinds");
  ASSERT_TRUE(node("kinds " + dir.string()));
  json expected = json::parse(read_text(dir / "kinds.json"));
  Bytes full = read_file(dir / "kinds.bin");
  Doc d(1);
  ASSERT_TRUE(d.apply_update(full).has_value());
  EXPECT_EQ(view(d), expected);
  EXPECT_EQ(d.encode_diff({}), full);
  // a merged update with a skipped range waits for the range, then completes
  Doc g(2);
  ASSERT_TRUE(g.apply_update(read_file(dir / "gap.bin")).has_value());
  // The update is accepted although part of it cannot be applied yet, so success of apply_update
  // alone does not mean that the content is complete.
  EXPECT_TRUE(g.has_pending());
  ASSERT_TRUE(g.apply_update(read_file(dir / "middle.bin")).has_value());
  EXPECT_FALSE(g.has_pending());
  EXPECT_EQ(view(g), expected);
}

// ---- random sessions

struct Peer {
  Doc doc;
  // Holds the one diff of the current round and is replaced in the next.
  std::vector<Bytes> updates;
  explicit Peer(std::uint64_t id) : doc(id) {}
};

// Makes one edit in a transaction of its own, choosing its target from the document's current
// state. The draws from r decide everything, so adding, removing or reordering one changes all
// later edits of that seed.
void random_edit(Doc& d, std::mt19937& r) {
  // Gives 0 to n - 1. n must not be zero, hence the empty checks and the + 1 at the calls.
  auto pick = [&](std::uint64_t n) { return static_cast<std::uint32_t>(r() % n); };
  auto t = *d.try_transact("random");
  auto m = d.get_or_insert_map("m");
  auto x = d.get_or_insert_xml_fragment("x");
  std::vector<XmlTextRef> texts;
  std::vector<XmlElementRef> elements;
  std::function<void(const XmlFragmentRef&)> collect = [&](const XmlFragmentRef& f) {
    for (auto c : f.children(t)) {
      if (auto tx = c.as_xml_text()) texts.push_back(*tx);
      else if (auto e = c.as_xml_element()) {
        // Texts are gathered at every depth, but only direct children of the root fragment become
        // targets for element edits.
        if (f == x) elements.push_back(*e);
        collect(*e);
      }
    }
  };
  collect(x);
  // Just six keys, so that concurrent peers often write the same entry.
  std::string k = "k" + std::to_string(pick(6));
  // Cases 0 to 5 take one draw in ten each; the other four in ten edit text.
  switch (pick(10)) {
    case 0: {
      Any vals[] = {Any(static_cast<int>(pick(100))), Any("v" + std::to_string(pick(10))), Any(0.5), Any(true), Any()};
      m.insert(t, k, vals[pick(5)]);
      break;
    }
    case 1: {
      auto v = m.get(t, k);
      const TypeRef* tr = v ? std::get_if<TypeRef>(&*v) : nullptr;
      // A nested map already under the key gets a field; otherwise a new map takes the key,
      // replacing what was there.
      if (tr && tr->as_map()) tr->as_map()->insert(t, "f" + std::to_string(pick(3)), Any(static_cast<int>(pick(1000))));
      else m.insert_map(t, k);
      break;
    }
    case 2: m.remove(t, k); break;
    case 3: x.insert_element(t, pick(x.child_count(t) + 1), "block"); break;
    case 4:
      if (!elements.empty()) {
        auto e = elements[pick(elements.size())];
        if (pick(2)) e.insert_text(t, pick(e.child_count(t) + 1));
        else e.set_attribute(t, "a" + std::to_string(pick(2)), "v" + std::to_string(pick(5)));
      } else {
        x.insert_text(t, 0);
      }
      break;
    case 5:
      if (x.child_count(t) > 0) x.remove_range(t, pick(x.child_count(t)), 1);
      break;
    default: {
      if (texts.empty()) {
        x.insert_text(t, x.child_count(t));
        break;
      }
      auto tx = texts[pick(texts.size())];
      std::uint32_t len = tx.len(t);
      // The last two words hold two-byte characters: "h\xc3\xa9llo" is 6 bytes but 5 characters,
      // so counting bytes as text positions would show up as a difference.
      static const char* words[] = {"ab", "x", "h\xc3\xa9llo", "\xd0\xb6\xd0\xb6"};
      static const Attrs attrs[] = {{}, {{"bold", Any(true)}}, {{"italic", Any(true)}},
                                    {{"bold", Any(true)}, {"italic", Any(true)}}};
      std::uint32_t op = pick(3);
      // An empty text can only take an insert, as the other two branches need pick(len) with len
      // above zero.
      if (op == 0 || len == 0) {
        tx.insert(t, pick(len + 1), words[pick(4)], attrs[pick(4)]);
      } else if (op == 1) {
        std::uint32_t i = pick(len);
        // The length stays inside the text: with len 5 and i 4 the limit is min(3, 1), so exactly
        // one is removed.
        tx.remove_range(t, i, 1 + pick(std::min<std::uint32_t>(3, len - i)));
      } else {
        std::uint32_t i = pick(len);
        // A null value takes bold off the range instead of setting it.
        tx.format(t, i, 1 + pick(len - i), pick(2) ? Attrs{{"bold", Any(true)}} : Attrs{{"bold", Any()}});
      }
    }
  }
}

int session_count() {
  const char* env = std::getenv("TARVEL_CRDT_SESSIONS");
  return env ? std::atoi(env) : 200;
}

// Repeats about three in ten updates and shuffles the whole, since neither order nor repetition
// may change the result.
void deliver(Doc& d, std::vector<Bytes> updates, std::mt19937& r) {
  std::vector<Bytes> order = updates;
  for (const auto& u : updates)
    if (r() % 10 < 3) order.push_back(u);
  std::shuffle(order.begin(), order.end(), r);
  // A failed assertion leaves only this function; the caller notices it through HasFailure().
  for (const auto& u : order) ASSERT_TRUE(d.apply_update(u, "remote").has_value());
}

// Each round: all three edit the same state concurrently, then exchange.
TEST(CrdtRandomSessions, TwoOfOursAndYjsConverge) {
  const int n = session_count();
  fs::path dir = scratch("sessions");
  std::vector<std::unique_ptr<Peer>> as, bs;
  for (int i = 0; i < n; ++i) {
    as.push_back(std::make_unique<Peer>(1));
    bs.push_back(std::make_unique<Peer>(2));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < n; ++i) {
      // Session 3 uses seed 3 in round 0 and 100003 in round 1, so the rounds make different
      // edits.
      std::mt19937 r(static_cast<std::uint32_t>(i + 100000 * round));
      Peer& a = *as[static_cast<std::size_t>(i)];
      Peer& b = *bs[static_cast<std::size_t>(i)];
      if (round == 0) {
        // Only the first peer builds the starting state, and the second receives it below. In
        // round 1 both already hold the state agreed on in round 0.
        for (int e = 0; e < 8; ++e) random_edit(a.doc, r);
      }
      Bytes base = a.doc.encode_diff({});
      if (round == 0) {
        ASSERT_TRUE(b.doc.apply_update(base).has_value());
      }
      write_file(dir / (std::to_string(i) + ".base"), base);
      // Taken before the concurrent edits. Both peers are at this state, so one vector serves for
      // both diffs.
      auto base_sv = a.doc.state_vector();
      for (Peer* p : {&a, &b}) {
        int edits = 1 + static_cast<int>(r() % 12);
        for (int e = 0; e < edits; ++e) random_edit(p->doc, r);
      }
      a.updates = {a.doc.encode_diff(base_sv)};
      b.updates = {b.doc.encode_diff(base_sv)};
      write_file(dir / (std::to_string(i) + ".ours"), pack({a.updates[0], b.updates[0]}));
    }
    ASSERT_TRUE(node("converge " + dir.string() + " " + std::to_string(n) + " " + std::to_string(round)));
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE("session " + std::to_string(i));
      // A separate seed for delivery: with 200 sessions the edits of round 0 use 0 to 199 and the
      // deliveries 7777 to 7976.
      std::mt19937 r(static_cast<std::uint32_t>(7777 + i + 100000 * round));
      auto ys = unpack(read_file(dir / (std::to_string(i) + ".yjs")));
      Peer& a = *as[static_cast<std::size_t>(i)];
      Peer& b = *bs[static_cast<std::size_t>(i)];
      std::vector<Bytes> to_a = ys, to_b = ys;
      // Each peer gets the yjs updates and the other peer's diff, but not its own.
      to_a.push_back(b.updates[0]);
      to_b.push_back(a.updates[0]);
      deliver(a.doc, to_a, r);
      deliver(b.doc, to_b, r);
      EXPECT_FALSE(a.doc.has_pending());
      EXPECT_FALSE(b.doc.has_pending());
      // Formatting clean-ups run where a remote change lands, as deletions of
      // their own; the peers agree once those have been exchanged too.
      for (int k = 0; k < 2; ++k) {
        // The second peer catches up first, then the first; the next pass carries deletions that
        // this one caused.
        ASSERT_TRUE(b.doc.apply_update(a.doc.encode_diff(b.doc.state_vector()), "remote").has_value());
        ASSERT_TRUE(a.doc.apply_update(b.doc.encode_diff(a.doc.state_vector()), "remote").has_value());
      }
      write_file(dir / (std::to_string(i) + ".back"), a.doc.encode_diff({}));
      // a three-client state decodes here and re-encodes as yjs re-encodes it
      Bytes state = read_file(dir / (std::to_string(i) + ".state"));
      Doc fresh(50);
      ASSERT_TRUE(fresh.apply_update(state).has_value());
      EXPECT_EQ(fresh.encode_diff({}), state);
      // Stops at the first bad session, also when the failure came from inside deliver.
      if (HasFailure()) return;
    }
    ASSERT_TRUE(node("settle " + dir.string() + " " + std::to_string(n)));
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE("session " + std::to_string(i));
      json expected = json::parse(read_text(dir / (std::to_string(i) + ".settled.json")));
      EXPECT_EQ(view(as[static_cast<std::size_t>(i)]->doc), expected);
      EXPECT_EQ(view(bs[static_cast<std::size_t>(i)]->doc), expected);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
