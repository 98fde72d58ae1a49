/*
 * Pins the texts and the rules of the JSON reader helpers, from the small formatters up to the
 * tagged-union reader. The formatters describe a found value and build messages, the field readers
 * return a value or such a message, and read_tagged picks a variant by its tag and runs the field
 * checks that a shape table names. Messages are compared whole, so a change of wording or of the
 * order of checks fails here.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_reader.hpp"

namespace {

using nlohmann::json;
namespace u = tarvel::utils;

// The text depends on how the parser stored the number, not on its size: 18446744073709551615
// still fits an unsigned 64-bit integer, while one more no longer does and becomes a double,
// printed with an exponent. Strings keep printable non-ASCII letters but escape control characters
// and the invisible U+200B; arrays and objects are named by kind, without their content.
TEST(JsonReaderKit, DescribesFoundValues) {
  const std::pair<json, const char*> cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json::parse("5"), "integer `5`"},
      {json::parse("-1"), "integer `-1`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {json::parse("5.0"), "floating point `5.0`"},
      {json::parse("4294967296.0"), "floating point `4294967296.0`"},
      {json::parse("18446744073709551616"), "floating point `1.8446744073709552e19`"},
      {json::parse("\"x\""), "string \"x\""},
      {json::parse(R"("a\"b\\c\nd\te\r")"), R"(string "a\"b\\c\nd\te\r")"},
      {json::parse(R"("\u0000\u0001\u007f")"), R"(string "\0\u{1}\u{7f}")"},
      {json::parse("\"доска ✓\""), "string \"доска ✓\""},
      {json::parse("\"it's\""), "string \"it's\""},
      {json::parse("\"\\u200b\""), R"(string "\u{200b}")"},
      {json::parse("[1]"), "sequence"},
      {json::parse("[]"), "sequence"},
      {json::parse("{}"), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(u::describe_found(value), text) << value.dump();
}

// Plain notation holds from 0.00001 up to 1e15; 0.000001 and 1e16 are the first cases on either
// side to take an exponent. A whole number in plain notation keeps ".0", so that it cannot be read
// as an integer, while "1e16" needs no point.
TEST(JsonReaderKit, FormatsFloatsShortestWithPointOrExponent) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {255.0, "255.0"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(u::format_float(value), text);
}

// The list of expected names changes form with its length: one name stands alone, two are joined
// by "or", three follow "one of". A wrong kind, such as the string "5" for a u64, is an invalid
// type; the right kind out of range, such as -1, is an invalid value.
TEST(JsonReaderKit, BuildsTheMessageTemplates) {
  const std::array<std::string_view, 1> one{"a"};
  const std::array<std::string_view, 2> two{"a", "b"};
  const std::array<std::string_view, 3> three{"a", "b", "c"};
  const std::pair<std::string, const char*> cases[] = {
      {u::missing_field("type"), "missing field `type`"},
      {u::unknown_variant("Spawn", three), "unknown variant `Spawn`, expected one of `a`, `b`, `c`"},
      {u::unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`"},
      {u::unknown_variant("x", one), "unknown variant `x`, expected `a`"},
      {u::invalid_type(json("5"), "u64"), "invalid type: string \"5\", expected u64"},
      {u::invalid_value(json(-1), "u64"), "invalid value: integer `-1`, expected u64"},
      {u::invalid_length(2, u::elements_in_sequence(1)), "invalid length 2, expected 1 element in sequence"},
      {u::invalid_length(5, u::elements_in_sequence(4)), "invalid length 5, expected 4 elements in sequence"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(JsonReaderKit, FieldReaders) {
  EXPECT_EQ(u::read_u64(json::parse("0")).value(), 0u);
  EXPECT_EQ(u::read_u64(json::parse("18446744073709551615")).value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u::read_u64(json(std::int64_t{7})).value(), 7u);  // a signed but non-negative integer
  // 5.0 is refused although its value is whole: the stored type decides, and nothing is converted.
  const std::pair<const char*, const char*> u64_errors[] = {
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"5.0", "invalid type: floating point `5.0`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"[5]", "invalid type: sequence, expected u64"},
  };
  for (const auto& [text, message] : u64_errors) EXPECT_EQ(u::read_u64(json::parse(text)).error(), message) << text;

  EXPECT_EQ(u::read_string(json("x")).value(), "x");
  EXPECT_EQ(u::read_string(json(1)).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(u::expect_sequence(json::object()).error(), "invalid type: map, expected a sequence");
}

// The callback records what it accepted, which shows how far read_each went: 1 and 2 are stored,
// "x" fails, and 4 is never reached. The callback's error comes back unchanged, and an empty array
// succeeds.
TEST(JsonReaderKit, ReadEachStopsAtTheFirstFailure) {
  std::vector<std::uint64_t> seen;
  auto read = [&](const json& v) -> std::expected<void, std::string> {
    auto n = u::read_u64(v);
    if (!n) return std::unexpected(n.error());
    seen.push_back(*n);
    return {};
  };
  EXPECT_EQ(u::read_each(json::parse("[1,2,\"x\",4]"), read).error(), "invalid type: string \"x\", expected u64");
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(u::read_each(json::parse("{}"), read).error(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(u::read_each(json::parse("[]"), read).has_value());
}

// A small union with the features both record readers need: a required u64, a required
// string, a field of any kind, an optional trailing value, and a one-field variant.
std::optional<std::string> check_positive(const json& v) {
  // The type check must come first: get() throws on a string and would turn -1 into a huge
  // positive number. The "zero id" text follows no template, so it shows that a checker's own
  // message reaches the caller as it is.
  if (auto err = u::check_u64(v)) return err;
  if (v.get<std::uint64_t>() == 0) return std::string("zero id");
  return std::nullopt;
}

// A null checker accepts a value of any kind, and the trailing true lets the field be absent. The
// order of the entries matters: it is the order of the checks, of the elements in the array form
// and of the results.
constexpr u::FieldShape kPutFields[] = {{"id", check_positive}, {"key", u::check_string}, {"value", nullptr, true}};
constexpr u::FieldShape kDropFields[] = {{"id", check_positive}};
constexpr u::FieldShape kListFields[] = {{"id", check_positive}, {"items", u::check_sequence}};
// The position in this table is the index that summarize prints, so "drop" gives "variant:1". The
// second text is what an array with too few elements is reported against.
constexpr u::VariantShape kVariants[] = {
    {"put", "struct variant Toy::Put with 3 elements", kPutFields},
    {"drop", "struct variant Toy::Drop with 1 element", kDropFields},
    {"list", "struct variant Toy::List with 2 elements", kListFields},
};
// The first text is the key that holds the tag in the object form; the second is named when the
// input is neither an object nor an array.
constexpr u::TaggedUnionShape kToy{"op", "internally tagged enum Toy", kVariants};

struct TaggedCase {
  const char* input;
  const char* result;  // "variant:<index> <field dumps...>" or the error message
};

// Folds success and failure into one string, so that a single table can hold both.
std::string summarize(const json& input) {
  auto read = u::read_tagged(input, kToy);
  if (!read) return read.error();
  std::string out = "variant:" + std::to_string(read->variant);
  for (const json* f : read->fields) {
    out += ' ';
    // A null pointer means that the field was not given, which must stay distinct from a field
    // given as JSON null: the one prints "<absent>", the other "null".
    out += f ? f->dump() : std::string("<absent>");
  }
  return out;
}

// The two forms treat surplus input differently: an object's unknown keys are ignored, even when
// another variant uses them, while surplus array elements are an error. Lengths leave out the tag,
// so ["put",5] has length 1. Elements are checked before a shortage is reported: ["put","x"]
// complains of the string, not of the missing key. Too few elements are reported with the
// variant's description, too many with the plain element count.
TEST(JsonReaderKit, ReadsTaggedUnions) {
  const TaggedCase cases[] = {
      // object form
      {R"({"op":"put","id":5,"key":"k","value":[1]})", "variant:0 5 \"k\" [1]"},
      {R"({"op":"put","id":5,"key":"k"})", "variant:0 5 \"k\" <absent>"},
      {R"({"op":"put","id":5,"key":"k","value":null})", "variant:0 5 \"k\" null"},
      {R"({"id":9,"op":"drop","key":7,"items":{},"x":1})", "variant:1 9"},
      {R"({"op":"list","id":1,"items":[]})", "variant:2 1 []"},
      {R"({"id":5})", "missing field `op`"},
      {R"({"op":1,"id":5})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"op":null})", "invalid type: null, expected variant identifier"},
      {R"({"op":"Put","id":5})", "unknown variant `Put`, expected one of `put`, `drop`, `list`"},
      {R"({"op":"put","key":"k"})", "missing field `id`"},
      {R"({"op":"put"})", "missing field `id`"},
      {R"({"op":"put","id":5})", "missing field `key`"},
      {R"({"op":"put","id":0,"key":"k"})", "zero id"},
      {R"({"op":"put","id":-1,"key":"k"})", "invalid value: integer `-1`, expected u64"},
      {R"({"op":"put","id":5.0,"key":"k"})", "invalid type: floating point `5.0`, expected u64"},
      // fields are checked in key order: "id" before "key", "key" before a missing nothing
      {R"({"op":"put","id":"5","key":3})", "invalid type: string \"5\", expected u64"},
      {R"({"op":"put","key":3})", "invalid type: integer `3`, expected a string"},
      {R"({"op":"list","id":1,"items":{}})", "invalid type: map, expected a sequence"},
      // array form
      {R"(["put",5,"k",true])", "variant:0 5 \"k\" true"},
      {R"(["put",5,"k"])", "variant:0 5 \"k\" <absent>"},
      {R"(["put",5])", "invalid length 1, expected struct variant Toy::Put with 3 elements"},
      {R"(["put"])", "invalid length 0, expected struct variant Toy::Put with 3 elements"},
      {R"(["put","x"])", "invalid type: string \"x\", expected u64"},
      {R"(["put",5,"k",1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["drop",5])", "variant:1 5"},
      {R"(["drop",5,"x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["drop"])", "invalid length 0, expected struct variant Toy::Drop with 1 element"},
      {R"([])", "missing field `op`"},
      {R"([7,5])", "invalid type: integer `7`, expected variant identifier"},
      {R"(["nope",5])", "unknown variant `nope`, expected one of `put`, `drop`, `list`"},
      // neither form
      {"null", "invalid type: null, expected internally tagged enum Toy"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Toy"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Toy"},
      {"\"put\"", "invalid type: string \"put\", expected internally tagged enum Toy"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize(json::parse(c.input)), c.result) << c.input;
}

}  // namespace
