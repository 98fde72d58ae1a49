/*
 * Converts rich text between three shapes: JSON, a flat vector of TextBlock, and "block" XML
 * elements in a shared document. JSON lists are flattened on parsing, one block per item, and
 * rebuilt on output from runs of neighbouring blocks of the same kind. Keys the code does not
 * interpret travel along in the extra fields, which the document holds as JSON text in attributes.
 * Reading the document is strict, so one malformed element fails the whole read. Writing converts
 * formatting values before it changes the document, so a value that cannot be stored is reported
 * first.
 */
#include "tarvel/core/yrs_map/text_blocks.hpp"

#include <charconv>
#include <variant>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/values.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;

namespace {

YrsMapError invalid(const char* text) { return YrsMapError::invalid_structural_text(text); }

TextSpan empty_span() { return TextSpan{}; }

// The object without the given keys; null when nothing is left.
json without(const json& object, std::initializer_list<std::string_view> keys) {
  json out = json::object();
  for (const auto& [k, v] : object.items()) {
    bool skip = false;
    for (auto key : keys) skip = skip || k == key;
    if (!skip) out[k] = v;
  }
  return out;
}

// Null stands for "nothing there", so an empty object and an absent one look the same to later
// code.
json box_or_null(json object) { return object.empty() ? json(nullptr) : std::move(object); }

// Formatting attributes of a span as document attributes: null and false are
// never stored, everything else converted.
std::expected<crdt::Attrs, YrsMapError> span_attrs(const utils::JsonBox& attributes) {
  crdt::Attrs attrs;
  const json& a = attributes.get();
  // A null box means no formatting and gives an empty list, not an error.
  if (!a.is_object()) return attrs;
  for (const auto& [k, v] : a.items()) {
    if (v.is_null() || (v.is_boolean() && !v.get<bool>())) continue;
    auto any = json_to_crdt_any(v);
    if (!any) return std::unexpected(YrsMapError::json_v1(std::move(any.error())));
    attrs.emplace_back(k, std::move(*any));
  }
  return attrs;
}

// Accepts decimal digits from end to end: "12" gives 12 and "007" gives 7, while "", "-1", "3x"
// and "300" give nullopt, the last because it does not fit in eight bits.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint8_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// insert_text_block writes these names and read_text_blocks turns them back with parse_block_kind,
// so the two functions have to change together.
std::string_view block_kind_name(BlockKind kind) {
  switch (kind) {
    case BlockKind::bullet: return "bullet";
    case BlockKind::numbered: return "numbered";
    case BlockKind::paragraph: break;
  }
  return "paragraph";
}

std::optional<BlockKind> parse_block_kind(std::string_view name) {
  if (name == "paragraph") return BlockKind::paragraph;
  if (name == "bullet") return BlockKind::bullet;
  if (name == "numbered") return BlockKind::numbered;
  return std::nullopt;
}

// Counts from the lead bytes without decoding and expects well-formed UTF-8. The letters "a" and
// "é" followed by a four-byte emoji give 1 + 1 + 2 = 4 units for 7 bytes.
std::uint32_t utf16_length(std::string_view text) {
  std::uint32_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts one code point
    if (c >= 0xF0) ++n;           // four-byte sequences need a surrogate pair
  }
  return n;
}

// A "spans" array takes precedence, and a plain "text" string is read only when there is no such
// array. Either way the result holds at least one span.
std::expected<std::vector<TextSpan>, YrsMapError> parse_text_spans_json(const json& object) {
  std::vector<TextSpan> spans;
  auto it = object.is_object() ? object.find("spans") : object.end();
  if (it != object.end() && it->is_array()) {
    for (const auto& s : *it) {
      if (!s.is_object()) return std::unexpected(invalid("span must be an object"));
      TextSpan span;
      auto t = s.find("text");
      // A span without a string "text" is kept with empty text; its other keys still become
      // attributes.
      if (t != s.end() && t->is_string()) span.text = t->get<std::string>();
      json attrs = without(s, {"text"});
      span.attributes = box_or_null(std::move(attrs));
      spans.push_back(std::move(span));
    }
  } else if (auto t = object.is_object() ? object.find("text") : object.end(); t != object.end() && t->is_string()) {
    spans.push_back(TextSpan{t->get<std::string>(), {}});
  }
  if (spans.empty()) spans.push_back(empty_span());
  return spans;
}

