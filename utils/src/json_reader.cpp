/*
 * Reads JSON into plain values and tagged unions, and words the errors when the shape is wrong. A
 * union may be an object, with its tag under a key, or an array, with the tag first; both forms
 * look up the variant, run the checks of its fields and return pointers to the field values. The
 * scalar readers and checks share the message builders, which describe what was found with text
 * quoted and floats in a fixed notation. The first failure ends the reading.
 */
#include "tarvel/utils/json_reader.hpp"

#include <charconv>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/utf8.hpp"

namespace tarvel::utils {
namespace {

using nlohmann::json;

// Decodes one UTF-8 sequence at s[i]; invalid bytes come back as U+FFFD, one byte consumed.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  // Each branch falls through to the end when a continuation byte is missing or the value is out
  // of bounds, so i advances by at least one and callers' loops end.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      const char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
      // Refuses overlong forms (below 0x800) and the surrogates.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      const char32_t cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  ++i;
  return 0xFFFD;
}

struct Range {
  char32_t lo, hi;
};

// Control, format, separator and private-use characters that would be invisible in a message.
constexpr Range kInvisible[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x600, 0x605},   {0x61C, 0x61C},
    {0x6DD, 0x6DD},   {0x70F, 0x70F},   {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x206F}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
    {0xF0000, 0x10FFFF},
};

// Combining marks, escaped only as the first character (they would attach to the quote).
constexpr Range kCombining[] = {
    {0x300, 0x36F},   {0x483, 0x489},   {0x591, 0x5BD},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

bool in_ranges(char32_t cp, std::span<const Range> ranges) {
  for (const auto& r : ranges) {
    if (cp >= r.lo && cp <= r.hi) return true;
  }
  return false;
}

std::string hex_escape(char32_t cp) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  return "\\u{" + std::string(buf, res.ptr) + "}";
}

std::string backquoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

}  // namespace

// Writes the shortest digits that read back as the same double, and keeps a ".0" or an exponent so
// that the text can't be taken for an integer. Plain notation covers 1e-5 up to below 1e16;
// outside that an exponent is used.
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also sees the sign of negative zero, which gives "-0.0"; a comparison with 0 would
  // miss it.
  if (std::signbit(v)) out += '-';
  if (v == 0) return out + "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e±X.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but not a plus, so the plus is skipped.
  const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(exp_begin, exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  // kk is where the decimal point falls, counted from the first digit, and k tells how many zeros
  // the digits lack (or, when negative, how many decimals they have). 1500 is "1.5e+03": digits
  // "15", kk = 4, k = 2.
  const int kk = exp10 + 1;     // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;    // v = digits * 10^k
  if (k >= 0 && kk <= 16) {
    // A whole number: 1500 is "15", then two zeros, then ".0".
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has "125" and kk = 2, giving "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Below one: 0.00125 has "125" and kk = -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit takes no point: 1e16 is "1e16".
    out += digits;
    out += "e" + std::to_string(kk - 1);
  } else {
    // Several digits get a point after the first: 0.00000015 has "15" and kk = -6, giving
    // "1.5e-7".
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

// Quotes text for a message so that control and invisible characters show up as escapes. Invalid
// UTF-8 bytes appear as U+FFFD, so the result is valid UTF-8 whatever comes in.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const char32_t cp = decode_utf8(text, i);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        // A combining mark is left alone after the first character, where it belongs to the one
        // before it.
        if (in_ranges(cp, kInvisible) || (first && in_ranges(cp, kCombining))) {
          out += hex_escape(cp);
        } else {
          append_utf8(out, cp);
        }
    }
    first = false;
  }
  out += '"';
  return out;
}

// Scalars are shown with their value, strings in full, while arrays, objects and binary data are
// named by kind alone, so a large container doesn't flood the message.
std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "null";
}

std::string missing_field(std::string_view name) { return "missing field " + backquoted(name); }

// Words the expected names by count: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return backquoted(names[0]);
  if (names.size() == 2) return backquoted(names[0]) + " or " + backquoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += backquoted(names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  return "unknown variant " + backquoted(found) + ", expected " + one_of(variants);
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

// For a value of the right kind but outside the accepted range, where invalid_type is for the
// wrong kind: read_u64 reports -1 here and "x" there.
std::string invalid_value(const json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence") : std::to_string(count) + " elements in sequence";
}

// Accepts both integer kinds as long as the value isn't negative. A float is a wrong type even
// when whole, so 3.0 is refused.
std::expected<std::uint64_t, std::string> read_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return std::unexpected(invalid_value(value, "u64"));
    return static_cast<std::uint64_t>(v);
  }
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<std::string, std::string> read_string(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<void, std::string> expect_sequence(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  return {};
}

// Runs read_one on the elements in order and returns its first error; what it did for earlier
// elements stands. An empty array succeeds without a call.
std::expected<void, std::string> read_each(
    const json& value, const std::function<std::expected<void, std::string>(const json&)>& read_one) {
  if (auto ok = expect_sequence(value); !ok) return ok;
  for (const auto& element : value) {
    if (auto ok = read_one(element); !ok) return ok;
  }
  return {};
}

// The check functions turn the result round: nullopt means the value is fine, and a text is the
// error.
std::optional<std::string> check_u64(const json& value) {
  if (auto v = read_u64(value); !v) return std::move(v.error());
  return std::nullopt;
}

std::optional<std::string> check_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::nullopt;
}

