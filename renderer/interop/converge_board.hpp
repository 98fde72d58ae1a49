#pragma once
// A board as the program runs it against a yjs peer: a canvas host of the default plugin table
// with its board document, the peer's document in a shared yjs process, the user's input through
// the host, and a fresh program loading the same document to compare the running world with.
#include <gtest/gtest.h>
#include <cctype>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board_peer.hpp"
#include "host_keys.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer::testing {

using board_peer::Bytes;
using board_peer::json;

// A case of a table of kinds × cases.
struct KindCase {
  std::size_t kind;
  std::size_t the_case;
};
inline std::vector<KindCase> every_kind_case(std::size_t kinds, std::size_t cases) {
  std::vector<KindCase> out;
  for (std::size_t k = 0; k < kinds; ++k)
    for (std::size_t c = 0; c < cases; ++c) out.push_back({k, c});
  return out;
}
// "sticky note" and "A_During": "StickyNote_A_During".
inline std::string kind_case_name(std::string_view kind, std::string_view the_case) {
  std::string out;
  bool upper = true;
  for (const char ch : kind) {
    if (ch == ' ' || ch == '-') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return out + "_" + std::string(the_case);
}

inline std::unique_ptr<CanvasHost> converge_host(double& now) {
  auto host = create_canvas_host(composition::default_plugin_set());
  host->now_ms = [&now] { return now; };
  host->client_ids.set_client_ordinal(3);
  set_client_event_prefix(*host, "c3");
  auto select = std::make_unique<tools::SelectTool>();
  select->now_ms = [&now] { return now; };
  host->tool_manager.register_tool(std::move(select));
  resize_viewport(*host, 800, 600, 1.0f, 800, 600);
  host->tool_manager.set_active_tool("select", host->world, host->behaviors(), host->component_registry,
                                     &host->plugin_descriptors());
  for (auto& p : host->render_plugins()) {
    if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get())) {
      *text->font_store()->borrow_mut() = plugin_text::testing::roboto_store();
    }
  }
  return host;
}

// A program that opens the board of `doc` now, after a few frames.
inline std::unique_ptr<CanvasHost> host_opening(crdt::Doc& doc, double& now) {
  auto fresh = converge_host(now);
  auto snapshot = core::yrs_map::read_entities_snapshot(doc);
  EXPECT_TRUE(snapshot.has_value());
  if (!snapshot) return fresh;
  std::vector<core::WorldCommand> spawns;
  for (const auto& e : (*snapshot)["entities"]) {
    std::vector<utils::JsonBox> components;
    for (const auto& c : e["components"]) components.emplace_back(c);
    spawns.emplace_back(core::WorldCommand::Spawn{e["id"].get<std::uint64_t>(), std::move(components)});
  }
  const auto& registry = *fresh->component_registry;
  core::reserve_spawn_entities(fresh->world, spawns);
  for (const auto& command : spawns) {
    auto local = core::localize_world_command(fresh->world, registry, command);
    EXPECT_TRUE(local && core::apply_world_command_core(registry, fresh->world, *local));
    if (local) core::run_component_change_hooks(registry, fresh->world, *local);
  }
  for (int i = 0; i < 3; ++i) {
    now += 16;
    (void)host_frame_update(*fresh, gpu::TextureView{}, 800, 600);
  }
  return fresh;
}

// Remote world commands as the board session applies them: nobody's edit, a despawn takes the
// element's tree, orphans go after.
inline void apply_remote_commands(CanvasHost& host, const std::vector<core::WorldCommand>& commands) {
  const core::ComponentRegistry& registry = *host.component_registry;
  if (!commands.empty()) (void)host.world.resources().take<core::LocalEditMark>();
  core::reserve_spawn_entities(host.world, commands);
  bool despawned = false;
  for (const auto& command : commands) {
    auto local = core::localize_world_command(host.world, registry, command);
    // A delete of what an earlier one took along (a table's cells) finds nothing, and is skipped.
    if (!local && command.as<core::WorldCommand::Despawn>()) continue;
    ASSERT_TRUE(local.has_value()) << core::world_command_to_json_value(command).dump();
    core::yrs_map::hold_pending_edit_fields(host.world, registry, *local);
    if (const auto* despawn = local->as<core::WorldCommand::Despawn>()) {
      despawned = true;
      if (const auto e = ecs::Entity::from_bits(despawn->entity)) core::despawn_entity_tree(host.world, registry, *e);
      continue;
    }
    auto applied = core::apply_world_command_core(registry, host.world, *local);
    EXPECT_TRUE(applied.has_value()) << applied.error().text << " for " << core::world_command_to_json_value(command).dump();
    core::run_component_change_hooks(registry, host.world, *local);
  }
  if (despawned) core::despawn_orphans(host.world);
  request_redraw(host);
}

