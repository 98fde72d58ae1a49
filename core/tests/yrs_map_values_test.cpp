/*
 * Tests the conversions between document values (Any) and JSON, and the lookup of a block's single
 * text node. any_to_json_v1 and json_to_crdt_any return a value or an error whose message is
 * compared word for word, so rewording an error breaks these tables. check_json_v1 is held to
 * any_to_json_v1 by giving both the same seeded random values. The shared number rule is the range
 * |v| <= 2^53: integral floats inside it become JSON integers, and integers outside it are refused
 * in both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/values.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using tarvel::crdt::Any;
using tarvel::crdt::AnyArray;
using tarvel::crdt::AnyMap;
using tarvel::crdt::BigInt;
using tarvel::utils::json_strict_equal;
using nlohmann::json;

// From 2^53 upwards neighbouring doubles are 2 apart, so kTwo53 + 2 is the next value a test can
// name; kTwo53 + 1 would round back to kTwo53.
constexpr double kTwo53 = 9007199254740992.0;

struct ToJsonCase {
  const char* name;
  Any value;
  json expected;  // compared strictly: integer and float differ
};

TEST(AnyToJsonV1, ConvertsPlainValues) {
  // A float becomes an integer when it is integral and within 2^53: unsigned from zero up, signed
  // below zero. So 3.0 gives 3U, -2^53 gives a signed integer, and -0.0 loses its sign and gives
  // 0U. One step past the bound, kTwo53 + 2 is still integral but stays a float. Big integers
  // inside the range follow the same split by sign.
  const ToJsonCase cases[] = {
      {"null", Any(nullptr), json(nullptr)},
      {"bool", Any(true), json(true)},
      {"2^53 is an integer", Any(kTwo53), json(9007199254740992ULL)},
      {"integral float beyond 2^53 stays a float", Any(kTwo53 + 2), json(kTwo53 + 2)},
      {"-2^53 is a signed integer", Any(-kTwo53), json(-9007199254740992LL)},
      {"negative zero is 0", Any(-0.0), json(0U)},
      {"half stays float", Any(0.5), json(0.5)},
      {"1e300 stays float", Any(1e300), json(1e300)},
      {"3.0 becomes 3", Any(3.0), json(3U)},
      {"big integer within range", Any(BigInt{-9007199254740992LL}), json(-9007199254740992LL)},
      {"positive big integer", Any(BigInt{42}), json(42U)},
      {"string", Any("héllo"), json("héllo")},
      {"empty array", Any(AnyArray{}), json::array()},
      {"empty map", Any(AnyMap{}), json::object()},
      {"nested", Any(AnyMap{{"b", Any(AnyArray{Any(1.0), Any("x")})}, {"a", Any(1.5)}}),
       json{{"a", 1.5}, {"b", json::array({1U, "x"})}}},
  };
  for (const auto& c : cases) {
    auto got = any_to_json_v1(c.value);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_TRUE(json_strict_equal(*got, c.expected)) << c.name << ": " << got->dump();
    // The stored kind is also checked directly, because plain json equality treats 3 and 3.0 as
    // equal and would hide a wrong number kind.
    if (c.expected.is_number_float()) {
      EXPECT_TRUE(got->is_number_float()) << c.name;
    }
    if (c.expected.is_number_unsigned()) {
      EXPECT_TRUE(got->is_number_unsigned()) << c.name;
    }
  }
}

TEST(AnyToJsonV1, RefusesValuesWithoutJsonForm) {
  // One refused part refuses the whole value: the array holding 1.0, Undefined and 2.0 gives an
  // error, not an array with a gap or a null. 9007199254740993 is 2^53 + 1, the first positive
  // integer outside the range.
  const std::pair<Any, const char*> cases[] = {
      {Any(std::numeric_limits<double>::quiet_NaN()), "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {Any(-std::numeric_limits<double>::infinity()), "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {Any(BigInt{9007199254740993LL}),
       "integer 9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {Any(BigInt{std::numeric_limits<std::int64_t>::min()}),
       "integer -9223372036854775808 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {Any(AnyArray{Any(1.0), Any(tarvel::crdt::Undefined{}), Any(2.0)}),
       "document value has no JSON V1 representation: Undefined"},
      {Any(AnyMap{{"b", Any(tarvel::crdt::Binary{1, 2})}}), "document value has no JSON V1 representation: Buffer"},
  };
  for (const auto& [value, message] : cases) {
    auto got = any_to_json_v1(value);
    ASSERT_FALSE(got.has_value()) << message;
    EXPECT_EQ(got.error().message(), message);
  }
}

// The check builds nothing but must refuse exactly what the conversion refuses, with its
// error, wherever in a nested value the refused part sits.
TEST(CheckJsonV1, RefusesExactlyWhatTheConversionRefuses) {
  // A fixed seed repeats the same values on each run of a build, so a failure can be reproduced.
  std::mt19937 rng(20261218);
  // Six leaves convert and the next six are refused, so a random leaf fails about half the time.
  const Any leaves[] = {Any(nullptr), Any(true), Any(2.5), Any(-3.0), Any("s"), Any(BigInt{7}),
                        Any(BigInt{9007199254740993LL}), Any(BigInt{std::numeric_limits<std::int64_t>::min()}),
                        Any(std::numeric_limits<double>::infinity()), Any(std::nan("")),
                        Any(tarvel::crdt::Undefined{}), Any(tarvel::crdt::Binary{1, 2})};
  // Held in a std::function so that the lambda can call itself through the captured name. Picks 14
  // and 15 build a container only while depth is above 0; at depth 0 they fall through to a leaf,
  // which ends the recursion.
  std::function<Any(int)> value = [&](int depth) -> Any {
    const auto pick = rng() % 16;
    if (depth > 0 && pick == 14) {
      AnyArray a;
      for (auto n = rng() % 4; n > 0; --n) a.push_back(value(depth - 1));
      return Any(std::move(a));
    }
    if (depth > 0 && pick == 15) {
      AnyMap m;
      // Keys come from just a, b and c, so a map of up to three entries can hold the same key
      // twice.
      for (auto n = rng() % 4; n > 0; --n) m.emplace_back(std::string(1, static_cast<char>('a' + rng() % 3)), value(depth - 1));
      return Any(std::move(m));
    }
    return leaves[rng() % std::size(leaves)];
  };
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const Any v = value(3);
    const auto built = any_to_json_v1(v);
    const auto checked = check_json_v1(v);
    // Must stop the test on a mismatch, since the lines below read error() from both results and
    // that needs both to have failed.
    ASSERT_EQ(built.has_value(), checked.has_value()) << to_json(v);
    if (!built) {
      ++refused;
      EXPECT_EQ(built.error().message(), checked.error().message()) << to_json(v);
    }
  }
  // These two bounds guard the generator: if nearly all values converted, or nearly all were
  // refused, the comparison above would prove little.
  EXPECT_GT(refused, 100);
  EXPECT_LT(refused, 2900);
}

TEST(JsonToCrdtAny, NumbersBecomeFloatsWithinTheSafeRange) {
  // In the parsed object z is written before a, yet the expected map starts with a, because
  // nlohmann::json keeps object keys sorted by default.
  const std::pair<json, Any> cases[] = {
      {json(3), Any(3.0)},
      {json(9007199254740992ULL), Any(kTwo53)},
      {json(-9007199254740992LL), Any(-kTwo53)},
      {json(1.25), Any(1.25)},
      {json::parse(R"({"z": [1, null, true], "a": "s"})"),
       Any(AnyMap{{"a", Any("s")}, {"z", Any(AnyArray{Any(1.0), Any(nullptr), Any(true)})}})},
      {json::array(), Any(AnyArray{})},
      {json::object(), Any(AnyMap{})},
  };
  for (const auto& [input, expected] : cases) {
    auto got = json_to_crdt_any(input);
    ASSERT_TRUE(got.has_value()) << input.dump();
    EXPECT_EQ(*got, expected) << input.dump();
    if (input.is_number()) {
      EXPECT_EQ(got->kind(), Any::Kind::Number);  // never a big integer
    }
  }
}

// The limit is one of range, not of exactness. 2^53 + 1 has no double of its own and would round
// to 2^53, but the int64 minimum, -2^63, is a power of two that a double holds exactly and it is
// refused all the same.
TEST(JsonToCrdtAny, RefusesRatherThanRounds) {
  const std::pair<json, const char*> cases[] = {
      {json(9007199254740993ULL),
       "integer 9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {json(-9007199254740993LL),
       "integer -9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {json(std::numeric_limits<std::int64_t>::min()),
       "integer -9223372036854775808 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {json(std::numeric_limits<double>::infinity()), "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {json{{"deep", json::array({1, std::nan("")})}}, "non-finite number (NaN/Inf) has no JSON V1 representation"},
  };
  for (const auto& [input, message] : cases) {
    auto got = json_to_crdt_any(input);
    ASSERT_FALSE(got.has_value()) << message;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(JsonV1, RoundTripsComeBackAsIntegersWhereIntegral) {
  // The trip does not keep the number kind: 3 and 3.0 both become the float 3.0 in the document
  // and both return as the unsigned 3. Only the value decides the kind on the way back, so -7
  // returns signed and 2.5 stays a float.
  const std::pair<json, json> cases[] = {
      {json(3), json(3U)},
      {json(3.0), json(3U)},
      {json(-7), json(-7)},
      {json(2.5), json(2.5)},
      {json(9007199254740992ULL), json(9007199254740992ULL)},
  };
  for (const auto& [input, expected] : cases) {
    auto any = json_to_crdt_any(input);
    ASSERT_TRUE(any);
    auto back = any_to_json_v1(*any);
    ASSERT_TRUE(back);
    EXPECT_TRUE(json_strict_equal(*back, expected)) << input.dump() << " -> " << back->dump();
  }
}

TEST(BlockElementText, FindsTheOnlyTextChild) {
  tarvel::crdt::Doc doc(1);
  auto fragment = doc.get_or_insert_xml_fragment("x");
  {
    // The inner scope ends the write transaction before doc.read() opens a read on the same
    // document.
    auto txn = doc.try_transact();
    auto good = fragment.insert_element(*txn, 0, "block");
    good.insert_text(*txn, 0);
    fragment.insert_element(*txn, 1, "block");  // no children
    auto two = fragment.insert_element(*txn, 2, "block");
    two.insert_text(*txn, 0);
    two.insert_text(*txn, 1);
    fragment.insert_text(*txn, 3);  // not an element
  }
  auto rt = doc.read();
  EXPECT_TRUE(block_element_text(rt, fragment, 0).has_value());
  // The fragment holds children 0 to 3. Index 3 is a bare text node and index 4 is past the end,
  // and both give the same error, so a caller can't tell them apart by the message.
  const std::pair<std::uint32_t, const char*> failures[] = {
      {1, "invalid structural text: block missing XmlText child"},
      {2, "invalid structural text: block has multiple children"},
      {3, "relative text position cannot be resolved"},
      {4, "relative text position cannot be resolved"},
  };
  for (const auto& [index, message] : failures) {
    auto got = block_element_text(rt, fragment, index);
    ASSERT_FALSE(got.has_value()) << index;
    EXPECT_EQ(got.error().message(), message);
  }
}

}  // namespace
