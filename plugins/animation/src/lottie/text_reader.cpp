// The text stage: the document, its assets, layers and layer transforms read straight from the
// text, shape items buffered as trees for the buffered stage.
#include <algorithm>
#include <bitset>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "buffered.hpp"
#include "record_tables.hpp"
#include "tarvel/plugins/animation/lottie/reader.hpp"
#include "tarvel/utils/json_reader.hpp"
#include "tarvel/utils/json_scan.hpp"

namespace tarvel::plugin_animation::lottie {
namespace detail {
namespace {

using nlohmann::json;


// Only picks the number branch from the first byte; the literal itself is judged by
// utils::scan_json_number, so a lone '-' gets past here and is left for the scan. A leading '+' or
// '.' is no number.
bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// The value of a number literal as the tree keeps it: an integer that fits 64 bits as an
// integer, everything else as a double.
json number_value(const char* b, const char* e, bool integer) {
  if (integer) {
    // A minus sign picks the signed type and its absence the unsigned one, so 18446744073709551615
    // is still kept exactly. The kind chosen here is what integer() later branches on.
    if (*b == '-') {
      std::int64_t i = 0;
      if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) return json(i);
    } else {
      std::uint64_t u = 0;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) return json(u);
    }
  }
  double d = 0;
  // Also reached by whole numbers beyond 64 bits: 18446744073709551616 fails from_chars above and
  // becomes a double, which integer() then refuses as a wrong type.
  std::from_chars(b, e, d);
  return json(d);
}

// A cursor over text it does not own, so the text must outlive it. Each reader skips leading
// blanks, and on success leaves p_ just past its value. On failure p_ stays near the fault, the
// message travels up unchanged and the reader is finished: depth_, repeats_ and half-filled
// outputs are not rolled back. The public readers are what the record tables call through
// kFields[i].read.
class TextFields {
 public:
  explicit TextFields(std::string_view text) : begin_(text.data()), p_(begin_), end_(begin_ + text.size()) {}
  const char* begin() const { return begin_; }
  const char* position() const { return p_; }

  // The text must hold exactly one record with nothing but blanks around it: `{} 1` fails at the
  // 1.
  Status document(LottieAnimation& out) {
    ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (auto r = record(out); !r) return r;
    ws();
    if (p_ != end_) return fail("trailing characters");
    return {};
  }

  // ---- field readers ----
  Status text(std::string& out) {
    ws();
    if (p_ == end_ || *p_ != '"') return mismatch("a string");
    return string(&out);
  }
  Status opt_text(std::optional<std::string>& out) {
    auto null = take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    // A null clears the optional; any other value is emplaced first and read in place, so after a
    // failure the optional is engaged but its content means nothing.
    if (*null) return out.reset(), Status{};
    return text(out.emplace());
  }
  Status i32(std::int32_t& out) { return integer(out, "i32"); }
  Status u32(std::uint32_t& out) { return integer(out, "u32"); }
  Status f32(float& out) {
    ws();
    if (p_ == end_ || !starts_number(*p_)) return mismatch("f32");
    const char* b = p_;
    const char* e = utils::scan_json_number(p_, end_, nullptr);
    if (!e) return fail("invalid number");
    double d = 0;
    std::from_chars(b, e, d);
    // Whole numbers are accepted as well as fractions; the value is parsed as a double and then
    // narrowed, so digits beyond float precision are lost.
    out = static_cast<float>(d);
    p_ = e;
    return {};
  }
  template <class T, class Read>
  Status optional(std::optional<T>& out, Read read) {
    auto null = take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return out.reset(), Status{};
    return (this->*read)(out.emplace());
  }
  Status opt_bool(std::optional<bool>& out) { return optional(out, &TextFields::boolean); }
  Status opt_i32(std::optional<std::int32_t>& out) { return optional(out, &TextFields::i32); }
  Status opt_u32(std::optional<std::uint32_t>& out) { return optional(out, &TextFields::u32); }
  Status opt_f32(std::optional<float>& out) { return optional(out, &TextFields::f32); }
  Status opt_property(OptionalProperty& out) { return optional(out, &TextFields::record<AnimatedProperty>); }
  Status any(utils::JsonBox& out) {
    // The flag is narrowed to this one value, so a repeated key inside it does not count against
    // the shape or value being read around it. The outer state is put back once the tree is
    // settled.
    const bool before = repeats_;
    repeats_ = false;
    json value;
    if (auto r = tree(value); !r) return r;
    if (repeats_) settle_repeats(value);
    repeats_ = before;
    out = utils::JsonBox(std::move(value));
    return {};
  }
  Status shapes(std::vector<LottieShape>& out) { return list(out, &TextFields::shape); }
  Status layers(std::vector<LottieLayer>& out) { return list(out, &TextFields::record<LottieLayer>); }
  Status assets(std::vector<LottieAsset>& out) { return list(out, &TextFields::record<LottieAsset>); }

