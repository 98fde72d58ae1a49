/*
 * Turns the JSON font list into a FontConfig and answers which atlas file stem belongs to a family
 * and variant. Parsing runs downwards, from decode_font_config through the config and info readers
 * to the variant stems, and the first error stops it. On the way back up, each level adds the name
 * of its field, so the final message shows where the bad value sits. Nothing is shared between
 * calls, and a failed parse yields an error rather than a partly filled config.
 */
#include "tarvel/plugins/text-element/font_config.hpp"

#include "strict_json.hpp"
#include "tarvel/utils/json_reader.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_text_element {
namespace {

using detail::FieldSpec;
using detail::json;

template <class T>
using Read = std::expected<T, std::string>;

// Absent or null: no stem of its own.
std::expected<void, std::string> read_optional_stem(const json* value, std::optional<std::string>& out) {
  // A missing key and an explicit null both leave `out` empty, which variant_atlas_stem later
  // answers with the regular stem.
  if (!value || value->is_null()) return {};
  if (!value->is_string()) return std::unexpected(utils::invalid_type(*value, "a string"));
  out.emplace(value->get_ref<const std::string&>());
  return {};
}

// The results of read_record are taken by position, so the order of `fields` fixes the indices.
// Only `regular` is required, which is why its pointer is dereferenced without a check.
Read<FontVariants> read_variants(const json& value) {
  static constexpr FieldSpec fields[] = {{"regular"}, {"bold", false}, {"italic", false}, {"boldItalic", false}};
  auto f = detail::read_record(value, fields, "struct FontVariants");
  if (!f) return std::unexpected(f.error());
  FontVariants out;
  auto regular = detail::read_string_field(*(*f)[0]);
  if (!regular) return std::unexpected(detail::in_field("regular", regular.error()));
  out.regular = std::move(*regular);
  // Must keep the order of fields[1] to fields[3]: i = 2 pairs the key "boldItalic" with
  // out.bold_italic.
  std::optional<std::string>* optional[] = {&out.bold, &out.italic, &out.bold_italic};
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto ok = read_optional_stem((*f)[i + 1], *optional[i]); !ok)
      return std::unexpected(detail::in_field(fields[i + 1].name, ok.error()));
  }
  return out;
}

// The id, name and variants are required, and the first one that fails is the one reported.
Read<FontInfo> read_info(const json& value) {
  static constexpr FieldSpec fields[] = {{"id"}, {"name"}, {"variants"}, {"sdf", false}, {"vector", false}};
  auto f = detail::read_record(value, fields, "struct FontInfo");
  if (!f) return std::unexpected(f.error());
  FontInfo out;
  auto id = detail::read_string_field(*(*f)[0]);
  if (!id) return std::unexpected(detail::in_field("id", id.error()));
  auto name = detail::read_string_field(*(*f)[1]);
  if (!name) return std::unexpected(detail::in_field("name", name.error()));
  auto variants = read_variants(*(*f)[2]);
  if (!variants) return std::unexpected(detail::in_field("variants", variants.error()));
  out.id = std::move(*id);
  out.name = std::move(*name);
  out.variants = std::move(*variants);
  bool* flags[] = {&out.sdf, &out.vector};
  // An absent flag leaves the default of FontInfo in place. The offset of 3 skips the three
  // required fields.
  for (std::size_t i = 0; i < 2; ++i) {
    if (const json* v = (*f)[i + 3]) {
      auto b = detail::read_bool_field(*v);
      if (!b) return std::unexpected(detail::in_field(fields[i + 3].name, b.error()));
      *flags[i] = *b;
    }
  }
  return out;
}

Read<FontConfig> read_config(const json& value) {
  static constexpr FieldSpec fields[] = {{"fonts"}, {"defaultFont"}};
  auto f = detail::read_record(value, fields, "struct FontConfig");
  if (!f) return std::unexpected(f.error());
  FontConfig out;
  const json& fonts = *(*f)[0];
  if (!fonts.is_array()) return std::unexpected(detail::in_field("fonts", utils::invalid_type(fonts, "a sequence")));
  out.fonts.reserve(fonts.size());
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    auto info = read_info(fonts[i]);
    // The index goes into the error path, so a fault in the second font is reported under
    // fonts[1].
    if (!info) return std::unexpected(detail::in_field("fonts[" + std::to_string(i) + "]", info.error()));
    out.fonts.push_back(std::move(*info));
  }
  // The default id is not looked up among the fonts here, so it may name a family that the config
  // does not hold.
  auto def = detail::read_string_field(*(*f)[1]);
  if (!def) return std::unexpected(detail::in_field("defaultFont", def.error()));
  out.default_font = std::move(*def);
  return out;
}

}  // namespace

// Syntax errors and wrongly shaped records come out with the same prefix, added once here.
std::expected<FontConfig, std::string> parse_font_config(std::string_view json_text) {
  auto value = detail::parse_strict_json(json_text);
  Read<FontConfig> config = value ? read_config(*value) : std::unexpected(value.error());
  if (!config) return std::unexpected("Font config parse error: " + config.error());
  return config;
}

// Raw bytes are checked as UTF-8 before parsing, so an encoding error gets its own prefix instead
// of the parser's.
std::expected<FontConfig, std::string> decode_font_config(std::string_view body) {
  if (auto bad = utils::validate_utf8(body)) return std::unexpected("Font config UTF-8 decode error: " + bad->message());
  return parse_font_config(body);
}

// With duplicate ids the first entry wins. The pointer points into config.fonts and is valid only
// while that vector is unchanged.
const FontInfo* find_font_family(const FontConfig& config, std::string_view id) {
  for (const auto& f : config.fonts)
    if (f.id == id) return &f;
  return nullptr;
}

// A variant without a stem of its own uses the regular one: variant 2 with no italic gives
// v.regular. Variant 1 and numbers above 3 take the bold branch.
std::string variant_atlas_stem(const FontInfo& family, unsigned variant) {
  const auto& v = family.variants;
  const std::optional<std::string>* chosen = nullptr;
  switch (variant) {
    case 0: return v.regular;
    case 2: chosen = &v.italic; break;
    case 3: chosen = &v.bold_italic; break;
    default: chosen = &v.bold; break;
  }
  return chosen->has_value() ? **chosen : v.regular;
}

// For "fonts/roboto-bold-sdf" the result is "roboto-bold". A folder without a slash is taken
// whole, and one whose last part lacks the suffix gives an empty string.
std::string sdf_file_stem(std::string_view folder) {
  auto slash = folder.rfind('/');
  std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  constexpr std::string_view suffix = "-sdf";
  if (!last.ends_with(suffix)) return {};
  return std::string(last.substr(0, last.size() - suffix.size()));
}

}  // namespace tarvel::plugin_text_element
