/*
 * Edits styled blocks by byte offsets into their flattened text: replaces a range, restyles a
 * range, finds the blocks a selection covers and switches list kinds. A replacement takes the
 * blocks apart into one Line per paragraph or list item, swaps the affected lines and regroups the
 * rest into blocks. Line indices double as unit indices of the flattened text, so both must list
 * paragraphs and items in the same order. Unit offsets describe the blocks as they were flattened,
 * which is why a replacement flattens its result again to place the caret.
 */
#include "tarvel/plugins/text/range_edits.hpp"

#include <algorithm>
#include <string>

#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {
namespace {

enum class LineKind : std::uint8_t { paragraph, bullet, numbered };

// A paragraph or list item taken out of its block; `group` names the block it
// goes back into, so consecutive items of one list regroup into that list.
struct Line {
  LineKind kind = LineKind::paragraph;
  std::size_t group = 0;
  std::uint8_t indent = 0;
  std::vector<TextSpan> spans;
};

// Must yield lines in the order in which flatten_blocks yields units, since
// replace_text_keep_styles indexes both with the same number.
std::vector<Line> to_lines(std::span<const TextBlock> blocks) {
  std::vector<Line> lines;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (const auto* p = std::get_if<Paragraph>(&blocks[b])) {
      lines.push_back(Line{LineKind::paragraph, b, 0, p->spans});
    } else if (const auto* bl = std::get_if<BulletList>(&blocks[b])) {
      for (const auto& item : bl->items) lines.push_back(Line{LineKind::bullet, b, item.indent_level, item.spans});
    } else {
      for (const auto& item : std::get<NumberedList>(blocks[b]).items) {
        lines.push_back(Line{LineKind::numbered, b, item.indent_level, item.spans});
      }
    }
  }
  return lines;
}

std::vector<TextBlock> from_lines(std::vector<Line> lines) {
  std::vector<TextBlock> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    // Only direct neighbours join. If a paragraph comes to stand between two items of one list,
    // the items after it start a second list. Moving the spans out of the previous line leaves its
    // group and kind readable.
    const bool joins = i > 0 && line.kind != LineKind::paragraph && lines[i - 1].group == line.group &&
                       lines[i - 1].kind == line.kind;
    if (line.kind == LineKind::paragraph) {
      blocks.emplace_back(Paragraph{std::move(line.spans)});
      continue;
    }
    ListItem item{std::move(line.spans), line.indent};
    if (!joins) {
      if (line.kind == LineKind::bullet) {
        blocks.emplace_back(BulletList{});
      } else {
        blocks.emplace_back(NumberedList{});
      }
    }
    // The last block is a list here, either just added or joined. The compile-time check is there
    // because the visitor must also compile for Paragraph, which has no items.
    std::visit(
        [&](auto& block) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(block)>, Paragraph>) block.items.push_back(std::move(item));
        },
        blocks.back());
  }
  return blocks;
}

// Lists without items hold no line; edits leave them out.
std::vector<TextBlock> without_empty_lists(std::span<const TextBlock> blocks) {
  std::vector<TextBlock> out;
  for (const auto& block : blocks) {
    const bool empty_list = std::visit(
        [](const auto& b) {
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, Paragraph>) {
            return false;
          } else {
            return b.items.empty();
          }
        },
        block);
    if (!empty_list) out.push_back(block);
  }
  return out;
}

// The spans' part in [from, to) (bytes of their joined text).
std::vector<TextSpan> slice(const std::vector<TextSpan>& spans, std::uint64_t from, std::uint64_t to) {
  // For spans "abc" and "de", the range [2, 4) gives "c" and "d", each in its own style. Spans
  // outside the range leave no empty remains.
  std::vector<TextSpan> out;
  std::uint64_t at = 0;
  for (const auto& span : spans) {
    const std::uint64_t s = at, e = at + span.text.size();
    at = e;
    const auto a = std::max(s, from), b = std::min(e, to);
    if (a < b) out.push_back(TextSpan{span.text.substr(a - s, b - a), span.style});
  }
  return out;
}

// Drops empty spans and merges equal neighbours; a unit left without text
// keeps one empty span, so a reader does not take it for a missing block.
void tidy(std::vector<TextSpan>& spans) {
  std::vector<TextSpan> out;
  for (auto& span : spans) {
    if (span.text.empty()) continue;
    // The comparison is with the last span kept, so equal styles also merge across an empty span
    // that was dropped between them.
    if (!out.empty() && out.back().style == span.style) {
      out.back().text += span.text;
    } else {
      out.push_back(std::move(span));
    }
  }
  if (out.empty()) out.push_back(TextSpan{});
  spans = std::move(out);
}