// The elements of `ids` in a world, as their components write them (references as stable ids),
// with their place and stacking: what a user can see of the board. Null for one the world lacks.
inline json world_picture(const CanvasHost& host, const std::set<std::uint64_t>& ids) {
  json out = json::object();
  const core::ComponentRegistry& registry = *host.component_registry;
  for (const std::uint64_t id : ids) {
    const auto e = host.world.resolve_entity(id);
    if (!e || !host.world.alive(*e)) {
      out[std::to_string(id)] = nullptr;
      continue;
    }
    json comps = json::object();
    for (json c : core::entity_components_to_json(registry, host.world, *e)) {
      const std::string key = c["type"];
      for (auto path : core::yrs_map::component_entity_ref_fields(registry, key))
        core::entity_path_bits_to_stable_ids(host.world, c, path);
      comps[key] = std::move(c);
    }
    if (const auto* t = host.world.get<core::Transform>(*e)) comps["@place"] = {t->x, t->y};
    if (const auto* z = host.world.get<core::ZIndex>(*e)) comps["@z"] = {z->z, static_cast<int>(z->layer)};
    out[std::to_string(id)] = std::move(comps);
  }
  return out;
}

// One board: our program with its document, and the peer's document.
class ConvergeBoard {
 public:
  ConvergeBoard(board_peer::YjsProcess& process, const std::string& name)
      : host_(converge_host(now_)), ours_(board_peer::service_base(), 11) {
    auto schema = core::yrs_map::doc_schema_table_from_registry(*host_->component_registry);
    json modes = json::object();
    for (const auto& [key, mode] : schema.storage_modes)
      modes[key] = std::string(core::yrs_map::storage_mode_name(mode));
    ours_.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
    peer_.emplace(process, name, 7, modes);
    peer_->apply(board_peer::service_base());
    host_->event_callback = [this](HostEvent e) { send(e); };
  }

  CanvasHost& host() { return *host_; }
  double& now() { return now_; }
  std::optional<core::Entity> entity(std::uint64_t id) const {
    const auto e = host_->world.resolve_entity(id);
    return e && host_->world.alive(*e) ? e : std::nullopt;
  }

  void frame() {
    now_ += 16;
    (void)host_frame_update(*host_, gpu::TextureView{}, 800, 600);
    flush_host_events(*host_);
  }
  // The board session's part: our commit into our document, its update to the peer.
  void send(const HostEvent& event) {
    if (event.name != "world_commit" || !event.payload) return;
    const json& payload = event.payload->get();
    ASSERT_TRUE(payload.contains("ops")) << payload.dump();
    auto mutations = core::yrs_mutations_from_json(payload["ops"]);
    ASSERT_TRUE(mutations.has_value()) << mutations.error();
    for (const json& op : payload["ops"]) sent_ops_.push_back(op);
    const Bytes update = ours_.commit(*mutations);
    if (update.empty()) return;
    if (hold_sends_) {
      held_.push_back(update);
    } else {
      peer_->apply(update);
    }
  }
  void receive(const Bytes& update) {
    if (update.empty()) return;
    auto changes = core::yrs_map::apply_remote_update(ours_.state, update);
    ASSERT_TRUE(changes.has_value()) << changes.error().message();
    ours_.take(changes->commands);
    apply_remote_commands(*host_, changes->commands);
  }
  // The peer's transaction; its update, not yet received.
  Bytes peer_commit(const json& ops) { return peer_->commit(ops); }
  void peer(const json& ops) { receive(peer_commit(ops)); }
  void hold_sends() { hold_sends_ = true; }
  void release_held() {
    hold_sends_ = false;
    for (const Bytes& u : held_) peer_->apply(u);
    held_.clear();
  }
  // The operations our commits wrote so far.
  const std::vector<json>& sent_ops() const { return sent_ops_; }

