/*
 * Applies one JSON formatting command to a list of entities. The command's name and optional value
 * go to apply_text_command for each unlocked text box. A box that it reports as changed is marked,
 * loses its caret and selection entities when editing starts or finishes, and is laid out again at
 * once if there is a font loader.
 */
#include "tarvel/plugins/text/format_command.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/markers.hpp"
#include "tarvel/plugins/text/commands.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/layout_text_box.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_text {
namespace {

void drop_caret_children(core::World& world, core::Entity e) {
  TextBoxLinks* links = world.get_mut<TextBoxLinks>(e);
  if (!links) return;
  // The links are emptied and marked before the first despawn, so the component never names a dead
  // child and `links` is not touched once the world starts to change.
  std::vector<core::Entity> gone = std::move(links->selection);
  links->selection.clear();
  if (links->caret) gone.push_back(*links->caret);
  links->caret.reset();
  world.tracker().mark_changed<TextBoxLinks>(e);
  for (const core::Entity child : gone) (void)world.world_despawn(child);
}

}  // namespace

void apply_text_format_command(core::World& world, std::span<const core::Entity> entities,
                               const nlohmann::json& command) {
  const nlohmann::json* format = utils::json_member(command, "format");
  if (!format || !format->is_string()) return;
  const std::string name = format->get<std::string>();
  const nlohmann::json* value = utils::json_member(command, "value");
  auto fonts = get_font_loader(world);
  std::optional<utils::text::Segmenter> segmenter;
  for (const core::Entity e : entities) {
    if (world.has<core::Locked>(e)) continue;  // a locked element keeps its formatting
    TextBoxContent* c = world.get_mut<TextBoxContent>(e);
    if (!c || !apply_text_command(*c, name, value)) continue;
    world.tracker().mark_changed<TextBoxContent>(e);
    if (name == "startJsEditing" || name == "finishJsEditing") drop_caret_children(world, e);
    if (fonts) {
      // Built for the first box that needs a layout and shared by the rest, so a command that
      // changes nothing does not pay for it.
      if (!segmenter) segmenter.emplace();
      (void)layout_text_box(world, e, *fonts, *world.get<TextBoxContent>(e), *segmenter);
    }
  }
}

}  // namespace tarvel::plugin_text
