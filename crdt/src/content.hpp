#pragma once
// The content of an item in 16 bytes. Strings of up to seven UTF-16 units
// (most typed and most decoded text items) live inline; longer strings and
// the rarer kinds live behind one pointer, so that every item stays small.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/crdt/any.hpp"

namespace tarvel::crdt::detail {

struct Branch;

// Order = wire content ref - 1.
enum class ContentKind : std::uint8_t { Deleted, Json, Binary, String, Embed, Format, Type, Any, Doc };

struct ContentFormat {
  std::string key;
  Any value;
};
struct ContentDoc {
  std::string guid;
  Any opts;
};

class alignas(8) Content {
 public:
  Content() noexcept { set_deleted(0); }
  ~Content() {
    if (owns()) release();
  }
  Content(Content&& o) noexcept { steal(o); }
  Content& operator=(Content&& o) noexcept {
    if (this != &o) {
      if (owns()) release();
      steal(o);
    }
    return *this;
  }
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  static Content deleted(std::uint64_t len);
  static Content string(std::u16string_view s);
  static Content string_from_utf8(std::string_view s);  // as utf8_to_utf16 converts
  static Content type(Branch* b);
  static Content json(std::vector<Any> values);  // Undefined stands for the text "undefined"
  static Content any(std::vector<Any> values);
  static Content binary(Binary data);
  static Content embed(Any value);
  static Content format(std::string key, Any value);
  static Content doc(std::string guid, Any opts);

  ContentKind kind() const { return kind_; }
  bool is(ContentKind k) const { return kind_ == k; }
  std::uint8_t wire_ref() const { return static_cast<std::uint8_t>(kind_) + 1; }
  bool countable() const { return kind_ != ContentKind::Deleted && kind_ != ContentKind::Format; }
  std::uint64_t length() const;

  // Accessors of one kind; the kind must match.
  std::uint64_t deleted_len() const { return load<std::uint64_t>(kWord); }
  std::u16string_view str() const { return {str_data(), str_size()}; }
  Branch* type() const { return load<Branch*>(kWord); }
  const std::vector<Any>& values() const { return *load<std::vector<Any>*>(kWord); }
  std::vector<Any>& values() { return *load<std::vector<Any>*>(kWord); }
  const Binary& binary() const { return *load<Binary*>(kWord); }
  const Any& embed() const { return *load<Any*>(kWord); }
  const ContentFormat& format() const { return *load<ContentFormat*>(kWord); }
  const ContentDoc& doc() const { return *load<ContentDoc*>(kWord); }

  Branch* type_or_null() const { return kind_ == ContentKind::Type ? type() : nullptr; }
  const ContentFormat* format_or_null() const { return kind_ == ContentKind::Format ? &format() : nullptr; }

  void append_str(std::u16string_view s);
  // Keeps [0, offset) and returns the rest; kinds of length 1 do not split.
  Content split(std::uint64_t offset);
  // Appends `right` when both are of one mergeable kind.
  bool merge(Content& right);
  // A deep copy; a type's copy refers to the same branch.
  Content clone() const;

 private:
  static constexpr std::uint8_t kHeap = 0x80;  // aux_ of a string kept behind the pointer
  static constexpr std::size_t kInline = 7;
  static constexpr std::size_t kSize = 0;
  static constexpr std::size_t kWord = 6;

  // parentheses, not braces: a vector of Any would become one Any holding it
  template <class T, class... A>
  static Content boxed(ContentKind kind, A&&... a) {
    Content c;
    c.kind_ = kind;
    c.store<T*>(kWord, new T(std::forward<A>(a)...));
    return c;
  }
  template <class T>
  T load(std::size_t at) const {
    T v;
    std::memcpy(&v, bytes_ + at, sizeof(T));
    return v;
  }
  template <class T>
  void store(std::size_t at, T v) {
    std::memcpy(bytes_ + at, &v, sizeof(T));
  }
  void set_deleted(std::uint64_t len) {
    kind_ = ContentKind::Deleted;
    aux_ = 0;
    store<std::uint64_t>(kWord, len);
  }
  void steal(Content& o) {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Content));
    o.set_deleted(0);
  }
  // whether anything lies behind the pointer
  bool owns() const {
    if (kind_ == ContentKind::String) return heap_str();
    return kind_ != ContentKind::Deleted && kind_ != ContentKind::Type;
  }
  void release();  // frees what lies behind the pointer; the content is then to be overwritten
  bool heap_str() const { return aux_ == kHeap; }
  std::size_t str_size() const { return heap_str() ? load<std::uint32_t>(kSize) : aux_; }
  const char16_t* str_data() const;
  char16_t* str_data_mut() { return const_cast<char16_t*>(str_data()); }
  void assign_str(std::u16string_view s);

  // The kind comes first, next to what a list walk reads of the item.
  ContentKind kind_ = ContentKind::Deleted;
  std::uint8_t aux_ = 0;  // string: inline size, or kHeap
  // inline string units; or a string's size (at kSize) and a pointer, a
  // length or a branch (at kWord, 8-byte aligned within the content)
  unsigned char bytes_[14];
};

static_assert(sizeof(Content) == 16);

}  // namespace tarvel::crdt::detail
