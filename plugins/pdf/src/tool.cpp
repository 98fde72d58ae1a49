/*
 * Turns tool options and pointer clicks into paste requests for PDF page entities. apply_options
 * stores the page's fields and, when told to spawn, queues a request that the next update hands
 * out; otherwise the pending SVG URL waits for a primary click in handle_input. Each URL is used
 * for one page, while the document fields and size stay for the next. Both routes build the same
 * component and then switch to the select tool.
 */
#include "tarvel/plugins/pdf/tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"
#include "page_fields.hpp"

namespace tarvel::plugin_pdf {
namespace {

using nlohmann::json;

// The range from tab to carriage return covers the other ASCII whitespace; an empty string counts
// as blank too.
bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::optional<std::uint32_t> option_u32(const json& options, const char* key) {
  const json* v = utils::json_member(options, key);
  if (!v) return std::nullopt;
  if (auto n = utils::json_unsigned(*v)) return static_cast<std::uint32_t>(*n);
  return std::nullopt;
}

// A missing or non-numeric value keeps the earlier extent, and a number below 1 becomes 1, so 0
// gives 1.
void option_extent(const json& options, const char* key, float& field) {
  if (const json* v = utils::json_member(options, key); v && v->is_number())
    field = std::max(static_cast<float>(v->get<double>()), 1.0f);
}

core::PasteSpawn page_spawn(json component, bool select) {
  core::PasteSpawn spawn;
  spawn.components.emplace_back(std::move(component));
  spawn.select = select;
  return spawn;
}

}  // namespace

json pdf_page_spawn_component(const PdfSpawnRequest& page, float x, float y) {
  json out = page_fields(page);
  out["type"] = "pdf.page";
  out["x"] = utils::json_f32(x);
  out["y"] = utils::json_f32(y);
  out["zIndex"] = 1;
  return out;
}

// Options may arrive over several calls, as a key that is left out keeps its stored value.
void PdfTool::apply_options(const json& options) {
  if (auto url = utils::json_string_member(options, "svgUrl"); url && !blank(*url)) pending_svg_url = std::move(*url);
  for (auto [key, field] : {std::pair{"docId", &doc_id}, std::pair{"urlTemplate", &url_template},
                            std::pair{"sourceObjectKey", &source_object_key}, std::pair{"sourceName", &source_name}})
    if (auto text = utils::json_string_member(options, key)) *field = std::move(*text);
  if (auto index = option_u32(options, "pageIndex")) page_index = *index;
  if (auto count = option_u32(options, "pageCount")) page_count = std::max<std::uint32_t>(*count, 1);
  option_extent(options, "width", width);
  option_extent(options, "height", height);
  const json* x = utils::json_member(options, "x");
  const json* y = utils::json_member(options, "y");
  // A position counts only when both coordinates are numbers; a lone x changes nothing.
  if (x && y && x->is_number() && y->is_number())
    pending_position = std::pair{static_cast<float>(x->get<double>()), static_cast<float>(y->get<double>())};
  const json* spawn = utils::json_member(options, "spawn");
  // Only the JSON boolean true spawns, not the string. Without a URL nothing is queued and the
  // position stays pending.
  if (!spawn || *spawn != true || !pending_svg_url) return;
  spawn_queue.push_back(PdfSpawnRequest{doc_id, std::move(*pending_svg_url), url_template, source_object_key, source_name,
                                        pending_position, page_index, page_count, width, height});
  // A moved-from optional still holds a value, so without this reset the next spawn would pass the
  // URL check with a moved-from string.
  pending_svg_url.reset();
  pending_position.reset();
}

core::ToolResponse PdfTool::update(core::ToolContext& ctx) {
  if (spawn_queue.empty()) return {};
  core::ToolResponse r;
  // The exchange empties the queue as it is read, so each request is pasted once.
  for (const PdfSpawnRequest& page : std::exchange(spawn_queue, {})) {
    // A request without a position lands at the camera position.
    const auto [x, y] = page.position.value_or(std::pair{ctx.input.camera_position.x, ctx.input.camera_position.y});
    r.paste_entities.push_back(page_spawn(pdf_page_spawn_component(page, x, y), false));
  }
  r.next_tool = "select";
  r.consumed = true;
  return r;
}

core::ToolResponse PdfTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->key != "Escape" && key->code != "Escape") return {};
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  const auto* down = std::get_if<core::PointerDown>(&event);
  if (!down || down->button != 0) return {};
  // Without a URL the click is still consumed, and the tool stays active.
  if (!pending_svg_url) return core::tool_response_consumed();
  const PdfSpawnRequest page{doc_id,      std::move(*pending_svg_url), url_template, source_object_key,
                             source_name, std::nullopt,                page_index,   page_count,
                             width,       height};
  pending_svg_url.reset();
  core::ToolResponse r = core::tool_response_consumed();
  // A clicked page is placed at the pointer and selected, unlike queued ones.
  r.paste_entities.push_back(page_spawn(pdf_page_spawn_component(page, ctx.input.world_position.x, ctx.input.world_position.y), true));
  r.next_tool = "select";
  return r;
}

}  // namespace tarvel::plugin_pdf
