#pragma once
// The patch appliers of the selection toolbar: each sends one patch to the selected
// elements of the shown board under one element type. Without a selection the patch is
// dropped.

#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/state/app_state.hpp"

namespace tarvel::desktop {

// "frame" when any selected element is a frame, else "shape"; every selected element.
void apply_shape_props(const AppState& state, nlohmann::json patch);
void apply_text_props(const AppState& state, nlohmann::json patch);
// Only with exactly one stroke element selected (line, pen, highlighter, freedraw).
void apply_stroke_props(const AppState& state, nlohmann::json patch);
void apply_layout_props(const AppState& state, nlohmann::json patch);
void apply_mind_map_props(const AppState& state, nlohmann::json patch);
void apply_task_card_props(const AppState& state, nlohmann::json patch);

// The picked colour applied as the open toolbar popup says.
void apply_color_to_selection(const AppState& state, std::string_view color);


}  // namespace tarvel::desktop