std::optional<std::string> check_sequence(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  return std::nullopt;
}

namespace {

// Returns the variant's index in the shape, by exact match of the tag. Where two variants share a
// tag, the first one wins.
std::expected<std::size_t, std::string> read_tag(const json& tag, const TaggedUnionShape& shape) {
  if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
  const auto& text = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < shape.variants.size(); ++i) {
    if (shape.variants[i].tag == text) return i;
  }
  // The list of names is needed only for the message, so it is built after the search has failed.
  std::vector<std::string_view> names;
  names.reserve(shape.variants.size());
  for (const auto& v : shape.variants) names.push_back(v.tag);
  return std::unexpected(unknown_variant(text, names));
}

// A field without a check accepts any value.
std::optional<std::string> run_check(const FieldShape& field, const json& value) {
  return field.check ? field.check(value) : std::nullopt;
}

// The tag is read before the other members, wherever it stands, because it decides which fields
// are known.
std::expected<TaggedFields, std::string> read_object(const json& value, const TaggedUnionShape& shape) {
  const auto tag_it = value.find(shape.tag_key);
  if (tag_it == value.end()) return std::unexpected(missing_field(shape.tag_key));
  auto variant = read_tag(*tag_it, shape);
  if (!variant) return std::unexpected(std::move(variant.error()));

  const VariantShape& vs = shape.variants[*variant];
  // The pointers refer into value, which must outlive the result. A null pointer means the field
  // is absent; a field holding JSON null has a pointer to that null.
  TaggedFields out{*variant, std::vector<const json*>(vs.fields.size(), nullptr)};
  // Members come in key order; each known field is checked as it is met.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == shape.tag_key) continue;
    for (std::size_t f = 0; f < vs.fields.size(); ++f) {
      // A member that matches no field of the variant is passed over without an error.
      if (vs.fields[f].name != it.key()) continue;
      if (auto err = run_check(vs.fields[f], it.value())) return std::unexpected(std::move(*err));
      out.fields[f] = &it.value();
    }
  }
  // Absent fields are looked for after the checks, so a bad value is reported ahead of a missing
  // field, and the first missing one in the shape's order is named.
  for (std::size_t f = 0; f < vs.fields.size(); ++f) {
    if (!out.fields[f] && !vs.fields[f].optional) return std::unexpected(missing_field(vs.fields[f].name));
  }
  return out;
}

// Fields are matched by position after the tag, in the shape's order, so an optional field can be
// left out only by ending the array early.
std::expected<TaggedFields, std::string> read_array(const json& value, const TaggedUnionShape& shape) {
  // An empty array has no tag, so the message is the same as for an object lacking it.
  if (value.empty()) return std::unexpected(missing_field(shape.tag_key));
  auto variant = read_tag(value[0], shape);
  if (!variant) return std::unexpected(std::move(variant.error()));

  const VariantShape& vs = shape.variants[*variant];
  // Lengths in the messages leave out the tag: ["t", 1, 2, 3] counts as 3.
  const std::size_t present = value.size() - 1;
  TaggedFields out{*variant, std::vector<const json*>(vs.fields.size(), nullptr)};
  for (std::size_t f = 0; f < vs.fields.size(); ++f) {
    // Past the end, optional fields stay null, and the first required one makes the array too
    // short.
    if (f >= present) {
      if (!vs.fields[f].optional) return std::unexpected(invalid_length(present, vs.too_few));
      continue;
    }
    const json& element = value[f + 1];
    if (auto err = run_check(vs.fields[f], element)) return std::unexpected(std::move(*err));
    out.fields[f] = &element;
  }
  // Extra elements are an error here, unlike unknown members of an object. Two fields and three
  // values give "invalid length 3, expected 2 elements in sequence".
  if (present > vs.fields.size()) {
    return std::unexpected(invalid_length(present, elements_in_sequence(vs.fields.size())));
  }
  return out;
}

}  // namespace

// Chooses the reader by the JSON kind; for other kinds the shape supplies the wording of what was
// expected.
std::expected<TaggedFields, std::string> read_tagged(const json& value, const TaggedUnionShape& shape) {
  if (value.is_object()) return read_object(value, shape);
  if (value.is_array()) return read_array(value, shape);
  return std::unexpected(invalid_type(value, shape.expecting));
}

}  // namespace tarvel::utils
