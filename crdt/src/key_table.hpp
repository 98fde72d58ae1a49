#pragma once
// Map keys interned per document: items and maps hold a 4-byte id instead
// of a string of their own, and map lookups compare integers.
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::crdt::detail {

using KeyId = std::uint32_t;  // 0: no key

// Keys are short (field names): eight bytes at a time, no per-byte loop.
inline std::uint64_t key_hash(std::string_view s) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  }
  h ^= h >> 29;
  h *= 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 32);
}

// Open addressing from a key's hash to its id; the names stay with the
// owner, which `name_of(id)` asks. Ids are dense from 1.
class KeyIndex {
 public:
  template <class NameOf>
  KeyId find(std::string_view k, std::uint64_t h, const NameOf& name_of) const {
    if (slots_.empty()) return 0;
    auto tag = static_cast<std::uint32_t>(h);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == 0) return 0;
      if (s.tag == tag && name_of(s.id) == k) return s.id;
    }
  }
  // `id` is new; the table keeps at most half its slots filled.
  void insert(KeyId id, std::uint64_t h) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    place({static_cast<std::uint32_t>(h), id}, h);
    ++count_;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;  // low bits of the hash
    KeyId id = 0;
  };
  void place(Slot s, std::uint64_t h) {
    std::size_t i = h & mask_;
    while (slots_[i].id != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.id != 0) place(s, s.tag);  // the slot needs only the hash's low bits: the tag
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

class KeyTable {
 public:
  KeyId intern(std::string_view k) {
    std::uint64_t h = key_hash(k);
    if (KeyId id = index_.find(k, h, name_of()); id != 0) return id;
    names_.emplace_back(k);  // a deque keeps the names in place
    auto id = static_cast<KeyId>(names_.size());
    index_.insert(id, h);
    return id;
  }
  std::optional<KeyId> find(std::string_view k) const {
    if (KeyId id = index_.find(k, key_hash(k), name_of()); id != 0) return id;
    return std::nullopt;
  }
  const std::string& name(KeyId id) const { return id == 0 ? empty_ : names_[id - 1]; }
  std::size_t size() const { return names_.size(); }
  // An empty table takes distinct names and the index that interning them in order built:
  // the state interning them here would reach, each name keeping its id.
  void adopt(std::span<const std::string_view> names, const KeyIndex& index) {
    names_.assign(names.begin(), names.end());
    index_ = index;
  }

 private:
  struct NameOf {
    const std::deque<std::string>* names;
    std::string_view operator()(KeyId id) const { return (*names)[id - 1]; }
  };
  NameOf name_of() const { return {&names_}; }
  std::deque<std::string> names_;
  KeyIndex index_;
  std::string empty_;
};

// The keys of one update while it is decoded: views into its bytes, which
// outlive the decoded update until the document has interned them.
class UpdateKeys {
 public:
  KeyId intern(std::string_view k) {
    // updates mostly repeat the key just read (a map's fields, written in turn)
    if (last_ != 0 && names_[last_ - 1] == k) return last_;
    // Field names come back once per map that has them: a short key is its length and its
    // bytes in one word, which a small table of recent ones answers without the index.
    Recent* recent = nullptr;
    std::uint64_t word = 0;
    if (k.size() <= 8) {
      if (!k.empty()) std::memcpy(&word, k.data(), k.size());
      recent = &recent_[((word ^ k.size()) * 0x9e3779b97f4a7c15ull) >> (64 - kRecentBits)];
      if (recent->id != 0 && recent->word == word && recent->size == k.size()) return last_ = recent->id;
    }
    std::uint64_t h = key_hash(k);
    KeyId id = index_.find(k, h, [this](KeyId i) { return names_[i - 1]; });
    if (id == 0) {
      names_.push_back(k);
      id = static_cast<KeyId>(names_.size());
      index_.insert(id, h);
    }
    if (recent != nullptr) *recent = {word, static_cast<std::uint32_t>(k.size()), id};
    last_ = id;
    return id;
  }
  std::string_view name(KeyId id) const { return names_[id - 1]; }
  std::size_t size() const { return names_.size(); }
  // Distinct, in id order, and the index that holds them, for KeyTable::adopt.
  std::span<const std::string_view> names() const { return names_; }
  const KeyIndex& index() const { return index_; }
  // Empty again; an update that read no key (a text edit) leaves nothing to clear.
  void clear() {
    if (!names_.empty()) *this = UpdateKeys();
  }

 private:
  struct Recent {
    std::uint64_t word = 0;
    std::uint32_t size = 0;
    KeyId id = 0;
  };
  static constexpr unsigned kRecentBits = 6;
  std::vector<std::string_view> names_;
  KeyIndex index_;
  KeyId last_ = 0;
  Recent recent_[std::size_t{1} << kRecentBits] = {};
};

}  // namespace tarvel::crdt::detail
