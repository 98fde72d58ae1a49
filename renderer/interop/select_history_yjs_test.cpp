// The select tool's gestures as the board's documents see them: a move, a
// resize by scale and by the element's own box, a rotation and a nudge,
// each driven through the host's input and frames.
// Every "world_commit" the host delivers is written through its "ops" into
// our board document and on to a yjs client; one undo per gesture brings the
// world and both documents back to the state before it, and redo forward again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "host_history_steps.hpp"
#include "select_host_fixture.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"

namespace tarvel::renderer {
namespace {

using namespace board_peer;
namespace ym = core::yrs_map;

class SelectHistoryYjs : public testing::SelectHost {
 protected:
  SelectHistoryYjs() {
    host.client_ids.set_client_ordinal(3);
    set_client_event_prefix(host, "c3");
    host.event_callback = [this](HostEvent e) {
      send(e);
      delivered.push_back(std::move(e));
    };
    schema = ym::doc_schema_table_from_registry(*host.component_registry);
    json modes = json::object();
    for (const auto& [key, mode] : schema.storage_modes) modes[key] = std::string(ym::storage_mode_name(mode));
    yjs.emplace(process, "select", 21, modes);
    yjs->apply(service_base());
    auto opened = ym::open_canonical_doc(service_base(), 11, schema);
    EXPECT_TRUE(opened.has_value());
    if (opened) ours.emplace(ym::make_canonical_doc_state(std::move(*opened)));
  }

  // The elements made so far go into both documents as the board's loaded state.
  void publish_elements() {
    std::vector<core::YrsMutation> mutations;
    for (Entity e : elements) {
      const std::uint64_t id = *host.world.entity_stable_id(e);
      mutations.push_back(core::YrsMutation::create(id));
      for (const json& c : core::entity_components_to_json(*host.component_registry, host.world, e)) {
        const std::string key = c["type"];
        auto with_ids = ym::component_json_with_stable_ids(host.world, *host.component_registry, e, key);
        ASSERT_TRUE(with_ids) << key;
        for (auto& m : ym::component_to_yrs_mutations(id, *with_ids, ym::mutation_storage_mode(host.component_registry, key))) {
          mutations.push_back(std::move(m));
        }
      }
    }
    auto written = ym::apply_mutations(*ours->doc, mutations, *ours->schema);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    yjs->apply(written->update);
  }

  Entity add(const std::string& type, core::Transform t, core::BoundingBox b) {
    const Entity e = element(type, t, b);
    elements.push_back(e);
    return e;
  }

  // The board session's part: the commit's operations into our document, the update to the yjs client.
  void send(const HostEvent& event) {
    if (event.name != "world_commit") return;
    const json& payload = event.payload->get();
    ASSERT_TRUE(payload.contains("ops")) << payload.dump();
    auto mutations = core::yrs_mutations_from_json(payload["ops"]);
    ASSERT_TRUE(mutations.has_value()) << mutations.error();
    auto written = ym::apply_mutations(*ours->doc, *mutations, *ours->schema);
    ASSERT_TRUE(written.has_value()) << written.error().message() << " for " << payload["ops"].dump();
    yjs->apply(written->update);
    ++commits;
  }

  // The elements as the documents should hold them, references as stable ids.
  json world_json() {
    json out = json::object();
    for (Entity e : elements) {
      if (!host.world.alive(e)) continue;
      json comps = json::object();
      for (json c : core::entity_components_to_json(*host.component_registry, host.world, e)) {
        const std::string key = c["type"];
        for (auto path : ym::component_entity_ref_fields(*host.component_registry, key)) {
          core::entity_path_bits_to_stable_ids(host.world, c, path);
        }
        comps[key] = std::move(c);
      }
      out[std::to_string(*host.world.entity_stable_id(e))] = std::move(comps);
    }
    return out;
  }

  // The world and both documents agree; the picture they agree on.
  json expect_same(const std::string& when) {
    flush_host_events(host);
    const json world = world_json();
    auto ours_snapshot = ym::read_entities_snapshot(*ours->doc);
    EXPECT_TRUE(ours_snapshot.has_value()) << when;
    const json theirs = by_id(yjs->snapshot());
    EXPECT_EQ(by_id(ours_snapshot.value_or(json(nullptr))), theirs) << when;
    EXPECT_EQ(world, theirs) << when << "\nworld: " << world.dump() << "\nyjs:   " << theirs.dump();
    return world;
  }

  bool history_step(bool undo) {
    const bool applied = testing::step_host_history(host, undo);
    flush_host_events(host);
    return applied;
  }

