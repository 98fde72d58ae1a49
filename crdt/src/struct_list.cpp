// A client's structs in blocks: searched by first clock, split when full.
#include <algorithm>

#include "store.hpp"

namespace tarvel::crdt::detail {

// Whether (b, o) is the last struct whose first clock is at most `clock`:
// what the search answers.
bool StructList::answers(std::size_t b, std::size_t o, std::uint64_t clock) const {
  if (b >= blocks_.size()) return false;
  const std::vector<Item*>& items = blocks_[b].items;
  if (o >= items.size() || items[o]->id.clock > clock) return false;
  if (o + 1 < items.size()) return items[o + 1]->id.clock > clock;
  return b + 1 == blocks_.size() || firsts_[b + 1] > clock;
}

std::pair<std::size_t, std::size_t> StructList::find_at(std::uint64_t clock) const {
  // One update asks for a struct several times (its deletion, collection
  // and merge; an origin and the right origin next to it): the struct
  // found last, or the one after it (a split's right half), answers those
  // without a search through structs elsewhere in memory.
  auto [hb, ho] = hint_;
  if (answers(hb, ho, clock)) return hint_;
  if (answers(hb, ho + 1, clock)) return hint_ = {hb, ho + 1};
  return hint_ = search_at(clock);
}

std::pair<std::size_t, std::size_t> StructList::search_at(std::uint64_t clock) const {
  std::size_t b = 0;
  if (blocks_.size() > 1) {
    // the last block whose first clock <= clock, without branches to mispredict
    const std::uint64_t* base = firsts_.data();
    for (std::size_t n = firsts_.size(); n > 1;) {
      std::size_t half = n / 2;
      base = base[half] <= clock ? base + half : base;
      n -= half;
    }
    b = static_cast<std::size_t>(base - firsts_.data());
  }
  const std::vector<Item*>& items = blocks_[b].items;
  std::size_t last = items.size() - 1;
  const Item* back = items[last];
  if (back->id.clock <= clock || last == 0) return {b, last};
  // clocks grow about evenly: try the interpolated guess first
  std::uint64_t from = items[0]->id.clock;
  double end = static_cast<double>(back->id.clock + back->length());
  auto guess = static_cast<std::size_t>(static_cast<double>(clock - from) / (end - static_cast<double>(from)) *
                                        static_cast<double>(last));
  guess = std::min(guess, last - 1);
  // from the guess outwards in growing steps, as it is mostly near: each
  // probe reads another struct, so few probes beat a search of the block
  std::size_t lo = guess, hi = guess + 1;  // items[lo] <= clock < items[hi] once found
  if (items[guess]->id.clock <= clock) {
    for (std::size_t step = 1; hi < last && items[hi]->id.clock <= clock; step *= 2) {
      lo = hi;
      hi = std::min(last, lo + step);
    }
  } else {
    hi = guess;
    lo = guess > 0 ? guess - 1 : 0;
    for (std::size_t step = 1; lo > 0 && items[lo]->id.clock > clock; step *= 2) {
      hi = lo;
      lo = hi > step ? hi - step : 0;
    }
  }
  while (hi - lo > 1) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (items[mid]->id.clock <= clock) lo = mid;
    else hi = mid;
  }
  return {b, lo};
}

void StructList::reserve_more(std::size_t n) {
  if (n == 0) return;
  if (blocks_.empty()) {
    // an empty first block, its first clock set by the first struct
    blocks_.emplace_back();
    firsts_.push_back(0);
    starts_.push_back(0);
  }
  Block& last = blocks_.back();
  std::size_t want = std::min(kBlock, last.items.size() + n);
  std::size_t cap = last.items.capacity();
  if (cap >= want) return;
  // still geometric for many small updates
  std::size_t to = std::max(want, std::min(kBlock, 2 * cap));
  last.items.reserve(to);
}

