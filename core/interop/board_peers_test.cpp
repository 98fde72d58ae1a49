// Two- and three-peer board sessions: one or two of our canonical documents
// and one yjs client make seeded random concurrent commits (ours also undo
// and redo) and exchange their updates in random order, with duplicates and
// state-vector catch-ups. Every
// side must end with the same entities snapshot, and on our sides the world
// commands handed out must have built exactly that snapshot all along.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;

constexpr std::uint64_t kBase = std::uint64_t{1} << 32;

// The random commits of one side, as neutral ops (the yjs script's op form).
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : r_(seed) {}

  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(r_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(r_); }
  template <class T>
  void shuffle(std::vector<T>& v) {
    std::shuffle(v.begin(), v.end(), r_);
  }

  std::uint64_t id() { return kBase + 1 + pick(5); }

  json value() {
    switch (pick(7)) {
      case 0: return static_cast<int>(pick(2001)) - 1000;
      case 1: return static_cast<int>(pick(400)) / 2.0 + 0.5;
      case 2: return std::vector<std::string>{"red", "", "жёлтый", "😀x"}[pick(4)];
      case 3: return chance(0.5);
      case 4: return nullptr;
      case 5: return {{"a", json::array({pick(10), "b"})}, {"n", -2.25}};
      default: return pick(100);
    }
  }

  json spans() {
    json out = json::array();
    const json attrs[] = {json::object(), {{"bold", true}}, {{"color", "#ff0000"}}, {{"size", 14.5}, {"italic", true}}};
    for (std::uint32_t n = 1 + pick(3); n > 0; --n) {
      json s = attrs[pick(4)];
      s["text"] = std::vector<std::string>{"ab", "héllo", "", "мир😀"}[pick(4)];
      out.push_back(std::move(s));
    }
    return out;
  }

  json component(const std::string& key) {
    if (key == "transform") return {{"type", key}, {"x", value()}, {"y", pick(50)}, {"rotation", 0.5}};
    if (key == "style") return {{"type", key}, {"fill", value()}, {"width", pick(8)}};
    if (key == "entity_type") return {{"type", key}, {"value", chance(0.5) ? "shape" : "text"}};
    if (key == kReactions)
      return {{"type", key}, {"items", json::array({{{"emoji", "👍"}, {"count", pick(5)}}})}};
    json blocks = json::array({{{"type", "paragraph"}, {"spans", spans()}}});
    if (chance(0.5))
      blocks.push_back({{"type", "bulletList"},
                        {"start", 2},
                        {"items", json::array({{{"spans", spans()}}, {{"text", "x"}, {"indentLevel", 1 + pick(3)}}})}});
    return {{"type", key}, {"width", pick(300)}, {"blocks", std::move(blocks)}};
  }

  std::string field_key() { return std::vector<std::string>{"transform", "style", "entity_type"}[pick(3)]; }
  std::string any_key() {
    return std::vector<std::string>{"transform", "style", "entity_type", kReactions, kText}[pick(5)];
  }

  json spawn(std::uint64_t id) {
    json comps = json::array();
    for (const auto& key : {"transform", "style", "entity_type", kReactions, kText})
      if (chance(0.5)) comps.push_back(component(key));
    return {{"op", "spawn"}, {"entity", id}, {"components", std::move(comps)}};
  }
  json set_field(std::uint64_t id) {
    const std::string key = field_key();
    const char* fields[] = {"x", "y", "fill", "value", "extra"};
    return {{"op", "set_field"}, {"entity", id}, {"component", key}, {"field", fields[pick(5)]}, {"value", value()}};
  }

 private:
  std::mt19937 r_;
};

// Ids of the live entities of a snapshot whose component `key` is live.
// Components that cannot be read yet (see OurPeer::snapshot) are skipped.
std::vector<std::uint64_t> having(const json& snapshot, const std::string& key) {
  std::vector<std::uint64_t> out;
  for (const auto& e : snapshot["entities"])
    for (const auto& c : e["components"])
      if (c.is_object() && c.value("type", "") == key) out.push_back(e["id"].get<std::uint64_t>());
  return out;
}