// The unit holding `offset` (the earlier one where a unit ends and the next
// starts) and the offset within its text; a marker counts as its text's start.
std::pair<std::size_t, std::uint64_t> locate(const FlatText& flat, std::uint64_t offset) {
  for (std::size_t u = 0; u < flat.units.size(); ++u) {
    const auto& unit = flat.units[u];
    if (offset <= unit.end) return {u, offset < unit.content_start ? 0 : offset - unit.content_start};
  }
  // Needs at least one unit, or the index would wrap around; replace_text_keep_styles adds an
  // empty paragraph when there are no blocks.
  const auto last = flat.units.size() - 1;
  return {last, flat.units[last].end - flat.units[last].content_start};
}

// The style of the text just before `at` in the spans, none at their start.
std::optional<TextStyle> style_before(const std::vector<TextSpan>& spans, std::uint64_t at) {
  std::uint64_t pos = 0;
  for (const auto& span : spans) {
    if (span.text.empty()) continue;
    pos += span.text.size();
    // At a border between spans the earlier one wins: with "ab" bold and "cd" plain, position 2
    // gives bold.
    if (at <= pos) return at == 0 ? std::nullopt : std::optional<TextStyle>(span.style);
  }
  return std::nullopt;
}

// Yields one piece more than there are newlines, so an empty text gives one empty piece. The
// pieces are views into `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace

// Keeps the head of the first touched line and the tail of the last, puts the inserted lines
// between them, and drops what lay in between. A removal across lines therefore joins them, with
// the kind and indent of the first.
TextReplacement replace_text_keep_styles(std::span<const TextBlock> blocks_in, std::uint64_t offset,
                                         std::uint64_t removed, std::string_view inserted,
                                         const std::optional<TextStyle>& typing_style) {
  auto blocks = without_empty_lists(blocks_in);
  if (blocks.empty()) blocks.emplace_back(Paragraph{});
  const FlatText flat = flatten_blocks(blocks);
  const std::uint64_t size = flat.text.size();
  const std::uint64_t a = std::min(offset, size);
  // Limiting `removed` to what is left before adding avoids overflow: from offset 3 in 10 bytes,
  // the largest possible count gives 10.
  const std::uint64_t e = std::min(size, a + std::min(removed, size - a));

  auto lines = to_lines(blocks);
  const auto [first, head_len] = locate(flat, a);
  const auto [last, tail_from] = locate(flat, e);
  const FlatUnit& unit = flat.units[first];
  Line identity = lines[first];
  identity.spans.clear();
  // The range took the whole marker from the start of its item: the item is a paragraph now.
  if (identity.kind != LineKind::paragraph && a <= unit.start && e >= unit.content_start && a < e) {
    identity.kind = LineKind::paragraph;
  }

  // The typing style comes first, then that of the text before the range in the same line; at the
  // start of a line the default applies.
  const TextStyle style = typing_style ? *typing_style
                                       : style_before(lines[first].spans, head_len).value_or(TextStyle{});
  const auto pieces = split_lines(inserted);
  std::vector<Line> replaced;
  // Numbers from here on lie past each block index, so a new paragraph shares no group with an
  // existing list. List pieces keep their group, so splitting an item leaves both halves in the
  // same list.
  std::size_t fresh = blocks.size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Line line = identity;
    if (line.kind == LineKind::paragraph) line.group = fresh++;
    if (i == 0) line.spans = slice(lines[first].spans, 0, head_len);
    line.spans.push_back(TextSpan{std::string(pieces[i]), style});
    // A single piece is both first and last and gets head and tail. Replacing the space in "hello
    // world" by a newline gives two empty pieces, hence the lines "hello" and "world".
    if (i + 1 == pieces.size()) {
      auto tail = slice(lines[last].spans, tail_from, UINT64_MAX);
      line.spans.insert(line.spans.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    }
    // An empty piece leaves an empty span, which is removed here unless the line has no other
    // text.
    tidy(line.spans);
    replaced.push_back(std::move(line));
  }
  std::vector<Line> out(std::make_move_iterator(lines.begin()),
                        std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)));
  out.insert(out.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
  out.insert(out.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1),
             std::make_move_iterator(lines.end()));

  TextReplacement result;
  result.blocks = from_lines(std::move(out));
  const FlatText after = flatten_blocks(result.blocks);
  // Relies on each line becoming exactly one unit again, so the last inserted piece sits at this
  // index.
  const auto& caret_unit = after.units[first + pieces.size() - 1];
  // The head counts only when one piece shares its line: "xy" inserted at 5 puts the caret at 7,
  // while after a line break only the last piece counts.
  result.caret = caret_unit.content_start + pieces.back().size() + (pieces.size() == 1 ? head_len : 0);
  return result;
}

