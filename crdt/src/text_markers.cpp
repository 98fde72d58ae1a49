// Text markers sorted by index in blocks with a movable base.
#include "text_markers.hpp"

#include <algorithm>
#include <cassert>

#include "store.hpp"

namespace tarvel::crdt::detail {

// Keeps markers that tie a text index to an item and the formatting in force there, so that a walk
// can start near an edit. Markers lie in index order across blocks, each holding its position
// relative to the block's base, which lets a shift move a whole block by one addition. Lookups go
// through lower_bound and rely on no block being empty, so removals drop a block once its last
// marker goes. An item's marked flag is set while it has a marker here, and a marker without
// formatting stores null and reads as an empty map.
const AnyMap& TextMarkers::attrs(Ref r) const {
  static const AnyMap kNone;
  const auto& a = blocks_[r.block].marks[r.offset].attrs;
  return a ? *a : kNone;
}

// Two binary searches, over blocks and then inside one. With base 10 and marks at 0, 4 and 9,
// index 12 becomes 2 and gives offset 1, the marker at 14. Past the last marker the block number
// equals blocks_.size(), which callers must test before using the result.
TextMarkers::Ref TextMarkers::lower_bound(std::int64_t index) const {
  // the first block whose last marker is at `index` or after
  auto b = std::partition_point(blocks_.begin(), blocks_.end(), [&](const Block& x) { return x.last() < index; });
  if (b == blocks_.end()) return {blocks_.size(), 0};
  std::int64_t rel = index - b->base;
  auto m = std::partition_point(b->marks.begin(), b->marks.end(), [&](const Mark& x) { return x.at < rel; });
  return {static_cast<std::size_t>(b - blocks_.begin()), static_cast<std::size_t>(m - b->marks.begin())};
}

std::optional<TextMarkers::Ref> TextMarkers::below(std::uint64_t index) const {
  Ref r = lower_bound(static_cast<std::int64_t>(index));
  // Offset 0 means nothing smaller in this block, so the answer is the last marker of the block
  // before; this also covers an index past all markers.
  if (r.offset > 0) return Ref{r.block, r.offset - 1};
  if (r.block == 0) return std::nullopt;
  return Ref{r.block - 1, blocks_[r.block - 1].marks.size() - 1};
}

std::optional<TextMarkers::Ref> TextMarkers::above(std::uint64_t index) const {
  // Searching for index + 1 leaves out a marker exactly at index.
  Ref r = lower_bound(static_cast<std::int64_t>(index) + 1);
  if (r.block == blocks_.size()) return std::nullopt;
  return r;
}

std::optional<TextMarkers::Ref> TextMarkers::starting_at(std::uint64_t index) const {
  Ref r = lower_bound(static_cast<std::int64_t>(index));
  if (r.block == blocks_.size() || at(r) != index) return std::nullopt;
  return r;
}

void TextMarkers::add(Item* item, std::uint64_t at, AnyMap attrs) {
  add(Marker{item, at, attrs.empty() ? nullptr : std::make_unique<AnyMap>(std::move(attrs))});
}

void TextMarkers::add(Marker m) {
  // One marker per item: a second would outlive the flag when the first is taken.
  assert(!m.item->marked);
  m.item->marked = true;
  auto at = static_cast<std::int64_t>(m.at);
  if (blocks_.empty()) {
    blocks_.push_back(Block{at, 0, {}});
    blocks_.back().marks.push_back(Mark{m.item, 0, std::move(m.attrs)});
    size_ = 1;
    return;
  }
  Ref r = lower_bound(at);
  if (r.block == blocks_.size()) {  // after all: the end of the last block
    r.block = blocks_.size() - 1;
    r.offset = blocks_.back().marks.size();
  }
  Block& b = blocks_[r.block];
  b.marks.insert(b.marks.begin() + static_cast<std::ptrdiff_t>(r.offset), Mark{m.item, at - b.base, std::move(m.attrs)});
  b.mark_changed();
  ++size_;
  if (b.marks.size() >= kSplitAt) {
    // The right half keeps the same base, so its relative positions stay valid as they are.
    Block right{b.base, 0, {}};
    auto half = b.marks.begin() + static_cast<std::ptrdiff_t>(b.marks.size() / 2);
    right.marks.assign(std::make_move_iterator(half), std::make_move_iterator(b.marks.end()));
    b.marks.erase(half, b.marks.end());
    b.mark_changed();
    right.mark_changed();
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(r.block) + 1, std::move(right));
  }
}