// yjs's own snapshot while updates may wait; a shape it cannot read yet
// (the same transient states as ours) gives an empty board to pick from.
json yjs_view(YjsDoc& yjs) {
  std::string error;
  json snapshot = yjs.snapshot(&error);
  return snapshot.is_object() ? snapshot : json{{"entities", json::array()}};
}

// A yjs commit of one to three ops.
json yjs_ops(Generator& g, const json& snapshot) {
  json ops = json::array();
  const auto texts = having(snapshot, kText);
  for (std::uint32_t n = 1 + g.pick(3); n > 0; --n) {
    const std::uint64_t id = g.id();
    switch (g.pick(12)) {
      case 0: ops.push_back(g.spawn(id)); break;
      case 1: ops.push_back({{"op", "delete"}, {"entity", id}}); break;
      case 2: ops.push_back({{"op", "create"}, {"entity", id}}); break;
      case 3: ops.push_back({{"op", "remove_component"}, {"entity", id}, {"component", g.any_key()}}); break;
      case 4: ops.push_back({{"op", "set_opaque"}, {"entity", id}, {"component", kReactions},
                             {"value", g.component(kReactions)}}); break;
      case 5: ops.push_back({{"op", "remove_field"}, {"entity", id}, {"component", "transform"}, {"field", "x"}}); break;
      case 6:
      case 7:
        if (!texts.empty()) {
          const std::uint64_t t = texts[g.pick(static_cast<std::uint32_t>(texts.size()))];
          json op = {{"entity", t}, {"component", kText}, {"block", 0}, {"offset", g.pick(6)}};
          switch (g.pick(5)) {
            case 0: op["op"] = "text_delete"; op["length"] = 1 + g.pick(3); break;
            case 1: op["op"] = "text_format"; op["length"] = 1 + g.pick(4);
                    op["attrs"] = g.chance(0.5) ? json{{"bold", true}} : json{{"bold", nullptr}}; break;
            case 2: op["op"] = "set_box_field"; op["field"] = "width"; op["value"] = g.value(); break;
            case 3: op["op"] = "block_insert"; op["index"] = g.pick(3);
                    op["blocks"] = json::array({{{"type", "paragraph"}, {"spans", g.spans()}}}); break;
            default: op["op"] = "text_insert"; op["text"] = g.chance(0.5) ? "Zz" : "ё😀";
          }
          ops.push_back(std::move(op));
          break;
        }
        [[fallthrough]];
      default: ops.push_back(g.set_field(id));
    }
  }
  return ops;
}

// One commit of ours: document mutations or world commands, never both.
Bytes our_commit(Generator& g, OurPeer& peer) {
  json snapshot = peer.snapshot();
  if (snapshot.is_null()) snapshot = peer.mirror_snapshot();
  const auto texts = having(snapshot, kText);
  if (g.chance(0.4)) {
    std::vector<std::pair<std::uint64_t, WorldCommand>> commands;
    for (std::uint32_t n = 1 + g.pick(3); n > 0; --n) {
      const std::uint64_t id = g.id();
      switch (g.pick(4)) {
        case 0: {
          WorldCommand::Spawn s{id, {}};
          json spawn = g.spawn(id);
          for (auto& c : spawn["components"]) s.components.emplace_back(std::move(c));
          commands.emplace_back(id, std::move(s));
          break;
        }
        case 1: commands.emplace_back(id, WorldCommand::Despawn{id}); break;
        case 2: commands.emplace_back(id, WorldCommand::RemoveComponent{id, g.any_key()}); break;
        default: {
          // A whole-value write of a text would be fenced; keep to the others.
          const std::string key = g.chance(0.3) ? std::string(kReactions) : g.field_key();
          commands.emplace_back(id, WorldCommand::SetComponent{id, g.component(key)});
        }
      }
    }
    return peer.commit(commands);
  }
  std::vector<YrsMutation> mutations;
  // A box-field write fails on a missing text, so it goes alone and only
  // where the text is live.
  if (!texts.empty() && g.chance(0.15)) {
    const std::uint64_t t = texts[g.pick(static_cast<std::uint32_t>(texts.size()))];
    mutations.push_back(g.chance(0.8) ? YrsMutation::set_text_field(t, kText, "width", g.value())
                                      : YrsMutation::remove_text_field(t, kText, "width"));
    return peer.commit(mutations);
  }
  for (std::uint32_t n = 1 + g.pick(3); n > 0; --n) {
    const std::uint64_t id = g.id();
    switch (g.pick(8)) {
      case 0: mutations.push_back(YrsMutation::create(id)); break;
      case 1: mutations.push_back(YrsMutation::delete_entity(id)); break;
      case 2: mutations.push_back(YrsMutation::remove_component(id, g.any_key())); break;
      case 3: mutations.push_back(YrsMutation::set_opaque(id, kReactions, g.component(kReactions))); break;
      default: {
        json op = g.set_field(id);
        mutations.push_back(YrsMutation::set_field(id, op["component"], op["field"], op["value"]));
      }
    }
  }
  return peer.commit(mutations);
}

