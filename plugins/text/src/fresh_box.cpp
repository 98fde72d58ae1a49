/*
 * Removes text boxes that were just created and left blank when their editing ended.
 * mark_fresh_text_box tags the entity, end_fresh_text_box takes the tag off and queues the box if
 * it is blank, and settle_fresh_text_boxes empties the queue, despawning what is still blank and
 * pushing a record with its inverse. Settling also writes the local edit's event id into tagged
 * boxes, so it must run while the tag is still on for the later record to carry that id.
 */
#include "tarvel/plugins/text/fresh_box.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/factory.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

bool blank(const std::string& text) {
  // An empty string counts as blank. The unsigned char parameter keeps bytes above 127 valid for
  // std::isspace.
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

void mark_fresh_text_box(core::World& world, core::Entity e) {
  // Taking the wish consumes it, so one wish marks at most one box.
  if (!world.resources().take<FreshTextBoxWanted>()) return;
  (void)world.insert(e, FreshTextBox{});
}

void end_fresh_text_box(core::World& world, core::Entity e) {
  auto fresh = world.remove<FreshTextBox>(e);
  if (!fresh) return;
  const auto* c = world.get<TextBoxContent>(e);
  if (!c || !blank(blocks_to_plain_text(c->blocks))) return;
  world.resources()
      .get_or_insert_with<EmptyFreshTextBoxes>([] { return EmptyFreshTextBoxes{}; })
      .items.push_back({e, std::move(fresh->event_id)});
}

void settle_fresh_text_boxes(core::World& world) {
  // The tool's wish outlived its input: the spawn it was for did not enter editing.
  (void)world.resources().take<FreshTextBoxWanted>();
  if (const auto* mark = world.resources().get<core::LocalEditMark>()) {
    world.view<FreshTextBox>().each([&](core::Entity, FreshTextBox& f) {
      // Only a missing id is filled in: the first edit seen stays the one that the removal
      // follows.
      if (!f.event_id) f.event_id = mark->event_id;
    });
  }
  auto empty = world.resources().take<EmptyFreshTextBoxes>();
  if (!empty) return;
  for (auto& [e, event_id] : empty->items) {
    if (!world.alive(e)) continue;
    const auto* c = world.get<TextBoxContent>(e);
    // Text that arrived since (a peer's, an undo) keeps the box.
    if (!c || c->is_editing || !blank(blocks_to_plain_text(c->blocks))) continue;
    // Read before the despawn, because the inverse spawn needs the components.
    auto content = text_entity_to_json(world, e);
    if (!content) continue;
    const std::uint64_t bits = e.to_bits();
    json record{{"forward", json::array({{{"type", "despawn"}, {"entity", bits}}})},
                {"inverse", json::array({{{"type", "spawn"}, {"entity", bits}, {"components", json::array({*content})}}})}};
    if (event_id) record[core::kFollowUpOfKey] = *event_id;
    world.resources()
        .get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; })
        .items.push_back(std::move(record));
    for (const core::Entity child : world.children_of(e)) (void)world.world_despawn(child);
    (void)world.world_despawn(e);
  }
}

}  // namespace tarvel::plugin_text