// A null pointer or a value that is not an array counts as empty input, but a malformed block or
// an unknown type inside an array fails the whole parse.
std::expected<std::vector<TextBlock>, YrsMapError> parse_text_blocks_json(const json* blocks) {
  std::vector<TextBlock> out;
  if (blocks && blocks->is_array()) {
    for (const auto& b : *blocks) {
      if (!b.is_object()) return std::unexpected(invalid("text block must be an object"));
      std::string type = "paragraph";
      if (auto t = b.find("type"); t != b.end() && t->is_string()) type = t->get<std::string>();
      if (type == "paragraph") {
        auto spans = parse_text_spans_json(b);
        if (!spans) return std::unexpected(std::move(spans.error()));
        TextBlock block;
        block.spans = std::move(*spans);
        // The keys consumed here are left out so that text_blocks_to_json, which writes them
        // itself, does not get a second, stale copy from extra.
        block.extra = box_or_null(without(b, {"type", "spans", "text"}));
        out.push_back(std::move(block));
      } else if (type == "bulletList" || type == "numberedList") {
        const BlockKind kind = type == "bulletList" ? BlockKind::bullet : BlockKind::numbered;
        json group = box_or_null(without(b, {"type", "items"}));
        auto items = b.find("items");
        if (items == b.end() || !items->is_array()) return std::unexpected(invalid("list missing items"));
        bool first = true;
        for (const auto& item : *items) {
          if (!item.is_object()) return std::unexpected(invalid("list item must be an object"));
          // A missing, negative or non-integer level stays at 0. The value is held in 64 bits
          // until the limit check, because narrowing first would turn 256 into 0 and let it
          // through.
          std::uint64_t indent = 0;
          if (auto l = item.find("indentLevel"); l != item.end() && l->is_number_integer()) {
            if (l->is_number_unsigned()) indent = l->get<std::uint64_t>();
            else if (l->get<std::int64_t>() >= 0) indent = static_cast<std::uint64_t>(l->get<std::int64_t>());
          }
          if (indent > kMaxIndent) return std::unexpected(YrsMapError::structural_text_limit("indent"));
          auto spans = parse_text_spans_json(item);
          if (!spans) return std::unexpected(std::move(spans.error()));
          TextBlock block;
          block.spans = std::move(*spans);
          block.extra = box_or_null(without(item, {"spans", "text", "indentLevel"}));
          block.kind = kind;
          block.indent = static_cast<std::uint8_t>(indent);
          // The list's own extra keys ride on its first item only, which is where
          // text_blocks_to_json looks for them when it rebuilds the list. A list with no items
          // yields no block at all.
          if (first) block.group_extra = group;
          first = false;
          out.push_back(std::move(block));
        }
      } else {
        return std::unexpected(YrsMapError::unknown_structural_text(type));
      }
    }
  }
  // Callers can count on at least one block: empty input, or only empty lists, becomes one empty
  // paragraph. read_text_blocks refuses content without blocks, so the same rule holds there.
  if (out.empty()) out.push_back(TextBlock{{empty_span()}, {}, {}, BlockKind::paragraph, 0});
  return out;
}

json text_spans_to_json(std::span<const TextSpan> spans) {
  json out = json::array();
  for (const auto& s : spans) {
    // Starts from the attributes and sets "text" last, so the real text wins over an attribute of
    // that name.
    json o = s.attributes.get().is_object() ? s.attributes.get() : json::object();
    o["text"] = s.text;
    out.push_back(std::move(o));
  }
  return out;
}

// Paragraphs map one to one, while a run of neighbouring blocks of one list kind becomes a single
// list. Bullet, bullet, numbered, paragraph gives a bulletList of two items, a numberedList of
// one, and a paragraph.
json text_blocks_to_json(std::span<const TextBlock> blocks) {
  json out = json::array();
  for (std::size_t i = 0; i < blocks.size();) {
    const TextBlock& b = blocks[i];
    if (b.kind == BlockKind::paragraph) {
      json o = b.extra.get().is_object() ? b.extra.get() : json::object();
      o["type"] = "paragraph";
      o["spans"] = text_spans_to_json(b.spans);
      out.push_back(std::move(o));
      ++i;
      continue;
    }
    json list = b.group_extra.get().is_object() ? b.group_extra.get() : json::object();
    list["type"] = b.kind == BlockKind::bullet ? "bulletList" : "numberedList";
    json items = json::array();
    const BlockKind kind = b.kind;
    // Advances the outer index, so the outer loop goes on at the first block of another kind. A
    // change of indent does not end the run.
    for (; i < blocks.size() && blocks[i].kind == kind; ++i) {
      const TextBlock& item = blocks[i];
      json o = item.extra.get().is_object() ? item.extra.get() : json::object();
      o["spans"] = text_spans_to_json(item.spans);
      if (item.indent != 0) o["indentLevel"] = item.indent;
      items.push_back(std::move(o));
    }
    list["items"] = std::move(items);
    out.push_back(std::move(list));
  }
  return out;
}

