/*
 * Finds grapheme, word and line boundaries in UTF-8 text through ICU and reports them as byte
 * offsets. The iterators are made once per Segmenter, and each query rebinds one to the caller's
 * text through Bound. Queries therefore change shared iterator state and must not overlap on one
 * Segmenter. If an iterator cannot be made or bound, the query returns a simple fallback.
 */
#include "tarvel/utils/text/segmenter.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>

namespace tarvel::utils::text {
namespace {

using Iterator = std::unique_ptr<icu::BreakIterator>;
using Factory = icu::BreakIterator* (*)(const icu::Locale&, UErrorCode&);

// The root locale: board text mixes languages, and tailorings would make one board wrap
// differently on two machines.
Iterator make(Factory factory) {
  UErrorCode status = U_ZERO_ERROR;
  Iterator it(factory(icu::Locale::getRoot(), status));
  // A null iterator is a valid result here; Bound tests false for it.
  if (U_FAILURE(status)) return nullptr;
  return it;
}

// Points the iterator at the UTF-8 bytes without copying; false when ICU refuses (no data).
class Bound {
 public:
  Bound(icu::BreakIterator* it, std::string_view text) : it_(it) {
    if (!it_) return;
    UErrorCode status = U_ZERO_ERROR;
    // ICU's native indexes for UTF-8 text are byte offsets, so results need no conversion. The
    // text must stay alive as long as the Bound.
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return;
    it_->setText(&utext_, status);
    ok_ = U_SUCCESS(status);
  }
  // Closing a UText that was only initialised does nothing, so the early returns above need no
  // cleanup.
  ~Bound() { utext_close(&utext_); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  explicit operator bool() const { return ok_; }
  icu::BreakIterator& operator*() const { return *it_; }
  icu::BreakIterator* operator->() const { return it_; }

 private:
  icu::BreakIterator* it_;
  UText utext_ = UTEXT_INITIALIZER;
  bool ok_ = false;
};

std::vector<std::size_t> all_boundaries(icu::BreakIterator* it, std::string_view text) {
  std::vector<std::size_t> out{0};
  if (text.empty()) return out;
  Bound bound(it, text);
  if (!bound) {  // without ICU data every byte stands alone, which still never cuts text apart
    for (std::size_t i = 1; i <= text.size(); ++i) out.push_back(i);
    return out;
  }
  // The iterator starts at offset 0, which is already in the list, so the first next() gives the
  // end of the first segment.
  for (int32_t b = bound->next(); b != icu::BreakIterator::DONE; b = bound->next()) {
    out.push_back(static_cast<std::size_t>(b));
  }
  return out;
}

}  // namespace

struct Segmenter::Iterators {
  Iterator grapheme = make(&icu::BreakIterator::createCharacterInstance);
  Iterator word = make(&icu::BreakIterator::createWordInstance);
  Iterator line = make(&icu::BreakIterator::createLineInstance);
};

Segmenter::Segmenter() : iterators_(std::make_unique<Iterators>()) {}
// Defined here because destroying the unique_ptr needs the complete Iterators type.
Segmenter::~Segmenter() = default;
// A moved-from Segmenter has no iterators and must be assigned to before it is queried again.
Segmenter::Segmenter(Segmenter&&) noexcept = default;
Segmenter& Segmenter::operator=(Segmenter&&) noexcept = default;

std::vector<std::size_t> Segmenter::grapheme_boundaries(std::string_view text) {
  return all_boundaries(iterators_->grapheme.get(), text);
}

std::size_t Segmenter::next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  Bound bound(iterators_->grapheme.get(), text);
  if (!bound) return offset + 1;
  // The result is strictly after the offset, even from inside a cluster: for e followed by U+0301,
  // three bytes in all, offsets 0 and 1 both give 3.
  int32_t b = bound->following(static_cast<int32_t>(offset));
  return b == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(b);
}

std::size_t Segmenter::previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  if (offset == 0) return 0;
  Bound bound(iterators_->grapheme.get(), text);
  if (!bound) return offset - 1;
  // Strictly before the offset, so from a boundary it steps back one whole cluster.
  int32_t b = bound->preceding(static_cast<int32_t>(offset));
  return b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
}

std::vector<std::size_t> Segmenter::word_boundaries(std::string_view text) {
  return all_boundaries(iterators_->word.get(), text);
}

std::vector<LineBreakOpportunity> Segmenter::line_break_opportunities(std::string_view text) {
  std::vector<LineBreakOpportunity> out;
  if (text.empty()) return out;
  Bound bound(iterators_->line.get(), text);
  if (!bound) {
    // The end of the text becomes the only opportunity, so the text is offered as one unbroken
    // piece.
    out.push_back({text.size(), false});
    return out;
  }
  // Offset 0 is not reported, but the end is: "a\nb" gives 2 as a hard break and then 3 as a soft
  // one.
  for (int32_t b = bound->next(); b != icu::BreakIterator::DONE; b = bound->next()) {
    // ICU's hard-break rule status range marks breaks after mandatory line ends.
    bool hard = bound->getRuleStatus() >= UBRK_LINE_HARD && bound->getRuleStatus() < UBRK_LINE_HARD_LIMIT;
    out.push_back({static_cast<std::size_t>(b), hard});
  }
  return out;
}

}  // namespace tarvel::utils::text
