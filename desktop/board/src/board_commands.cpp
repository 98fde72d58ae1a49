/*
 * Applies user commands to the active board: property patches, links, table lines, mind-map steps,
 * sticker reactions, icon preloading and PDF pages. Most commands resolve the active session and
 * its scene, turn stable ids into live entities, build a list of world commands, apply it and
 * flush the host's events; if a step finds nothing to work on, the command quietly does nothing.
 * Text formatting has a second path that writes to the canonical document while an edit is open
 * and otherwise leaves the patch to the plugin. Tool selections that need the board's task set are
 * run on it to completion before the call returns.
 */
#include "tarvel/desktop/board/board_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/plugins/mind-map/actions.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"
#include "tarvel/plugins/sticker/reactions.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::board {

namespace {

using nlohmann::json;


// Resolving the id is not enough, because the entity found must also still be alive in the world.
std::optional<renderer::Entity> live_entity(const renderer::CanvasHost& host, std::uint64_t id) {
  auto e = core::resolve_entity_id(host.world, id);
  if (!e || !host.world.alive(*e)) return std::nullopt;
  return e;
}

// Runs `fn` on the active board's host; false without a board, session or host.
template <class F>
bool on_active_host(F&& fn) {
  // An empty result from with_active_board is folded into false, so callers can't tell a missing
  // board from a missing scene.
  return with_active_board([&](BoardSession& s) {
           if (!s.scene) return false;
           fn(s, *s.scene);
           return true;
         }).value_or(false);
}

// Takes the function by value so that the coroutine frame owns it; a reference could dangle once
// the task is suspended.
utils::tasks::Task<void> run_once(std::function<void()> fn) {
  fn();
  co_return;
}

// Blocks the main thread on the board's local task set until `fn` has run there; what
// `fn` spawns on the set runs on later ticks.
void run_in_local_set(BoardSession& s, std::function<void()> fn) {
  // A session without a task set simply runs the function on the spot.
  if (!s.local_set) {
    fn();
    return;
  }
  utils::tasks::LocalSet::Enter enter(*s.local_set);
  // Ticking until this one task has finished is what lets callers capture locals by reference. The
  // set stays entered throughout, so it is still current while the function runs.
  const utils::tasks::LocalTaskHandle handle = s.local_set->spawn(run_once(std::move(fn)));
  while (!handle.finished()) s.local_set->tick();
}

TableLineSync& table_line_sync_slot() {
  // The override is kept per thread, so it has to be installed on the thread that later adds table
  // lines.
  thread_local TableLineSync sync;
  return sync;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // The second search can't fail, since a non-blank character was found above. For " a b " the
  // ends are 1 and 3, giving three characters, "a b".
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

}  // namespace

// ---- property patches ------------------------------------------------------------------------------

std::optional<std::string> native_format_color(const json& value) {
  // A string is passed through unchecked. An array needs at least three channels in the range 0 to
  // 1, and further ones are ignored: [1, 0.5, 0] gives "#FF8000".
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array() || value.size() < 3) return std::nullopt;
  // Exactly fits the hash sign, six hex digits and the terminating zero.
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", unit_channel_to_byte(value, 0), unit_channel_to_byte(value, 1),
                unit_channel_to_byte(value, 2));
  return std::string(hex);
}

