// A single pass over the payload text straight into its fields and component objects: no
// tree of the whole payload is built and no value is parsed twice. It accepts only texts that
// reading the tree accepts (strict JSON, UTF-8 checked, the same depth limit, finite numbers)
// and gives the same payload; anything else, even a text the tree reader might still take,
// gives nothing, and the tree reader has the last word with its own error text.
#include <charconv>
#include <cstring>
#include <utility>

#include "clipboard_payload.hpp"
#include "tarvel/utils/json_scan.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

enum class Field { None, Version, Components, Sources, Selected, Followers, Center, Groups };

Field field_of(std::string_view key) {
  if (key == "schema_version") return Field::Version;
  if (key == "components") return Field::Components;
  if (key == "source_entities") return Field::Sources;
  if (key == "selected_sources") return Field::Selected;
  if (key == "follower_leader_sources") return Field::Followers;
  if (key == "center") return Field::Center;
  if (key == "groups") return Field::Groups;
  return Field::None;
}

// A number as the tree keeps it: unsigned without a sign, signed with one, else a double.
struct Number {
  json::value_t kind = json::value_t::number_unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;

  std::optional<std::uint64_t> as_u64() const {
    if (kind == json::value_t::number_unsigned) return u;
    if (kind == json::value_t::number_integer && i >= 0) return static_cast<std::uint64_t>(i);
    return std::nullopt;
  }
  float as_float() const {
    if (kind == json::value_t::number_unsigned) return static_cast<float>(u);
    if (kind == json::value_t::number_integer) return static_cast<float>(i);
    return static_cast<float>(d);
  }
  json as_json() const {
    if (kind == json::value_t::number_unsigned) return json(u);
    if (kind == json::value_t::number_integer) return json(i);
    return json(d);
  }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<ClipboardPayload> read() {
    p_ = utils::skip_json_bom(p_, end_);
    if (!p_) return std::nullopt;
    skip_space();
    if (p_ == end_) return std::nullopt;
    bool ok = false;
    if (*p_ == '{') {
      ok = read_object_form();
    } else if (*p_ == '[') {
      ok = read_array_form();
    }
    skip_space();
    if (!ok || p_ != end_) return std::nullopt;
    for (Field required : {Field::Version, Field::Components, Field::Sources, Field::Center, Field::Groups})
      if (!seen(required)) return std::nullopt;
    return std::move(payload_);
  }

 private:
  bool seen(Field f) const { return (seen_ >> static_cast<unsigned>(f)) & 1u; }

  void skip_space() { p_ = utils::skip_json_space(p_, end_); }

  bool expect(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // After a member or element: "," (more follow) or the closing bracket.
  bool next_member(char close, bool& more) {
    skip_space();
    if (p_ == end_) return false;
    const char c = *p_++;
    more = c == ',';
    return more || c == close;
  }

  // An array at p_ whose elements `element` reads one by one (it starts at the element).
  template <class Element>
  bool array(Element&& element) {
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == ']') return ++p_, true;
    for (bool more = true; more;) {
      skip_space();
      if (p_ == end_ || !element()) return false;
      if (!next_member(']', more)) return false;
    }
    return true;
  }

