#pragma once
// The JSON readers and writers the codec and the descriptor's patch share.

#include <optional>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/flip-card/components.hpp"

namespace tarvel::plugin_flip_card::detail {

const nlohmann::json* member(const nlohmann::json& j, const char* key);
// A usable "url" (not blank) gives an image; anything else none.
std::optional<FlipCardFaceImage> image_from_json(const nlohmann::json& j);
// A face value (null when the key is missing) and the legacy plain text.
FlipCardFace flip_card_face_from_json(const nlohmann::json* face, const nlohmann::json* legacy);
nlohmann::json flip_card_face_to_json(const FlipCardFace& face);
nlohmann::json image_to_json(const FlipCardFaceImage& image);
std::optional<nlohmann::json> flip_card_component_json(const core::World& world, core::Entity e, const FlipCard& card);
// One paragraph per line, empty lines included.
std::vector<plugin_text::TextBlock> plain_text_paragraphs(const std::string& text);

}  // namespace tarvel::plugin_flip_card::detail
