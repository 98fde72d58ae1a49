// The selection toolbar's board operations through `update` on a real board: delete and
// lock, stacking steps, alignment and distribution, grouping and ungrouping, merging table
// cells, and the members' pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <random>

#include "board_session_fixture.hpp"
#include "selection_commit.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/commit_entities.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/member_avatar_urls.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class SelectionOps : public testing::BoardSessionTest {
 protected:
  std::vector<renderer::Entity> shapes(std::size_t n) {
    std::vector<renderer::Entity> out;
    for (std::uint64_t id : seeded_ids(n)) out.push_back(*host().world.resolve_entity(id));
    return out;
  }
  void select(std::vector<renderer::Entity> entities) { renderer::select_entities(host(), entities); }
  std::size_t pending() {
    const auto* p = host().world.resources().get<core::PendingCommands>();
    return p ? p->items.size() : 0;
  }
  std::optional<renderer::Entity> group_of(renderer::Entity e) {
    const auto* member = host().world.get<core::GroupMember>(e);
    return member ? std::optional(member->group) : std::nullopt;
  }
  std::size_t members_of(renderer::Entity g) {
    const auto* members = host().world.get<core::GroupMembers>(g);
    return members ? members->members.size() : 0;
  }
  // The seeded shapes are 24 × 24 boxes around their position.
  void place(renderer::Entity e, float x, float y, std::int32_t z = 0) {
    auto t = *host().world.get<core::Transform>(e);
    t.x = x;
    t.y = y;
    (void)host().world.insert(e, t);
    renderer::set_z_index(host().world, e, z);
  }
  std::int32_t z_of(renderer::Entity e) { return host().world.get<core::ZIndex>(e)->z; }
  float x_of(renderer::Entity e) { return host().world.get<core::Transform>(e)->x; }
  float y_of(renderer::Entity e) { return host().world.get<core::Transform>(e)->y; }
  // The queued host events of one name, then the queue handed on.
  std::size_t queued(std::string_view name) {
    return static_cast<std::size_t>(std::ranges::count_if(host().queued_events(), [&](const auto& e) { return e.name == name; }));
  }
  // Commits the host sent towards the document since the last call.
  std::size_t commits() {
    renderer::flush_host_events(host());
    return std::exchange(board::pending_local_commits_tls(), {}).size();
  }
};

TEST_F(SelectionOps, DeleteAndLockAreOneCommitEach) {
  ASSERT_TRUE(open("delete-lock", 3));
  const auto s = shapes(3);
  step();
  (void)commits();
  AppState state;
  select({s[0], s[1]});
  update(state, Message::ToggleLockSelection{true});
  EXPECT_TRUE(host().world.has<core::Locked>(s[0]));
  EXPECT_TRUE(host().world.has<core::Locked>(s[1]));
  EXPECT_EQ(commits(), 1u);
  update(state, Message::ToggleLockSelection{false});
  EXPECT_FALSE(host().world.has<core::Locked>(s[0]));
  EXPECT_EQ(commits(), 1u);

  state.selection = std::vector{SelectedElement{}};
  state.link_popup_open = true;
  update(state, Message::DeleteSelection{});
  EXPECT_FALSE(host().world.alive(s[0]));
  EXPECT_FALSE(host().world.alive(s[1]));
  EXPECT_TRUE(host().world.alive(s[2]));
  EXPECT_EQ(commits(), 1u);
  EXPECT_FALSE(state.selection);
  EXPECT_FALSE(state.link_popup_open);

  // Nothing selected: no commit; without a board the state is still cleared.
  update(state, Message::ToggleLockSelection{true});
  EXPECT_EQ(commits(), 0u);
  board::active_board_id_tls().clear();
  state.selection = std::vector{SelectedElement{}};
  update(state, Message::DeleteSelection{});
  EXPECT_FALSE(state.selection);
}

// A: the selected element; B, C, D its neighbours. Each case places them, selects and steps.
TEST_F(SelectionOps, ReorderStepsOverTheNearestOverlappingNeighbour) {
  ASSERT_TRUE(open("reorder", 4));
  const auto s = shapes(4);
  step();
  (void)commits();
  struct Placed {
    float x;
    std::int32_t z;
  };
  struct Case {
    const char* name;
    std::array<Placed, 4> placed;  // A, B, C, D at y 0
    std::vector<std::size_t> selected;
    std::vector<std::size_t> locked;
    std::int32_t step;
    std::array<std::int32_t, 4> z_after;
    std::size_t commits;
  };
  const std::vector<Case> cases = {
      {"forward over z 5 gives 6, though C already has 6", {{{0, 1}, {10, 5}, {500, 6}, {1000, 9}}}, {0}, {}, +1, {6, 5, 6, 9}, 1},
      {"backward under the nearest below", {{{0, 8}, {10, 5}, {5, 2}, {1000, 1}}}, {0}, {}, -1, {4, 5, 2, 1}, 1},
      {"touching edges overlap", {{{0, 1}, {24, 3}, {500, 6}, {1000, 9}}}, {0}, {}, +1, {4, 3, 6, 9}, 1},
      {"nothing overlaps above: no commit", {{{0, 9}, {10, 5}, {500, 10}, {1000, 11}}}, {0}, {}, +1, {9, 5, 10, 11}, 0},
      {"a locked element keeps its z", {{{0, 1}, {10, 2}, {20, 5}, {1000, 9}}}, {0, 1}, {0}, +1, {1, 6, 5, 9}, 1},
      {"step 0 changes nothing", {{{0, 1}, {10, 5}, {500, 6}, {1000, 9}}}, {0}, {}, 0, {1, 5, 6, 9}, 0},
  };
  AppState state;
  for (const Case& c : cases) {
    std::vector<renderer::Entity> selected;
    for (std::size_t i = 0; i < 4; ++i) {
      place(s[i], c.placed[i].x, 0, c.placed[i].z);
      (void)host().world.remove<core::Locked>(s[i]);
    }
    for (std::size_t i : c.locked) (void)host().world.insert(s[i], core::Locked{});
    for (std::size_t i : c.selected) selected.push_back(s[i]);
    select(selected);
    renderer::flush_host_events(host());
    update(state, Message::ReorderSelection{c.step});
    EXPECT_EQ(queued("selection"), 1u) << c.name;  // the toolbar is refreshed in every case
    EXPECT_EQ(host().queued_events().back().payload->get(), (json{{"reason", "toolbar_show"}}))
        << c.name << ": the board reads its selection from the snapshot, the event carries no records";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(z_of(s[i]), c.z_after[i]) << c.name << ", element " << i;
    EXPECT_EQ(commits(), c.commits) << c.name;
  }
}

