#pragma once
// The snapshot of one selected element of the active board, as the selection event gave it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {

// An element's capability names in order, packed into one string (each name after its length):
// a short list lives inside the record, so the toolbar's passes over thousands of selected
// elements read no memory beside the records.
class CapabilityList {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    iterator() = default;
    std::string_view operator*() const { return {at_ + width_, length_}; }
    iterator& operator++() {
      at_ += width_ + length_;
      read();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    friend class CapabilityList;
    iterator(const char* at, const char* end) : at_(at), end_(end) { read(); }
    void read();
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::size_t width_ = 0;   // bytes of the length in front of the name
    std::size_t length_ = 0;  // bytes of the name
  };
  using const_iterator = iterator;
  using value_type = std::string_view;

  CapabilityList() = default;
  CapabilityList(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) push_back(n);
  }
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view> &&
             (!std::same_as<std::remove_cvref_t<R>, CapabilityList>)
  CapabilityList(const R& names) {  // NOLINT: a list of names is a capability list
    for (const auto& n : names) push_back(std::string_view(n));
  }

  void push_back(std::string_view name);
  // Inline: the toolbar asks it of every selected element, and names under 128 bytes (one
  // length byte) are all there are in practice.
  bool contains(std::string_view name) const {
    const char* at = packed_.data();
    const char* const end = at + packed_.size();
    while (at < end) {
      const std::size_t length = static_cast<unsigned char>(*at);
      if (length >= 0x80u) return contains_long(name);
      const char* text = at + 1;
      if (length == name.size() && same_letters(text, name)) return true;
      at = text + length;
    }
    return false;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  iterator begin() const { return {packed_.data(), packed_.data() + packed_.size()}; }
  iterator end() const { return {packed_.data() + packed_.size(), packed_.data() + packed_.size()}; }

  friend bool operator==(const CapabilityList&, const CapabilityList&) = default;

 private:
  // Names are short: a loop over their letters beats calling memcmp.
  static bool same_letters(const char* text, std::string_view name) {
    if (name.size() > 16) return name.compare(0, name.size(), text, name.size()) == 0;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (text[i] != name[i]) return false;
    return true;
  }
  bool contains_long(std::string_view name) const;

  std::string packed_;
  std::uint32_t count_ = 0;
};

struct SelectedElement {
  std::uint64_t id = 0;
  std::string entity_type;
  CapabilityList capabilities;
  nlohmann::json ui;  // the element's toolbar properties
  bool locked = false;
};

}  // namespace tarvel::desktop