namespace {

namespace ym = core::yrs_map;

// A native format as the text command it makes on an edit's selection; for the list kinds
// also the blocks it acts on (first, last). None when the format does not apply there.
struct NativeFormat {
  LocalTextCommand command;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> blocks;
};

// Decides from the patch and the current selection what the format should do. It has no side
// effects, so none simply means that the caller must find another way to apply the patch.
std::optional<NativeFormat> native_format(const json& patch, const core::TextEditSnapshot& edit) {
  const json* format = patch.is_object() ? utils::json_member(patch, "format") : nullptr;
  if (format == nullptr || !format->is_string()) return std::nullopt;
  const std::string& name = format->get_ref<const std::string&>();
  const json* value = utils::json_member(patch, "value");
  auto member = [&](const char* key) -> const json* {
    return value != nullptr && value->is_object() ? utils::json_member(*value, key) : nullptr;
  };
  // With anchor and caret in the same place there is no text to mark, so the character formats
  // below decline. The list kinds still work, as they act on the whole block.
  const bool collapsed = edit.anchor.block == edit.caret.block && edit.anchor.offset == edit.caret.offset;
  auto format_request = [](std::string attribute, std::optional<json> set) {
    std::optional<utils::JsonBox> boxed;
    if (set) boxed.emplace(std::move(*set));
    return NativeFormat{ym::FormatTextRequest{std::move(boxed), {}, std::move(attribute)}, std::nullopt};
  };
  if (name == "bold" || name == "italic" || name == "underline" || name == "strikethrough" || name == "error") {
    if (collapsed) return std::nullopt;
    const json& marks = edit.typing_style.get();
    const json* mark = marks.is_object() ? utils::json_member(marks, name) : nullptr;
    // Marks toggle: if the typing style already holds this one as true, the request carries no
    // value, otherwise it carries true.
    const bool held = mark != nullptr && mark->is_boolean() && mark->get<bool>();
    return format_request(name, held ? std::nullopt : std::optional<json>(true));
  }
  if (name == "font" || name == "fontSize") {
    const json* set = member(name == "font" ? "fontId" : "size");
    // A font or size patch without its value is declined rather than turned into a request that
    // has no value.
    if (collapsed || set == nullptr) return std::nullopt;
    return format_request(name == "font" ? "fontId" : "fontSize", *set);
  }
  if (name == "textColor" || name == "bgColor") {
    if (collapsed) return std::nullopt;
    const json* colour = member("color");
    std::optional<std::string> text = colour ? native_format_color(*colour) : std::nullopt;
    // Unlike font and size, a missing or unreadable colour still makes a request, one without a
    // value.
    return format_request(name == "textColor" ? "color" : "bgColor", text ? std::optional<json>(*text) : std::nullopt);
  }
  if (name == "bulletList" || name == "numberedList") {
    const ym::BlockKind kind = name == "bulletList" ? ym::BlockKind::bullet : ym::BlockKind::numbered;
    // The anchor may lie after the caret when the user selects backwards, so the range is put in
    // order first.
    const std::uint32_t first = std::min(edit.anchor.block, edit.caret.block);
    const std::uint32_t last = std::max(edit.anchor.block, edit.caret.block);
    bool all = true;
    // The list kind is taken off only if the whole range already has it. If blocks 1 to 3 are all
    // bullets, they become paragraphs; if one of them is numbered, all three become bullets. An
    // index past the known blocks counts as not matching.
    for (std::uint32_t i = first; i <= last; ++i) all = all && i < edit.blocks.size() && edit.blocks[i].kind == kind;
    // The request's block list stays empty here because references need the session;
    // format_natively fills it from the range.
    return NativeFormat{ym::SetBlockKindRequest{all ? ym::BlockKind::paragraph : kind, {}}, std::pair{first, last}};
  }
  return std::nullopt;
}

bool in_native_edit(renderer::CanvasHost& host, renderer::Entity e) {
  return std::ranges::find(host.tool_state().editing, e) != host.tool_state().editing.end();
}

// Formats every entity natively; false as soon as one is not in native editing or the format
// does not apply to it (the plugin then takes the whole patch). A failed edit is logged, asks
// for a reload and counts as done.
bool format_natively(BoardSession& s, renderer::CanvasHost& host, std::span<const renderer::Entity> entities,
                     const json& patch) {
  // Returning true after a failure keeps apply_element_props from handing the same patch to the
  // plugin as well. The reload request replaces that fallback.
  auto fail = [&](const std::string& error) {
    utils::log(utils::LogLevel::Error, "tarvel::board::board_api", "canonical native format failed: " + error);
    if (const auto board = active_board_id()) request_board_reload(*board);
    return true;
  };
  for (const renderer::Entity e : entities) {
    if (!in_native_edit(host, e)) return false;
    auto edit = core::element_text_edit_state(host.behaviors(), host.world, e);
    if (!edit) return false;
    auto format = native_format(patch, *edit);
    if (!format) return false;
    const auto id = host.world.entity_stable_id(e);
    if (!id) return fail("native text entity has no synced id");
    // A block range is set only together with a SetBlockKindRequest, which is what makes the
    // std::get below valid. A new format that sets a range must keep to that pairing.
    if (format->blocks) {
      auto refs = canonical_block_refs(s, *id, format->blocks->first, format->blocks->second);
      if (!refs) return fail(refs.error());
      std::get<ym::SetBlockKindRequest>(format->command).blocks = std::move(*refs);
    }
    if (auto written = canonical_write_text(s, e, *id, *edit, std::move(format->command)); !written) {
      return fail(written.error());
    }
  }
  return true;
}

}  // namespace

