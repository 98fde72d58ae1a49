/*
 * Holds the font state that layout and loading share: the config, the stored SDF and vector
 * atlases, and a status for keys still loading or failed. Loading code marks a key, then stores
 * its atlas, which clears the status. Queries resolve a family and style to a variant and read
 * metrics, widths and size factors from what is stored at that moment. Variants are numbered 0
 * regular, 1 bold, 2 italic and 3 bold italic. Missing atlases give null or fallback values, so
 * measuring works before loading has finished.
 */
#include "tarvel/plugins/text-element/font_loader.hpp"

#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_text_element {
namespace {

FontKey key_of(std::string_view family, std::uint8_t variant) { return FontKey{std::string(family), variant}; }

// Gives null for a missing key, otherwise a pointer to the value inside the map, not a copy.
template <class Map>
auto* find_in(const Map& map, std::string_view family, std::uint8_t variant) {
  auto it = map.find(key_of(family, variant));
  return it == map.end() ? nullptr : &it->second;
}

bool is_failed(const std::unordered_map<FontKey, LoadStatus, FontKeyHash>& map, const FontKey& key) {
  auto it = map.find(key);
  return it != map.end() && std::holds_alternative<FailedStatus>(it->second);
}

// Base path "fonts", stem "roboto-bold" and suffix "-sdf" give "fonts/roboto-bold-sdf". A variant
// without its own stem gets the regular folder, and an unknown family gives none. The result is an
// owned string, so the borrow of the store ends on return.
std::optional<std::string> atlas_folder(const FontStore& store, std::string_view family, std::uint8_t variant,
                                        std::string_view suffix) {
  auto s = store->borrow();
  const FontInfo* info = find_font_family(s->config, family);
  if (!info) return std::nullopt;
  return s->base_path + "/" + variant_atlas_stem(*info, variant) + std::string(suffix);
}

}  // namespace

std::string_view variant_word(std::uint8_t variant) {
  switch (variant) {
    case 0: return "Regular";
    case 1: return "Bold";
    case 2: return "Italic";
    default: return "BoldItalic";
  }
}

// A fixed id that does not depend on the config's default_font.
std::string default_font_family() { return "roboto"; }

// Tells whether the config gives the variant its own stem, not whether it is loaded. Regular is
// required by the parser, so a known family always has it.
bool FontLoader::family_has_variant(std::string_view family, std::uint8_t variant) const {
  const FontInfo* info = find_font_family(config, family);
  if (!info) return false;
  switch (variant) {
    case 0: return true;
    case 1: return info->variants.bold.has_value();
    case 2: return info->variants.italic.has_value();
    case 3: return info->variants.bold_italic.has_value();
    default: return false;
  }
}

bool FontLoader::font_variant_loaded(std::string_view family, std::uint8_t variant) const {
  return find_in(sdf_atlases, family, variant) != nullptr;
}

bool FontLoader::vector_variant_loaded(std::string_view family, std::uint8_t variant) const {
  return find_in(vector_atlases, family, variant) != nullptr;
}

// The pointer looks into sdf_atlases, so it must not be kept across replace_config, which empties
// the map.
const SdfAtlas* FontLoader::font_variant_entry(std::string_view family, std::uint8_t variant) const {
  return find_in(sdf_atlases, family, variant);
}

const VectorAtlas* FontLoader::vector_variant_entry(std::string_view family, std::uint8_t variant) const {
  return find_in(vector_atlases, family, variant);
}

// Picks the variant to draw with now, so the answer can change as atlases arrive. Bold italic
// tries 3, then 1, then 2, then 0. The final 0 is returned even when regular is not loaded, so
// callers must still handle a missing atlas.
std::uint8_t FontLoader::resolve_font_variant(std::string_view family, bool bold, bool italic) const {
  const std::uint8_t wanted = wanted_variant(bold, italic);
  // Both conditions count: the config must name the variant and its SDF atlas must be stored. The
  // vector atlas is not considered.
  auto usable = [&](std::uint8_t v) { return family_has_variant(family, v) && font_variant_loaded(family, v); };
  if (usable(wanted)) return wanted;
  // Only bold italic falls back to another style; bold or italic alone fall back to regular.
  if (!(bold && italic)) return 0;
  if (usable(1)) return 1;
  if (usable(2)) return 2;
  return 0;
}