// With history our commits only change what is live in place (fields,
// deletions, removals) and never replace a map: an undo that brings back a
// replaced map cannot bring back an "alive" a remote client overwrote in it
// (see board_history_peer_test.cpp).
Bytes our_in_place_commit(Generator& g, OurPeer& peer) {
  json snapshot = peer.snapshot();
  if (snapshot.is_null()) snapshot = peer.mirror_snapshot();
  std::vector<std::pair<std::uint64_t, std::string>> live;
  for (const auto& e : snapshot["entities"])
    for (const auto& c : e["components"])
      if (c.is_object() && c.value("type", "") != kText && c.value("type", "") != kReactions)
        live.emplace_back(e["id"].get<std::uint64_t>(), c["type"].get<std::string>());
  if (live.empty()) return {};
  std::vector<YrsMutation> mutations;
  for (std::uint32_t n = 1 + g.pick(2); n > 0; --n) {
    const auto& [id, key] = live[g.pick(static_cast<std::uint32_t>(live.size()))];
    switch (g.pick(6)) {
      case 0: mutations.push_back(YrsMutation::delete_entity(id)); break;
      case 1: mutations.push_back(YrsMutation::remove_component(id, key)); break;
      default: mutations.push_back(YrsMutation::set_field(id, key, g.chance(0.5) ? "x" : "fill", g.value()));
    }
  }
  return peer.commit(mutations);
}

struct SessionCase {
  std::uint32_t seed;
  int ours;  // 1: two peers, 2: three peers
  int rounds;
  bool undo = false;  // ours also undo and redo
};

// One side of a session: ours or the yjs client.
struct Side {
  std::unique_ptr<OurPeer> ours;
  std::unique_ptr<YjsDoc> yjs;
  std::vector<bool> seen;  // which pool updates it holds
  std::size_t index = 0;

  // Whether some update of another side has not reached this one yet.
  void mark_behind(const std::vector<std::size_t>& from) {
    if (!ours) return;
    ours->behind = false;
    for (std::size_t u = 0; u < seen.size(); ++u)
      if (!seen[u] && from[u] != index) ours->behind = true;
  }

  json snapshot() { return ours ? ours->snapshot() : yjs->snapshot(); }
  Bytes state_vector() { return ours ? ours->state_vector() : yjs->state_vector(); }
  Bytes diff(const Bytes& sv) { return ours ? ours->diff(sv) : yjs->diff(sv); }
  void receive(const Bytes& u) {
    if (ours) ours->receive(u);
    else yjs->apply(u);
  }
};

struct SessionResult {
  std::size_t live = 0;   // entities at the end
  std::size_t steps = 0;  // undo and redo steps that changed something
};

