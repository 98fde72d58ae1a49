#include "tarvel/scene/plugin_set_build.hpp"

#include <array>
#include <utility>
#include <vector>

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
#include "tarvel/utils/log.hpp"

namespace tarvel::scene {

namespace {

using Register = void (*)(PluginSet&);

constexpr std::array<std::pair<std::string_view, Register>, 30> kRegistrations{{
    {"grid", &plugin_grid::register_grid},
    {"overlay", &plugin_overlay::register_overlay},
    {"line", &plugin_line::register_line},
    {"shape", &plugin_shape::register_shape},
    {"frame", &plugin_frame::register_frame},
    {"layout", &plugin_layout::register_layout},
    {"table", &plugin_table::register_table},
    {"pen", &plugin_pen::register_pen},
    {"highlighter", &plugin_highlighter::register_highlighter},
    {"freedraw", &plugin_freedraw::register_freedraw},
    {"eraser", &plugin_eraser::register_eraser},
    {"shape-element", &plugin_shape_element::register_shape_element},
    {"line-element", &plugin_line_element::register_line_element},
    {"iframe-element", &plugin_iframe_element::register_iframe_element},
    {"image-element", &plugin_image_element::register_image_element},
    {"audio-element", &plugin_audio_element::register_audio_element},
    {"task-card", &plugin_task_card::register_task_card},
    {"flip-card", &plugin_flip_card::register_flip_card},
    {"mindmap-node", &plugin_mind_map::register_mindmap_node},
    {"video-element", &plugin_video_element::register_video_element},
    {"pen-element", &plugin_pen_element::register_pen_element},
    {"text-element", &plugin_text_element::register_text_element},
    {"text", &plugin_text::register_text},
    {"svg", &plugin_svg::register_svg},
    {"pdf", &plugin_pdf::register_pdf},
    {"animation", &plugin_animation::register_animation},
    {"sticker", &plugin_sticker::register_sticker},
    {"button", &plugin_button::register_button},
    {"file", &plugin_file::register_file},
    {"link", &plugin_link::register_link},
}};

Register registration_of(std::string_view id) {
  for (const auto& [known, fn] : kRegistrations) {
    if (known == id) return fn;
  }
  return nullptr;
}

}  // namespace

std::expected<PluginSet, std::string> build_plugin_set(std::string_view config_text) {
  auto ids = parse_plugin_config(config_text);
  if (!ids) return std::unexpected(std::move(ids.error()));
  PluginSet set = plugin_set_new();
  bool unknown = false;
  for (const std::string& id : *ids) {
    if (Register fn = registration_of(id)) {
      fn(set);
    } else {
      unknown = true;
    }
  }
  if (unknown) {
    auto checked = check_known_plugin_ids(*ids);
    return std::unexpected(checked ? std::string("unknown plugins in config: []") : std::move(checked.error()));
  }
  push_world_system(set, plugin_voting::make_voting_system());
  return set;
}

PluginSet fallback_plugin_set() {
  PluginSet set = plugin_set_new();
  register_plugin_with_renderer(set, plugin_grid::make_descriptor(), plugin_grid::make_render_plugin());
  register_plugin_with_renderer(set, plugin_overlay::make_descriptor(), plugin_overlay::make_render_plugin());
  register_plugin(set, plugin_shape::make_descriptor());
  push_world_system(set, plugin_shape::make_shape_system());
  push_tool(set, plugin_shape::make_tool());
  register_plugin(set, plugin_layout::make_descriptor());
  push_world_system(set, plugin_layout::make_layout_system());
  register_plugin(set, plugin_table::make_descriptor());
  push_tool(set, plugin_table::make_tool());
  push_world_system(set, plugin_table::make_table_hover_buttons());
  register_plugin_with_renderer(set, plugin_shape_element::make_descriptor(),
                                plugin_shape_element::make_render_plugin());
  register_plugin(set, plugin_line::make_descriptor());
  push_world_system(set, plugin_line::make_connector_edit_system());
  push_edit_preview_hook(set, plugin_line::make_edit_preview_hook());
  register_plugin_with_renderer(set, plugin_iframe_element::make_descriptor(),
                                plugin_iframe_element::make_render_plugin());
  push_tool(set, plugin_iframe_element::make_tool());
  register_plugin_with_renderer(set, plugin_image_element::make_descriptor(),
                                plugin_image_element::make_render_plugin());
  register_plugin_with_renderer(set, plugin_audio_element::make_descriptor(),
                                plugin_audio_element::make_render_plugin());
  push_tool(set, plugin_audio_element::make_tool());
  register_plugin_with_renderer(set, plugin_task_card::make_descriptor(), plugin_task_card::make_render_plugin());
  push_tool(set, plugin_task_card::make_tool());
  register_plugin_with_renderer(set, plugin_flip_card::make_descriptor(), plugin_flip_card::make_render_plugin());
  push_tool(set, plugin_flip_card::make_tool());
  register_plugin_with_renderer(set, plugin_mind_map::make_descriptor(), plugin_mind_map::make_render_plugin());
  push_tool(set, plugin_mind_map::make_tool());
  push_world_system(set, plugin_mind_map::make_mindmap_hover_buttons());
  register_plugin_with_renderer(set, plugin_video_element::make_descriptor(),
                                plugin_video_element::make_render_plugin());
  push_tool(set, plugin_video_element::make_tool());
  register_plugin_with_renderer(set, plugin_text_element::make_descriptor(),
                                plugin_text_element::make_render_plugin());
  register_plugin_with_renderer(set, plugin_text::make_descriptor(), plugin_text::make_render_plugin());
  push_world_system(set, plugin_voting::make_voting_system());
  return set;
}

PluginSet default_plugin_set(std::string_view config_text) {
  auto built = build_plugin_set(config_text);
  if (built) return std::move(*built);
  utils::log(utils::LogLevel::Error, "tarvel_scene", built.error());
  return fallback_plugin_set();
}

}  // namespace tarvel::scene