// Ids that no longer resolve to a live entity are skipped, and the patch goes to the rest. The
// native path is tried only for text under an active canonical authority, and the plugin gets the
// patch whenever that path declines.
void apply_element_props(std::string_view element_type, std::span<const std::uint64_t> ids, json patch) {
  (void)on_active_host([&](BoardSession& s, renderer::CanvasHost& host) {
    std::vector<renderer::Entity> entities;
    entities.reserve(ids.size());
    for (std::uint64_t id : ids) {
      if (auto e = live_entity(host, id)) entities.push_back(*e);
    }
    if (entities.empty()) return;
    if (element_type == "text" && canonical_authority_active(s) && format_natively(s, host, entities, patch)) return;
    renderer::apply_plugin_command(host, element_type, entities, patch);
  });
}

// ---- links -------------------------------------------------------------------------------------------------

std::vector<core::WorldCommand> selection_link_commands(renderer::CanvasHost& host, std::string_view url,
                                                        const std::optional<std::string>& favicon_url) {
  // The address is trimmed first, so one made only of blanks removes the link from the selected
  // entities instead of storing an empty one.
  const std::string target = trimmed(url);
  std::vector<core::WorldCommand> commands;
  for (renderer::Entity e : renderer::selected_entities(host)) {
    const std::uint64_t bits = e.to_bits();
    if (target.empty()) {
      commands.emplace_back(core::WorldCommand::RemoveComponent{bits, "link"});
      continue;
    }
    json link = {{"type", "link"}, {"url", target}};
    // The favicon key is left out when there is none, so the stored link does not carry an empty
    // address.
    if (favicon_url && !favicon_url->empty()) link["faviconUrl"] = *favicon_url;
    commands.emplace_back(core::WorldCommand::AddComponent{bits, std::move(link)});
  }
  return commands;
}

void set_selection_link(std::string_view url, const std::optional<std::string>& favicon_url) {
  (void)on_active_host([&](BoardSession& s, renderer::CanvasHost& host) {
    const auto commands = selection_link_commands(host, url, favicon_url);
    // With nothing selected there are no commands, and the host is not flushed either.
    if (commands.empty()) return;
    renderer::apply_world_commands(host, commands, s.plugins->components);
    renderer::flush_host_events(host);
  });
}

// ---- tables ----------------------------------------------------------------------------------------------

void set_table_line_sync(TableLineSync sync) { table_line_sync_slot() = std::move(sync); }

void add_table_line(std::uint64_t table_id, int axis, std::optional<std::uint64_t> position) {
  (void)on_active_host([&](BoardSession& s, renderer::CanvasHost& host) {
    auto table = live_entity(host, table_id);
    if (!table) return;
    // A position equal to the line count is still kept: with 3 columns, 3 stays as it is, while 4
    // is cleared. Axis 0 is measured against columns, other values against rows. Without table
    // metadata the position passes through unchanged.
    if (auto meta = plugin_table::get_table_meta(host.world, *table); meta && position) {
      // Past the end inserts at the end.
      if (*position > (axis == 0 ? meta->cols : meta->rows)) position.reset();
    }
    // An installed override replaces the table plugin's own grid sync completely; an empty one
    // falls back to it.
    const TableLineSync& sync = table_line_sync_slot();
    std::vector<core::WorldCommand> commands =
        sync ? sync(host.world, *table, axis, position) : plugin_table::sync_table_grid(host.world, *table, axis, position);
    if (commands.empty()) return;
    renderer::apply_world_commands(host, commands, s.plugins->components);
    renderer::flush_host_events(host);
  });
}