// A plugin that keeps the stacking order of what it holds itself.
class ClaimsReorder : public scene::IdDescriptor {
 public:
  ClaimsReorder() : IdDescriptor("test.claims-reorder") {}
  bool claims_reorder(const core::World&, std::span<const renderer::Entity> selected) const override {
    offered.assign(selected.begin(), selected.end());
    return true;
  }
  mutable std::vector<renderer::Entity> offered;
};

TEST_F(SelectionOps, APluginClaimingTheReorderMakesTheStepDoNothing) {
  ASSERT_TRUE(open("reorder-claimed", 2));
  const auto s = shapes(2);
  step();
  (void)commits();
  place(s[0], 0, 0, 1);
  place(s[1], 10, 0, 5);
  auto& plugins = host().plugin_set()->plugins.by_id;
  auto owned = std::make_unique<ClaimsReorder>();
  const ClaimsReorder& claimer = *owned;
  const std::string_view claimer_id = claimer.id();
  plugins.emplace(claimer_id, std::move(owned));
  select({s[0]});
  renderer::flush_host_events(host());
  host().redraw_requested = false;
  AppState state;
  update(state, Message::ReorderSelection{+1});
  EXPECT_EQ(claimer.offered, std::vector{s[0]});
  EXPECT_EQ(z_of(s[0]), 1);
  EXPECT_TRUE(host().queued_events().empty()) << "no toolbar refresh either";
  EXPECT_FALSE(host().redraw_requested);
  EXPECT_EQ(commits(), 0u);

  plugins.erase(claimer_id);
  update(state, Message::ReorderSelection{+1});
  EXPECT_EQ(z_of(s[0]), 6);
  EXPECT_EQ(commits(), 1u);
}

// The stacking step said as plainly as possible: the whole normal layer in (z, entity bits)
// order; each selected element that is not locked looks past itself, nearest first, for the
// first unselected one whose bounds meet the selection's union, and takes its z ± 1.
std::map<renderer::Entity, std::int32_t> plain_stacking_step(const core::World& world,
                                                             std::span<const renderer::Entity> selection,
                                                             std::int32_t step) {
  struct Entry {
    renderer::Entity e;
    std::int32_t z;
  };
  std::vector<Entry> list;
  std::map<renderer::Entity, std::int32_t> z_after;
  world.view<core::ZIndex>().each([&](renderer::Entity e, const core::ZIndex& z) {
    z_after[e] = z.z;
    if (z.layer == core::kNormalLayer) list.push_back({e, z.z});
  });
  std::ranges::sort(list, [](const Entry& a, const Entry& b) {
    return a.z != b.z ? a.z < b.z : a.e.to_bits() < b.e.to_bits();
  });
  const auto selected = [&](renderer::Entity e) { return std::ranges::find(selection, e) != selection.end(); };
  std::map<renderer::Entity, core::Rect> bounds;
  for (const Entry& entry : list) {
    const auto* box = world.get<core::BoundingBox>(entry.e);
    if (!box) continue;
    const core::Rect local{box->min_x, box->min_y, box->max_x, box->max_y};
    const auto* t = world.get<core::Transform>(entry.e);
    bounds[entry.e] = t ? core::transformed_rect_bounds(local, t->x, t->y, t->scale_x, t->scale_y, t->rotation) : local;
  }
  std::optional<core::Rect> u;
  for (const Entry& entry : list)
    if (selected(entry.e) && bounds.contains(entry.e)) u = u ? core::rect_union(*u, bounds[entry.e]) : bounds[entry.e];
  if (!u || step == 0) return z_after;
  const auto meets_union = [&](const Entry& other) {
    if (selected(other.e) || !bounds.contains(other.e)) return false;
    const core::Rect& b = bounds[other.e];
    return b.min_x <= u->max_x && u->min_x <= b.max_x && b.min_y <= u->max_y && u->min_y <= b.max_y;
  };
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  for (std::ptrdiff_t i = step > 0 ? n - 1 : 0; i >= 0 && i < n; i += step > 0 ? -1 : 1) {
    if (!selected(list[i].e) || world.has<core::Locked>(list[i].e)) continue;
    for (std::ptrdiff_t j = i + (step > 0 ? 1 : -1); j >= 0 && j < n; j += step > 0 ? 1 : -1) {
      if (!meets_union(list[j])) continue;
      const std::int64_t z = std::int64_t{list[j].z} + (step > 0 ? 1 : -1);
      list[i].z = static_cast<std::int32_t>(std::clamp<std::int64_t>(z, INT32_MIN, INT32_MAX));
      z_after[list[i].e] = list[i].z;
      break;
    }
  }
  return z_after;
}

// Random small boards: ties in z, locked, back-layer, rotated, scaled, box-less and
// transform-less elements, clusters that overlap and strays that overlap nothing, steps both ways.
TEST_F(SelectionOps, TheStackingStepGivesThePlainAnswersOnRandomBoards) {
  ASSERT_TRUE(open("reorder-random", 40));
  const auto s = shapes(40);
  step();
  (void)commits();
  std::mt19937 random(20261217);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  AppState state;
  for (int round = 0; round < 150; ++round) {
    core::World& world = host().world;
    for (const renderer::Entity e : s) {
      const bool stray = below(8) == 0;
      if (!world.has<core::Transform>(e)) (void)world.insert(e, core::Transform{});
      place(e, static_cast<float>(stray ? 5000 + below(5000) : below(160)), static_cast<float>(stray ? 0 : below(90)),
            below(7) - 3);
      if (below(25) == 0) renderer::set_z_index(world, e, below(2) ? INT32_MAX : INT32_MIN);
      if (below(10) == 0) (void)world.insert(e, core::ZIndex{below(3), core::kBackLayer});
      auto t = *world.get<core::Transform>(e);
      t.rotation = below(6) == 0 ? 0.7f : 0.0f;
      t.scale_x = below(6) == 0 ? 2.5f : 1.0f;
      (void)world.insert(e, t);
      (void)world.remove<core::Locked>(e);
      if (below(6) == 0) (void)world.insert(e, core::Locked{});
      (void)world.insert(e, core::BoundingBox{-12, -12, 12, 12});
      if (below(20) == 0) (void)world.remove<core::BoundingBox>(e);
      if (below(12) == 0) (void)world.remove<core::Transform>(e);  // its box is where it is, at the origin
    }
    std::vector<renderer::Entity> selected;
    for (int k = 1 + below(8); k > 0; --k) selected.push_back(s[static_cast<std::size_t>(below(40))]);
    constexpr std::array<std::int32_t, 5> kSteps = {-1, +1, -4, 0, 3};
    const std::int32_t step_by = kSteps[static_cast<std::size_t>(below(5))];
    select(selected);
    const auto expected = plain_stacking_step(world, renderer::selected_entities(host()), step_by);
    update(state, Message::ReorderSelection{step_by});
    for (const auto& [e, z] : expected) ASSERT_EQ(z_of(e), z) << "round " << round << ", step " << step_by;
    (void)commits();
  }
}