// An empty optional means there is nothing to store, and insert_text_block then leaves the
// attribute out.
std::expected<std::optional<std::string>, YrsMapError> encode_extra_text_attributes(const json& object) {
  if (!object.is_object() || object.empty()) return std::optional<std::string>();
  try {
    // dump throws on strings that are not valid UTF-8; the catch turns that into an ordinary error
    // result.
    return std::optional<std::string>(object.dump());
  } catch (const json::exception&) {
    return std::unexpected(invalid("cannot encode extra text attributes"));
  }
}

// The reverse of encode_extra_text_attributes: an absent or non-string attribute gives an empty
// box.
std::expected<utils::JsonBox, YrsMapError> parse_extra_text_attributes(const std::optional<crdt::Value>& value) {
  auto text = string_attribute(value);
  if (!text) return utils::JsonBox();
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so fails
  // the same test as valid JSON of another type.
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::unexpected(invalid("invalid extra text attributes"));
  return utils::JsonBox(std::move(parsed));
}

// A dry run of the conversions that writing performs, with the results thrown away, so that a
// caller can learn of a failure before it changes the document.
std::expected<void, YrsMapError> check_text_blocks_writable(std::span<const TextBlock> blocks) {
  for (const auto& b : blocks) {
    for (const auto& s : b.spans)
      if (auto a = span_attrs(s.attributes); !a) return std::unexpected(std::move(a.error()));
    if (auto e = encode_extra_text_attributes(b.extra.get()); !e) return std::unexpected(std::move(e.error()));
    if (auto e = encode_extra_text_attributes(b.group_extra.get()); !e) return std::unexpected(std::move(e.error()));
  }
  return {};
}

// Appends to the end of text. All attributes are converted before the first insert, so a failed
// conversion leaves the text unchanged.
std::expected<void, YrsMapError> insert_text_spans(crdt::Transaction& txn, const crdt::XmlTextRef& text,
                                                   std::span<const TextSpan> spans) {
  std::vector<crdt::Attrs> attrs;
  attrs.reserve(spans.size());
  for (const auto& s : spans) {
    auto a = span_attrs(s.attributes);
    if (!a) return std::unexpected(std::move(a.error()));
    attrs.push_back(std::move(*a));
  }
  std::uint32_t at = text.len(txn);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Empty spans are skipped here and not in the loop above, since attrs and spans must keep
    // matching indexes.
    if (spans[i].text.empty()) continue;
    text.insert(txn, at, spans[i].text, attrs[i]);
    // Offsets advance in UTF-16 units, not bytes: after a text of length 5, the spans "ab" and a
    // four-byte emoji go in at 5 and 7, and the next would go in at 9.
    at += utf16_length(spans[i].text);
  }
  return {};
}

std::expected<std::pair<crdt::XmlElementRef, crdt::XmlTextRef>, YrsMapError> insert_text_block(
    crdt::Transaction& txn, const crdt::XmlFragmentRef& content, std::uint32_t index, const TextBlock& block) {
  // Everything that can fail is checked before the element exists.
  if (auto ok = check_text_blocks_writable(std::span(&block, 1)); !ok) return std::unexpected(std::move(ok.error()));
  // Both results can be dereferenced below without a test, because the check above has already run
  // the same encodings successfully.
  auto extra = encode_extra_text_attributes(block.extra.get());
  auto group = encode_extra_text_attributes(block.group_extra.get());
  auto element = content.insert_element(txn, index, "block");
  xml_element_set_kind(txn, element, block_kind_name(block.kind));
  // Zero is not written; read_text_blocks leaves the indent at its default when the attribute is
  // absent.
  if (block.indent != 0) xml_element_set_attribute(txn, element, "indent", std::to_string(block.indent));
  if (*extra) xml_element_set_attribute(txn, element, "tarvel-extra", **extra);
  if (*group) xml_element_set_attribute(txn, element, "tarvel-group-extra", **group);
  auto text = element.insert_text(txn, 0);
  if (auto ok = insert_text_spans(txn, text, block.spans); !ok) return std::unexpected(std::move(ok.error()));
  return std::pair{element, text};
}