  // A gesture has ended: one more history entry and one more commit, and the documents follow.
  void gesture_done(const std::string& what, std::vector<json>& states) {
    frame();
    const json now = expect_same("after the " + what);
    EXPECT_EQ(host.undo_stack.size(), states.size()) << what << " is one history step";
    EXPECT_EQ(commits, int(states.size())) << what << " is one commit";
    EXPECT_NE(now, states.back()) << what << " changed the board";
    states.push_back(now);
    now_ms_step();
  }
  void now_ms_step() { now += 100; }

  tools::SelectionFrame frame_of(Entity e) {
    select_entity(host, e);
    core::ToolContext ctx = context();
    return tools::selection_frame_of(ctx, host.tool_state().selection);
  }

  YjsProcess process;
  ym::DocSchemaTable schema;
  std::optional<YjsDoc> yjs;
  std::optional<ym::CanonicalDocState> ours;
  std::vector<Entity> elements;
  int commits = 0;
};

TEST_F(SelectHistoryYjs, EachGestureIsOneUndoStepForTheWorldAndBothDocuments) {
  ASSERT_TRUE(ours.has_value());
  const Entity moved = add("box", core::Transform{0, 0}, {0, 0, 100, 100});
  const Entity scaled = add("box", core::Transform{300, 0}, {0, 0, 100, 100});
  const Entity sized = add("sized", core::Transform{0, 300}, {0, 0, 100, 100});
  const Entity turned = add("box", core::Transform{300, 300}, {0, 0, 100, 100});
  publish_elements();
  std::vector<json> states{expect_same("at the start")};
  ASSERT_EQ(states[0].size(), elements.size());
  ASSERT_TRUE(host.undo_stack.empty());

  // 1. A move by (40, 20).
  select_entity(host, moved);
  drag(50, 50, 90, 70);
  up(90, 70);
  gesture_done("move", states);
  EXPECT_FLOAT_EQ(transform(moved).x, 40);

  // 2. A resize by scale: the bottom-right corner of [300, 400]² out by (20, 20).
  select_entity(host, scaled);
  down(400, 100);
  ASSERT_EQ(state().drag, tools::DragKind::resize(4));
  move(420, 120);
  up(420, 120);
  gesture_done("scale resize", states);
  EXPECT_NEAR(transform(scaled).scale_x, 1.2f, 1e-5);

  // 3. A resize of the element's own box from its top-left corner: it grows and moves.
  const tools::SelectionFrame f = frame_of(sized);
  ASSERT_TRUE(f.exists());
  down(f.min_x, f.min_y);
  ASSERT_EQ(state().drag, tools::DragKind::resize(0));
  move(f.min_x - 30, f.min_y - 30);
  up(f.min_x - 30, f.min_y - 30);
  gesture_done("box resize", states);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(sized)->max_x, 130);
  EXPECT_FLOAT_EQ(transform(sized).x, -30);
  EXPECT_FLOAT_EQ(transform(sized).scale_x, 1);

  // 4. A rotation of a quarter turn less a little (shift: no snapping).
  const tools::SelectionFrame r = frame_of(turned);
  ASSERT_TRUE(r.exists());
  const core::Vec2 handle = tools::rotate_handle_center(r, 1.0f);
  const core::Vec2 pivot = r.pivot();
  const float start = std::atan2(handle.y - pivot.y, handle.x - pivot.x);
  down(handle.x, handle.y);
  ASSERT_TRUE(state().drag.is_rotate());
  move(pivot.x + 200 * std::cos(start + 1.2f), pivot.y + 200 * std::sin(start + 1.2f), true);
  up(pivot.x + 200 * std::cos(start + 1.2f), pivot.y + 200 * std::sin(start + 1.2f), true);
  gesture_done("rotation", states);
  EXPECT_NEAR(transform(turned).rotation, 1.2f, 1e-4);

  // 5. A nudge of the first box by ten units.
  select_entity(host, moved);
  key("ArrowDown", true);
  gesture_done("nudge", states);
  EXPECT_FLOAT_EQ(transform(moved).y, 30);

  for (int k = int(states.size()) - 2; k >= 0; --k) {
    ASSERT_TRUE(history_step(true)) << "undo to state " << k;
    EXPECT_EQ(expect_same("after undo to state " + std::to_string(k)), states[k]);
  }
  EXPECT_FALSE(history_step(true)) << "nothing before the first gesture";
  for (std::size_t k = 1; k < states.size(); ++k) {
    ASSERT_TRUE(history_step(false)) << "redo to state " << k;
    EXPECT_EQ(expect_same("after redo to state " + std::to_string(k)), states[k]);
  }
  EXPECT_EQ(host.undo_stack.size(), states.size() - 1);
  EXPECT_EQ(commits, 3 * int(states.size() - 1)) << "each gesture, its undo and its redo: one commit each";
}

}  // namespace
}  // namespace tarvel::renderer
