#pragma once

namespace tarvel::core {

// Asks a text element to scroll its content by `delta`; the element removes it once done.
struct TextScrollRequest {
  static constexpr const char* component_name = "TextScrollRequest";
  float delta = 0.0f;
  friend bool operator==(const TextScrollRequest&, const TextScrollRequest&) = default;
};

}  // namespace tarvel::core
