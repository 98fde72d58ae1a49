#pragma once
// The font store of one text element plugin: the configuration, the atlases loaded for each
// (family, variant), the load status of each atlas asked for, and the families text layout
// is waiting for. Lives in a SharedCell on the canvas thread; queries take a shared borrow,
// the loading tasks an exclusive one, and no borrow outlives one query or one change.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"

namespace tarvel::plugin_text_element {

// Variant 0 regular, 1 bold, 2 italic, 3 bold italic.
struct FontKey {
  std::string family;
  std::uint8_t variant = 0;
  friend bool operator==(const FontKey&, const FontKey&) = default;
  friend auto operator<=>(const FontKey&, const FontKey&) = default;
};

struct FontKeyHash {
  std::size_t operator()(const FontKey& k) const noexcept {
    return std::hash<std::string>{}(k.family) * 31u + k.variant;
  }
};

// The variant a text asks for: 2 × italic + bold.
constexpr std::uint8_t wanted_variant(bool bold, bool italic) {
  return static_cast<std::uint8_t>(2 * (italic ? 1 : 0) + (bold ? 1 : 0));
}
// "Regular", "Bold", "Italic", "BoldItalic" (the words of labels and log lines).
std::string_view variant_word(std::uint8_t variant);

struct LoadingStatus {
  std::uint32_t failures = 0;  // failed attempts before this one
  friend bool operator==(const LoadingStatus&, const LoadingStatus&) = default;
};
// A failed load settles here (it is neither drawn as loading nor animated) until retry_at,
// when the loading tasks try it again; attempts counts the failures in a row.
struct FailedStatus {
  std::string error;
  std::uint32_t attempts = 1;
  std::chrono::steady_clock::time_point retry_at{};
  friend bool operator==(const FailedStatus&, const FailedStatus&) = default;
};
using LoadStatus = std::variant<LoadingStatus, FailedStatus>;

// The eight font-wide metrics in atlas units, in the order of the font_metrics_em list.
struct FontMetricsEm {
  float cap_height = 1.0f;
  float ascent = 1.0f;
  float descent = 0.3f;
  float underline_position = -0.15f;
  float underline_thickness = 0.08f;
  float strikeout_position = 0.35f;
  float strikeout_thickness = 0.08f;
  float space_advance = 0.25f;
  std::array<float, 8> values() const {
    return {cap_height,          ascent,           descent, underline_position, underline_thickness,
            strikeout_position, strikeout_thickness, space_advance};
  }
  friend bool operator==(const FontMetricsEm&, const FontMetricsEm&) = default;
};

using FontKeySet = std::unordered_set<FontKey, FontKeyHash>;

// What measuring text in one (family, bold, italic) needs, resolved once per style instead of
// once per character. It points into the store: use it only while the borrow it came from
// is held.
struct TextMeasure {
  const SdfAtlas* atlas = nullptr;  // none: every character is half an em
  FontMetricsEm metrics;            // font_metrics_em of the style
  float size_adjust = 1.0f;         // font_size_adjust of the style

  // World units per atlas unit at a font size: size / cap_height × size adjust.
  float scale(float size) const { return size / metrics.cap_height * size_adjust; }
  // Advance of `c` after `previous` (none at the start of a piece) in atlas units: the pair
  // value, then the space advance for U+0020 and U+00A0, else the glyph's advance; a character
  // without a glyph adds nothing. Half an em without an atlas.
  float advance(std::optional<char32_t> previous, char32_t c) const;
  // Width of a piece of UTF-8 text at a font size, in world units; pair values apply only
  // inside the piece. Malformed bytes count as U+FFFD.
  float text_width(std::string_view utf8, float size) const;
};

// A fresh copy of "roboto".
std::string default_font_family();

inline constexpr std::string_view kFontBasePath = "/assets/fonts";

struct FontLoader {
  FontConfig config{{}, default_font_family()};
  std::string base_path{kFontBasePath};
  std::unordered_map<FontKey, SdfAtlas, FontKeyHash> sdf_atlases;
  std::unordered_map<FontKey, VectorAtlas, FontKeyHash> vector_atlases;
  std::unordered_map<FontKey, LoadStatus, FontKeyHash> sdf_status;
  std::unordered_map<FontKey, LoadStatus, FontKeyHash> vector_status;
  std::vector<std::string> pending_families;
  // Whether "/fonts.json" has been installed, and the last failure to load it while it has not.
  bool config_loaded = false;
  std::optional<FailedStatus> config_failure;

  // ---- queries ----
  bool family_has_variant(std::string_view family, std::uint8_t variant) const;
  bool font_variant_loaded(std::string_view family, std::uint8_t variant) const;
  bool vector_variant_loaded(std::string_view family, std::uint8_t variant) const;
  const SdfAtlas* font_variant_entry(std::string_view family, std::uint8_t variant) const;
  const VectorAtlas* vector_variant_entry(std::string_view family, std::uint8_t variant) const;
  std::uint8_t resolve_font_variant(std::string_view family, bool bold, bool italic) const;
  bool font_variant_ready(std::string_view family, std::uint8_t variant) const;
  bool font_family_ready(std::string_view family) const;
  FontMetricsEm font_metrics_em(std::string_view family, bool bold, bool italic) const;
  float font_size_adjust(std::string_view family, bool bold, bool italic) const;
  std::optional<float> sdf_size_factor(std::string_view family, std::uint8_t variant) const;
  TextMeasure text_measure(std::string_view family, bool bold, bool italic) const;

  // ---- key filters ----
  std::vector<std::string> loading_families() const;
  std::vector<std::string> unready_families(const FontKeySet& keys) const;
  std::vector<FontKey> ready_keys(const FontKeySet& keys) const;
  std::vector<FontKey> failed_keys(const FontKeySet& keys) const;

  // ---- changes ----
  void request_font_family(std::string_view family);
  // After "/fonts.json" arrived: the new configuration, the base path kept, the rest emptied.
  void replace_config(FontConfig new_config);
  void mark_sdf_status(const FontKey& key, LoadStatus status);
  void mark_vector_status(const FontKey& key, LoadStatus status);
  void store_font_atlas_record(const FontKey& key, SdfAtlas atlas);
  void store_font_atlas_record_b(const FontKey& key, VectorAtlas atlas);
};

// 0.0 when the pair is absent.
float font_pair_value(const SdfAtlas& atlas, char32_t first, char32_t second);

using FontStore = utils::Shared<FontLoader>;
using FontsChangedFlag = utils::Shared<bool>;

FontStore make_font_store();
FontsChangedFlag make_fonts_changed_flag();

// Asset folders of a variant's atlases: base path + "/" + stem + "-sdf" / "-vector"; none when
// no family has the id.
std::optional<std::string> sdf_atlas_base_path(const FontStore& store, std::string_view family, std::uint8_t variant);
std::optional<std::string> vector_atlas_base_path(const FontStore& store, std::string_view family,
                                                  std::uint8_t variant);

}  // namespace tarvel::plugin_text_element
