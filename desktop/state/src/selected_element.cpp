#include "tarvel/desktop/state/selected_element.hpp"

namespace tarvel::desktop {
namespace {

// A name's length is written seven bits a byte, low bits first, the top bit saying more follow.
struct Length {
  std::size_t value = 0;
  std::size_t width = 0;
};

Length read_length(const char* at, const char* end) {
  Length out;
  for (unsigned shift = 0; at + out.width < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(at[out.width++]);
    out.value |= std::size_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80u) == 0) break;
  }
  return out;
}

}  // namespace

void CapabilityList::iterator::read() {
  if (at_ == end_) {
    width_ = length_ = 0;
    return;
  }
  const Length l = read_length(at_, end_);
  width_ = l.width;
  length_ = l.value;
}

void CapabilityList::push_back(std::string_view name) {
  std::size_t n = name.size();
  do {
    const auto low = static_cast<unsigned char>(n & 0x7Fu);
    n >>= 7;
    packed_.push_back(static_cast<char>(n != 0 ? low | 0x80u : low));
  } while (n != 0);
  packed_.append(name);
  ++count_;
}

// The whole walk, for a list holding a name of 128 bytes or more.
bool CapabilityList::contains_long(std::string_view name) const {
  const char* at = packed_.data();
  const char* const end = at + packed_.size();
  while (at < end) {
    std::size_t length = static_cast<unsigned char>(*at);
    std::size_t width = 1;
    if (length >= 0x80u) {
      const Length l = read_length(at, end);
      length = l.value;
      width = l.width;
    }
    const char* text = at + width;
    if (length == name.size() && same_letters(text, name)) return true;
    at = text + length;
  }
  return false;
}

}  // namespace tarvel::desktop