  template <class Rec>
  Status record(Rec& out) {
    using R = Record<Rec>;
    // One table per record type, built at compile time. Its order matters, since the array form
    // below assigns elements by position, and it may hold at most 32 fields, the size of `seen`.
    static constexpr auto kFields = R::template fields<TextFields>();
    ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ == '{') {
      if (auto r = enter(); !r) return r;
      std::bitset<32> seen;
      ws();
      if (p_ != end_ && *p_ == '}') {
        ++p_;
      } else {
        for (;;) {
          if (auto r = key(); !r) return r;
          // The key is turned into an index at once because reading the field may go through
          // nested records that overwrite key_. From here on only i and the table are used.
          const int i = field_index(kFields, key_);
          if (i < 0) {
            if (auto r = skip_value(); !r) return r;
          } else {
            // A known key may come once only, and the second one fails before its value is read.
            // Repeats of unknown keys pass, since they are skipped without being recorded.
            if (seen[i]) return fail(duplicate_field(kFields[i].key));
            seen.set(i);
            if (auto r = kFields[i].read(*this, out); !r) return r;
          }
          auto more = next_member('}');
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
        }
      }
      --depth_;
      // Required fields can be checked only after the closing brace, as keys come in any order.
      // Absent fields that are not required keep whatever `out` held before.
      for (std::size_t i = 0; i < kFields.size(); ++i)
        if (!seen[i] && kFields[i].need == Need::required) return fail(utils::missing_field(kFields[i].key));
      return {};
    }
    if (*p_ == '[') {
      if (auto r = enter(); !r) return r;
      std::size_t count = 0;
      ws();
      if (p_ != end_ && *p_ == ']') {
        ++p_;
      } else {
        for (;;) {
          // The array form takes one element per field in table order. With a table of 3 fields, a
          // fourth element fails here before it is read, while exactly 3 end the loop through
          // next_member.
          if (count == kFields.size()) return fail("trailing characters");
          if (auto r = kFields[count].read(*this, out); !r) return r;
          ++count;
          auto more = next_member(']');
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
        }
      }
      --depth_;
      // A short array is fine as long as each field it leaves out has a default; otherwise m is
      // nonnegative and is the length given in the message, not the count read.
      if (const int m = first_without_default(kFields, count); m >= 0)
        return fail(utils::invalid_length(static_cast<std::size_t>(m), R::array));
      return {};
    }
    return mismatch(R::name);
  }

 private:
  void ws() { p_ = utils::skip_json_space(p_, end_); }

  Status enter() {
    // Must be called with p_ on the opening byte, and whoever calls it must lower depth_ again
    // after the closing byte. The count rises before the test, so the container that would bring
    // depth_ to kNestingBudget is already refused.
    if (++depth_ >= kNestingBudget) return fail("recursion limit exceeded");
    ++p_;
    return {};
  }

