/*
 * Turns a key press, together with a snapshot of the text being edited, into a description of one
 * edit, and changes no text itself. A paragraph's spans are first flattened into characters with
 * UTF-16 offsets, and the neighbour and word searches then run over that list, so removals cover
 * whole characters. Checks go from typed text to a selected range, then Backspace, Delete and
 * Enter. A result of kind none means the key was recognised but has nothing to do, while an empty
 * optional means the key is not a text edit here.
 */
#include "tarvel/desktop/board/native_keys.hpp"

#include <string_view>
#include <vector>

#include "tarvel/utils/utf8.hpp"

namespace tarvel::desktop::board {

namespace {

using Kind = NativeKeyEdit::Kind;
using core::yrs_map::TextPosition;

// One scalar value of a paragraph at its UTF-16 offsets.
struct ParagraphChar {
  std::uint32_t start = 0, end = 0;
  bool white = false;
};

std::vector<ParagraphChar> paragraph_chars(const core::TextEditSnapshot& edit, std::uint32_t block) {
  std::vector<ParagraphChar> out;
  if (block >= edit.blocks.size()) return out;
  std::uint32_t offset = 0;
  for (const auto& span : edit.blocks[block].spans) {
    const std::string_view text = span.text;
    for (std::size_t at = 0; at < text.size();) {
      const auto [c, len] = utils::decode_utf8_at(text, at);
      at += len;
      // Scalar values above U+FFFF take two UTF-16 units, so "a" followed by U+1F600 gives the
      // ranges 0-1 and 1-3, and offsets keep running across span borders.
      const std::uint32_t units = c > 0xFFFF ? 2 : 1;
      out.push_back({offset, offset + units, utils::is_unicode_white_space(c)});
      offset += units;
    }
  }
  return out;
}

std::uint32_t paragraph_length(const std::vector<ParagraphChar>& chars) { return chars.empty() ? 0 : chars.back().end; }

// The character that ends at or covers `offset` from the left, and the one that starts at or
// covers it from the right.
const ParagraphChar* char_before(const std::vector<ParagraphChar>& chars, std::uint32_t offset) {
  const ParagraphChar* found = nullptr;
  for (const auto& c : chars) {
    // The comparison is on the start, so an offset inside a surrogate pair still finds that whole
    // character; offset 0 finds none.
    if (c.start >= offset) break;
    found = &c;
  }
  return found;
}
const ParagraphChar* char_after(const std::vector<ParagraphChar>& chars, std::uint32_t offset) {
  for (const auto& c : chars) {
    if (c.end > offset) return &c;
  }
  return nullptr;
}

// Back over white space, then over the word before it.
std::uint32_t word_start_before(const std::vector<ParagraphChar>& chars, std::uint32_t offset) {
  // With "ab cd " and offset 6, the first loop steps back to 5 and the second to 3, where the
  // space before "cd" stops it.
  const ParagraphChar* c = char_before(chars, offset);
  while (c && c->white) c = char_before(chars, offset = c->start);
  while (c && !c->white) c = char_before(chars, offset = c->start);
  return offset;
}
// Over white space, then over the word after it.
std::uint32_t word_end_after(const std::vector<ParagraphChar>& chars, std::uint32_t offset) {
  const ParagraphChar* c = char_after(chars, offset);
  while (c && c->white) c = char_after(chars, offset = c->end);
  while (c && !c->white) c = char_after(chars, offset = c->end);
  return offset;
}

// Not empty, and no control character (below U+0020 or in U+007F..U+009F).
bool is_typed_text(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, len] = utils::decode_utf8_at(text, at);
    at += len;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

NativeKeyEdit edit_of(Kind kind, std::uint32_t block = 0) {
  NativeKeyEdit e;
  e.kind = kind;
  e.block = block;
  return e;
}

NativeKeyEdit removal(TextPosition from, TextPosition to) {
  NativeKeyEdit e = edit_of(Kind::remove);
  e.from = from;
  e.to = to;
  return e;
}
NativeKeyEdit removal(std::uint32_t block, std::uint32_t from, std::uint32_t to) {
  return removal(TextPosition{block, from, true}, TextPosition{block, to, true});
}

}  // namespace

std::optional<NativeKeyEdit> native_key_edit(const core::TextEditSnapshot& edit, const BoardKeyRecord& key,
                                             BoardModifiers modifiers) {
  const bool word = modifiers.ctrl || modifiers.logo;
  const std::string_view text = key.text ? std::string_view(*key.text) : std::string_view();
  // With ctrl or logo held the text is not inserted, so Ctrl+Backspace reaches the word branches
  // below. Text holding a control character, such as a carriage return, also falls through to the
  // key names.
  if (!word && is_typed_text(text)) {
    NativeKeyEdit e = edit_of(Kind::insert);
    e.text = text;
    return e;
  }

  const bool backspace = key.key == "Backspace", del = key.key == "Delete";
  const bool collapsed = edit.anchor.block == edit.caret.block && edit.anchor.offset == edit.caret.offset;
  // A selection is removed whole, even with a word modifier held. The ends go out as anchor and
  // caret, unsorted.
  if ((backspace || del) && !collapsed) return removal(edit.anchor, edit.caret);
  const std::uint32_t block = edit.caret.block, caret = edit.caret.offset;
  if (backspace) {
    if (caret == 0) return block > 0 ? edit_of(Kind::merge_previous, block) : edit_of(Kind::none);
    const auto chars = paragraph_chars(edit, block);
    if (word) return removal(block, word_start_before(chars, caret), caret);
    const ParagraphChar* before = char_before(chars, caret);
    // The caret is above 0 here, so the one-unit fallback for a missing character cannot wrap
    // around.
    return removal(block, before ? before->start : caret - 1, caret);
  }
  if (del) {
    const auto chars = paragraph_chars(edit, block);
    if (caret >= paragraph_length(chars)) {
      return block + 1 < edit.blocks.size() ? edit_of(Kind::merge_next, block) : edit_of(Kind::none);
    }
    if (word) return removal(block, caret, word_end_after(chars, caret));
    const ParagraphChar* after = char_after(chars, caret);
    return removal(block, caret, after ? after->end : caret + 1);
  }
  // In a single-line text Enter yields no edit and is left to the caller.
  if (key.key == "Enter" && !edit.single_line) return edit_of(Kind::split);
  return std::nullopt;
}

}  // namespace tarvel::desktop::board