// A variant the family does not declare is judged by its regular atlases. Both the SDF and the
// vector atlas must be stored.
bool FontLoader::font_variant_ready(std::string_view family, std::uint8_t variant) const {
  if (!find_font_family(config, family)) return false;
  const std::uint8_t u = family_has_variant(family, variant) ? variant : 0;
  return font_variant_loaded(family, u) && vector_variant_loaded(family, u);
}

bool FontLoader::font_family_ready(std::string_view family) const {
  if (!find_font_family(config, family)) return false;
  for (std::uint8_t v = 0; v < 4; ++v) {
    // Regular is checked in any case; undeclared styles are skipped, since waiting for them would
    // keep the family unready for good.
    if (v > 0 && !family_has_variant(family, v)) continue;
    if (!font_variant_loaded(family, v) || !vector_variant_loaded(family, v)) return false;
  }
  return true;
}

// Uses the resolved variant, so the metrics come from the same atlas that text_measure hands out.
// Without an atlas the result is a default FontMetricsEm.
FontMetricsEm FontLoader::font_metrics_em(std::string_view family, bool bold, bool italic) const {
  const SdfAtlas* s = font_variant_entry(family, resolve_font_variant(family, bold, italic));
  if (!s) return {};
  return {s->cap_height,         s->ascent,             s->descent,      s->underline_position, s->underline_thickness,
          s->strikeout_position, s->strikeout_thickness, s->space_advance};
}

// Scales the SDF cap height by the ratio of the vector ascender to the SDF ascent; h cancels out.
// With cap height 0.6, ascent 0.9, descent 0.3 and a vector ascender of 1800 at 2000 units per em,
// this is 0.5 * (0.9 / 0.75) = 0.6. The factor is 1 while either atlas is missing.
float FontLoader::font_size_adjust(std::string_view family, bool bold, bool italic) const {
  const std::uint8_t v = resolve_font_variant(family, bold, italic);
  const SdfAtlas* s = font_variant_entry(family, v);
  const VectorAtlas* w = vector_variant_entry(family, v);
  if (!s || !w) return 1.0f;
  // The em size of the line metrics comes first; the one in the atlas header stands in when that
  // is not positive.
  float em = w->meta.line_metrics.units_per_em;
  if (em <= 0.0f) em = static_cast<float>(w->meta.units_per_em);
  const float a = w->meta.line_metrics.ascender;
  if (a == 0.0f || em <= 0.0f) return 1.0f;
  const float h = s->ascent + s->descent;
  return (s->cap_height / h) * ((a / em) / (s->ascent / h));
}

// Works on exactly the variant given, without the style fallback of font_size_adjust, and gives
// none until both of its atlases are stored.
std::optional<float> FontLoader::sdf_size_factor(std::string_view family, std::uint8_t variant) const {
  const SdfAtlas* s = font_variant_entry(family, variant);
  const VectorAtlas* w = vector_variant_entry(family, variant);
  if (!s || !w) return std::nullopt;
  const float h = s->ascent + s->descent;
  const float a = w->meta.line_metrics.ascender;
  const float u = static_cast<float>(w->meta.units_per_em);
  return (s->cap_height / h) * ((a / u) / (s->ascent / h));
}

TextMeasure FontLoader::text_measure(std::string_view family, bool bold, bool italic) const {
  return {font_variant_entry(family, resolve_font_variant(family, bold, italic)), font_metrics_em(family, bold, italic),
          font_size_adjust(family, bold, italic)};
}

// The pair value with the previous character is added before the character's own advance, and both
// are scaled by the atlas aspect. A character missing from the atlas adds only the pair value.
// Without an atlas each character counts as 0.5.
float TextMeasure::advance(std::optional<char32_t> previous, char32_t c) const {
  if (!atlas) return 0.5f;
  float sum = previous ? font_pair_value(*atlas, *previous, c) * atlas->aspect : 0.0f;
  if (c == U' ' || c == U'\u00A0') return sum + atlas->aspect * atlas->space_advance;
  auto it = atlas->glyphs.find(c);
  return it == atlas->glyphs.end() ? sum : sum + it->second.advance_x * atlas->aspect;
}