void select_table_line(std::uint64_t table_id, int axis, std::uint64_t index) {
  (void)on_active_host([&](BoardSession&, renderer::CanvasHost& host) {
    auto table = live_entity(host, table_id);
    if (!table) return;
    auto meta = plugin_table::get_table_meta(host.world, *table);
    if (!meta) return;
    const auto grid = plugin_table::collect_table_cells(host.world, *table, meta->rows, meta->cols);
    std::vector<renderer::Entity> cells;
    plugin_table::NextCellInLine line(grid, axis, index);
    while (const auto cell = line.next()) cells.push_back(*cell);
    // If the index matches no cells, the current selection is left as it was instead of being
    // cleared.
    if (!cells.empty()) renderer::select_entities(host, cells);
  });
}

// ---- mind maps -------------------------------------------------------------------------------------------

void apply_mindmap_action(std::uint64_t node_id, std::string_view verb, const std::optional<std::string>& side) {
  // An unknown verb is rejected before the board is touched.
  const auto kind = plugin_mind_map::parse_mindmap_action(verb);
  if (!kind) return;
  (void)on_active_host([&](BoardSession& s, renderer::CanvasHost& host) {
    auto node = live_entity(host, node_id);
    if (!node) return;
    // Without a side, the action receives kNoSide, which leaves the choice to the mind-map plugin.
    const auto direction = side ? plugin_mind_map::parse_mindmap_direction(*side) : plugin_mind_map::kNoSide;
    const auto commands = plugin_mind_map::mindmap_action_commands(host.world, *node, *kind, direction);
    if (commands.empty()) return;
    renderer::apply_world_commands(host, commands, s.plugins->components);
    renderer::flush_host_events(host);
    // Relayout works on the world, so the commands must already be applied for a new node to be
    // placed. The redraw is requested last, when the new layout is in place.
    plugin_mind_map::relayout_mindmaps(host.world);
    renderer::request_redraw(host);
  });
}

// ---- reactions --------------------------------------------------------------------------------------------

void toggle_sticker_reaction(std::uint64_t sticker_id, std::string_view emoji, const std::string& user_id,
                             const std::string& display_name) {
  (void)on_active_host([&](BoardSession&, renderer::CanvasHost& host) {
    auto sticker = live_entity(host, sticker_id);
    if (!sticker) return;
    // Has to be taken before the reactions are touched, because the commit below is given this as
    // the old state.
    const auto before = renderer::entity_component_snapshot(host, *sticker);
    if (auto* reactions = host.world.get_mut<plugin_sticker::StickerReactions>(*sticker)) {
      plugin_sticker::sticker_reactions_toggle_entry(*reactions, emoji, user_id, display_name);
      // The entry was edited in place, so the change is reported to the tracker explicitly.
      host.world.tracker().mark_changed<plugin_sticker::StickerReactions>(*sticker);
    } else {
      // A sticker without reactions gets the component only now, with the first entry already in
      // it.
      plugin_sticker::StickerReactions fresh;
      plugin_sticker::sticker_reactions_toggle_entry(fresh, emoji, user_id, display_name);
      (void)host.world.insert(*sticker, std::move(fresh));
    }
    // Without an earlier snapshot there is nothing to compare against, so the commit is skipped,
    // though the flush and redraw still happen.
    if (before) renderer::commit_entity_update(host, *sticker, *before);
    renderer::flush_host_events(host);
    renderer::request_redraw(host);
  });
}

// ---- voting, icons and PDF pages -----------------------------------------------------------------------------

void set_voting_setting(const json& value) {
  (void)on_active_host([&](BoardSession&, renderer::CanvasHost& host) { renderer::set_host_setting(host, "voting", value); });
}

