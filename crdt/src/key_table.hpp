#pragma once
// Map keys interned per document: items and maps hold a 4-byte id instead
// of a string of their own, and map lookups compare integers.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvel::crdt::detail {

using KeyId = std::uint32_t;  // 0: no key

class KeyTable {
 public:
  KeyId intern(std::string_view k) {
    if (auto it = index_.find(k); it != index_.end()) return it->second;
    const std::string& s = names_.emplace_back(k);  // a deque keeps the views valid
    auto id = static_cast<KeyId>(names_.size());
    index_.emplace(std::string_view(s), id);
    return id;
  }
  std::optional<KeyId> find(std::string_view k) const {
    auto it = index_.find(k);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const std::string& name(KeyId id) const { return id == 0 ? empty_ : names_[id - 1]; }
  std::size_t size() const { return names_.size(); }

 private:
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, KeyId> index_;
  std::string empty_;
};

}  // namespace tarvel::crdt::detail
