/*
 * Turns rich text blocks into JSON and reads them back from JSON that may be malformed or very
 * large. Writing leaves out members that hold their default, and reading fills those defaults in
 * again. Each public reader of blocks, items or spans starts one Budget and passes it by reference
 * through the nested helpers, so the limits hold for the whole reading and not for each block.
 * Once something has been cut, reading stops, what was read so far is kept, and a single warning
 * is logged.
 */
#include "tarvel/plugins/text/block_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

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
  // A missing member or one of another type reads as false, so 1 or "true" does not switch a style
  // on.
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A font size only when it can be drawn: a negative, zero or overflowing size
// from a peer would break measuring.
std::optional<float> font_size(const json& object) {
  const auto size = utils::json_f32_member(object, "fontSize");
  if (!size || *size <= 0) return std::nullopt;
  return size;
}

// What one reading of outside text may still take; past it the rest is left out.
struct Budget {
  // List items draw on `blocks` just as paragraphs do: a list of three items uses three, and the
  // list itself none.
  std::size_t blocks = kMaxTextBlocks, spans = kMaxTextSpans, bytes = kMaxTextBytes;
  bool cut = false;

  bool take(std::size_t& left) {
    // The assignment inside the negation records the cut and returns false in one step. With no
    // bytes left even a span without text is refused. Using a limit up exactly is not a cut; only
    // the next request is.
    if (left == 0 || bytes == 0) return !(cut = true);
    --left;
    return true;
  }
  // The text within the bytes left, cut at a character boundary.
  std::string text(const std::string& t) {
    if (t.size() <= bytes) {
      bytes -= t.size();
      return t;
    }
    // t[end] is the first byte left out; while it is a UTF-8 continuation byte, the cut moves
    // back. With 2 bytes left, "aé" (61 C3 A9) would split the é, so `end` goes to 1 and "a" is
    // kept. The unused byte is given up too, so no later text can slip in after the cut.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
    bytes = 0;
    cut = true;
    return t.substr(0, end);
  }
  void tell() const {
    if (cut) {
      utils::log(utils::LogLevel::Warn, "tarvel_plugin_text::blocks",
                 "rich text past " + std::to_string(kMaxTextBlocks) + " blocks, " + std::to_string(kMaxTextSpans) +
                     " spans or " + std::to_string(kMaxTextBytes) + " bytes; the rest is left out");
    }
  }
};

TextSpan span_from_json(const json& value, Budget& budget) {
  TextSpan span;
  // An entry that is not an object still becomes an empty span, and its caller has already charged
  // it.
  if (!value.is_object()) return span;
  if (const auto t = value.find("text"); t != value.end() && t->is_string()) {
    span.text = budget.text(t->get_ref<const std::string&>());
  }
  TextStyle& s = span.style;
  s.bold = flag(value, "bold");
  s.italic = flag(value, "italic");
  s.underline = flag(value, "underline");
  s.strikethrough = flag(value, "strikethrough");
  s.error = flag(value, "error");
  // A colour that is present but unreadable becomes the default text colour, while a missing
  // member leaves the style without one.
  if (const auto c = value.find("color"); c != value.end()) s.color = color_from_json(&*c);
  if (const auto c = value.find("bgColor"); c != value.end()) s.bg_color = color_from_json(&*c);
  if (const auto f = value.find("fontId"); f != value.end() && f->is_string()) {
    // The font id draws on the same byte allowance as the text.
    s.font_id = budget.text(f->get_ref<const std::string&>());
  }
  s.font_size = font_size(value);
  return span;
}

std::vector<TextSpan> spans_in(const json& spans, Budget& budget) {
  std::vector<TextSpan> out;
  if (!spans.is_array()) return out;
  // The reservation is bounded by the budget, so a huge array cannot ask for memory beyond what
  // may be kept.
  out.reserve(std::min(spans.size(), budget.spans));
  for (const auto& s : spans) {
    if (!budget.take(budget.spans)) break;
    out.push_back(span_from_json(s, budget));
  }
  return out;
}