void preload_atlas_task(const std::string& atlas, const json& options) {
  (void)with_active_board([&](BoardSession& s) {
    if (!s.scene) return false;
    renderer::CanvasHost& host = *s.scene;
    // Both steps run as one task, with the atlas setting made before the tool is selected.
    run_in_local_set(s, [&] {
      renderer::set_host_setting(host, "svg", json{{"preloadAtlas", atlas}});
      renderer::host_select_tool(host, "svg", options);
    });
    return true;
  });
}

// Reads the import properties leniently: a missing key, a wrong type or props that are not an
// object give the default instead of an error.
PdfImportRequest pdf_import_request(const json& props) {
  auto number = [&](const char* key, double fallback) {
    auto it = props.is_object() ? props.find(key) : props.end();
    return props.is_object() && it != props.end() && it->is_number() ? it->get<double>() : fallback;
  };
  auto text = [&](const char* key) {
    auto it = props.is_object() ? props.find(key) : props.end();
    return props.is_object() && it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  PdfImportRequest r;
  r.doc_id = text("docId");
  if (auto it = props.is_object() ? props.find("pageCount") : props.end(); props.is_object() && it != props.end()) {
    // An unreadable page count becomes 0, which makes pdf_import_task place nothing.
    r.page_count = json_unsigned(*it).value_or(0);
  }
  r.width = static_cast<float>(number("width", 595.5));
  r.height = static_cast<float>(number("height", 842.25));
  r.x = static_cast<float>(number("x", 0.0));
  r.y = static_cast<float>(number("y", 0.0));
  // The gap is 6 percent of the page height but at least 20, and it is used in both directions.
  // With the default size it is 50.535, so the steps are 646.035 across and 892.785 down; a height
  // of 200 would give 12 and is raised to 20.
  const float gap = std::max(0.06f * r.height, 20.0f);
  r.step_x = r.width + gap;
  r.step_y = r.height + gap;
  r.url_template = text("urlTemplate");
  r.source_object_key = text("sourceObjectKey");
  r.source_name = text("sourceName");
  return r;
}

// Replaces each "{n}" with the page index as given, without shifting it to start at 1: "p/{n}.svg"
// with index 3 gives "p/3.svg". Other braces are copied as they are.
std::string pdf_page_url(std::string_view url_template, std::uint64_t index) {
  std::string url;
  const std::string page = std::to_string(index);
  for (std::size_t at = 0; at < url_template.size();) {
    // Near the end of the template compare() looks at fewer than three characters and simply
    // doesn't match, so no length check is needed.
    if (url_template.compare(at, 3, "{n}") == 0) {
      url += page;
      at += 3;
    } else {
      url += url_template[at++];
    }
  }
  return url;
}

// Lays the pages out in rows of ten. Index 12 falls in column 2 of row 1, so it sits two steps
// right of and one step below the starting point, while index 0 would sit on that point itself.
json pdf_page_options(const PdfImportRequest& r, std::uint64_t index) {
  std::string svg_url = pdf_page_url(r.url_template, index);
  return {{"docId", r.doc_id},
          {"pageIndex", index},
          {"pageCount", r.page_count},
          {"width", r.width},
          {"height", r.height},
          {"svgUrl", std::move(svg_url)},
          {"urlTemplate", r.url_template},
          {"sourceObjectKey", r.source_object_key},
          {"sourceName", r.source_name},
          {"x", r.x + float(index % 10) * r.step_x},
          {"y", r.y + float(index / 10) * r.step_y},
          {"spawn", true}};
}

void pdf_import_task(const PdfImportRequest& request) {
  (void)with_active_board([&](BoardSession& s) {
    if (!s.scene) return false;
    renderer::CanvasHost& host = *s.scene;
    run_in_local_set(s, [&] {
      // Starts at 1, so page 0 is not placed by this task: a count of 12 places indexes 1 to 11,
      // and a count of 0 or 1 places none. The position of page 0 stays free in the grid.
      for (std::uint64_t i = 1; i < request.page_count; ++i) renderer::host_select_tool(host, "pdf", pdf_page_options(request, i));
    });
    return true;
  });
}

}  // namespace tarvel::desktop::board