SessionResult run_session(YjsProcess& process, const SessionCase& c) {
  SessionResult result;
  Generator g(c.seed);
  const Bytes base = service_base();
  std::vector<Side> sides(static_cast<std::size_t>(c.ours) + 1);
  for (int i = 0; i < c.ours; ++i) {
    auto& ours = sides[static_cast<std::size_t>(i)].ours;
    ours = std::make_unique<OurPeer>(base, 11 + i);
    if (c.undo) ours->enable_history();
  }
  sides.back().yjs = std::make_unique<YjsDoc>(process, "peer" + std::to_string(c.seed), 21, board_modes());
  sides.back().yjs->apply(base);

  for (std::size_t i = 0; i < sides.size(); ++i) sides[i].index = i;
  struct Sent {
    std::size_t from;
    Bytes update;
  };
  std::vector<Sent> pool;
  std::vector<std::size_t> senders;  // pool[u].from, for Side::mark_behind
  // After every step our world pictures must match our documents.
  auto check_mirrors = [&](const char* when) {
    for (auto& s : sides)
      if (s.ours) {
        const json snap = s.ours->snapshot();
        if (snap.is_null()) continue;  // unreadable while waiting
        ASSERT_TRUE(tarvel::utils::json_strict_equal(s.ours->mirror_snapshot(), snap))
            << when << "\nmirror: " << s.ours->mirror_snapshot().dump() << "\ndoc:    " << snap.dump();
      }
  };
  auto deliver = [&](std::size_t to, double share) {
    Side& side = sides[to];
    std::vector<std::size_t> batch;
    for (std::size_t u = 0; u < pool.size(); ++u) {
      if (pool[u].from == to) continue;
      if (!side.seen[u] ? g.chance(share) : g.chance(0.1)) batch.push_back(u);
    }
    g.shuffle(batch);
    for (std::size_t u : batch) {
      side.seen[u] = true;
      side.mark_behind(senders);
      side.receive(pool[u].update);
      check_mirrors("after a remote update");
    }
    // Now and then a catch-up from another side's state against ours.
    if (g.chance(0.2)) {
      std::size_t from = g.pick(static_cast<std::uint32_t>(sides.size()));
      if (from != to) {
        side.receive(sides[from].diff(side.state_vector()));
        check_mirrors("after a catch-up");
      }
    }
  };

  for (int round = 0; round < c.rounds && !::testing::Test::HasFatalFailure(); ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      for (std::uint32_t n = 1 + g.pick(2); n > 0; --n) {
        Side& s = sides[i];
        Bytes u;
        if (!s.ours) u = s.yjs->commit(yjs_ops(g, yjs_view(*s.yjs)));
        else if (!c.undo) u = our_commit(g, *s.ours);
        else if (g.chance(0.4)) {
          u = s.ours->step(g.chance(0.7));  // undo, or redo
          result.steps += u.empty() ? 0 : 1;
        }
        else u = our_in_place_commit(g, *s.ours);
        if (u.empty()) continue;
        pool.push_back({i, std::move(u)});
        senders.push_back(i);
        for (std::size_t k = 0; k < sides.size(); ++k) {
          sides[k].seen.push_back(k == i);
          sides[k].mark_behind(senders);
        }
        check_mirrors("after a local commit");
      }
    }
    for (std::size_t to = 0; to < sides.size(); ++to) deliver(to, 0.5);
  }
  // Everything reaches everyone at last, still in random order.
  for (std::size_t to = 0; to < sides.size(); ++to) deliver(to, 1.0);
  if (::testing::Test::HasFatalFailure()) return result;

  const json expected = sides.back().snapshot();
  if (!expected.is_object()) return result;
  for (auto& s : sides) {
    if (!s.ours) continue;
    EXPECT_FALSE(s.ours->state.doc->has_pending());
    const json snap = s.ours->snapshot();
    EXPECT_TRUE(tarvel::utils::json_strict_equal(snap, expected)) << "ours: " << snap.dump() << "\nyjs:  " << expected.dump();
    EXPECT_TRUE(tarvel::utils::json_strict_equal(s.ours->mirror_snapshot(), expected));
    // Both hold the same operations.
    auto mine = tarvel::crdt::decode_state_vector(s.ours->state_vector());
    auto theirs = tarvel::crdt::decode_state_vector(sides.back().yjs->state_vector());
    if (!mine || !theirs) ADD_FAILURE() << "bad state vector";
    else EXPECT_EQ(*mine, *theirs);
  }
  result.live = expected["entities"].size();
  return result;
}