std::optional<crdt::Value> element_attribute_value(const crdt::ReadTxn& txn, const crdt::XmlElementRef& element,
                                                   std::string_view name) {
  return element.attribute_value(txn, name);
}

// Gives nullopt alike for a missing attribute, a shared type and a plain value that is not a
// string, so callers treat these three the same.
std::optional<std::string> string_attribute(const std::optional<crdt::Value>& value) {
  const crdt::Any* any = value ? std::get_if<crdt::Any>(&*value) : nullptr;
  const std::string* s = any ? any->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

// A block must hold exactly one child, and that child must be an XmlText. An empty element fails
// the first test and a second child the other.
std::expected<crdt::XmlTextRef, YrsMapError> single_xml_text_child(const crdt::ReadTxn& txn,
                                                                   const crdt::XmlElementRef& block) {
  auto first = block.child(txn, 0);
  auto text = first ? first->as_xml_text() : std::nullopt;
  if (!text) return std::unexpected(invalid("block missing XmlText child"));
  if (block.child_count(txn) > 1) return std::unexpected(invalid("block has multiple children"));
  return *text;
}

std::expected<std::vector<TextBlock>, YrsMapError> read_text_blocks(const crdt::ReadTxn& txn,
                                                                    const crdt::XmlFragmentRef& content) {
  std::vector<TextBlock> out;
  for (const auto& child : content.children(txn)) {
    auto element = child.as_xml_element();
    if (!element) return std::unexpected(YrsMapError::unknown_structural_text("non-element block"));
    if (element->tag() != "block") return std::unexpected(YrsMapError::unknown_structural_text(element->tag()));
    TextBlock block;
    auto kind_name = string_attribute(element_attribute_value(txn, *element, "kind"));
    auto kind = kind_name ? parse_block_kind(*kind_name) : std::nullopt;
    // The kind is required: a missing attribute and an unknown name are both errors, with no
    // fallback to paragraph.
    if (!kind) return std::unexpected(YrsMapError::unknown_structural_text("block kind"));
    block.kind = *kind;
    if (auto indent_text = string_attribute(element_attribute_value(txn, *element, "indent"))) {
      if (auto indent = parse_u8(*indent_text)) {
        if (*indent > kMaxIndent) return std::unexpected(YrsMapError::structural_text_limit("indent"));
        block.indent = *indent;
      }
    }
    auto text = single_xml_text_child(txn, *element);
    if (!text) return std::unexpected(std::move(text.error()));
    for (auto& run : text->runs(txn)) {
      auto* s = std::get_if<std::string>(&run.insert);
      if (!s) return std::unexpected(YrsMapError::unknown_structural_text("inline embed"));
      json attrs = json::object();
      for (const auto& [k, v] : run.attributes) {
        // Null and false mean "not set" and are dropped, matching what span_attrs refuses to
        // store, so reading back gives the same attributes.
        if (v.is_null() || (v.as_bool() && !*v.as_bool())) continue;
        auto j = any_to_json_v1(v);
        if (!j) return std::unexpected(YrsMapError::json_v1(std::move(j.error())));
        attrs[k] = std::move(*j);
      }
      block.spans.push_back(TextSpan{std::move(*s), box_or_null(std::move(attrs))});
    }
    // A text without runs still gets one empty span, the same shape that parse_text_spans_json
    // gives an empty block.
    if (block.spans.empty()) block.spans.push_back(empty_span());
    auto extra = parse_extra_text_attributes(element_attribute_value(txn, *element, "tarvel-extra"));
    if (!extra) return std::unexpected(std::move(extra.error()));
    auto group = parse_extra_text_attributes(element_attribute_value(txn, *element, "tarvel-group-extra"));
    if (!group) return std::unexpected(std::move(group.error()));
    block.extra = std::move(*extra);
    block.group_extra = std::move(*group);
    out.push_back(std::move(block));
  }
  if (out.empty()) return std::unexpected(invalid("content has no blocks"));
  return out;
}

}  // namespace tarvel::core::yrs_map