// Splits the spans at the range's borders and changes the style of the part within. Text lengths
// stay the same, so one flattening serves all units although their spans are replaced along the
// way.
void apply_style_to_range(std::vector<TextBlock>& blocks, std::uint64_t start, std::uint64_t end,
                          const StyleChange& change) {
  if (start >= end) return;
  const FlatText flat = flatten_blocks(blocks);
  for (const auto& unit : flat.units) {
    // Clipping to the content leaves out markers and line separators, which belong to no span.
    const auto from = std::max(start, unit.content_start);
    const auto to = std::min(end, unit.end);
    if (from >= to) continue;
    auto& spans = unit_spans(std::span<TextBlock>(blocks), unit);
    const std::uint64_t lo = from - unit.content_start, hi = to - unit.content_start;
    std::vector<TextSpan> out;
    std::uint64_t at = 0;
    for (auto& span : spans) {
      const std::uint64_t s = at, e = at + span.text.size();
      at = e;
      // For the span "hello" and the range [1, 3) this gives 1 and 3, hence "h", "el" and "lo". A
      // span outside the range clamps both ends to one value and is kept whole.
      const auto a = std::clamp(lo, s, e), b = std::clamp(hi, s, e);
      if (a == b) {
        out.push_back(std::move(span));
        continue;
      }
      if (a > s) out.push_back(TextSpan{span.text.substr(0, a - s), span.style});
      TextSpan inside{span.text.substr(a - s, b - a), span.style};
      // The change works on a copy of the span's style, so attributes it does not touch survive.
      change(inside.style);
      out.push_back(std::move(inside));
      if (e > b) out.push_back(TextSpan{span.text.substr(b - s), span.style});
    }
    // Merges pieces whose styles turned out equal, so that repeated restyling does not keep
    // splitting the text.
    tidy(out);
    spans = std::move(out);
  }
}

std::pair<std::size_t, std::size_t> block_range_of_selection(std::span<const TextBlock> blocks, std::uint64_t start,
                                                             std::uint64_t end) {
  const FlatText flat = flatten_blocks(blocks);
  std::optional<std::size_t> first;
  std::size_t last = 0;
  // Units come block by block: a block spans from its first unit's start to its last unit's end.
  for (std::size_t u = 0; u < flat.units.size();) {
    const std::size_t block = flat.units[u].block;
    const std::uint64_t block_start = flat.units[u].start;
    while (u + 1 < flat.units.size() && flat.units[u + 1].block == block) ++u;
    const std::uint64_t block_end = flat.units[u].end;
    ++u;
    // A block that only touches the range at its edge does not count. With no block hit the result
    // is {0, 0}, the same as for the first block alone, so callers cannot tell the two apart.
    if (block_start < end && block_end > start) {
      if (!first) first = block;
      last = block;
    }
  }
  return first ? std::pair{*first, last} : std::pair<std::size_t, std::size_t>{0, 0};
}

// Works as a toggle: if all blocks in the inclusive range already have the asked kind they become
// paragraphs, otherwise the whole range becomes one list of that kind.
void set_list_kind(std::vector<TextBlock>& blocks, std::size_t first, std::size_t last, bool bullet) {
  if (last < first || first >= blocks.size()) return;
  last = std::min(last, blocks.size() - 1);
  auto is_kind = [&](const TextBlock& b) {
    return bullet ? std::holds_alternative<BulletList>(b) : std::holds_alternative<NumberedList>(b);
  };
  auto items_of = [](TextBlock& b) -> std::vector<ListItem>* {
    if (auto* bl = std::get_if<BulletList>(&b)) return &bl->items;
    if (auto* nl = std::get_if<NumberedList>(&b)) return &nl->items;
    return nullptr;
  };
  std::vector<TextBlock> out;
  const bool unwrap = std::all_of(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                  blocks.begin() + static_cast<std::ptrdiff_t>(last) + 1, is_kind);
  if (unwrap) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      auto* items = b >= first && b <= last ? items_of(blocks[b]) : nullptr;
      if (!items) {
        out.push_back(std::move(blocks[b]));
        continue;
      }
      // Each item becomes its own paragraph; its indent is lost, as paragraphs have none.
      for (auto& item : *items) out.emplace_back(Paragraph{std::move(item.spans)});
    }
    blocks = std::move(out);
    return;
  }
  std::vector<ListItem> collected;
  // Emits the gathered items as one list, and nothing if there are none. It runs before each block
  // outside the range, so the list lands where the range was, and once more after the loop for a
  // range that reaches the last block.
  auto flush = [&] {
    if (collected.empty()) return;
    if (bullet) {
      out.emplace_back(BulletList{std::move(collected)});
    } else {
      out.emplace_back(NumberedList{std::move(collected)});
    }
    // Gives the moved-from vector a known empty state, so a later call does not emit the list
    // again.
    collected.clear();
  };
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b < first || b > last) {
      flush();
      out.push_back(std::move(blocks[b]));
    } else if (auto* p = std::get_if<Paragraph>(&blocks[b])) {
      // Paragraphs enter at indent 0, while existing items of either kind keep theirs. A
      // paragraph, a bullet list of two and another paragraph, turned into numbers, make one list
      // of four items.
      collected.push_back(ListItem{std::move(p->spans), 0});
    } else {
      // The pointer cannot be null here: paragraphs were taken by the branch above, and both list
      // kinds have items.
      for (auto& item : *items_of(blocks[b])) collected.push_back(std::move(item));
    }
  }
  flush();
  blocks = std::move(out);
}

}  // namespace tarvel::plugin_text