constexpr SessionCase kTwoPeers[] = {
    {1, 1, 6},        {2, 1, 6},        {3, 1, 6},        {4, 1, 8},        {5, 1, 8},         {6, 1, 10},
    {7, 1, 10},       {8, 1, 4},        {9, 1, 4},        {10, 1, 6, true}, {11, 1, 6, true},  {12, 1, 8, true},
    {13, 1, 8, true}, {14, 1, 10, true}, {15, 1, 10, true}, {16, 1, 4, true}};
constexpr SessionCase kThreePeers[] = {
    {101, 2, 5},        {102, 2, 5},        {103, 2, 5},        {104, 2, 7},        {105, 2, 7},        {106, 2, 9},
    {107, 2, 9},        {108, 2, 3},        {109, 2, 3},        {110, 2, 5, true},  {111, 2, 5, true},  {112, 2, 7, true},
    {113, 2, 7, true},  {114, 2, 9, true},  {115, 2, 9, true},  {116, 2, 3, true}};

// Runs every session of a table against one yjs process.
void run_sessions(std::span<const SessionCase> cases) {
  YjsProcess process;
  SessionResult total;
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const SessionResult r = run_session(process, c);
    total.live += r.live;
    total.steps += r.steps;
    if (::testing::Test::HasFailure()) return;
  }
  // The sessions neither just empty the board nor never step the history.
  EXPECT_GT(total.live, cases.size());
  EXPECT_GT(total.steps, 0u);
}

TEST(BoardPeerSessions, OursAndYjsConverge) { run_sessions(kTwoPeers); }

TEST(BoardPeerSessions, TwoOfOursAndYjsConverge) { run_sessions(kThreePeers); }

// yjs applies the delete set of an update at once even when its structs
// must wait for an earlier update: here the old "alive" of an entity goes
// while the new one waits. Our side may not read the entity meanwhile, but
// once the missing update arrives the world must catch up in full.
TEST(BoardPeerSessions, WorldCatchesUpWhenAWaitingUpdateCompletes) {
  YjsProcess process;
  const Bytes base = service_base();
  OurPeer ours(base, 11);
  YjsDoc yjs(process, "p", 21, board_modes());
  yjs.apply(base);
  const std::uint64_t a = kBase + 1;
  const std::uint64_t b = kBase + 2;
  const json spawn = {{"op", "spawn"}, {"entity", a}, {"components", json::array({{{"type", "transform"}, {"x", 1}}})}};
  const Bytes first = yjs.commit(json::array({spawn}));
  const Bytes second = yjs.commit(json::array({{{"op", "set_field"}, {"entity", b}, {"component", "style"},
                                                {"field", "fill"}, {"value", "red"}}}));
  const Bytes third = yjs.commit(json::array({{{"op", "delete"}, {"entity", a}}}));
  ours.receive(first);
  ASSERT_EQ(ours.mirror.size(), 1u);
  ours.receive(third);
  EXPECT_TRUE(ours.waiting());
  ours.receive(second);
  EXPECT_FALSE(ours.waiting());
  const json expected = yjs.snapshot();
  EXPECT_EQ(expected, json::parse(R"({"entities": [{"id": 4294967298, "components": [{"type": "style", "fill": "red"}]}]})"));
  EXPECT_TRUE(tarvel::utils::json_strict_equal(ours.snapshot(), expected));
  EXPECT_TRUE(tarvel::utils::json_strict_equal(ours.mirror_snapshot(), expected)) << ours.mirror_snapshot().dump();
}

}  // namespace
