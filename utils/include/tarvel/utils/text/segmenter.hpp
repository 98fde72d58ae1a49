#pragma once
// Unicode text segmentation (extended grapheme clusters, words, line-break opportunities)
// over UTF-8 text, with boundaries as byte offsets into that text.
//
// One segmenter serves the canvas text and the GUI toolkit, so a caret, a cut and a wrapped
// line agree everywhere. Building the rule tables is costly; keep a segmenter and reuse it
// (it is cheap to move, not to copy, and not safe to share between threads).
// Invalid UTF-8 bytes count as one replacement character each.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tarvel::utils::text {

struct LineBreakOpportunity {
  std::size_t offset = 0;  // the line may end before this byte
  bool mandatory = false;  // after a line feed, CR LF, paragraph separator, …

  friend bool operator==(const LineBreakOpportunity&, const LineBreakOpportunity&) = default;
};

class Segmenter {
 public:
  Segmenter();
  ~Segmenter();
  Segmenter(Segmenter&&) noexcept;
  Segmenter& operator=(Segmenter&&) noexcept;
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Every grapheme boundary, 0 and text.size() included (just {0} for empty text).
  std::vector<std::size_t> grapheme_boundaries(std::string_view text);
  // The end of the grapheme that starts at or contains `offset`; text.size() at the end.
  std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
  // The start of the grapheme before `offset`; 0 at the start.
  std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);

  // Word boundaries (start and end of every word, space run and punctuation), 0 and size included.
  std::vector<std::size_t> word_boundaries(std::string_view text);

  // Where lines may end, in order; the end of the text is always the last entry (not mandatory
  // unless the text ends with a line break), none for empty text.
  std::vector<LineBreakOpportunity> line_break_opportunities(std::string_view text);

 private:
  struct Iterators;
  std::unique_ptr<Iterators> iterators_;
};

}  // namespace tarvel::utils::text
