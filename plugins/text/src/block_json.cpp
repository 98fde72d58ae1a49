#include "tarvel/plugins/text/block_json.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

std::vector<json> spans_json(std::span<const TextSpan> spans) {
  std::vector<json> out;
  out.reserve(spans.size());
  for (const auto& span : spans) out.push_back(span_to_json(span));
  return out;
}

std::vector<json> items_json(std::span<const ListItem> items) {
  std::vector<json> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(list_item_to_json(item));
  return out;
}

bool flag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Colour> colour(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  auto parsed = utils::parse_color(*it);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<TextSpan> span_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  TextSpan span;
  if (const auto t = value.find("text"); t != value.end() && t->is_string()) span.text = t->get<std::string>();
  TextStyle& s = span.style;
  s.bold = flag(value, "bold");
  s.italic = flag(value, "italic");
  s.underline = flag(value, "underline");
  s.strikethrough = flag(value, "strikethrough");
  s.error = flag(value, "error");
  s.color = colour(value, "color");
  s.bg_color = colour(value, "bgColor");
  if (const auto f = value.find("fontId"); f != value.end() && f->is_string()) s.font_id = f->get<std::string>();
  if (const auto z = value.find("fontSize"); z != value.end() && z->is_number()) s.font_size = z->get<float>();
  return span;
}

std::vector<TextSpan> spans_from(const json& object) {
  std::vector<TextSpan> spans;
  if (const auto it = object.find("spans"); it != object.end() && it->is_array()) {
    for (const auto& s : *it) {
      if (auto span = span_from_json(s)) spans.push_back(std::move(*span));
    }
  } else if (const auto t = object.find("text"); t != object.end() && t->is_string()) {
    spans.push_back(TextSpan{t->get<std::string>(), {}});
  }
  return spans;
}

std::vector<ListItem> items_from(const json& object) {
  std::vector<ListItem> items;
  const auto it = object.find("items");
  if (it == object.end() || !it->is_array()) return items;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    ListItem item{spans_from(entry), 0};
    if (item.spans.empty()) continue;
    if (const auto l = entry.find("indentLevel"); l != entry.end() && l->is_number_unsigned()) {
      item.indent_level = static_cast<std::uint8_t>(std::min<std::uint64_t>(l->get<std::uint64_t>(), 255));
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

json span_to_json(const TextSpan& span) {
  json o = json::object();
  o["text"] = span.text;
  const TextStyle& s = span.style;
  if (s.bold) o["bold"] = true;
  if (s.italic) o["italic"] = true;
  if (s.underline) o["underline"] = true;
  if (s.strikethrough) o["strikethrough"] = true;
  if (s.error) o["error"] = true;
  if (s.color) o["color"] = utils::color_to_hex_rgb(*s.color, utils::ChannelByte::truncate);
  if (s.bg_color) o["bgColor"] = utils::color_to_hex_rgb(*s.bg_color, utils::ChannelByte::truncate);
  if (s.font_id) o["fontId"] = *s.font_id;
  if (s.font_size) o["fontSize"] = *s.font_size;
  return o;
}

json list_item_to_json(const ListItem& item) {
  json o = json::object();
  o["spans"] = spans_json(item.spans);
  if (item.indent_level != 0) o["indentLevel"] = item.indent_level;
  return o;
}

std::vector<json> blocks_to_json(std::span<const TextBlock> blocks) {
  std::vector<json> out;
  out.reserve(blocks.size());
  for (const auto& block : blocks) {
    json o = json::object();
    if (const auto* p = std::get_if<Paragraph>(&block)) {
      o["type"] = "paragraph";
      o["spans"] = spans_json(p->spans);
    } else if (const auto* b = std::get_if<BulletList>(&block)) {
      o["type"] = "bulletList";
      o["items"] = items_json(b->items);
    } else {
      o["type"] = "numberedList";
      o["items"] = items_json(std::get<NumberedList>(block).items);
    }
    out.push_back(std::move(o));
  }
  return out;
}

json blocks_to_json_array(std::span<const TextBlock> blocks) {
  json array = json::array();
  for (auto& value : blocks_to_json(blocks)) array.push_back(std::move(value));
  return array;
}

std::vector<TextBlock> blocks_from_json(const json& blocks) {
  std::vector<TextBlock> out;
  if (!blocks.is_array()) return out;
  for (const auto& b : blocks) {
    if (!b.is_object()) continue;
    std::string type = "paragraph";
    if (const auto t = b.find("type"); t != b.end() && t->is_string()) type = t->get<std::string>();
    if (type == "bulletList" || type == "numberedList") {
      auto items = items_from(b);
      if (items.empty()) continue;
      if (type == "bulletList") {
        out.emplace_back(BulletList{std::move(items)});
      } else {
        out.emplace_back(NumberedList{std::move(items)});
      }
    } else {
      auto spans = spans_from(b);
      if (spans.empty()) continue;
      out.emplace_back(Paragraph{std::move(spans)});
    }
  }
  return out;
}

}  // namespace tarvel::plugin_text