const std::vector<std::pair<std::uint64_t, std::uint64_t>>& StructList::deleted_runs() const {
  if (deleted_known_) return deleted_;
  deleted_.clear();
  bool in_run = false;  // the last run is still growing
  each_from(0, [&](const Item* it) {
    if (!it->deleted) in_run = false;
    else if (in_run) deleted_.back().second += it->length();
    else {
      deleted_.emplace_back(it->id.clock, it->length());
      in_run = true;
    }
    return true;
  });
  deleted_known_ = true;
  return deleted_;
}

void StructList::push_back(Item* s) {
  deleted_known_ = false;
  if (blocks_.empty() || blocks_.back().items.size() == kBlock) {
    blocks_.emplace_back();
    firsts_.push_back(s->id.clock);
    starts_.push_back(size_);
  } else if (size_ == 0) {
    firsts_[0] = s->id.clock;  // the block reserve_more made
  }
  blocks_.back().items.push_back(s);
  ++size_;
}

void StructList::insert_at(std::size_t i, Item* s) {
  deleted_known_ = false;
  if (i == size_) {
    push_back(s);
    return;
  }
  // right after struct i - 1 (in its block), or at the very front
  std::size_t b = 0, o = 0;
  if (i > 0) {
    std::tie(b, o) = locate(i - 1);
    if (blocks_[b].items.size() == kBlock) {
      split_block(b);
      std::tie(b, o) = locate(i - 1);
    }
    ++o;
  } else if (blocks_[0].items.size() == kBlock) {
    split_block(0);
  }
  Block& blk = blocks_[b];
  // a block filled by splits grows in eighths, not by doubling: less room held empty
  if (blk.items.size() == blk.items.capacity())
    blk.items.reserve(std::min(kBlock, blk.items.size() + std::max<std::size_t>(blk.items.size() / 8, 8)));
  blk.items.insert(blk.items.begin() + static_cast<std::ptrdiff_t>(o), s);
  if (o == 0) firsts_[b] = s->id.clock;
  ++size_;
  for (std::size_t k = b + 1; k < starts_.size(); ++k) ++starts_[k];
}

void StructList::erase(std::size_t first, std::size_t last) {
  deleted_known_ = false;
  while (first < last) {
    auto [b, o] = locate(first);
    Block& blk = blocks_[b];
    std::size_t n = std::min(last - first, blk.items.size() - o);
    auto at = static_cast<std::ptrdiff_t>(o);
    auto to = static_cast<std::ptrdiff_t>(o + n);
    blk.items.erase(blk.items.begin() + at, blk.items.begin() + to);
    size_ -= n;
    last -= n;
    if (blk.items.empty()) {
      auto bi = static_cast<std::ptrdiff_t>(b);
      blocks_.erase(blocks_.begin() + bi);
      firsts_.erase(firsts_.begin() + bi);
      starts_.erase(starts_.begin() + bi);
    } else if (o == 0) {
      firsts_[b] = blk.items[0]->id.clock;
    }
    renumber_from(b);
  }
}

void StructList::split_block(std::size_t b) {
  Block right;
  Block& left = blocks_[b];
  std::size_t half = left.items.size() / 2;
  auto h = static_cast<std::ptrdiff_t>(half);
  right.items.assign(left.items.begin() + h, left.items.end());
  left.items.resize(half);
  left.items.shrink_to_fit();
  std::uint64_t first = right.items[0]->id.clock;
  auto at = static_cast<std::ptrdiff_t>(b + 1);
  blocks_.insert(blocks_.begin() + at, std::move(right));
  firsts_.insert(firsts_.begin() + at, first);
  starts_.insert(starts_.begin() + at, starts_[b] + half);
}

void StructList::renumber_from(std::size_t b) {
  if (b == 0 && !starts_.empty()) starts_[0] = 0;
  for (std::size_t k = std::max<std::size_t>(b, 1); k < starts_.size(); ++k)
    starts_[k] = starts_[k - 1] + blocks_[k - 1].items.size();
}

}  // namespace tarvel::crdt::detail