// A stacking step's and an alignment's commit, against the same commit made plainly: every
// factory of the registry asked in its order for the element JSON that holds the "zIndex",
// each component as its factory writes it, and the whole commit rewritten to stable ids after
// it was built. Random boards of seeded shapes, both directions and every alignment.
TEST_F(SelectionOps, StackingAndAlignmentCommitsAreTheirPlainForm) {
  ASSERT_TRUE(open("plain-commits", 24));
  const auto s = shapes(24);
  step();
  (void)commits();
  const core::ComponentRegistry& registry = *host().component_registry;
  std::vector<const core::ComponentFactory*> factories;
  registry.for_each_factory([&](const core::ComponentFactory& f) { factories.push_back(&f); });
  const auto plain_z_json = [&](renderer::Entity e, bool element) -> std::optional<json> {
    for (const core::ComponentFactory* f : factories) {
      auto j = element ? f->to_element_json(host().world, e) : f->to_json(host().world, e);
      if (j && j->is_object() && j->contains("zIndex")) return j;
    }
    return std::nullopt;
  };
  const auto id_of = [&](renderer::Entity e) { return *host().world.entity_stable_id(e); };
  // The commit the host sent, its entities looked up again: nothing is left to rewrite.
  int marked = 0;
  const auto sent = [&](const std::string& what) -> json {
    renderer::flush_host_events(host());
    auto pending = std::exchange(board::pending_local_commits_tls(), {});
    if (pending.size() != 1u) {
      ADD_FAILURE() << what << ": " << pending.size() << " commits";
      return json::object();
    }
    json again = pending[0].payload;
    core::commit_entities_to_stable_ids(host().world, &registry, again);
    EXPECT_EQ(again.dump(), pending[0].payload.dump()) << what;
    // Said to name stable ids only, it is one that binding would find nothing in, even
    // without an ordinal.
    if (pending[0].entity_values == core::CommitEntityValues::stable_ids_only) {
      ++marked;
      std::vector<json> walked{pending[0].payload};
      core::ClientIdAllocation no_ordinal;
      EXPECT_EQ(core::bind_commit_entities(no_ordinal, host().world, &registry, walked), 1u) << what;
      EXPECT_EQ(walked[0].dump(), pending[0].payload.dump()) << what;
    }
    return std::move(pending[0].payload);
  };
  // The components of one side of the commit, by entity id, in order.
  const auto by_entity = [](const json& commands) {
    std::map<std::uint64_t, std::vector<json>> out;
    for (const json& c : commands) {
      EXPECT_EQ(c.at("type"), "set_component");
      out[c.at("entity").get<std::uint64_t>()].push_back(c.at("component"));
    }
    return out;
  };
  std::mt19937 random(20261218);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  constexpr std::array<const char*, 8> kModes = {"left",   "center-h", "right",        "top",
                                                 "center-v", "bottom", "distribute-h", "distribute-v"};
  AppState state;
  for (int round = 0; round < 24; ++round) {
    for (const renderer::Entity e : s) place(e, static_cast<float>(below(200)), static_cast<float>(below(120)), below(9) - 4);
    // Distinct elements: one listed twice is moved twice.
    std::vector<renderer::Entity> selected = s;
    std::ranges::shuffle(selected, random);
    selected.resize(static_cast<std::size_t>(3 + below(6)));
    select(selected);
    (void)commits();
    const std::string what = "round " + std::to_string(round);

    std::map<std::uint64_t, json> z_before;
    std::map<std::uint64_t, std::int32_t> z_was;
    for (const renderer::Entity e : s) {
      z_was[id_of(e)] = z_of(e);
      if (auto j = plain_z_json(e, false)) z_before[id_of(e)] = *j;
    }
    update(state, Message::ReorderSelection{below(2) ? 1 : -1});
    std::map<std::uint64_t, json> z_forward;
    std::map<std::uint64_t, json> z_inverse;
    for (const renderer::Entity e : s) {
      if (z_of(e) == z_was[id_of(e)]) continue;
      z_forward[id_of(e)] = *plain_z_json(e, true);
      z_inverse[id_of(e)] = z_before.at(id_of(e));
    }
    if (z_forward.empty()) {
      EXPECT_EQ(commits(), 0u) << what;
    } else {
      const json payload = sent(what + ", stacking");
      for (const auto& [side, expected] : {std::pair{"forward", &z_forward}, std::pair{"inverse", &z_inverse}}) {
        const auto got = by_entity(payload.at("actions").at(0).at(side));
        ASSERT_EQ(got.size(), expected->size()) << what << ", " << side;
        for (const auto& [id, component] : *expected)
          EXPECT_EQ(got.at(id), std::vector<json>{component}) << what << ", " << side << ", " << id;
      }
    }

    std::map<std::uint64_t, std::vector<json>> before;
    std::map<std::uint64_t, std::pair<float, float>> at;
    for (const renderer::Entity e : s) {
      before[id_of(e)] = {renderer::transform_to_component_json(*host().world.get<core::Transform>(e)),
                          *registry.lookup("shape")->to_element_json(host().world, e)};
      at[id_of(e)] = {x_of(e), y_of(e)};
    }
    update(state, Message::AlignSelection{kModes[static_cast<std::size_t>(below(8))]});
    std::map<std::uint64_t, std::vector<json>> forward;
    std::map<std::uint64_t, std::vector<json>> inverse;
    for (const renderer::Entity e : s) {
      if (at[id_of(e)] == std::pair{x_of(e), y_of(e)}) continue;
      forward[id_of(e)] = {renderer::transform_to_component_json(*host().world.get<core::Transform>(e)),
                           *registry.lookup("shape")->to_element_json(host().world, e)};
      inverse[id_of(e)] = {before[id_of(e)][1], before[id_of(e)][0]};  // undone last change first
    }
    if (forward.empty()) continue;
    const json payload = sent(what + ", alignment");
    EXPECT_EQ(by_entity(payload.at("actions").at(0).at("forward")), forward) << what;
    EXPECT_EQ(by_entity(payload.at("actions").at(0).at("inverse")), inverse) << what;
  }
  EXPECT_GT(marked, 10) << "the board's elements all have stable ids";
}

