#pragma once
// The content of an item in 14 bytes. Strings of up to six UTF-16 units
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

class Encoder;

struct Branch;

// Order = wire content ref - 1.
// The values are the content numbers of version-1 updates: decoding and
// encoding both switch on this one enum.
enum class ContentKind : std::uint8_t { Deleted = 1, Json, Binary, String, Embed, Format, Type, Any, Doc };
static_assert(static_cast<int>(ContentKind::Deleted) == 1 && static_cast<int>(ContentKind::Json) == 2 &&
              static_cast<int>(ContentKind::Binary) == 3 && static_cast<int>(ContentKind::String) == 4 &&
              static_cast<int>(ContentKind::Embed) == 5 && static_cast<int>(ContentKind::Format) == 6 &&
              static_cast<int>(ContentKind::Type) == 7 && static_cast<int>(ContentKind::Any) == 8 &&
              static_cast<int>(ContentKind::Doc) == 9);


struct ContentFormat {
  std::string key;
  Any value;
};
struct ContentDoc {
  std::string guid;
  Any opts;
};

// Its word is read and written by copy: 2-byte alignment (of the inline
// units) is all it needs, so that an item packs it without padding.
class alignas(2) Content {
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
  // One value (what a map entry holds): scalars and short strings inline.
  static Content any_one(Any value);
  static Content binary(Binary data);
  static Content embed(Any value);
  static Content format(std::string key, Any value);
  static Content doc(std::string guid, Any opts);

  ContentKind kind() const { return kind_; }
  bool is(ContentKind k) const { return kind_ == k; }
  std::uint8_t wire_ref() const { return static_cast<std::uint8_t>(kind_); }
  bool countable() const { return kind_ != ContentKind::Deleted && kind_ != ContentKind::Format; }
  std::uint64_t length() const {
    switch (kind_) {
      case ContentKind::Deleted: return deleted_len();
      case ContentKind::String: return str_size();
      case ContentKind::Json:
      case ContentKind::Any: return values_size();
      default: return 1;
    }
  }

  // Accessors of one kind; the kind must match.
  std::uint64_t deleted_len() const { return load<std::uint64_t>(kWord); }
  std::u16string_view str() const { return {str_data(), str_size()}; }
  Branch* type() const { return load<Branch*>(kWord); }
  // The values of a JSON or Any content.
  std::size_t values_size() const { return aux_ == kList ? list().size() : 1; }
  Any value(std::size_t i) const;
  // Calls f(const Any&) for the values from index `from` on.
  template <class F>
  void each_value(std::size_t from, F&& f) const {
    if (aux_ == kList) {
      const std::vector<Any>& v = list();
      for (std::size_t i = from; i < v.size(); ++i) f(v[i]);
    } else if (aux_ == kOne) {
      if (from == 0) f(*load<Any*>(kWord));
    } else if (from == 0) {  // made on the spot
      f(value(0));
    }
  }
  // Writes the values from `from` on as lib0 any values, inline ones
  // without making an Any of them.
  void write_any_values(Encoder& e, std::size_t from) const;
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
  // aux_ of JSON and Any contents: how the values are kept
  static constexpr std::uint8_t kList = 0;       // a vector behind the pointer
  static constexpr std::uint8_t kOne = 1;        // one value behind the pointer
  static constexpr std::uint8_t kNumber = 2;     // a double at kWord
  static constexpr std::uint8_t kBool = 3;       // a byte at kWord
  static constexpr std::uint8_t kNull = 4;
  static constexpr std::uint8_t kUndefined = 5;
  static constexpr std::uint8_t kShortText = 6;  // UTF-8 of up to kShortText bytes, its size first
  static constexpr std::uint8_t kNumbers = 7;    // an array of numbers: the doubles behind the pointer
  static constexpr std::size_t kShortTextMax = 11;
  static constexpr std::size_t kInline = 6;
  static constexpr std::size_t kSize = 0;
  static constexpr std::size_t kWord = 4;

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
    switch (kind_) {
      case ContentKind::String: return heap_str();
      case ContentKind::Json:
      case ContentKind::Any: return aux_ <= kOne || aux_ == kNumbers;
      case ContentKind::Deleted:
      case ContentKind::Type: return false;
      default: return true;
    }
  }
  const std::vector<Any>& list() const { return *load<std::vector<Any>*>(kWord); }
  // The values as one list, taken out of this content (which is then to be overwritten).
  std::vector<Any> take_values();
  void release();  // frees what lies behind the pointer; the content is then to be overwritten
  bool heap_str() const { return aux_ == kHeap; }
  std::size_t str_size() const { return heap_str() ? load<std::uint32_t>(kSize) : aux_; }
  const char16_t* str_data() const;
  char16_t* str_data_mut() { return const_cast<char16_t*>(str_data()); }
  void assign_str(std::u16string_view s);

  // The kind comes first, next to what a list walk reads of the item.
  ContentKind kind_ = ContentKind::Deleted;
  std::uint8_t aux_ = 0;  // string: inline size, or kHeap; JSON / Any: kList .. kShortText
  // inline string units; or a string's size (at kSize) and a pointer, a
  // length or a branch (at kWord)
  unsigned char bytes_[12];
};

static_assert(sizeof(Content) == 14);

}  // namespace tarvel::crdt::detail