// "spans" when it is an array, else one plain span of a "text" string, else none.
std::optional<std::vector<TextSpan>> spans_of(const json& object, Budget& budget) {
  if (const auto it = object.find("spans"); it != object.end() && it->is_array()) return spans_in(*it, budget);
  if (const auto t = object.find("text"); t != object.end() && t->is_string()) {
    // Empty rather than none, but both callers drop either; the cut that take() recorded is what
    // ends their loops.
    if (!budget.take(budget.spans)) return std::vector<TextSpan>{};
    return std::vector<TextSpan>{TextSpan{budget.text(t->get_ref<const std::string&>()), {}}};
  }
  return std::nullopt;
}

std::uint8_t indent_level(const json& object) {
  const auto l = object.find("indentLevel");
  if (l == object.end() || !l->is_number_integer()) return 0;
  // Unsigned values are handled apart because one above the signed 64-bit range would turn
  // negative in the conversion below and end as 0 instead of 255. So 300 gives 255, -2 gives 0,
  // and a fractional number such as 2.0 has already given 0.
  if (l->is_number_unsigned()) return static_cast<std::uint8_t>(std::min<std::uint64_t>(l->get<std::uint64_t>(), 255));
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(l->get<std::int64_t>(), 0, 255));
}

float channel(const json& value) {
  const auto c = utils::json_f32_number(value, "color");
  // A value that cannot be read as a number counts as 0.
  return c ? std::clamp(*c, 0.0f, 1.0f) : 0.0f;
}

std::optional<Colour> hex_colour(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t v = 0;
  // from_chars takes no plus sign or "0x" prefix, hence the stripping above, and it reports values
  // past 32 bits as an error. Every character must be consumed: "#FF8000" gives red 1, green
  // 128/255 and blue 0, while "#FF80zz" gives none.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return Colour{static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
                static_cast<float>(v & 0xFF) / 255.0f, 1.0f};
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
  // hex_colour reads this form back with alpha 1.
  if (s.color) o["color"] = utils::color_to_hex_rgb(*s.color, utils::ChannelByte::truncate);
  if (s.bg_color) o["bgColor"] = utils::color_to_hex_rgb(*s.bg_color, utils::ChannelByte::truncate);
  if (s.font_id) o["fontId"] = *s.font_id;
  if (s.font_size) o["fontSize"] = *s.font_size;
  return o;
}

json list_item_to_json(const ListItem& item) {
  json o = json::object();
  o["spans"] = spans_json(item.spans);
  // indent_level reads a missing member as 0, so leaving out 0 loses nothing.
  if (item.indent_level != 0) o["indentLevel"] = item.indent_level;
  return o;
}