// A component kind as the diff tells kinds apart: its storage mode, the fields it always
// writes with a change, the fields that hold references.
class MemberChangeFactory final : public core::ComponentFactory {
 public:
  MemberChangeFactory(std::string key, core::StorageMode mode, std::vector<std::string> forced, bool refs)
      : key_(std::move(key)), mode_(mode), forced_(std::move(forced)), refs_(refs) {}
  std::string_view component_key() const override { return key_; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(mode_); }
  std::vector<std::string> changed_fields(const json&, const json&) const override { return forced_; }
  std::span<const std::string_view> entity_ref_fields() const override {
    static constexpr std::string_view kRefs[] = {"target"};
    return refs_ ? std::span<const std::string_view>(kRefs) : std::span<const std::string_view>{};
  }
  core::ApplyResult insert_from_json(core::World&, core::Entity, const json&) const override { return {}; }
  core::ApplyResult remove(core::World&, core::Entity) const override { return {}; }
  core::ApplyResult set_from_json(core::World&, core::Entity, const json&) const override { return {}; }
  std::optional<json> to_json(const core::World&, core::Entity) const override { return std::nullopt; }
  std::optional<json> to_element_json(const core::World&, core::Entity) const override { return std::nullopt; }

 private:
  std::string key_;
  core::StorageMode mode_;
  std::vector<std::string> forced_;
  bool refs_;
};

// A pair that differs at most in one member, told as such, against the same pair diffed
// whole: seeded components of every kind the diff tells apart (and of the board's own
// shapes and transforms), the member rewritten, kept, rewritten to an equal number of another
// type, dropped, or the pair breaking the premise's other conditions; with and without undo
// writes, several changes to one commit so that entities alternate.
TEST_F(SelectionOps, MemberChangesAreTheWholeDiffsAnswer) {
  ASSERT_TRUE(open("member-changes", 4));
  const auto s = shapes(4);
  step();
  (void)commits();
  core::ComponentRegistry own;
  own.register_component_factory(std::make_unique<MemberChangeFactory>("plain", core::StorageMode::field_lww,
                                                                       std::vector<std::string>{}, false));
  own.register_component_factory(std::make_unique<MemberChangeFactory>(
      "forced", core::StorageMode::field_lww, std::vector<std::string>{"height"}, false));
  own.register_component_factory(
      std::make_unique<MemberChangeFactory>("opaque", core::StorageMode::opaque, std::vector<std::string>{}, false));
  own.register_component_factory(
      std::make_unique<MemberChangeFactory>("text", core::StorageMode::crdt_text, std::vector<std::string>{}, false));
  own.register_component_factory(
      std::make_unique<MemberChangeFactory>("refs", core::StorageMode::field_lww, std::vector<std::string>{}, true));
  const core::ComponentRegistry* registries[] = {host().component_registry, &own, nullptr};
  constexpr std::array<const char*, 8> kTypes = {"shape", "transform", "plain", "forced", "opaque", "text", "refs", "unknown"};
  constexpr std::array<const char*, 7> kNames = {"position", "zIndex", "fill", "height", "target", "blocks", "type"};
  std::mt19937 random(20261219);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto value = [&]() -> json {
    switch (below(8)) {
      case 0: return below(5) - 2;
      case 1: return below(5) * 0.5;
      case 2: return below(2) ? "#22C55E" : "#22c55e";
      case 3: return json::array({below(3), below(3) * 0.25});
      case 4: return nullptr;
      case 5: return below(2) == 1;
      case 6: return json{{"spans", json::array()}, {"type", "paragraph"}};
      default: return json::array();
    }
  };
  const auto text = [](const std::vector<core::WorldCommand>& commands) {
    json out = json::array();
    for (const core::WorldCommand& c : commands) out.push_back(core::world_command_to_json_value(c));
    return out.dump();
  };
  const auto ops_text = [](const std::vector<core::YrsMutation>& ops) { return core::yrs_mutations_to_json(ops).dump(); };
  int shortcuts = 0;
  for (int round = 0; round < 3000; ++round) {
    const core::ComponentRegistry* registry = registries[below(3)];
    // The whole diffs each in a commit of its own, so that no entity is taken from the last.
    SelectionCommit told(host());
    std::vector<SelectionCommit> diffed;
    told.undo_ops = below(2) == 1;
    for (int change = 1 + below(3); change > 0; --change) {
      // Now and then a change of another registry, so that one commit meets a kind again
      // under a registry that answers for it otherwise.
      if (below(4) == 0) registry = registries[below(3)];
      const std::uint64_t entity = below(6) == 0 ? 77u : s[static_cast<std::size_t>(below(4))].to_bits();
      json before = json::object();
      if (below(12) != 0) before["type"] = kTypes[static_cast<std::size_t>(below(8))];
      if (below(30) == 0) before["type"] = below(2);  // a "type" that is no name
      for (const char* name : kNames)
        if (std::string_view(name) != "type" && below(3) != 0) before[name] = value();
      if (registry == host().component_registry && below(2)) {
        before = below(2) ? renderer::transform_to_component_json(*host().world.get<core::Transform>(s[0]))
                          : *registry->lookup("shape")->to_element_json(host().world, s[1]);
      }
      const std::string field = kNames[static_cast<std::size_t>(below(7))];
      json after = before;
      switch (below(8)) {
        case 0: break;  // kept
        case 1: after.erase(field); break;
        case 2:  // an equal number of another type
          if (after.contains(field) && after[field].is_number_integer()) after[field] = after[field].get<double>();
          break;
        case 3: after["type"] = "plain"; break;
        default: after[field] = value(); break;
      }
      if (below(40) == 0) after = json::array({1, 2});
      told.push_member_change(registry, entity, field, before, after);
      diffed.emplace_back(host()).undo_ops = told.undo_ops;
      diffed.back().push_component_change(registry, entity, before, after);
    }
    std::vector<core::WorldCommand> forward, inverse;
    std::vector<core::YrsMutation> ops, inverse_ops;
    bool ops_complete = true, stable_ids = true;
    for (SelectionCommit& c : diffed) {
      forward.insert(forward.end(), c.forward.begin(), c.forward.end());
      inverse.insert(inverse.end(), c.inverse.begin(), c.inverse.end());
      ops.insert(ops.end(), c.ops.begin(), c.ops.end());
      inverse_ops.insert(inverse_ops.end(), c.inverse_ops.begin(), c.inverse_ops.end());
      ops_complete = ops_complete && c.ops_complete;
      stable_ids = stable_ids && c.stable_ids;
    }
    const std::string what = "round " + std::to_string(round);
    ASSERT_EQ(text(told.forward), text(forward)) << what;
    ASSERT_EQ(text(told.inverse), text(inverse)) << what;
    ASSERT_EQ(ops_text(told.ops), ops_text(ops)) << what;
    ASSERT_EQ(ops_text(told.inverse_ops), ops_text(inverse_ops)) << what;
    ASSERT_EQ(told.ops_complete, ops_complete) << what;
    ASSERT_EQ(told.stable_ids, stable_ids) << what;
    ASSERT_EQ(told.names_entity_bits(), std::ranges::any_of(diffed, &SelectionCommit::names_entity_bits)) << what;
    shortcuts += told.ops.empty() ? 0 : 1;
  }
  EXPECT_GT(shortcuts, 500);
}

