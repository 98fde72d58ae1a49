#pragma once
// Input as the window hands it to the host: a click, a key, letters typed one
// key at a time.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/interaction.hpp"

namespace tarvel::plugin_text::testing {

inline void host_click(renderer::CanvasHost& host, float x, float y, std::uint8_t count) {
  renderer::PointerInput p;
  p.x = x;
  p.y = y;
  p.click_count = count;
  p.phase = renderer::kPhaseDown;
  p.buttons = 1;
  renderer::host_handle_input(host, p);
  p.phase = renderer::kPhaseUp;
  p.buttons = 0;
  renderer::host_handle_input(host, p);
}

inline void host_key(renderer::CanvasHost& host, const std::string& code, const std::string& text) {
  renderer::KeyInput k;
  k.code = code;
  k.key = text;
  k.shift = text.size() == 1 && std::isupper(static_cast<unsigned char>(text[0]));
  renderer::host_handle_input(host, k);
}

// Letters and spaces only: each letter is its "Key…" code.
inline void host_type_keys(renderer::CanvasHost& host, std::string_view text) {
  for (const char ch : text) {
    const std::string t(1, ch);
    if (ch == ' ') {
      host_key(host, "Space", t);
    } else {
      host_key(host, std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(ch))), t);
    }
  }
}

}  // namespace tarvel::plugin_text::testing
