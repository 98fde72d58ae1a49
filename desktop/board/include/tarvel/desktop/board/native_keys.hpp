#pragma once
// Keys pressed while an element's text is edited natively (the document is the authority):
// typing, deleting, merging and splitting paragraphs become text writes instead of host keys.

#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/core/text_edit_snapshot.hpp"
#include "tarvel/desktop/board/controls.hpp"

namespace tarvel::desktop::board {

struct NativeKeyEdit {
  enum class Kind : std::uint8_t {
    insert,          // `text` over the selection
    remove,          // the range from..to
    merge_previous,  // paragraph `block` into the one before it
    merge_next,      // the paragraph after `block` into it
    split,           // the paragraph at the selection, replacing the selection
    none,            // nothing to change, yet the key is handled
  };
  Kind kind = Kind::none;
  std::string text;
  core::yrs_map::TextPosition from, to;
  std::uint32_t block = 0;
  friend bool operator==(const NativeKeyEdit&, const NativeKeyEdit&) = default;
};

// The edit a key press makes in the edited text; none when the key is not an edit and goes to
// the host. Offsets are UTF-16 units into a paragraph's plain text (its spans joined); one
// character is one scalar value; words are told apart by the White_Space property.
std::optional<NativeKeyEdit> native_key_edit(const core::TextEditSnapshot& edit, const BoardKeyRecord& key,
                                             BoardModifiers modifiers);

}  // namespace tarvel::desktop::board