// Every element with text writes its blocks each time it is serialised: each block's two
// members go in in key order ("items" or "spans", then "type"), each at the end of the map.
std::vector<json> blocks_to_json(std::span<const TextBlock> blocks) {
  std::vector<json> out;
  out.reserve(blocks.size());
  for (const auto& block : blocks) {
    json o(json::value_t::object);
    // Writing to the map itself avoids a lookup per member. The hint affects only speed; a wrong
    // one would still leave the keys sorted.
    json::object_t& members = o.get_ref<json::object_t&>();
    if (const auto* p = std::get_if<Paragraph>(&block)) {
      members.emplace_hint(members.end(), "spans", spans_json(p->spans));
      members.emplace_hint(members.end(), "type", "paragraph");
    } else if (const auto* b = std::get_if<BulletList>(&block)) {
      members.emplace_hint(members.end(), "items", items_json(b->items));
      members.emplace_hint(members.end(), "type", "bulletList");
    } else {
      // std::get throws on any kind other than NumberedList, so a new block kind needs its own
      // branch before this one.
      members.emplace_hint(members.end(), "items", items_json(std::get<NumberedList>(block).items));
      members.emplace_hint(members.end(), "type", "numberedList");
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The parentheses matter: with braces, the JSON library can take the value as an initializer list
// and wrap the array in another one.
json blocks_to_json_array(std::span<const TextBlock> blocks) { return json(blocks_to_json(blocks)); }

namespace {

std::vector<ListItem> items_in(const json& items, Budget& budget) {
  std::vector<ListItem> out;
  if (!items.is_array()) return out;
  for (const auto& entry : items) {
    if (!entry.is_object()) continue;
    // Charged before the spans are read, so an item later dropped for having none has still used
    // its share; entries that are not objects cost nothing.
    if (!budget.take(budget.blocks)) break;
    auto spans = spans_of(entry, budget);
    if (!spans || spans->empty()) continue;
    out.push_back(ListItem{std::move(*spans), indent_level(entry)});
  }
  return out;
}

}  // namespace

std::vector<TextBlock> blocks_from_json(const json& blocks) {
  std::vector<TextBlock> out;
  if (!blocks.is_array()) return out;
  Budget budget;
  for (const auto& b : blocks) {
    if (!b.is_object()) continue;
    std::string_view type = "paragraph";
    // A missing or non-string type means a paragraph, whereas an unknown type name matches no
    // branch below and the block is skipped. The view points into `blocks`, which outlives it.
    if (const auto t = b.find("type"); t != b.end() && t->is_string()) type = t->get_ref<const std::string&>();
    if (type == "paragraph") {
      if (!budget.take(budget.blocks)) break;
      auto spans = spans_of(b, budget);
      // An empty "spans" array adds nothing; an empty "text" adds an empty paragraph.
      if (spans && !spans->empty()) out.emplace_back(Paragraph{std::move(*spans)});
    } else if (type == "bulletList" || type == "numberedList") {
      const auto it = b.find("items");
      if (it == b.end()) continue;
      auto items = items_in(*it, budget);
      if (items.empty()) {
        // An empty list can mean that nothing in it was usable, and reading goes on, or that the
        // budget ran out, and reading ends.
        if (budget.cut) break;
        continue;
      }
      if (type == "bulletList") {
        out.emplace_back(BulletList{std::move(items)});
      } else {
        out.emplace_back(NumberedList{std::move(items)});
      }
    }
    // The block in which the cut fell has already been added with what fitted, so the result is
    // always a leading part of the input.
    if (budget.cut) break;
  }
  budget.tell();
  return out;
}

std::vector<ListItem> list_items_from_json(const json& items) {
  Budget budget;
  auto out = items_in(items, budget);
  budget.tell();
  return out;
}

std::string_view bounded_plain_text(std::string_view text) {
  // Applies the same byte and block limits to plain text, with each line counted as a block. The
  // result is a view into `text`, so the caller must keep that alive.
  std::size_t end = std::min(text.size(), kMaxTextBytes);
  while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < end; ++i) {
    // `i` is the line feed that would open one line too many, and it is dropped as well. If the
    // limit were 3, "a\nb\nc\nd" would end before its third line feed and give "a\nb\nc".
    if (text[i] == '\n' && ++lines > kMaxTextBlocks) {
      end = i;
      break;
    }
  }
  if (end < text.size()) {
    // This budget exists only to log the same warning as the JSON readers.
    Budget cut;
    cut.cut = true;
    cut.tell();
  }
  return text.substr(0, end);
}

std::vector<TextSpan> spans_from_json(const json& spans) {
  Budget budget;
  auto out = spans_in(spans, budget);
  budget.tell();
  return out;
}

Colour color_from_json(const json* value) {
  if (!value) return kDefaultTextColour;
  if (value->is_string()) return hex_colour(value->get_ref<const std::string&>()).value_or(kDefaultTextColour);
  if (value->is_array() && value->size() >= 3) {
    const json& a = *value;
    // A missing or non-numeric fourth entry means opaque, and entries after it are ignored. [1,
    // 0.5, 2] gives red 1, green 0.5, blue clamped to 1 and alpha 1.
    const float alpha = a.size() >= 4 && a[3].is_number() ? channel(a[3]) : 1.0f;
    return Colour{channel(a[0]), channel(a[1]), channel(a[2]), alpha};
  }
  return kDefaultTextColour;
}

}  // namespace tarvel::plugin_text