  // After a member or element: true past a ',', false past the closing byte.
  std::expected<bool, std::string> next_member(char close) {
    ws();
    if (p_ != end_ && *p_ == ',') {
      ++p_;
      ws();
      // Caught here, for `[1, ]` as for `[1,]`, so that a true result means the caller can go
      // straight on to read another key or element.
      if (p_ != end_ && *p_ == close) return std::unexpected(std::string("trailing comma"));
      return true;
    }
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return false;
    }
    if (p_ == end_) return std::unexpected(std::string(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
    return std::unexpected(std::string(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
  }

  // An object key and its ':' into key_.
  Status key() {
    ws();
    if (p_ == end_) return fail("EOF while parsing an object");
    if (*p_ != '"') return fail("key must be a string");
    if (auto r = string(&key_); !r) return r;
    ws();
    if (p_ == end_ || *p_ != ':') return fail(p_ == end_ ? "EOF while parsing an object" : "expected `:`");
    ++p_;
    return {};
  }

  Status string(std::string* out) {
    // A null `out` only checks the string and steps over it. p_ moves on success alone, so a bad
    // string is reported at its opening quote.
    const char* e = utils::scan_json_string(p_, end_, out);
    if (!e) return fail("invalid string");
    p_ = e;
    return {};
  }

  Status boolean(bool& out) {
    ws();
    if (literal("true")) return out = true, Status{};
    if (literal("false")) return out = false, Status{};
    return mismatch("a boolean");
  }

  bool literal(std::string_view word) {
    // The length is compared first so the view never runs past end_. What follows the word is not
    // looked at: in `nullx` the word matches and the x is then refused by next_member or document.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // True past a null; an n that does not begin one is a syntax error.
  std::expected<bool, std::string> take_null() {
    ws();
    // No other JSON value begins with n, so one byte decides. On false nothing but blanks was
    // consumed, and the caller can read the value from p_.
    if (p_ == end_ || *p_ != 'n') return false;
    if (!literal("null")) return std::unexpected(std::string("expected ident"));
    return true;
  }

  template <class T>
  Status integer(T& out, std::string_view name) {
    ws();
    if (p_ == end_ || !starts_number(*p_)) return mismatch(name);
    bool whole = false;
    const char* b = p_;
    const char* e = utils::scan_json_number(p_, end_, &whole);
    if (!e) return fail("invalid number");
    const json value = number_value(b, e, whole);
    if (!value.is_number_integer()) return fail(utils::invalid_type(value, name));
    // Unsigned values are compared as unsigned, because one above the signed 64-bit maximum would
    // turn negative if cast. For an i32, 3000000000 exceeds 2147483647 and is refused; for a u32,
    // -1 takes the signed branch and falls below the minimum of 0.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                          : value.get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                                value.get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
    if (!fits) return fail(utils::invalid_value(value, name));
    out = value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>()) : static_cast<T>(value.get<std::int64_t>());
    p_ = e;
    return {};
  }

  // The value at the reader, described for an invalid-type message; syntax faults as theirs.
  Status mismatch(std::string_view expected) {
    // Never succeeds. Callers skip blanks first, so p_ is on the value's first byte and stays
    // there for the reported position. Scalars are parsed in full for the message, while a
    // container is described by an empty one of its kind and its contents are not checked.
    if (p_ == end_) return fail("EOF while parsing a value");
    json found;
    switch (*p_) {
      case '{': found = json::object(); break;
      case '[': found = json::array(); break;
      case '"': {
        std::string s;
        if (!utils::scan_json_string(p_, end_, &s)) return fail("invalid string");
        found = std::move(s);
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        const char* at = p_;
        if (literal("true")) found = true;
        else if (literal("false")) found = false;
        else if (literal("null")) found = nullptr;
        else return fail("expected ident");
        // literal() moved p_ past the word; it goes back so the error points at the start of the
        // value.
        p_ = at;
        break;
      }
      default: {
        if (!starts_number(*p_)) return fail("expected value");
        bool whole = false;
        const char* e = utils::scan_json_number(p_, end_, &whole);
        if (!e) return fail("invalid number");
        found = number_value(p_, e, whole);
      }
    }
    return fail(utils::invalid_type(found, expected));
  }

  template <class T>
  Status list(std::vector<T>& out, Status (TextFields::*read_one)(T&)) {
    ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ != '[') return mismatch("a sequence");
    if (auto r = enter(); !r) return r;
    ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return {};
    }
    for (;;) {
      // Elements are built in place. The reference stays valid during the read because read_one
      // sees only the element and cannot grow `out` itself.
      if (auto r = (this->*read_one)(out.emplace_back()); !r) return r;
      auto more = next_member(']');
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
    --depth_;
    return {};
  }

  // One shape item: its "ty" taken out, everything else buffered, then its record read.
  Status shape(LottieShape& out) {
    ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    // Repeats are tracked per shape: the flag starts clear, is handed to read_buffered_shape with
    // the tree, and the outer value is then restored.
    const bool before = repeats_;
    repeats_ = false;
    std::optional<std::size_t> tag;
    json rest;
    if (*p_ == '{') {
      if (auto r = enter(); !r) return r;
      rest = json::object();
      if (auto r = members_into(rest, &tag); !r) return r;
      // Known only once the object has closed, because "ty" may stand anywhere among the members;
      // a syntax fault further on is therefore reported first.
      if (!tag) return fail(utils::missing_field("ty"));
    } else if (*p_ == '[') {
      if (auto r = enter(); !r) return r;
      ws();
      if (p_ != end_ && *p_ == ']') return fail(utils::missing_field("ty"));
      // In the array form the first element is the tag and the others become `rest` in order.
      // `["gr"]` gives an empty `rest`, as elements_into then meets the closing bracket at once.
      auto t = read_shape_tag();
      if (!t) return std::unexpected(std::move(t.error()));
      tag = *t;
      rest = json::array();
      if (auto r = elements_into(rest, true); !r) return r;
    } else {
      return mismatch("internally tagged enum LottieShape");
    }
    auto shape = read_buffered_shape(*tag, rest, repeats_);
    repeats_ = before;
    if (!shape) return std::unexpected(std::move(shape.error()));
    out = std::move(*shape);
    return {};
  }

  // In a layer's "shapes" only a string names the kind.
  std::expected<std::size_t, std::string> read_shape_tag() {
    ws();
    if (p_ == end_ || *p_ != '"') {
      auto r = mismatch("variant identifier");
      return std::unexpected(std::move(r.error()));
    }
    // key_ serves as scratch space here; members_into has already compared it with "ty" and no
    // longer needs it.
    if (auto r = string(&key_); !r) return std::unexpected(std::move(r.error()));
    return shape_tag_from_str(key_);
  }

  void add_member(json& object, std::string key, json value) {
    auto& members = object.get_ref<json::object_t&>();
    // The first value stays under its own key. try_emplace leaves `value` untouched when the key
    // is taken, so it can still be moved below.
    if (members.try_emplace(key, std::move(value)).second) return;
    // Later values share one marked entry and the last wins: `{"a":1,"a":2,"a":3}` leaves 1 under
    // "a" and 3 under the marked key. repeats_ tells any() and shape() that such entries exist.
    members.insert_or_assign(std::string(kRepeatMark) + key, std::move(value));
    repeats_ = true;
  }

  // The members of an object just entered, up to its closing brace, into `object`; with `tag`
  // a "ty" member is a shape's tag, read as such and kept apart.
  Status members_into(json& object, std::optional<std::size_t>* tag) {
    ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (auto r = key(); !r) return r;
        if (tag && key_ == "ty") {
          if (*tag) return fail(duplicate_field("ty"));
          auto t = read_shape_tag();
          if (!t) return std::unexpected(std::move(t.error()));
          *tag = *t;
        } else {
          // The name is moved out before the value is read, since any object inside that value
          // reuses key_.
          std::string name = std::move(key_);
          json value;
          if (auto r = tree(value); !r) return r;
          add_member(object, std::move(name), std::move(value));
        }
        auto more = next_member('}');
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
      }
    }
    --depth_;
    return {};
  }

