// Deleting an element whose plugin makes child entities (a text box and its runs, a frame and
// its title, a connector and its label), then undo, redo and undo again on a canvas host built
// from the default plugin table, every commit written into a board document as the board
// session writes it: the world comes back as it was, children included, once each, and the
// document holds the elements it held before and no child the plugins make.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "host_history_steps.hpp"
#include "roboto_fonts.hpp"
#include "schema_one_board.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace {

using namespace tarvel;
using core::Entity;
using nlohmann::json;

class CompositeUndo : public ::testing::Test {
 protected:
  CompositeUndo() {
    host.now_ms = [this] { return now; };
    host.client_ids.set_client_ordinal(3);
    host.tool_manager.register_tool(std::make_unique<renderer::tools::SelectTool>());
    renderer::resize_viewport(host, 800, 600, 1.0f, 800, 600);
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    for (auto& p : host.render_plugins()) {
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get())) {
        *text->font_store()->borrow_mut() = plugin_text::testing::roboto_store();
      }
    }
    host.event_callback = [this](core::HostEvent e) {
      if (e.name == "world_commit" && e.payload) board.write(e.payload->get());
    };
  }

  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) {
      now += 16;
      renderer::host_frame_update(host, gpu::TextureView{}, 800, 600);
    }
    renderer::flush_host_events(host);
  }
  void spawn(json component) {
    core::ToolResponse r;
    r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(component))}});
    renderer::host_apply_tool_response(host, std::move(r));
    frames();
  }
  std::vector<Entity> top_level() {
    std::vector<Entity> out;
    for (std::uint32_t i = 0; i < host.world.store().table_size(); ++i) {
      const auto e = host.world.store().live_at(i);
      if (e && !host.world.has<core::Parent>(*e) && host.world.entity_stable_id(*e)) out.push_back(*e);
    }
    return out;
  }

  // The world as a tree of component JSON: elements under their stable ids, their children
  // (stable or made by their plugin, which gives them no id of their own) in order under them.
  json tree(Entity e) {
    json components = json::array();
    host.component_registry->for_each_factory([&](const core::ComponentFactory& f) {
      // A frame's fill is derived from its "frame" component, and its colour does not survive a
      // trip through its JSON form unchanged (#F9F9F9 comes back #FAFAFA): not this host's rule.
      if (f.component_key() == "shape-element.fill" && host.world.has<core::Parent>(e) == false &&
          core::component_json_by_key(*host.component_registry, host.world, e, "frame"))
        return;
      // A label text made here has no entity type; read back from its JSON, as after a reload,
      // it is a "text": the same element either way.
      if (f.component_key() == "entity_type" && host.world.has<core::Parent>(e)) return;
      if (auto v = f.to_json(host.world, e)) {
        // References to other entities hold local bits, which a respawn renews.
        v->erase("entity");
        v->erase("textEntity");
        components.push_back(std::move(*v));
      }
    });
    json children = json::array();
    for (const Entity c : host.world.children_of(e)) children.push_back(tree(c));
    std::sort(children.begin(), children.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    return {{"components", components}, {"children", children}};
  }
  json world_picture() {
    json out = json::object();
    for (const Entity e : top_level()) out[std::to_string(*host.world.entity_stable_id(e))] = tree(e);
    // Every live entity is an element or sits under one: nothing is left over or doubled.
    std::size_t in_trees = 0;
    const std::function<void(Entity)> count = [&](Entity e) {
      ++in_trees;
      for (const Entity c : host.world.children_of(e)) count(c);
    };
    for (const Entity e : top_level()) count(e);
    std::size_t live = 0;
    for (std::uint32_t i = 0; i < host.world.store().table_size(); ++i) live += host.world.store().live_at(i).has_value();
    out["live entities outside the elements"] = live - in_trees;
    return out;
  }
  // The document's entities by id: the elements with their components, the entities under
  // them (a connector's label text) by id alone.
  json document() {
    auto snapshot = core::yrs_map::read_entities_snapshot(*board.doc);
    EXPECT_TRUE(snapshot.has_value());
    json out = json::object();
    if (!snapshot) return out;
    for (const json& e : (*snapshot)["entities"]) {
      bool child = false;
      for (const json& c : e["components"]) child = child || c["type"] == "parent";
      out[e["id"].dump()] = child ? json("a child element") : e["components"];
    }
    return out;
  }
  bool history(bool undo) {
    const bool done = renderer::testing::step_host_history(host, undo);
    frames();
    return done;
  }

  std::unique_ptr<renderer::CanvasHost> owned_host = renderer::create_canvas_host(composition::default_plugin_set());
  renderer::CanvasHost& host = *owned_host;
  double now = 1'000'000.0;
  plugin_text::testing::SchemaOneBoard board{*host.component_registry};
};

TEST_F(CompositeUndo, DeleteUndoRedoUndoGivesBackTheWorldAndTheDocumentOfBeforeTheDelete) {
  spawn({{"type", "text.content"}, {"text", "hello"}, {"x", 100}, {"y", 100}, {"width", 200}});
  spawn({{"type", "frame"}, {"x", 400}, {"y", 300}, {"width", 200}, {"height", 150}, {"title", "Кадр 1"}});
  spawn({{"type", "line"}, {"startX", 100}, {"startY", 400}, {"endX", 300}, {"endY", 400}});
  Entity connector{};
  for (const Entity e : top_level())
    if (core::component_json_by_key(*host.component_registry, host.world, e, "line")) connector = e;
  ASSERT_TRUE(host.world.alive(connector));
  (void)host.world.insert(connector, plugin_line::PendingLineLabel{{}, {200, 400}, {100, 0}, 0.5f});
  frames();
  // The new label opens for typing; typed and left, it stays.
  const Entity label = host.world.get<plugin_line::LineLabel>(connector)->text_entity;
  for (const char* key : {"o", "k"}) EXPECT_TRUE(core::element_text_key(host.behaviors(), host.world, label, key, key, {}));
  renderer::stop_text_editing(host);
  core::element_end_text_edit(host.behaviors(), host.world, label);
  frames();
  ASSERT_EQ(top_level().size(), 3u);
  for (const Entity e : top_level()) EXPECT_FALSE(host.world.children_of(e).empty()) << tree(e).dump();

  const json world_before = world_picture();
  const json document_before = document();
  ASSERT_EQ(world_before["live entities outside the elements"], 0);
  for (const Entity e : top_level()) {
    SCOPED_TRACE(tree(e)["components"].dump());
    const std::uint64_t id = *host.world.entity_stable_id(e);
    std::vector<core::WorldCommand> remove{core::WorldCommand::Despawn{e.to_bits()}};
    renderer::apply_world_commands(host, remove, *host.component_registry);
    frames();
    EXPECT_FALSE(world_picture().contains(std::to_string(id)));
    ASSERT_TRUE(history(true));
    EXPECT_EQ(world_picture(), world_before);
    ASSERT_TRUE(history(false));
    EXPECT_FALSE(world_picture().contains(std::to_string(id)));
    ASSERT_TRUE(history(true));
    EXPECT_EQ(world_picture(), world_before);
    EXPECT_EQ(document(), document_before);
  }
}

}  // namespace