float TextMeasure::text_width(std::string_view utf8, float size) const {
  float sum = 0.0f;
  std::optional<char32_t> previous;
  while (!utf8.empty()) {
    const auto decoded = first_char(utf8);
    const auto lead = static_cast<unsigned char>(utf8[0]);
    // The lead byte gives the sequence length, so 0xC3 means 2 bytes and 0xE2 means 3. When
    // decoding fails a single byte is skipped and measured as U+FFFD, so the loop always moves
    // forward.
    const std::size_t len = !decoded ? 1 : lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const char32_t c = decoded.value_or(U'\uFFFD');
    utf8.remove_prefix(len);
    sum += advance(previous, c);
    previous = c;
  }
  return scale(size) * sum;
}

// A family is listed once per loading variant and atlas kind, so its name can repeat.
std::vector<std::string> FontLoader::loading_families() const {
  std::vector<std::string> out;
  for (const auto* map : {&sdf_status, &vector_status})
    for (const auto& [key, status] : *map)
      if (std::holds_alternative<LoadingStatus>(status)) out.push_back(key.family);
  return out;
}

std::vector<std::string> FontLoader::unready_families(const FontKeySet& keys) const {
  std::vector<std::string> out;
  for (const auto& k : keys)
    if (!font_variant_ready(k.family, k.variant)) out.push_back(k.family);
  return out;
}

std::vector<FontKey> FontLoader::ready_keys(const FontKeySet& keys) const {
  std::vector<FontKey> out;
  for (const auto& k : keys)
    if (font_variant_ready(k.family, k.variant)) out.push_back(k);
  return out;
}

// One failed kind is enough, and a key is listed once even if both kinds failed.
std::vector<FontKey> FontLoader::failed_keys(const FontKeySet& keys) const {
  std::vector<FontKey> out;
  for (const auto& k : keys)
    if (is_failed(sdf_status, k) || is_failed(vector_status, k)) out.push_back(k);
  return out;
}

// Only queues the name; ready or already queued families are ignored. A family unknown to the
// config is never ready, so it is queued too.
void FontLoader::request_font_family(std::string_view family) {
  if (font_family_ready(family)) return;
  for (const auto& p : pending_families)
    if (p == family) return;
  pending_families.emplace_back(family);
}

// Resets the whole loader, including atlases, statuses, pending families and the noted config
// failure. The base path is moved out first because the reset would clear it.
void FontLoader::replace_config(FontConfig new_config) {
  std::string kept = std::move(base_path);
  *this = FontLoader{};
  config = std::move(new_config);
  base_path = std::move(kept);
  config_loaded = true;
}

void FontLoader::mark_sdf_status(const FontKey& key, LoadStatus status) {
  if (sdf_atlases.contains(key)) return;  // a stored atlas is never asked for again
  sdf_status.insert_or_assign(key, std::move(status));
}

// Together with the store methods this keeps a key from having both a stored atlas and a status.
void FontLoader::mark_vector_status(const FontKey& key, LoadStatus status) {
  if (vector_atlases.contains(key)) return;
  vector_status.insert_or_assign(key, std::move(status));
}

// Erasing the status takes the key out of loading_families and failed_keys.
void FontLoader::store_font_atlas_record(const FontKey& key, SdfAtlas atlas) {
  sdf_atlases.insert_or_assign(key, std::move(atlas));
  sdf_status.erase(key);
}

void FontLoader::store_font_atlas_record_b(const FontKey& key, VectorAtlas atlas) {
  vector_atlases.insert_or_assign(key, std::move(atlas));
  vector_status.erase(key);
}

// The key is the two characters' UTF-8 joined in order, so A followed by V looks up "AV" and not
// "VA". An unlisted pair counts as 0.
float font_pair_value(const SdfAtlas& atlas, char32_t first, char32_t second) {
  if (atlas.pair_values.empty()) return 0.0f;
  std::string key;
  for (char32_t c : {first, second}) utils::append_utf8(key, c);
  auto it = atlas.pair_values.find(key);
  return it == atlas.pair_values.end() ? 0.0f : it->second;
}

FontStore make_font_store() { return utils::make_shared_cell<FontLoader>(); }
FontsChangedFlag make_fonts_changed_flag() { return utils::make_shared_cell<bool>(false); }

std::optional<std::string> sdf_atlas_base_path(const FontStore& store, std::string_view family, std::uint8_t variant) {
  return atlas_folder(store, family, variant, "-sdf");
}

std::optional<std::string> vector_atlas_base_path(const FontStore& store, std::string_view family,
                                                  std::uint8_t variant) {
  return atlas_folder(store, family, variant, "-vector");
}

}  // namespace tarvel::plugin_text_element