  // The elements of an array just entered, up to its closing bracket, onto `array`;
  // `after_first` when its first element was read already.
  Status elements_into(json& array, bool after_first) {
    ws();
    if (!after_first && p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      // With the first element already read, the loop must begin at the separator; otherwise it
      // begins at a value. An empty array was handled above, so a value is due.
      for (bool first = !after_first;; first = false) {
        if (!first) {
          auto more = next_member(']');
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
        }
        if (auto r = tree(array.emplace_back()); !r) return r;
      }
    }
    --depth_;
    return {};
  }

  // Any value into a tree; containers spend the nesting budget, so the recursion is bounded.
  Status tree(json& out) {
    ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    switch (*p_) {
      case '{':
        if (auto r = enter(); !r) return r;
        out = json::object();
        // No tag is passed, so "ty" in a nested object is an ordinary member and stays in the tree
        // for the buffered stage.
        return members_into(out, nullptr);
      case '[':
        if (auto r = enter(); !r) return r;
        out = json::array();
        return elements_into(out, false);
      case '"': {
        std::string s;
        if (auto r = string(&s); !r) return r;
        out = std::move(s);
        return {};
      }
      case 't':
        if (!literal("true")) return fail("expected ident");
        out = true;
        return {};
      case 'f':
        if (!literal("false")) return fail("expected ident");
        out = false;
        return {};
      case 'n':
        if (!literal("null")) return fail("expected ident");
        out = nullptr;
        return {};
      default: {
        if (!starts_number(*p_)) return fail("expected value");
        bool whole = false;
        const char* e = utils::scan_json_number(p_, end_, &whole);
        if (!e) return fail("invalid number");
        out = number_value(p_, e, whole);
        p_ = e;
        return {};
      }
    }
  }

