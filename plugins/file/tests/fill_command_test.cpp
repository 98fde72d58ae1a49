// The card's fill through the canvas host's element-property path with the plugin id "file":
// one commit, whose inverse puts the old fill back.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/file/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"

namespace tarvel::plugin_file {
namespace {

TEST(FileCardFillCommand, IsOneCommitWhoseInverseRestoresTheFill) {
  scene::PluginSet set = scene::plugin_set_new();
  plugin_shape_element::register_shape_element(set, scene::Tools::without);
  register_file(set, scene::Tools::without);
  auto host = renderer::create_canvas_host(std::move(set));
  const core::Entity card = host->world.spawn_empty_entity();
  const utils::JsonBox components[] = {nlohmann::json{{"type", "file"}, {"fileName", "report.pdf"}}};
  ASSERT_TRUE(core::spawn_world_command_core(host->plugin_set()->components, host->world, card, components));
  const std::size_t before = host->undo_stack.size();
  const core::Entity list[] = {card};
  renderer::apply_plugin_command(*host, "file", list, {{"fillColor", "#00FF00"}, {"fillOpacity", 40}});
  renderer::flush_host_events(*host);
  const auto* fill = host->world.get<plugin_shape_element::Fill>(card);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->color, (Color{0, 1, 0, 0.4f}));
  ASSERT_EQ(host->undo_stack.size(), before + 1);
  // The entry's inverse is the card as it was; read back, it gives the white fill again.
  const nlohmann::json& entry = host->undo_stack.back().get();
  ASSERT_EQ(entry.size(), 1u) << entry.dump();
  const nlohmann::json& inverse = entry[0]["inverse"][0];
  EXPECT_EQ(inverse["type"], "set_component");
  EXPECT_EQ(inverse["component"]["fillColor"], "#FFFFFF");
  EXPECT_EQ(inverse["component"]["fillOpacity"], 100);
  const auto* factory = host->plugin_set()->components.lookup("file");
  ASSERT_TRUE(factory->set_from_json(host->world, card, inverse["component"]));
  EXPECT_EQ(host->world.get<plugin_shape_element::Fill>(card)->color, (Color{1, 1, 1, 1}));
}

}  // namespace
}  // namespace tarvel::plugin_file
