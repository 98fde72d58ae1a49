/*
 * Converts between text blocks and one flat string with byte-offset style runs. A single walk
 * defines the flat form, with its separators and list markers, and both the text and the runs come
 * from it, so their offsets agree. The way back splits the string at line feeds, recognises
 * markers and cuts the runs to each line. Anything that changes the markers or separators must
 * keep both directions in step.
 */
#include "tarvel/plugins/text/flatten.hpp"

#include <algorithm>
#include <utility>

namespace tarvel::plugin_text {
namespace {

// Null means the block is a paragraph.
const std::vector<ListItem>* list_items(const TextBlock& block) {
  if (const auto* b = std::get_if<BulletList>(&block)) return &b->items;
  if (const auto* n = std::get_if<NumberedList>(&block)) return &n->items;
  return nullptr;
}

// An item whose last non-empty span ends with a line feed needs no separator after it.
bool ends_with_line_feed(const ListItem& item) {
  for (auto it = item.spans.rbegin(); it != item.spans.rend(); ++it) {
    if (!it->text.empty()) return it->text.back() == '\n';
  }
  return false;
}

// Walks the blocks as the flattening lays them out; `emit` sees each piece of text.
template <class Emit, class Unit>
void walk(std::span<const TextBlock> blocks, Emit&& emit, Unit&& unit) {
  // `at` must grow by exactly the bytes emitted, since units are offsets into that text. Paragraph
  // "Hi" and a numbered list of "a" and "b" give "Hi\n1. a\n2. b": the first item starts at 3, its
  // content at 6, and it ends at 7; the second has 8, 11 and 12.
  std::uint64_t at = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0) {
      emit(std::string_view("\n"));
      at += 1;
    }
    if (const auto* p = std::get_if<Paragraph>(&blocks[b])) {
      const std::uint64_t start = at;
      for (const auto& span : p->spans) {
        emit(std::string_view(span.text));
        at += span.text.size();
      }
      // A paragraph has no marker, so its start and content start are the same.
      unit(FlatUnit{b, std::nullopt, start, start, at});
      continue;
    }
    const bool bullet = std::holds_alternative<BulletList>(blocks[b]);
    const auto& items = *list_items(blocks[b]);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0 && !ends_with_line_feed(items[i - 1])) {
        emit(std::string_view("\n"));
        at += 1;
      }
      const std::uint64_t start = at;
      if (bullet) {
        emit(kBulletMarker);
        at += kBulletMarker.size();
      } else {
        // Numbers come from the position within the list, so each list starts again at 1.
        const std::string marker = number_marker(i + 1);
        emit(std::string_view(marker));
        at += marker.size();
      }
      const std::uint64_t content_start = at;
      for (const auto& span : items[i].spans) {
        emit(std::string_view(span.text));
        at += span.text.size();
      }
      unit(FlatUnit{b, i, start, content_start, at});
    }
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string number_marker(std::size_t position) { return std::to_string(position) + ". "; }

FlatText flatten_blocks(std::span<const TextBlock> blocks) {
  FlatText flat;
  walk(blocks, [&](std::string_view piece) { flat.text.append(piece); },
       [&](FlatUnit u) { flat.units.push_back(u); });
  return flat;
}

std::string blocks_to_plain_text(std::span<const TextBlock> blocks) { return flatten_blocks(blocks).text; }

// Runs cover span text only: markers and separators belong to no run, and empty spans produce
// none.
std::vector<TextRun> blocks_to_runs(std::span<const TextBlock> blocks) {
  std::vector<TextRun> runs;
  walk(blocks, [](std::string_view) {},
       [&](const FlatUnit& u) {
         std::uint64_t at = u.content_start;
         for (const auto& span : unit_spans(blocks, u)) {
           if (span.text.empty()) continue;
           runs.push_back(TextRun{at, at + span.text.size(), span.style});
           at += span.text.size();
         }
       });
  return runs;
}

// Finds the style for a caret offset, including one just after the last character.
TextStyle text_style_at(std::span<const TextBlock> blocks, std::uint64_t offset) {
  const auto runs = blocks_to_runs(blocks);
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    // Searching from the back lets the later run win at a shared edge: with runs 0-3 and 3-6,
    // offset 3 takes the second, and so does 6.
    if ((it->start <= offset && offset < it->end) || offset == it->end) return it->style;
  }
  // An offset outside the runs, such as one inside a list marker, falls back to the first run's
  // style.
  if (!runs.empty()) return runs.front().style;
  return {};
}

// The length covers the marker and its space: "12. x" gives 4. Only digits may precede the first
// ". ", so "a. x" and "1.5. x" are plain lines.
ListMarker list_marker_of_line(std::string_view line) {
  if (line.starts_with(kBulletMarker)) return {ListMarkerKind::bullet, kBulletMarker.size()};
  const auto dot = line.find(". ");
  if (dot != std::string_view::npos && dot > 0 &&
      std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(dot), is_digit)) {
    return {ListMarkerKind::numbered, dot + 2};
  }
  return {};
}