// The record a commit is published as, against its plain JSON built member by member from
// copies of its lists: seeded commits of every command kind, with and without ops and undo
// writes, both as the pending-command item and as the queued host event.
TEST_F(SelectionOps, PublishedRecordIsThePlainJsonOfTheCommit) {
  ASSERT_TRUE(open("record-json", 4));
  const auto s = shapes(4);
  step();
  (void)commits();
  std::mt19937 random(20261220);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto value = [&]() -> json {
    switch (below(5)) {
      case 0: return below(7) - 3;
      case 1: return "#22C55E";
      case 2: return json::array({below(3), below(3) * 0.25});
      case 3: return nullptr;
      default: return json{{"spans", json::array()}, {"type", "paragraph"}};
    }
  };
  const auto component = [&](const char* type) {
    json c{{"type", type}};
    for (const char* name : {"fill", "position", "zIndex"})
      if (below(2)) c[name] = value();
    return c;
  };
  const auto command = [&]() -> core::WorldCommand {
    const std::uint64_t entity = s[static_cast<std::size_t>(below(4))].to_bits();
    switch (below(5)) {
      case 0: {
        core::WorldCommand::Spawn spawn{entity, {}};
        for (int k = below(3); k > 0; --k) spawn.components.emplace_back(component("shape"));
        return spawn;
      }
      case 1: return core::WorldCommand::Despawn{entity};
      case 2: return core::WorldCommand::AddComponent{entity, component("plain")};
      case 3: return core::WorldCommand::RemoveComponent{entity, "plain"};
      default: return core::WorldCommand::SetComponent{entity, component("shape")};
    }
  };
  const auto plain_record = [](const SelectionCommit& c) {
    json forward = json::array();
    for (const core::WorldCommand& w : c.forward) forward.push_back(core::world_command_to_json_value(w));
    json inverse = json::array();
    for (auto it = c.inverse.rbegin(); it != c.inverse.rend(); ++it) inverse.push_back(core::world_command_to_json_value(*it));
    json record = json::object();
    record["forward"] = forward;
    record["inverse"] = inverse;
    if (c.ops_complete && !c.ops.empty()) {
      json ops = json::array();
      for (const core::YrsMutation& m : c.ops) ops.push_back(core::yrs_mutation_to_json(m));
      record["ops"] = ops;
      if (c.undo_ops) {
        json undo = json::array();
        for (auto it = c.inverse_ops.rbegin(); it != c.inverse_ops.rend(); ++it) undo.push_back(core::yrs_mutation_to_json(*it));
        record["inverse_ops"] = undo;
      }
    }
    return record;
  };
  int with_ops = 0, with_undo = 0, as_events = 0, typed = 0;
  for (int round = 0; round < 1500; ++round) {
    SelectionCommit commit(host());
    commit.undo_ops = below(2) == 1;
    for (int change = below(5); change > 0; --change) {
      if (below(4) == 0) {
        commit.push(command(), command());
        continue;
      }
      const std::uint64_t entity = s[static_cast<std::size_t>(below(4))].to_bits();
      json before = component(below(3) ? "shape" : "transform");
      json after = before;
      const char* field = below(2) ? "fill" : "position";
      before[field] = value();
      after[field] = value();
      commit.push_member_change(nullptr, entity, field, std::move(before), std::move(after));
    }
    const json expected = plain_record(commit);
    const std::string what = "round " + std::to_string(round);
    with_ops += expected.contains("ops") ? 1 : 0;
    with_undo += expected.contains("inverse_ops") ? 1 : 0;
    if (below(2)) {
      auto& pending = host().world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; });
      pending.items.clear();
      publish_pending_commands(host(), std::move(commit));
      ASSERT_EQ(pending.items.size(), 1u) << what;
      EXPECT_EQ(pending.items[0].dump(), expected.dump()) << what;
      pending.items.clear();
      continue;
    }
    // A record the host leaves as it is; the others are rewritten on queueing.
    if (!commit.stable_ids || !expected.contains("ops")) continue;
    const std::size_t queued = host().queued_events().size();
    const bool undo = commit.undo_ops;
    publish_world_commit(host(), std::move(commit));
    ASSERT_EQ(host().queued_events().size(), queued + 1) << what;
    const core::HostEvent& event = host().queued_events().back();
    EXPECT_EQ(event.name, "world_commit") << what;
    ASSERT_TRUE(event.payload) << what;
    const json sent{{"actions", json::array({expected})}};
    // A host without its own history gets the writes typed beside the record instead of as its "ops".
    json published = event.payload->get();
    EXPECT_EQ(event.ops.has_value(), !undo) << what;
    if (event.ops) {
      EXPECT_FALSE(published["actions"][0].contains("ops")) << what;
      EXPECT_EQ(event.ops->ends, std::vector<std::size_t>{event.ops->ops.size()}) << what;
      published["actions"][0]["ops"] = core::yrs_mutations_to_json(event.ops->ops);
      ++typed;
    }
    EXPECT_EQ(published.dump(), sent.dump()) << what;
    ++as_events;
  }
  renderer::flush_host_events(host());
  (void)commits();
  EXPECT_GT(with_ops, 300);
  EXPECT_GT(with_undo, 150);
  EXPECT_GT(as_events, 100);
  EXPECT_GT(typed, 40);
}

// The toolbar's records (the board snapshot's selection) leave out plugin props that would be
// dropped; on a real board each record's ui must still be the owner's props with every other
// plugin's merged under them.
TEST_F(SelectionOps, ToolbarRecordsCarryEveryPluginsPropsUnderTheOwners) {
  ASSERT_TRUE(open("records", 5));
  const auto s = shapes(5);
  step();
  (void)host().world.insert(s[1], core::SuppressInlineText{});
  (void)host().world.remove<plugin_text::TextBoxContent>(s[2]);
  (void)host().world.insert(s[3], core::Locked{});
  const auto plain_ui = [&](renderer::Entity e) {
    const auto& plugins = host().plugin_descriptors();
    const scene::PluginDescriptor* owner = scene::find_plugin_for_entity(plugins, host().world, e);
    std::optional<json> ui = owner ? owner->element_props(host().world, e) : std::nullopt;
    json merged = json::object();
    for (const auto& [id, d] : plugins.by_id) {
      if (d.get() == owner) continue;
      if (auto props = d->element_props(host().world, e); props && props->is_object())
        for (auto& [k, v] : props->items()) merged[k] = v;
    }
    if (merged.empty()) return ui ? *ui : json(nullptr);
    if (!ui || !ui->is_object()) return merged;
    for (auto& [k, v] : merged.items()) ui->emplace(k, v);
    return *ui;
  };
  select(s);
  const auto snapshot = board::build_board_snapshot(session(), board_id);
  ASSERT_TRUE(snapshot && snapshot->selection);
  const json records = snapshot->selection->at("selection");
  ASSERT_EQ(records.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(records[i].value("ui", json(nullptr)), plain_ui(s[i])) << i;
    const bool inline_text = i != 1 && i != 2;
    EXPECT_EQ(records[i].value("ui", json::object()).contains("text"), inline_text) << i;
  }
}

