#pragma once
// The per-frame text layout pass: scroll requests, the privacy switch, the
// boxes whose content changed laid out within a time budget (visible and
// edited boxes at once, off-screen ones at most 64 per frame while the pass
// has used no more than 8 ms), the backlog, and the caret blink.

#include <optional>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/plugin.hpp"

namespace tarvel::plugin_text {

inline constexpr std::size_t kOffscreenLayoutsPerFrame = 64;
inline constexpr double kOffscreenBudgetMs = 8.0;
inline constexpr const char* kTextSystemLogTarget = "tarvel_plugin_text::system";

void text_layout_pass(TextPlugin& plugin, core::World& world);

// Whether a box is worth laying out now: always without a camera and for
// boxes inside other elements; never when under 10 screen pixels tall;
// otherwise when it lies within the view grown by a margin.
bool text_box_in_view(const core::World& world, core::Entity e, const std::optional<core::CameraView>& camera);

// The family a box is laid out with: its own, or the default once the
// configuration is final and does not know it (a peer's unknown fontId would
// otherwise keep the box waiting forever).
std::string_view layout_font_family(const plugin_text_element::FontLoader& fonts, std::string_view family);

}  // namespace tarvel::plugin_text
