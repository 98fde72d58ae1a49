// The host's commits as a real yjs client sees them: every "world_commit" the
// host delivers is written through its "ops" into our board document, the
// update goes to a yjs client, and both documents read back as the world.
// Undo and redo through the host's own stacks bring world and documents back
// to every state in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_peer.hpp"
#include "host_box_style.hpp"
#include "host_history_steps.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::renderer {
namespace {

using namespace board_peer;
using core::WorldCommand;
namespace ym = core::yrs_map;

class HostCommitsYjs : public ::testing::Test {
 protected:
  HostCommitsYjs() {
    host.client_ids.set_client_ordinal(3);
    set_client_event_prefix(host, "c3");
    host.event_callback = [this](HostEvent e) { send(e); };
    schema = ym::doc_schema_table_from_registry(*host.component_registry);
    json modes = json::object();
    for (const auto& [key, mode] : schema.storage_modes) modes[key] = std::string(ym::storage_mode_name(mode));
    yjs.emplace(process, "host", 21, modes);
    yjs->apply(service_base());
    auto opened = ym::open_canonical_doc(service_base(), 11, schema);
    EXPECT_TRUE(opened.has_value());
    if (opened) ours.emplace(ym::make_canonical_doc_state(std::move(*opened)));
  }

  // The board session's part: the commit's operations into our document,
  // the update to the yjs client.
  void send(const HostEvent& event) {
    if (event.name != "world_commit") return;
    const json& payload = event.payload->get();
    ASSERT_TRUE(payload.contains("ops")) << payload.dump();
    auto mutations = core::yrs_mutations_from_json(payload["ops"]);
    ASSERT_TRUE(mutations.has_value()) << mutations.error();
    for (const auto& m : *mutations) seen_ids.push_back(m.entity);
    auto written = ym::apply_mutations(*ours->doc, *mutations, *ours->schema);
    ASSERT_TRUE(written.has_value()) << written.error().message() << " for " << payload["ops"].dump();
    yjs->apply(written->update);
    ++commits;
  }

  // The world as the documents should hold it: every live entity with a
  // stable id, references written as stable ids.
  json world_json() {
    json out = json::object();
    std::vector<std::uint64_t> ids = seen_ids;
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::uint64_t id : ids) {
      auto e = host.world.resolve_entity(id);
      if (!e || !host.world.alive(*e)) continue;
      json comps = json::object();
      for (json c : core::entity_components_to_json(*host.component_registry, host.world, *e)) {
        const std::string key = c["type"];
        for (auto path : ym::component_entity_ref_fields(*host.component_registry, key)) {
          core::entity_path_bits_to_stable_ids(host.world, c, path);
        }
        comps[key] = std::move(c);
      }
      out[std::to_string(id)] = std::move(comps);
    }
    return out;
  }

  // Both documents and the world agree; the picture they agree on.
  json expect_same(const std::string& when) {
    const json world = world_json();
    auto ours_snapshot = ym::read_entities_snapshot(*ours->doc);
    EXPECT_TRUE(ours_snapshot.has_value()) << when;
    const json theirs = by_id(yjs->snapshot());
    EXPECT_EQ(by_id(ours_snapshot.value_or(json(nullptr))), theirs) << when;
    EXPECT_EQ(world, theirs) << when << "\nworld: " << world.dump() << "\nyjs:   " << theirs.dump();
    return world;
  }

  bool history_step(bool undo) { return testing::step_host_history(host, undo); }

  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = testing::styled_box_host(parts);
  CanvasHost& host = *owned_host;
  YjsProcess process;
  ym::DocSchemaTable schema;
  std::optional<YjsDoc> yjs;
  std::optional<ym::CanonicalDocState> ours;
  std::vector<std::uint64_t> seen_ids;
  int commits = 0;
};

TEST_F(HostCommitsYjs, PastePatchBatchAndDespawnWithUndoAndRedo) {
  ASSERT_TRUE(ours.has_value());
  std::vector<json> states{expect_same("at the start")};

  // 1. A grouped paste of two boxes.
  core::ToolResponse paste;
  for (const auto& [x, fill] : {std::pair{0.0f, "white"}, std::pair{40.0f, "black"}}) {
    core::PasteSpawn s;
    for (auto& c : testing::box_components(x, 0, fill)) s.components.emplace_back(c);
    s.select = true;
    paste.paste_entities.push_back(std::move(s));
  }
  paste.paste_groups = {{0, 1}};
  host_apply_tool_response(host, std::move(paste));
  flush_host_events(host);
  const Entity group = host.tool_state().selection.at(0);
  const auto members = host.world.get<core::GroupMembers>(group)->members;
  states.push_back(expect_same("after the paste"));

  // 2. A property patch on the first box.
  apply_plugin_command(host, "style", std::vector{members[0]}, json{{"fill", "red"}});
  states.push_back(expect_same("after the patch"));

  // 3. A command batch: the second box moves, a third one is spawned.
  const Entity third = core::spawn_client_entity(host.client_ids, host.world);
  std::vector<utils::JsonBox> third_components;
  for (auto& c : testing::box_components(0, 90, "green")) third_components.emplace_back(c);
  const auto* registry = host.component_registry;
  apply_world_commands(host,
                       std::vector<WorldCommand>{
                           WorldCommand::SetComponent{members[1].to_bits(),
                                                      json{{"type", "transform"}, {"position", {45, 5}}, {"rotation", 0.5},
                                                           {"scale", {1, 2}}}},
                           WorldCommand::Spawn{third.to_bits(), third_components}},
                       *registry);
  flush_host_events(host);
  states.push_back(expect_same("after the batch"));

  // 4. The group goes, with its members.
  apply_world_commands(host, std::vector<WorldCommand>{WorldCommand::Despawn{group.to_bits()}}, *registry);
  flush_host_events(host);
  states.push_back(expect_same("after the despawn"));
  ASSERT_EQ(host.undo_stack.size(), 4u);
  EXPECT_EQ(commits, 4);

  for (int k = 3; k >= 0; --k) {
    ASSERT_TRUE(history_step(true)) << "undo to state " << k;
    EXPECT_EQ(expect_same("after undo to state " + std::to_string(k)), states[k]);
  }
  EXPECT_FALSE(history_step(true));
  for (int k = 1; k <= 4; ++k) {
    ASSERT_TRUE(history_step(false)) << "redo to state " << k;
    EXPECT_EQ(expect_same("after redo to state " + std::to_string(k)), states[k]);
  }
  EXPECT_EQ(commits, 12);
  EXPECT_EQ(host.undo_stack.size(), 4u);
}

}  // namespace
}  // namespace tarvel::renderer