// Order survives a negative delta only if the markers in the closed gap were taken first: after
// deleting 3 units at 5, those at 5 to 7 must be gone before the one at 8 moves to 5.
void TextMarkers::shift_from(std::uint64_t index, std::int64_t delta) {
  if (delta == 0 || blocks_.empty()) return;
  Ref r = lower_bound(static_cast<std::int64_t>(index));
  if (r.block == blocks_.size()) return;
  std::size_t next = r.block;
  // A block entered midway has its tail moved mark by mark; later blocks move by their base alone.
  if (r.offset > 0) {
    auto& marks = blocks_[r.block].marks;
    for (std::size_t i = r.offset; i < marks.size(); ++i) marks[i].at += delta;
    blocks_[r.block].mark_changed();
    ++next;
  }
  for (std::size_t b = next; b < blocks_.size(); ++b) blocks_[b].base += delta;
}

std::vector<TextMarkers::Marker> TextMarkers::take_range(std::uint64_t from, std::uint64_t to) {
  std::vector<Marker> out;
  auto end = static_cast<std::int64_t>(to);
  Ref r = lower_bound(static_cast<std::int64_t>(from));
  while (r.block < blocks_.size()) {
    Block& b = blocks_[r.block];
    std::size_t o = r.offset;
    while (o < b.marks.size() && b.base + b.marks[o].at < end) ++o;
    for (std::size_t i = r.offset; i < o; ++i) {
      Mark& m = b.marks[i];
      m.item->marked = false;
      out.push_back(Marker{m.item, static_cast<std::uint64_t>(b.base + m.at), std::move(m.attrs)});
    }
    // A marker left at or after the end means later blocks hold none in range.
    bool reached_end = o < b.marks.size();
    b.marks.erase(b.marks.begin() + static_cast<std::ptrdiff_t>(r.offset), b.marks.begin() + static_cast<std::ptrdiff_t>(o));
    size_ -= o - r.offset;
    if (!b.marks.empty()) b.mark_changed();
    if (reached_end) break;
    if (b.marks.empty()) {
      // The next block slides into this slot, so r.block must not advance.
      erase_block_if_empty(r.block);
    } else {
      ++r.block;
    }
    r.offset = 0;
  }
  return out;
}

std::optional<TextMarkers::Marker> TextMarkers::take_item(const Item* item) {
  // The flag spares unmarked items the scan through all blocks, needed because an item doesn't
  // know its index.
  if (!item->marked) return std::nullopt;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    auto& marks = blocks_[b].marks;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].item != item) continue;
      Marker out{marks[i].item, static_cast<std::uint64_t>(blocks_[b].base + marks[i].at), std::move(marks[i].attrs)};
      out.item->marked = false;
      marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(i));
      if (!marks.empty()) blocks_[b].mark_changed();
      --size_;
      erase_block_if_empty(b);
      return out;
    }
  }
  return std::nullopt;
}

void TextMarkers::clear() {
  if (blocks_.empty()) return;
  for (Block& b : blocks_)
    for (Mark& m : b.marks) m.item->marked = false;
  blocks_.clear();
  size_ = 0;
  // Lets an insert notice that markers were dropped while it ran; clearing an empty set doesn't
  // count.
  ++epoch_;
}

void TextMarkers::erase_block_if_empty(std::size_t b) {
  if (blocks_[b].marks.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
}

}  // namespace tarvel::crdt::detail