TEST_F(SelectionOps, AlignAndDistribute) {
  ASSERT_TRUE(open("align", 5));
  const auto seeded = shapes(5);
  const std::vector<renderer::Entity> s = {seeded[0], seeded[2], seeded[4]};  // the rectangles
  step();
  (void)commits();
  // Boxes of 24 at x 0, 100 and 40 (y 0, 30, 90): the union is [-12, 112] × [-12, 102].
  struct Case {
    const char* mode;
    std::array<float, 3> x;
    std::array<float, 3> y;
  };
  const std::vector<Case> cases = {
      {"left", {0, 0, 0}, {0, 30, 90}},
      {"right", {100, 100, 100}, {0, 30, 90}},
      {"center-h", {50, 50, 50}, {0, 30, 90}},
      {"top", {0, 100, 40}, {0, 0, 0}},
      {"bottom", {0, 100, 40}, {90, 90, 90}},
      {"center-v", {0, 100, 40}, {45, 45, 45}},
      // By low edge: 0, 40, 100; the gap is (124 − 72) / 2 = 26.
      {"distribute-h", {0, 100, 50}, {0, 30, 90}},
      {"distribute-v", {0, 100, 40}, {0, 45, 90}},
  };
  AppState state;
  for (const Case& c : cases) {
    place(s[0], 0, 0);
    place(s[1], 100, 30);
    place(s[2], 40, 90);
    select({s[0], s[1], s[2]});
    update(state, Message::AlignSelection{c.mode});
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(x_of(s[i]), c.x[i]) << c.mode << ", element " << i;
      EXPECT_FLOAT_EQ(y_of(s[i]), c.y[i]) << c.mode << ", element " << i;
    }
    EXPECT_EQ(commits(), 1u) << c.mode;
  }

  // Widths of 24 + 24 + 48 over the union [-12, 38]: a gap of −23. The order is by low edge
  // (A at -12, C at -10, B at -2), not by centre (A, B, C): A stays at the union's min x and B,
  // last, ends at its max x.
  auto* wide = host().world.get_mut<core::BoundingBox>(s[2]);
  *wide = core::BoundingBox{-24, -12, 24, 12};
  place(s[0], 0, 0);   // [-12, 12]
  place(s[1], 10, 0);  // [-2, 22]
  place(s[2], 14, 0);  // [-10, 38]
  select({s[0], s[1], s[2]});
  update(state, Message::AlignSelection{"distribute-h"});
  EXPECT_FLOAT_EQ(x_of(s[0]), 0);
  EXPECT_FLOAT_EQ(x_of(s[2]), 13);        // starts at -12 + 24 - 23
  EXPECT_FLOAT_EQ(x_of(s[1]) + 12, 38);  // ends at the union's max x
  EXPECT_EQ(commits(), 1u);
  *host().world.get_mut<core::BoundingBox>(s[2]) = core::BoundingBox{-12, -12, 12, 12};

  // Nothing happens: already aligned, too few for the mode, an unknown mode, locked ones left out.
  place(s[0], 0, 0);
  place(s[1], 0, 50);
  place(s[2], 0, 90);
  select({s[0], s[1], s[2]});
  renderer::flush_host_events(host());
  update(state, Message::AlignSelection{"left"});
  EXPECT_EQ(queued("selection"), 0u);
  select({s[0], s[1]});
  update(state, Message::AlignSelection{"distribute-h"});
  update(state, Message::AlignSelection{"middle"});
  (void)host().world.insert(s[1], core::Locked{});
  place(s[1], 70, 50);
  update(state, Message::AlignSelection{"right"});
  EXPECT_FLOAT_EQ(x_of(s[1]), 70);
  EXPECT_EQ(commits(), 0u);
}

// Another user recolours an element while this client, not told yet, restacks or aligns it:
// the commit writes only the stacking value or the position, so the new colour survives in the
// service's document whichever write the document orders last, and an undo step takes back
// only what the operation wrote.
TEST_F(SelectionOps, ReorderAndAlignLeaveAConcurrentEditOfAnotherFieldAlone) {
  const std::string id = "ops-fields";
  ASSERT_TRUE(open(id, 3));
  ASSERT_TRUE(take_id_ordinal());
  const auto s = shapes(3);  // at x 0, 30 and 60
  const std::string first = std::to_string(testing::kClientBand);
  std::size_t sent = 0;
  // The queued commit writes only these fields; then it goes to the service.
  const auto send = [&](std::vector<std::string> fields) {
    renderer::flush_host_events(host());
    ASSERT_EQ(board::pending_local_commits_tls().size(), 1u);
    // The board undoes through its document: its host hands the writes on typed.
    const board::PendingLocalCommit& pending = board::pending_local_commits_tls().back();
    ASSERT_TRUE(pending.ops);
    EXPECT_FALSE(pending.payload.contains("ops"));
    const json ops = core::yrs_mutations_to_json(*pending.ops);
    ASSERT_FALSE(ops.empty());
    for (const json& op : ops) {
      EXPECT_EQ(op.at("op"), "set_field") << op.dump();
      EXPECT_NE(std::ranges::find(fields, op.at("field").get<std::string>()), fields.end()) << op.dump();
    }
    step();
    ++sent;
    ASSERT_TRUE(testing::eventually([&] { return service_commits(id) == sent; }));
  };
  const auto undo = [&] {
    const auto undone = board::canonical_undo_redo(session(), false);
    ASSERT_EQ(undone, (std::expected<bool, std::string>(true)));
    ++sent;
    ASSERT_TRUE(testing::eventually([&] { return service_commits(id) == sent; }));
  };
  const auto recolour = [&](const std::string& colour) {
    service.command({{"cmd", "set_field"}, {"board", id}, {"entity", testing::kClientBand}, {"component", "shape"},
                     {"field", "fill"}, {"value", colour}});
  };
  const auto document = [&](const char* component) {
    return service.command({{"cmd", "document"}, {"board", id}})["entities"][first]["components"][component]["fields"];
  };
  AppState state;

  // The first shape to the second one's left edge, then the first over it and back under it.
  // The second is an ellipse, which reads "rx" and "ry" (50 × 30 when absent) and not the
  // seeded "size": its box is 100 wide at x 30, so its left edge -20 is the union's.
  select({s[0], s[1]});
  update(state, Message::AlignSelection{"left"});
  EXPECT_FLOAT_EQ(x_of(s[0]), -8);
  EXPECT_FLOAT_EQ(x_of(s[1]), 30);
  send({"position"});
  renderer::set_z_index(host().world, s[0], 1);
  renderer::set_z_index(host().world, s[1], 5);
  select({s[0]});
  update(state, Message::ReorderSelection{+1});
  send({"zIndex"});
  recolour("#00FF00");
  update(state, Message::ReorderSelection{-1});
  send({"zIndex"});
  EXPECT_EQ(z_of(s[0]), 4);
  EXPECT_EQ(document("shape")["zIndex"], 4);
  EXPECT_EQ(document("shape")["fill"], "#00FF00");
  undo();
  EXPECT_EQ(z_of(s[0]), 6);
  EXPECT_EQ(document("shape")["zIndex"], 6);
  EXPECT_EQ(document("shape")["fill"], "#00FF00");

  // The first shape to the third one's right edge.
  recolour("#0000FF");
  select({s[0], s[2]});
  update(state, Message::AlignSelection{"right"});
  send({"position"});
  EXPECT_FLOAT_EQ(x_of(s[0]), 60);
  EXPECT_EQ(document("transform")["position"], json::array({60.0, 0.0}));
  EXPECT_EQ(document("shape")["fill"], "#0000FF");
  undo();
  EXPECT_EQ(document("shape")["fill"], "#0000FF");
  EXPECT_TRUE(board::take_reload_requests().empty());
  EXPECT_TRUE(host().undo_stack.empty()) << "the document's history undoes; the host keeps no copy of the commits";
}

