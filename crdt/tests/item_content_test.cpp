// The compact item content: strings switch between inline and heap storage
// at six units, and every split, merge and append must keep the units.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../src/any_codec.hpp"
#include "../src/content.hpp"

using namespace tarvel::crdt;
using tarvel::crdt::detail::Content;
using tarvel::crdt::detail::ContentKind;

namespace {

std::u16string units(std::size_t n, char16_t first = u'a') {
  std::u16string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(first + i % 26));
  return s;
}

}  // namespace

TEST(ItemContent, StringsSplitAndMergeBackAtEveryOffsetAroundTheInlineSize) {
  for (std::size_t n = 1; n <= 20; ++n)
    for (std::size_t at = 1; at < n; ++at) {
      std::u16string s = units(n);
      Content left = Content::string(s);
      Content right = left.split(at);
      ASSERT_EQ(left.str(), s.substr(0, at)) << n << " at " << at;
      ASSERT_EQ(right.str(), s.substr(at)) << n << " at " << at;
      ASSERT_EQ(left.length() + right.length(), n);
      ASSERT_TRUE(left.merge(right));
      ASSERT_EQ(left.str(), s) << n << " at " << at;
    }
}

TEST(ItemContent, AppendingUnitByUnitGrowsPastTheInlineSize) {
  Content c = Content::string(u"");
  std::u16string model;
  for (std::size_t i = 0; i < 300; ++i) {
    std::u16string piece = units(1 + i % 3, static_cast<char16_t>(u'a' + i % 5));
    c.append_str(piece);
    model += piece;
    ASSERT_EQ(c.str(), model) << i;
  }
  Content copy = c.clone();
  Content moved = std::move(c);
  EXPECT_EQ(moved.str(), model);
  EXPECT_EQ(copy.str(), model);
  EXPECT_TRUE(c.is(ContentKind::Deleted));  // a moved-from content holds nothing
}

TEST(ItemContent, ASplitThroughASurrogatePairLeavesReplacementCharactersOnBothSides) {
  struct Case {
    std::u16string text;
    std::size_t at;
    std::u16string left, right;
  };
  const Case cases[] = {
      {u"a\U0001F600b", 2, u"a\uFFFD", u"\uFFFDb"},                            // inline
      {u"abcdefghij\U0001F600xyz", 11, u"abcdefghij\uFFFD", u"\uFFFDxyz"},  // on the heap
      {u"ab\U0001F600", 2, u"ab", u"\U0001F600"},                            // between pairs: untouched
  };
  for (const auto& c : cases) {
    Content left = Content::string(c.text);
    Content right = left.split(c.at);
    EXPECT_EQ(left.str(), c.left);
    EXPECT_EQ(right.str(), c.right);
  }
}

TEST(ItemContent, ValueListsSplitKeepingTheirKind) {
  Content json = Content::json({Any(1), Any("two"), Any(3)});
  Content any = Content::any({Any(true), Any(nullptr)});
  Content json_rest = json.split(1);
  Content any_rest = any.split(1);
  EXPECT_TRUE(json_rest.is(ContentKind::Json));
  EXPECT_TRUE(any_rest.is(ContentKind::Any));
  ASSERT_EQ(json.values_size(), 1u);
  ASSERT_EQ(json_rest.values_size(), 2u);
  EXPECT_EQ(json_rest.value(0), Any("two"));
  // a list of one Any that is itself a list stays one value
  Content nested = Content::any({Any(AnyArray{Any(1), Any(2)})});
  EXPECT_EQ(nested.length(), 1u);
  EXPECT_FALSE(json.merge(any_rest));  // kinds differ
}

// A single value is kept inline when it fits (scalars, short texts) and
// boxed otherwise; each form must read, copy, merge and split back the same.
TEST(ItemContent, SingleValuesInEveryFormReadCopyMergeAndSplitBack) {
  const Any values[] = {
      Any(2.5),
      Any(-0.0),
      Any(true),
      Any(false),
      Any(nullptr),
      Any(Undefined{}),
      Any(""),
      Any("eleven byte"),     // the longest text kept inline
      Any("twelve bytes"),    // the shortest one boxed
      Any("thirteen byte"),
      Any("fourteen bytes"),
      Any("\u0434\u0432\u0430"),  // UTF-8 bytes, not characters, are counted
      Any(BigInt{1}),
      Any(AnyMap{{"type", Any("z_index")}, {"value", Any(1.5)}}),
      Any(AnyArray{Any(1), Any("x")}),
      Any(AnyArray{Any(110.5), Any(-30)}),  // numbers only: kept as plain doubles
      Any(AnyArray{Any(-0.0), Any(1e308), Any(2147483648.0)}),
      Any(AnyArray{}),
  };
  for (const Any& a : values) {
    for (const Any& b : values) {
      Content left = Content::any_one(a);
      ASSERT_EQ(left.length(), 1u);
      ASSERT_EQ(left.value(0), a) << to_json(a);
      Content copy = left.clone();
      ASSERT_EQ(copy.value(0), a) << to_json(a);
      Content right = Content::any_one(b);
      ASSERT_TRUE(left.merge(right));
      ASSERT_EQ(left.length(), 2u);
      std::vector<Any> seen;
      left.each_value(0, [&](const Any& v) { seen.push_back(v); });
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0], a) << to_json(a);
      EXPECT_EQ(seen[1], b) << to_json(b);
      Content back = left.split(1);
      EXPECT_EQ(left.value(0), a) << to_json(a);
      EXPECT_EQ(back.value(0), b) << to_json(b);
      EXPECT_EQ(copy.value(0), a) << "the copy shares nothing: " << to_json(a);
    }
  }
  // a list of one value takes the same form as that value
  EXPECT_EQ(Content::any({Any(7)}).value(0), Any(7));
}

// The encoder writes inline values (and arrays of numbers) straight from the content: every
// form must come out as writing the value itself does, alone and after a merge.
TEST(ItemContent, InlineValuesWriteAsTheValueItselfWrites) {
  const Any values[] = {
      Any(0.0), Any(-0.0), Any(63.0), Any(64.0), Any(-2147483647.0), Any(2147483648.0), Any(1.5), Any(0.1),
      Any(1e300), Any(std::nan("")), Any(true), Any(false), Any(nullptr), Any(Undefined{}), Any(""),
      Any("eleven byte"), Any("twelve bytes"), Any("\u0434\u0432\u0430"), Any(BigInt{-3}),
      Any(AnyMap{{"1", Any(2)}, {"a", Any("b")}}),
      Any(AnyArray{Any(-0.0), Any(63.0), Any(64.0), Any(0.1), Any(1e300), Any(std::nan("")), Any(-2147483647.0)}),
  };
  using tarvel::crdt::detail::Encoder;
  for (const Any& a : values) {
    Encoder plain, direct;
    tarvel::crdt::detail::write_any(plain, a);
    Content c = Content::any_one(a);
    c.write_any_values(direct, 0);
    const std::string what = a.is_undefined() ? "undefined" : to_json(a);
    EXPECT_EQ(direct.take(), plain.take()) << what;
    Content two = Content::any_one(Any(7));
    ASSERT_TRUE(two.merge(c));
    Encoder from_one, nothing;
    two.write_any_values(from_one, 1);
    tarvel::crdt::detail::write_any(plain, a);
    EXPECT_EQ(from_one.take(), plain.take()) << what;
    c.write_any_values(nothing, 1);
    EXPECT_EQ(nothing.size(), 0u) << what;
  }
}
