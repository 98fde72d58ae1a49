/*
 * Holds the constant plugin table and builds the default configuration and the default plugin set
 * from it. default_plugin_set turns the table into configuration text, hands both to the scene's
 * builder, then places the board's own tools ahead of the ones that came back. Text and set share
 * one table, so an edit to the list changes both together.
 */
#include "tarvel/composition/default_plugins.hpp"

#include <array>

#include "tarvel/plugins/animation/register.hpp"
#include "tarvel/plugins/audio-element/register.hpp"
#include "tarvel/plugins/button/register.hpp"
#include "tarvel/plugins/eraser/register.hpp"
#include "tarvel/plugins/file/register.hpp"
#include "tarvel/plugins/flip-card/register.hpp"
#include "tarvel/plugins/frame/register.hpp"
#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/plugins/grid/register.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/iframe-element/register.hpp"
#include "tarvel/plugins/image-element/register.hpp"
#include "tarvel/plugins/layout/register.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/link/register.hpp"
#include "tarvel/plugins/mind-map/register.hpp"
#include "tarvel/plugins/overlay/register.hpp"
#include "tarvel/plugins/pdf/register.hpp"
#include "tarvel/plugins/pen/register.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/svg/register.hpp"
#include "tarvel/plugins/table/register.hpp"
#include "tarvel/plugins/task-card/register.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/video-element/register.hpp"
#include "tarvel/plugins/voting/register.hpp"
#include "tarvel/renderer/tools/laser.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::composition {

namespace {

// The one list of the program's plugins, in the default order.
constexpr std::array kPlugins{
    plugin_grid::kRegistration,
    plugin_overlay::kRegistration,
    plugin_line::kRegistration,
    plugin_shape::kRegistration,
    plugin_frame::kRegistration,
    plugin_layout::kRegistration,
    plugin_table::kRegistration,
    plugin_pen::kRegistration,
    plugin_highlighter::kRegistration,
    plugin_freedraw::kRegistration,
    plugin_eraser::kRegistration,
    plugin_shape_element::kRegistration,
    plugin_line_element::kRegistration,
    plugin_iframe_element::kRegistration,
    plugin_image_element::kRegistration,
    plugin_audio_element::kRegistration,
    plugin_task_card::kRegistration,
    plugin_flip_card::kRegistration,
    plugin_mind_map::kRegistration,
    plugin_video_element::kRegistration,
    plugin_pen_element::kRegistration,
    plugin_text_element::kRegistration,
    plugin_text::kRegistration,
    plugin_svg::kRegistration,
    plugin_pdf::kRegistration,
    plugin_animation::kRegistration,
    plugin_sticker::kRegistration,
    plugin_button::kRegistration,
    plugin_file::kRegistration,
    plugin_link::kRegistration,
};

// Kept apart from the list above because its id is not written into the configuration. Its world
// system still ends the order of systems, even when the configured list is empty.
constexpr std::array kAlwaysLast{plugin_voting::kRegistration};

constexpr scene::PluginTable kTable{kPlugins, kAlwaysLast};

}  // namespace

// The table is a compile-time constant with static storage, so the reference stays valid for the
// whole run and can be used during the start-up of other files.
const scene::PluginTable& default_plugin_table() { return kTable; }

std::string default_plugin_config() { return scene::default_plugin_config(kTable); }

// Makes new handlers on each call and gives them to the caller, so two sets do not share a select
// or laser object.
std::vector<std::unique_ptr<core::ToolHandler>> board_tools() {
  std::vector<std::unique_ptr<core::ToolHandler>> tools;
  tools.push_back(std::make_unique<renderer::tools::SelectTool>());
  tools.push_back(std::make_unique<renderer::tools::LaserTool>());
  return tools;
}

scene::PluginSet default_plugin_set() {
  // The scene function of the same name takes the table and the text. On an unknown id it logs an
  // error and returns a fixed, smaller set, so the text has to match the table.
  scene::PluginSet set = scene::default_plugin_set(kTable, default_plugin_config());
  auto tools = board_tools();
  // Moving leaves null pointers behind in set.tools, so nothing may read that list until the next
  // statement replaces it. With n plugin tools the result has n + 2 entries: select at 0, laser at
  // 1, the plugins' from 2 on.
  for (auto& tool : set.tools) tools.push_back(std::move(tool));
  set.tools = std::move(tools);
  return set;
}

}  // namespace tarvel::composition