// Cuts the range into styled spans, giving default style to text that no run covers. An empty
// range gives no spans.
std::vector<TextSpan> spans_for_range(std::string_view text, std::uint64_t start, std::uint64_t end,
                                      std::span<const TextRun> runs) {
  end = std::min<std::uint64_t>(end, text.size());
  if (start >= end) return {};
  std::vector<TextRun> clipped;
  for (const auto& run : runs) {
    const auto s = std::max(run.start, start);
    const auto e = std::min(run.end, end);
    if (s < e) clipped.push_back(TextRun{s, e, run.style});
  }
  // The sweep below needs runs ordered by start; a stable sort keeps the given order for equal
  // starts, and there the earlier run wins the overlap.
  std::stable_sort(clipped.begin(), clipped.end(), [](const TextRun& a, const TextRun& b) { return a.start < b.start; });
  std::vector<TextSpan> spans;
  auto piece = [&](std::uint64_t s, std::uint64_t e) { return std::string(text.substr(s, e - s)); };
  if (clipped.empty()) {
    spans.push_back(TextSpan{piece(start, end), {}});
    return spans;
  }
  std::uint64_t cursor = start;
  for (const auto& run : clipped) {
    if (run.start > cursor) spans.push_back(TextSpan{piece(cursor, run.start), {}});
    // Runs 0-4 and 2-6 yield pieces 0-4 and 4-6.
    const auto s = std::max(run.start, cursor);  // overlapping runs never repeat text
    if (s < run.end) spans.push_back(TextSpan{piece(s, run.end), run.style});
    // The maximum stops the cursor moving back when a run lies wholly inside an earlier one.
    cursor = std::max(cursor, run.end);
  }
  if (cursor < end) spans.push_back(TextSpan{piece(cursor, end), {}});
  // Neighbours with equal style are joined, so splits that make no visible difference do not pile
  // up.
  std::vector<TextSpan> merged;
  for (auto& span : spans) {
    if (!merged.empty() && merged.back().style == span.style) {
      merged.back().text += span.text;
    } else {
      merged.push_back(std::move(span));
    }
  }
  return merged;
}

std::vector<TextBlock> blocks_from_runs(std::string_view text, std::span<const TextRun> runs) {
  std::vector<TextBlock> blocks;
  // Empty text still gives one empty paragraph, so the result always has a block. A trailing line
  // feed likewise yields a last empty paragraph.
  if (text.empty()) {
    blocks.emplace_back(Paragraph{});
    return blocks;
  }
  std::uint64_t line_start = 0;
  while (true) {
    const auto lf = text.find('\n', line_start);
    const std::uint64_t line_end = lf == std::string_view::npos ? text.size() : lf;
    const auto marker = list_marker_of_line(text.substr(line_start, line_end - line_start));
    if (marker.kind == ListMarkerKind::none) {
      blocks.emplace_back(Paragraph{spans_for_range(text, line_start, line_end, runs)});
    } else {
      // The marker is left out of the item's spans because flattening writes it anew. A lone "7.
      // a" therefore comes back as "1. a".
      ListItem item{spans_for_range(text, line_start + marker.length, line_end, runs), 0};
      const bool bullet = marker.kind == ListMarkerKind::bullet;
      // Only the last block can be extended, so a paragraph or a list of the other kind in between
      // starts a new list.
      auto* bl = blocks.empty() ? nullptr : std::get_if<BulletList>(&blocks.back());
      auto* nl = blocks.empty() ? nullptr : std::get_if<NumberedList>(&blocks.back());
      if (bullet && bl) {
        bl->items.push_back(std::move(item));
      } else if (!bullet && nl) {
        nl->items.push_back(std::move(item));
      } else if (bullet) {
        blocks.emplace_back(BulletList{{std::move(item)}});
      } else {
        blocks.emplace_back(NumberedList{{std::move(item)}});
      }
    }
    if (lf == std::string_view::npos) break;
    line_start = lf + 1;
  }
  return blocks;
}

namespace {
// Serves const and mutable blocks alike. The unit must come from these same blocks: for a list,
// its `item` has to be set and in range.
template <class Block>
auto& spans_of(Block& block, const FlatUnit& unit) {
  if (auto* p = std::get_if<Paragraph>(&block)) return p->spans;
  if (auto* b = std::get_if<BulletList>(&block)) return b->items[*unit.item].spans;
  return std::get<NumberedList>(block).items[*unit.item].spans;
}
}  // namespace

const std::vector<TextSpan>& unit_spans(std::span<const TextBlock> blocks, const FlatUnit& unit) {
  return spans_of(blocks[unit.block], unit);
}
// Changing text length through this reference makes the offsets of units flattened earlier out of
// date.
std::vector<TextSpan>& unit_spans(std::span<TextBlock> blocks, const FlatUnit& unit) {
  return spans_of(blocks[unit.block], unit);
}

}  // namespace tarvel::plugin_text
