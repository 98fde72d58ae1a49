#pragma once
// A file card: the uploaded file's data and the references of the four child entities that
// draw its badge and captions; and the places of those parts in the card's frame.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_file {

using Color = std::array<float, 4>;

struct FileElement {
  static constexpr const char* component_name = "tarvel_plugin_file::components::FileElement";
  std::string label;
  std::string file_name;
  std::string url;
  std::string object_key;
  std::optional<core::Entity> badge_text;
  std::optional<core::Entity> badge_shape;
  std::optional<core::Entity> name_text;
  std::optional<core::Entity> size_text;
  std::uint64_t size_bytes = 0;
  Color label_text_color{1, 1, 1, 1};
  Color label_fill_color{0, 0, 0, 1};
  friend bool operator==(const FileElement&, const FileElement&) = default;
};

// (x, y, width, height), (x, y) the top-left corner, in card-local units.
struct PartRect {
  float x = 0, y = 0, width = 0, height = 0;
  float cx() const { return x + width / 2; }
  float cy() const { return y + height / 2; }
  friend bool operator==(const PartRect&, const PartRect&) = default;
};

PartRect badge_rect(float w, float h);
// The name caption and, below it, the size caption.
std::pair<PartRect, PartRect> caption_rects(float w, float h);
// The box with the badge and both captions of its size, grown by 2 on every side.
core::Rect card_extent(const core::BoundingBox& box);

// The upper-cased extension of the last path component ("report.pdf" → "PDF"); none for a
// name without one (".bashrc", "README", "archive.").
std::optional<std::string> file_label_from_name(std::string_view name);
// Whether the text holds a character without the Unicode White_Space property.
bool has_visible_text(std::string_view text);

}  // namespace tarvel::plugin_file
