#pragma once
// The digest of everything a text box's layout depends on, so that a raised
// `needs_layout` without a real change skips the layout, and the typing
// style the toolbar shows for the caret.

#include <cstdint>
#include <utility>

#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_text {

// The digests of the box's last full layout.
struct TextLayoutSignature {
  static constexpr const char* component_name = "TextLayoutSignature";
  std::uint64_t content = 0;
  std::uint64_t metrics = 0;
  friend bool operator==(const TextLayoutSignature&, const TextLayoutSignature&) = default;
};

// The content digest covers the blocks; the metrics digest the box settings,
// whether each family the text uses is loaded (a family that arrives lays the
// text out again) and whether the content is hidden (showing it again lays the
// runs out again). Base size, editing flags and selection do not enter.
TextLayoutSignature text_layout_signature(const TextBoxContent& content, const plugin_text_element::FontLoader& fonts,
                                          bool content_hidden);

// Refreshes `caret_style` from the selection start (the typing style at a
// collapsed caret); true when it changed.
bool refresh_typing_style(TextBoxContent& content);

}  // namespace tarvel::plugin_text