  // An object at p_ whose members `member` reads one by one (it starts at the value, the name
  // in key_).
  template <class Member>
  bool object(Member&& member) {
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == '}') return ++p_, true;
    for (bool more = true; more;) {
      skip_space();
      if (p_ == end_ || *p_ != '"' || !string(key_) || !expect(':')) return false;
      skip_space();
      if (p_ == end_ || !member()) return false;
      if (!next_member('}', more)) return false;
    }
    return true;
  }

  // The payload's fields by name; a field given twice is left to the tree reader.
  bool read_object_form() {
    return object([&] { return field(field_of(key_)); });
  }

  // The seven fields in their order; what follows them is only checked.
  bool read_array_form() {
    static constexpr Field kOrder[] = {Field::Version,   Field::Components, Field::Sources, Field::Selected,
                                       Field::Followers, Field::Center,     Field::Groups};
    std::size_t at = 0;
    return array([&] { return field(at < 7 ? kOrder[at++] : Field::None); });
  }

  // One field's value at p_, held by the payload (depth 1).
  bool field(Field f) {
    if (f == Field::None) {
      json ignored;
      return value(ignored, 1);
    }
    if (seen(f)) return false;
    seen_ |= 1u << static_cast<unsigned>(f);
    switch (f) {
      case Field::Version: {
        Number n;
        return number(n) && n.as_u64() == 1u;
      }
      case Field::Components:
        return *p_ == '[' && array([&] {
                 if (*p_ != '[') return false;
                 const std::size_t base = pending_.size();
                 if (!array([&] { return pending(3); })) return false;
                 payload_.components.emplace_back(std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(base)),
                                                  std::make_move_iterator(pending_.end()));
                 pending_.resize(base);
                 return true;
               });
      case Field::Sources: return numbers(payload_.source_entities);
      case Field::Selected: return numbers(payload_.selected_sources);
      case Field::Followers:
        if (*p_ == 'n') return literal("null");
        return *p_ == '[' && array([&] {
                 if (*p_ == 'n') return literal("null") && (payload_.follower_leader_sources.emplace_back(), true);
                 const auto n = u64();
                 if (n) payload_.follower_leader_sources.emplace_back(*n);
                 return n.has_value();
               });
      case Field::Center: {
        if (*p_ != '[') return false;
        std::size_t count = 0;
        return array([&] {
                 Number n;
                 if (count >= 2 || !number(n)) return false;
                 payload_.center[count++] = n.as_float();
                 return true;
               }) &&
               count == 2;
      }
      case Field::Groups:
        return *p_ == '[' && array([&] {
                 if (*p_ != '[') return false;
                 auto& positions = payload_.groups.emplace_back();
                 return array([&] {
                   const auto n = u64();
                   if (n) positions.push_back(static_cast<std::size_t>(*n));
                   return n.has_value();
                 });
               });
      case Field::None: break;
    }
    return false;
  }

  // Null (none) or an array of entities.
  bool numbers(std::vector<std::uint64_t>& out) {
    if (*p_ == 'n') return literal("null");
    return *p_ == '[' && array([&] {
             const auto n = u64();
             if (n) out.push_back(*n);
             return n.has_value();
           });
  }

  std::optional<std::uint64_t> u64() {
    Number n;
    if (!number(n)) return std::nullopt;
    return n.as_u64();
  }

  // Any value at p_ into `out`, replacing what it held; `depth` is that of its container.
  bool value(json& out, int depth) {
    switch (*p_) {
      case '{': {
        if (depth + 1 > static_cast<int>(kMaxPayloadDepth)) return false;
        out = json(json::value_t::object);
        auto& members = out.get_ref<json::object_t&>();
        // A repeated name keeps its place and takes the last value, as in the tree.
        return object([&] { return value(members.try_emplace(members.end(), key_)->second, depth + 1); });
      }
      case '[': {
        if (depth + 1 > static_cast<int>(kMaxPayloadDepth)) return false;
        const std::size_t base = pending_.size();
        if (!array([&] { return pending(depth + 1); })) return false;
        out = json::array_t(std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(base)),
                            std::make_move_iterator(pending_.end()));
        pending_.resize(base);
        return true;
      }
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true") && (out = true, true);
      case 'f': return literal("false") && (out = false, true);
      case 'n': return literal("null") && (out = nullptr, true);
      default: {
        Number n;
        if (!number(n)) return false;
        out = n.as_json();
        return true;
      }
    }
  }

  // One array element read onto the pending values; the array takes them all at its end, so
  // it is allocated once at its size.
  bool pending(int depth) {
    json element;
    if (!value(element, depth)) return false;
    pending_.push_back(std::move(element));
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, typed as the tree types it: a whole number
  // that fits its unsigned or signed type stays one, every other is a double, which must be
  // finite (one that leaves the double's range either way is left to the tree reader).
  bool number(Number& out) {
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        magnitude = magnitude * 10 + d;
      }
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (whole && !overflow) {
      if (!negative) {
        out.kind = json::value_t::number_unsigned;
        out.u = magnitude;
        return true;
      }
      if (magnitude <= std::uint64_t{1} << 63) {
        out.kind = json::value_t::number_integer;
        out.i = static_cast<std::int64_t>(0 - magnitude);
        return true;
      }
    }
    out.kind = json::value_t::number_float;
    const auto parsed = std::from_chars(start, p_, out.d);
    return parsed.ec == std::errc() && parsed.ptr == p_;
  }

  // The string at p_ (its opening quote) decoded into `out`.
  bool string(std::string& out) {
    const char* next = utils::scan_json_string(p_, end_, &out);
    if (!next) return false;
    p_ = next;
    return true;
  }

  const char* p_;
  const char* end_;
  std::string key_;
  unsigned seen_ = 0;
  std::vector<json> pending_;  // elements of the arrays being read, innermost last
  ClipboardPayload payload_;
};

}  // namespace

std::optional<ClipboardPayload> read_clipboard_payload_in_one_pass(std::string_view text) {
  auto payload = Reader(text).read();
  if (payload) payload->text = std::string(text);
  return payload;
}

}  // namespace tarvel::desktop