  // Input, at world points.
  std::pair<float, float> screen(core::Vec2 at) const { return world_to_screen(host_->render_camera(), at.x, at.y); }
  void pointer(std::uint8_t phase, core::Vec2 at, std::uint8_t clicks = 1) {
    const auto [sx, sy] = screen(at);
    PointerInput p;
    p.phase = phase;
    p.x = sx;
    p.y = sy;
    p.click_count = clicks;
    p.buttons = phase == kPhaseUp ? 0 : 1;
    host_handle_input(*host_, p);
  }
  void click(core::Vec2 at) {
    pointer(kPhaseDown, at);
    pointer(kPhaseUp, at);
    now_ += 400;  // no double click with the next one
  }
  // Press, leave the threshold, a frame, go to `to`, release, the frame that commits.
  void drag(core::Vec2 from, core::Vec2 to) {
    pointer(kPhaseDown, from);
    pointer(kPhaseMove, {from.x + 20 / host_->camera_controller.zoom, from.y});
    frame();
    pointer(kPhaseMove, to);
    frame();
    pointer(kPhaseUp, to);
    frame();
    now_ += 400;
  }
  bool open_editor(core::Vec2 at) {
    const auto [sx, sy] = screen(at);
    plugin_text::testing::host_click(*host_, sx, sy, 1);
    now_ += 30;
    plugin_text::testing::host_click(*host_, sx, sy, 2);
    return !host_->tool_state().editing.empty();
  }
  bool editing() const { return !host_->tool_state().editing.empty(); }
  void select_all() {
    KeyInput k;
    k.code = "KeyA";
    k.key = "a";
    k.ctrl = true;
    host_handle_input(*host_, k);
  }
  void type(std::string_view text) {
    now_ += 20;
    plugin_text::testing::host_type_keys(*host_, text);
  }
  void escape() { plugin_text::testing::host_key(*host_, "Escape", "Escape"); }
  void key(const std::string& code) { plugin_text::testing::host_key(*host_, code, ""); }

  // A program that opens the board now, from our document, after a few frames.
  std::unique_ptr<CanvasHost> fresh_host(double& now) {
    now = now_;
    return host_opening(*ours_.state.doc, now);
  }
  // The elements the document holds, and those in `also`.
  std::set<std::uint64_t> ids(const std::set<std::uint64_t>& also = {}) {
    std::set<std::uint64_t> out = also;
    const json held = document();
    for (const auto& [id, entity] : held.items()) out.insert(std::stoull(id));
    return out;
  }
  json live_picture(const std::set<std::uint64_t>& ids) { return world_picture(*host_, ids); }
  json fresh_picture(const std::set<std::uint64_t>& ids) {
    double now = 0;
    auto fresh = fresh_host(now);
    return world_picture(*fresh, ids);
  }
  // Both documents hold one state: the entities by id.
  json document() {
    const json theirs = board_peer::by_id(peer_->snapshot());
    auto mine = core::yrs_map::read_entities_snapshot(*ours_.state.doc);
    EXPECT_TRUE(mine.has_value());
    EXPECT_EQ(board_peer::by_id(mine.value_or(json())), theirs) << "the documents differ";
    return theirs;
  }

 private:
  double now_ = 1'000'000.0;
  std::unique_ptr<CanvasHost> host_;
  board_peer::OurPeer ours_;
  std::optional<board_peer::YjsDoc> peer_;
  bool hold_sends_ = false;
  std::vector<Bytes> held_;
  std::vector<json> sent_ops_;
};

// The first difference between two pictures, for a readable failure.
inline std::string picture_difference(const json& live, const json& fresh) {
  const json patch = json::diff(fresh, live);
  return patch.empty() ? std::string() : patch.dump().substr(0, 4000);
}

}  // namespace tarvel::renderer::testing