// A 2 × 2 table of data-only cells (rows and columns of 100): the block becomes its top-left
// cell; an L of three cells is no rectangle.
TEST_F(SelectionOps, MergingTableCells) {
  ASSERT_TRUE(open("merge", 4));
  const auto cells = shapes(4);
  step();
  core::World& world = host().world;
  const renderer::Entity table = world.spawn_empty_entity();
  (void)world.insert(table, core::Group{});
  (void)world.insert(table, core::GroupMembers{cells});
  (void)world.insert(table, plugin_table::TableMeta{2, 2});
  for (std::uint32_t i = 0; i < 4; ++i) {
    const renderer::Entity c = cells[i];
    (void)world.insert(c, core::GroupMember{table});
    (void)world.insert(c, core::Parent{table});
    (void)world.insert(c, core::TableCellMeta{i / 2, i % 2});
    (void)world.insert(c, core::BoundingBox{-50.75f, -50.75f, 50.75f, 50.75f});
    // A rectangle's own size is what the grid measures: the same 101.5 as the box.
    (void)world.insert(c, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 101.5f, 101.5f));
    place(c, 50.75f + 100.0f * static_cast<float>(i % 2), 50.75f + 100.0f * static_cast<float>(i / 2));
  }
  const auto ids_of = [&](std::vector<std::size_t> which) {
    std::vector<SelectedElement> out;
    for (std::size_t i : which) {
      SelectedElement e;
      e.id = *world.entity_stable_id(cells[i]);
      e.entity_type = "table-cell";
      out.push_back(e);
    }
    return out;
  };
  AppState state;
  state.selection = ids_of({0, 1, 2});
  update(state, Message::MergeTableCells{});
  for (renderer::Entity c : cells) EXPECT_TRUE(world.alive(c));
  EXPECT_FALSE(world.has<plugin_table::TableCellSpan>(cells[0]));

  state.selection = ids_of({3, 1, 2, 0});
  update(state, Message::MergeTableCells{});
  EXPECT_TRUE(world.alive(cells[0]));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(world.alive(cells[i])) << i;
  EXPECT_EQ(plugin_table::get_table_cell_span(world, cells[0]), (plugin_table::TableCellSpan{2, 2}));
  EXPECT_FLOAT_EQ(x_of(cells[0]), 100.75f);
  EXPECT_FLOAT_EQ(host().world.get<core::BoundingBox>(cells[0])->max_x, 100.75f);
  EXPECT_EQ(world.get<core::GroupMembers>(table)->members, std::vector{cells[0]});
  EXPECT_EQ(renderer::selected_entities(host()), std::vector{cells[0]});
}

TEST_F(SelectionOps, MemberPicturesWaitForTheirBoard) {
  ASSERT_TRUE(open("pictures", 1));
  AppState state;
  update(state, Message::BoardMembersLoaded{"pictures", {{"u1", "https://p/1.png"}}});
  const auto* shown = host().world.resources().get<core::MemberAvatarUrls>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->pictures.at("u1"), "https://p/1.png");

  // Another board's pictures are kept until its session is built.
  update(state, Message::BoardMembersLoaded{"later", {{"u2", "https://p/2.png"}}});
  seed("later");
  auto later = build("later");
  ASSERT_TRUE(later);
  const auto* kept = later->scene->world.resources().get<core::MemberAvatarUrls>();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pictures.at("u2"), "https://p/2.png");
  board::member_avatar_cache_tls().clear();
}

TEST_F(SelectionOps, SharingPlaybackTogglesTheSharedSet) {
  AppState state;
  board::shared_playback_entities_tls().clear();
  update(state, Message::ToggleSelectedMediaPlayback{42});  // nothing plays: only shared
  EXPECT_TRUE(board::is_media_playback_shared(42));
  update(state, Message::ToggleSelectedMediaPlayback{42});
  EXPECT_FALSE(board::is_media_playback_shared(42));
}

TEST_F(SelectionOps, GroupingNeedsTwoMembersAndChangesNothingOtherwise) {
  ASSERT_TRUE(open("group-few", 4));
  const auto s = shapes(4);
  AppState state;
  select({s[0], s[1]});
  update(state, Message::GroupSelection{});
  const auto g = group_of(s[0]);
  ASSERT_TRUE(g);
  EXPECT_EQ(group_of(s[1]), g);
  step();
  const std::size_t before = pending();

  (void)host().world.insert(s[0], core::Locked{});
  (void)host().world.insert(s[1], core::Locked{});
  (void)host().world.insert(s[2], core::Locked{});
  struct Case {
    const char* name;
    std::vector<renderer::Entity> selected;
  };
  const std::vector<Case> cases = {
      {"one element", {s[3]}},
      {"an element and a locked one", {s[3], s[2]}},
      {"a group of locked members and a locked element", {*g, s[2]}},
  };
  for (const Case& c : cases) {
    select(c.selected);
    update(state, Message::GroupSelection{});
    EXPECT_TRUE(host().world.alive(*g)) << c.name;  // the selected group is not dissolved
    EXPECT_EQ(members_of(*g), 2u) << c.name;
    EXPECT_EQ(group_of(s[0]), g) << c.name;
    EXPECT_FALSE(group_of(s[3])) << c.name;
    EXPECT_EQ(pending(), before) << c.name;
    EXPECT_EQ(renderer::selected_entities(host()), c.selected) << c.name;
  }
}