  // A value of a key no record knows: checked well-formed and dropped, at any depth, without
  // the budget and without recursion.
  Status skip_value() {
    std::string open;  // the unclosed containers, innermost last
    for (;;) {
      ws();
      if (p_ == end_) return fail("EOF while parsing a value");
      const char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        ws();
        // An empty container is a complete value and falls through to the closing loop. A
        // non-empty one is pushed, and the outer loop goes round for its first value, after its
        // key if it is an object.
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
        } else {
          open.push_back(c);
          if (c == '{') {
            if (auto r = key(); !r) return r;
          }
          continue;
        }
      } else if (c == '"') {
        if (auto r = string(nullptr); !r) return r;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal("true") && !literal("false") && !literal("null")) return fail("expected ident");
      } else if (starts_number(c)) {
        const char* e = utils::scan_json_number(p_, end_, nullptr);
        if (!e) return fail("invalid number");
        p_ = e;
      } else {
        return fail("expected value");
      }
      // Past one value: close what ends here, or step to the next member or element.
      for (;;) {
        // In `{"a":[1]}` the stack is `{[` when the 1 is passed; `]` pops one, `}` pops the other,
        // and the empty stack ends the skip. After a comma the loop breaks instead to read the
        // next value.
        if (open.empty()) return {};
        const char close = open.back() == '{' ? '}' : ']';
        auto more = next_member(close);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) {
          if (open.back() == '{') {
            if (auto r = key(); !r) return r;
          }
          break;
        }
        open.pop_back();
      }
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  // Containers now open through enter(); those passed by skip_value are not counted.
  int depth_ = 0;
  // Set by add_member, and given its scope by any() and shape().
  bool repeats_ = false;
  // One buffer for every key and shape tag, valid only until the next is read.
  std::string key_;
};

}  // namespace
}  // namespace detail

std::expected<LottieAnimation, std::string> parse_lottie_animation(std::string_view text) {
  detail::TextFields reader(text);
  LottieAnimation animation;
  if (auto r = reader.document(animation); !r) {
    const char* at = reader.position();
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(reader.begin(), at, '\n'));
    const char* line_start = at;
    while (line_start != reader.begin() && line_start[-1] != '\n') --line_start;
    return std::unexpected(r.error() + " at line " + std::to_string(line) + " column " +
                           std::to_string(at - line_start + 1));
  }
  return animation;
}

}  // namespace tarvel::plugin_animation::lottie
