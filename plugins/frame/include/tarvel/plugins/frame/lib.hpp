#pragma once
// Size presets, typed access to the frame components and the camera zoom,
// the cached frame queries, and the title's text as paragraphs.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_frame {

using core::Entity;
using core::World;

struct PresetSize {
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const PresetSize&, const PresetSize&) = default;
};

PresetSize frame_preset_size(FrameSizePreset preset);
// Landscape puts the longer side across, portrait upright; a square never turns.
PresetSize oriented_frame_preset_size(FrameSizePreset preset, bool landscape);
// "custom", "a4", "letter", "16:9", "4:3", "1:1", "a3", "a2".
std::string_view frame_preset_name(FrameSizePreset preset);
// The exact name of a preset; none for any other text.
std::optional<FrameSizePreset> frame_preset_from_name(std::string_view name);
// Landscape for "16:9" and "4:3", portrait for the rest.
bool preset_default_landscape(FrameSizePreset preset);

bool is_frame_entity(const World& world, Entity e);
const Frame* ecs_get_frame(const World& world, Entity e);
Frame* ecs_get_mut_frame(World& world, Entity e);
const FrameContent* ecs_get_frame_content(const World& world, Entity e);
const FrameTitleLink* ecs_get_frame_title_link(const World& world, Entity e);
std::optional<float> get_camera_zoom(const World& world);

void mark_frame_changed(World& world, Entity e);
void mark_frame_content_changed(World& world, Entity e);

// One paragraph of one unstyled span per line; only the line feed separates.
std::vector<plugin_text::TextBlock> title_text_paragraphs(std::string_view text);

// Lazy step of title_text_paragraphs.
class NextTitleParagraph {
 public:
  explicit NextTitleParagraph(std::string_view text) : rest_(text) {}
  std::optional<plugin_text::TextBlock> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Entity lists of the frame plugin's queries, rebuilt only when an entity
// joined or left one of the query's component pools since the last build.
template <class... Ts>
class CachedQuery {
 public:
  const std::vector<Entity>& entities(World& world) {
    const Versions now{world.store().template layout_version<Ts>()...};
    if (!built_ || now != versions_) {
      list_.clear();
      world.template view<Ts...>().each([&](Entity e, Ts&...) { list_.push_back(e); });
      versions_ = now;
      built_ = true;
      ++rebuilds_;
    }
    return list_;
  }
  std::uint64_t rebuilds() const { return rebuilds_; }

 private:
  using Versions = std::array<std::uint64_t, sizeof...(Ts)>;
  Versions versions_{};
  bool built_ = false;
  std::uint64_t rebuilds_ = 0;
  std::vector<Entity> list_;
};

// Lazy step over the frames of a cached list: each live entity with a Frame once.
class NextFrameEntity {
 public:
  NextFrameEntity(const World& world, const std::vector<Entity>& frames) : world_(world), frames_(frames) {}
  std::optional<Entity> next();

 private:
  const World& world_;
  const std::vector<Entity>& frames_;
  std::size_t at_ = 0;
};

}  // namespace tarvel::plugin_frame