TEST_F(SelectionOps, AGroupPlusAnElementIsOneGroupAndUngroupingDissolvesIt) {
  ASSERT_TRUE(open("group-merge", 3));
  const auto s = shapes(3);
  AppState state;
  select({s[0], s[1]});
  update(state, Message::GroupSelection{});
  const auto first = group_of(s[0]);
  ASSERT_TRUE(first);
  ASSERT_EQ(pending(), 1u);
  step();  // drawn: every element now has its stacking level, which must not keep it out

  select({*first, s[2]});
  update(state, Message::GroupSelection{});
  const auto merged = group_of(s[2]);
  ASSERT_TRUE(merged);
  EXPECT_NE(merged, first);
  EXPECT_EQ(members_of(*merged), 3u);
  EXPECT_EQ(group_of(s[0]), merged);
  EXPECT_FALSE(host().world.alive(*first));
  EXPECT_EQ(renderer::selected_entities(host()), std::vector{*merged});
  // One record: the old group goes, the new one comes, the members move over.
  const auto* record = host().world.resources().get<core::PendingCommands>();
  ASSERT_TRUE(record);
  ASSERT_EQ(record->items.size(), 1u);
  const std::string forward = record->items[0].at("forward").dump();
  EXPECT_NE(forward.find(R"("type":"despawn")"), std::string::npos) << forward;
  const std::string inverse = record->items[0].at("inverse").dump();
  EXPECT_TRUE(inverse.find(R"("type":"spawn")") < inverse.find(R"("type":"despawn")")) << inverse;

  select({*merged});
  update(state, Message::UngroupSelection{});
  EXPECT_FALSE(group_of(s[0]));
  EXPECT_FALSE(host().world.alive(*merged));
  EXPECT_EQ(renderer::selected_entities(host()).size(), 3u);
}

// The stand-in gives every connection an id ordinal, as the service does. A grouping made
// before the board has taken it waits for it; either way the new group gets a stable id of
// the client band and the grouping is one commit and one undo step that the service's
// document takes, and its undo takes the group out of the document again.
TEST_F(SelectionOps, AGroupingReachesTheServiceAsOneCommitBeforeOrAfterTheIdOrdinal) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "grouped before the ordinal" : "grouped after the ordinal");
    const std::string id = before ? "group-early" : "group-doc";
    ASSERT_TRUE(open(id, 2));
    // Before the ordinal, an edit of a seeded shape goes out first, as it needs no new id.
    const std::size_t earlier = before ? 1 : 0;
    if (before) {
      ASSERT_FALSE(host().client_ids.client_ordinal.has_value());
      const json recolour = {{"type", "set_component"},
                             {"entity", testing::kClientBand + 1},
                             {"component", {{"type", "shape"}, {"shape", "rect"}, {"size", {24, 24}}, {"fill", "#000000"}}}};
      board::pending_local_commits_tls().push_back({id, {{"client_event_id", "fill-1"}, {"actions", {{{"forward", {recolour}}}}}}});
      step();
      ASSERT_TRUE(testing::eventually([&] { return service_commits(id) == 1; }));
    } else {
      ASSERT_TRUE(take_id_ordinal());
    }
    const auto s = shapes(2);
    AppState state;
    select({s[0], s[1]});
    update(state, Message::GroupSelection{});
    const auto g = group_of(s[0]);
    ASSERT_TRUE(g);
    step();
    if (before) {
      EXPECT_FALSE(host().world.entity_stable_id(*g).has_value());
      // The commit waits for the ordinal: nothing reached the document or the service.
      EXPECT_TRUE(board::pending_local_commits_tls().empty());
      EXPECT_EQ(session().canonical->history->undo_contexts().size(), earlier);
      EXPECT_EQ(service_commits(id), earlier);
      // An undo now would step the recolour back past the waiting grouping: nothing is stepped.
      const auto early_undo = board::canonical_undo_redo(session(), false);
      EXPECT_EQ(early_undo, (std::expected<bool, std::string>(false)));
      EXPECT_EQ(session().canonical->history->undo_contexts().size(), earlier);
      EXPECT_TRUE(host().world.alive(*g));
      ASSERT_TRUE(take_id_ordinal());
    }
    const auto stable = host().world.entity_stable_id(*g);
    ASSERT_TRUE(stable.has_value());
    EXPECT_GE(*stable, testing::kClientBand);
    EXPECT_LT(*stable, 2 * testing::kClientBand);
    ASSERT_TRUE(testing::eventually([&] { return service_commits(id) == earlier + 1; }));
    EXPECT_TRUE(board::take_reload_requests().empty());
    ASSERT_TRUE(session().canonical && session().canonical->history);
    EXPECT_EQ(session().canonical->history->undo_contexts().size(), earlier + 1) << "the grouping is an undo step";

    // A second client built from the service's document sees the group with both members.
    auto second = build(id);
    ASSERT_TRUE(second);
    const core::World& world = second->scene->world;
    const auto group = world.resolve_entity(*stable);
    ASSERT_TRUE(group.has_value()) << "the group is in the service's document";
    const auto* members = world.get<core::GroupMembers>(*group);
    ASSERT_NE(members, nullptr);
    std::vector<std::uint64_t> member_ids;
    for (const auto m : members->members) member_ids.push_back(world.entity_stable_id(m).value_or(0));
    std::ranges::sort(member_ids);
    EXPECT_EQ(member_ids, (std::vector{*host().world.entity_stable_id(s[0]), *host().world.entity_stable_id(s[1])}));

    const auto undone = board::canonical_undo_redo(session(), false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_TRUE(*undone);
    EXPECT_FALSE(host().world.alive(*g));
    EXPECT_FALSE(group_of(s[0]));
    ASSERT_TRUE(testing::eventually([&] { return service_commits(id) == earlier + 2; }));
    auto third = build(id);
    ASSERT_TRUE(third);
    const auto gone = third->scene->world.resolve_entity(*stable);
    EXPECT_FALSE(gone && third->scene->world.alive(*gone)) << "the undo reached the service's document";
    EXPECT_TRUE(board::take_reload_requests().empty());
  }
}

}  // namespace
}  // namespace tarvel::desktop
