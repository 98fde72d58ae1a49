/*
 * Holds the frame size presets, the accessors and change marks for the frame components, and two
 * step-by-step iterators. The preset functions read one table, where an enum value is also the row
 * number, so the order of rows and enum must stay the same. The iterators keep their position
 * between calls of next and return an empty optional once they run out.
 */
#include "tarvel/plugins/frame/lib.hpp"

#include "tarvel/core/camera_view.hpp"

namespace tarvel::plugin_frame {

namespace {

struct PresetRow {
  std::string_view name;
  PresetSize size;
};

// Indexed by the preset code.
constexpr PresetRow kPresets[kFrameSizePresetCount] = {
    {"custom", {800.0f, 600.0f}}, {"a4", {595.0f, 842.0f}},  {"letter", {612.0f, 792.0f}},
    {"16:9", {960.0f, 540.0f}},   {"4:3", {800.0f, 600.0f}}, {"1:1", {600.0f, 600.0f}},
    {"a3", {842.0f, 1191.0f}},    {"a2", {1191.0f, 1684.0f}},
};

// A code beyond the table falls back to row 0, so callers always get a usable size and name.
const PresetRow& row(FrameSizePreset p) {
  const auto i = static_cast<std::uint8_t>(p);
  return kPresets[i < kFrameSizePresetCount ? i : 0];
}

plugin_text::TextBlock title_paragraph(std::string_view line) {
  return plugin_text::Paragraph{{plugin_text::TextSpan{std::string(line), {}}}};
}

}  // namespace

PresetSize frame_preset_size(FrameSizePreset preset) { return row(preset).size; }

PresetSize oriented_frame_preset_size(FrameSizePreset preset, bool landscape) {
  const PresetSize s = frame_preset_size(preset);
  // Swaps the sides only when they disagree with the wanted orientation: a4 in landscape becomes
  // 842 by 595, while a square stays as it is.
  if ((landscape && s.height > s.width) || (!landscape && s.width > s.height)) return {s.height, s.width};
  return s;
}

std::string_view frame_preset_name(FrameSizePreset preset) { return row(preset).name; }

std::optional<FrameSizePreset> frame_preset_from_name(std::string_view name) {
  for (std::uint8_t i = 0; i < kFrameSizePresetCount; ++i) {
    if (kPresets[i].name == name) return static_cast<FrameSizePreset>(i);
  }
  return std::nullopt;
}

bool preset_default_landscape(FrameSizePreset preset) {
  return preset == FrameSizePreset::wide_16_9 || preset == FrameSizePreset::classic_4_3;
}

bool is_frame_entity(const World& world, Entity e) { return world.alive(e) && world.has<Frame>(e); }

const Frame* ecs_get_frame(const World& world, Entity e) { return world.get<Frame>(e); }
Frame* ecs_get_mut_frame(World& world, Entity e) { return world.get_mut<Frame>(e); }
const FrameContent* ecs_get_frame_content(const World& world, Entity e) { return world.get<FrameContent>(e); }
const FrameTitleLink* ecs_get_frame_title_link(const World& world, Entity e) { return world.get<FrameTitleLink>(e); }

std::optional<float> get_camera_zoom(const World& world) {
  if (const auto* z = world.resources().get<core::CameraZoom>()) return z->zoom;
  return std::nullopt;
}

// Code that writes through ecs_get_mut_frame in these sources calls this afterwards;
// FrameWorldSystem picks the frames to refresh from these marks.
void mark_frame_changed(World& world, Entity e) { world.tracker().mark_changed<Frame>(e); }
void mark_frame_content_changed(World& world, Entity e) { world.tracker().mark_changed<FrameContent>(e); }

// The piece after the last line break counts too, even when empty: "a\n" gives "a" and an empty
// paragraph, and an empty text gives one empty paragraph.
std::optional<plugin_text::TextBlock> NextTitleParagraph::next() {
  if (done_) return std::nullopt;
  const auto cut = rest_.find('\n');
  if (cut == std::string_view::npos) {
    done_ = true;
    return title_paragraph(rest_);
  }
  auto out = title_paragraph(rest_.substr(0, cut));
  rest_.remove_prefix(cut + 1);
  return out;
}

std::vector<plugin_text::TextBlock> title_text_paragraphs(std::string_view text) {
  std::vector<plugin_text::TextBlock> out;
  NextTitleParagraph step(text);
  while (auto p = step.next()) out.push_back(std::move(*p));
  return out;
}

// Being a frame is tested at each step, so entities deleted or stripped of Frame since the list
// was made are passed over.
std::optional<Entity> NextFrameEntity::next() {
  while (at_ < frames_.size()) {
    const Entity e = frames_[at_++];
    if (is_frame_entity(world_, e)) return e;
  }
  return std::nullopt;
}

}  // namespace tarvel::plugin_frame
