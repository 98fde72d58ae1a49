// Feeds one JSON text from a peer to a connector's components: its geometry,
// the "line" property map, "line.binding" and "line.label", a toolbar patch,
// then the connector world system, the label system, a double click's label,
// end snapping and every kind of handle edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/line_props.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"

using namespace tarvel;

// Parses the input as JSON and drives one connector in a fresh world through reading, systems,
// writing and editing, so no state passes from one input to the next. Members found under known
// keys go to their readers, and the whole document is also offered as a label, whatever its JSON
// type. The systems run on what the readers stored, and the handle edits come last because they
// change the geometry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes carry no terminating null, so the view takes its length from size.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  // Spawn order matters: the seeds name entities by their bits, 4294967296 as a binding target and
  // 4294967297 as the label text, so this box comes first and the text second.
  const core::Entity box = world.spawn_empty_entity();
  (void)world.insert(box, core::Transform{50, 0, 1, 1, 0, 0});
  (void)world.insert(box, core::BoundingBox{-20, -20, 20, 20});
  (void)world.insert(box, core::Connectable{});
  const core::Entity label_text = world.spawn_empty_entity();  // entity bits 4294967297
  (void)world.insert(label_text, core::Transform{});
  const core::Entity c = world.spawn_empty_entity();
  const nlohmann::json* part = &json;
  if (json.is_object()) {
    // The fixed key order, not the order in the text, decides what is read first; the patch comes
    // last so that it meets the line already read.
    for (const char* key : {"geometry", "polyline", "line", "binding", "label", "patch"}) {
      if (auto it = json.find(key); it != json.end()) {
        part = &*it;
        if (std::string_view(key) == "geometry") (void)plugin_line_element::line_geometry_from_json(world, c, *part);
        if (std::string_view(key) == "polyline") (void)plugin_line_element::polyline_geometry_from_json(world, c, *part);
        if (std::string_view(key) == "binding") (void)plugin_line_element::line_binding_from_json(world, c, *part);
        if (std::string_view(key) == "label") (void)plugin_line::line_label_from_json(world, c, *part);
        if (std::string_view(key) == "line") (void)plugin_line::line_from_json(world, c, *part);
        if (std::string_view(key) == "patch") {
          const core::Entity selected[] = {c};
          plugin_line::line_apply_props(world, selected, *part);
        }
      }
    }
  }
  (void)plugin_line::line_label_from_json(world, c, json);
  plugin_line::LineWorldSystemState system;
  core::ToolState frame_tools;
  world.resources().insert(core::LocalEditMark{"fuzz"});
  (void)plugin_line::line_world_system_run(system, world, &frame_tools);
  // dump() throws on a string that is not valid UTF-8 and nothing here catches it, so a writer
  // that produced one would end the run.
  if (auto props = plugin_line::line_element_props(world, c)) (void)props->dump();
  if (auto written = plugin_line::line_to_json(world, c)) (void)written->dump();
  plugin_line::line_label_system(world, std::nullopt, std::nullopt);
  // The double click has to be recorded before the call below that creates labels.
  plugin_line_element::record_double_click(world, c, {10, 10});
  plugin_line::create_line_labels(world);
  plugin_line::check_empty_labels(world);
  core::ToolState tools;
  // World and tools are not reset between codes, so an edit starts from what the previous ones
  // left behind.
  for (const std::uint32_t code : {0u, 1u, 2u, 3u, 4u, 0x8000u, 0x8001u, 0xC000u}) {
    // The box spans x 30 to 70 and y -20 to 20, so (45, 5) lies inside it and end snapping has a
    // target at hand.
    const auto p = plugin_line_element::connector_adjust_point(code, {45, 5}, world, c, tools, 1.0f);
    (void)plugin_line::line_label_system(world, std::nullopt, plugin_line::LabelDrag{c, p});
    (void)plugin_line_element::handle_drag_followers(world, c, code, p);
    (void)plugin_line_element::apply_handle_edit(code, p, world, c, tools);
  }
  if (auto written = plugin_line::line_label_to_json(world, c)) (void)written->dump();
  return 0;
}
