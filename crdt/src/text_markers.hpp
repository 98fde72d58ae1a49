#pragma once
// Known positions in a list, so that edits need not walk from the start:
// live content items with their index and the formatting in force just
// before them, sorted by index in small blocks. An edit moves the index of
// every marker behind it: whole blocks move by their base, so that is
// O(blocks + block) instead of O(markers), and a search is two binary
// searches. An item carries a flag while it is marked (one marker per item).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarvel/crdt/any.hpp"

namespace tarvel::crdt::detail {

struct Item;

class TextMarkers {
 public:
  // A marker as taken out of the set.
  struct Marker {
    Item* item;
    std::uint64_t at;
    std::unique_ptr<AnyMap> attrs;  // null: no formatting
  };
  // A marker's place in the set; valid until the set changes.
  struct Ref {
    std::size_t block;
    std::size_t offset;
  };

  TextMarkers() = default;
  TextMarkers(const TextMarkers&) = delete;
  TextMarkers& operator=(const TextMarkers&) = delete;
  ~TextMarkers() = default;  // the items may be gone already: their flags do not matter then

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Bumped whenever the markers are dropped.
  std::uint64_t epoch() const { return epoch_; }

  // The last marker before `index` / the first one after it.
  std::optional<Ref> below(std::uint64_t index) const;
  std::optional<Ref> above(std::uint64_t index) const;
  // The marker exactly at `index`, if there is one.
  std::optional<Ref> starting_at(std::uint64_t index) const;
  Item* item(Ref r) const { return blocks_[r.block].marks[r.offset].item; }
  std::uint64_t at(Ref r) const {
    const Block& b = blocks_[r.block];
    return static_cast<std::uint64_t>(b.base + b.marks[r.offset].at);
  }
  const AnyMap& attrs(Ref r) const;

  // Marks `item` (not marked yet) as starting at `at`.
  void add(Item* item, std::uint64_t at, AnyMap attrs);
  void add(Marker m);
  // Markers at `index` or after move by `delta`; a negative one must not move
  // them before `index` + delta, where none may be.
  void shift_from(std::uint64_t index, std::int64_t delta);
  // Takes out the markers in [from, to), in order.
  std::vector<Marker> take_range(std::uint64_t from, std::uint64_t to);
  // Takes out the marker of `item` (a search of all: for rare cases).
  std::optional<Marker> take_item(const Item* item);
  // Drops all markers.
  void clear();

 private:
  struct Mark {
    Item* item;
    std::int64_t at;  // from the block's base
    std::unique_ptr<AnyMap> attrs;
  };
  struct Block {
    std::int64_t base = 0;
    std::int64_t last_at = 0;  // marks.back().at, kept here: a search reads no marks of other blocks
    std::vector<Mark> marks;   // never empty
    std::int64_t last() const { return base + last_at; }
    void mark_changed() { last_at = marks.back().at; }
  };
  static constexpr std::size_t kSplitAt = 128;
  // The first marker at `index` or after (block == blocks_.size(): none).
  Ref lower_bound(std::int64_t index) const;
  void erase_block_if_empty(std::size_t b);
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  std::uint64_t epoch_ = 0;
};

}  // namespace tarvel::crdt::detail
