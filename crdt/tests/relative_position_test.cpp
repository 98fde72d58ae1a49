/*
 * Checks relative positions from bytes to index. Decoding must answer malformed bytes with an
 * error code, and encoding must round-trip an item, a root name or a type together with its
 * association. Resolving needs a read transaction on a document and yields a type and index, or
 * nothing when the document lacks the target.
 */
#include "tarvel/crdt/relative_position.hpp"

#include <gtest/gtest.h>

#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

TEST(CrdtRelativePositionDecode, MalformedInputIsAnErrorValue) {
  using Code = UpdateError::Code;
  struct Case {
    const char* what;
    Bytes bytes;
    Code code;
  };
  // The first byte picks the kind, and variable-length numbers follow. {0, 5} has a client but no
  // clock; {1, 9, 't'} announces nine bytes and has one. The long association carries 6 + 3 * 7 +
  // 7 = 34 bits.
  const Case cases[] = {
      {"empty", {}, Code::Truncated},
      {"unknown kind", {3, 1, 2, 0}, Code::Malformed},
      {"item id cut short", {0, 5}, Code::Truncated},
      {"root name longer than the input", {1, 9, 't'}, Code::Truncated},
      {"client beyond 2^53", {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0, 0}, Code::Malformed},
      {"association beyond 32 bits", {0, 1, 1, 0xbf, 0xff, 0xff, 0xff, 0x7f}, Code::Malformed},
      {"bytes after the association", {0, 1, 1, 0, 0}, Code::TrailingBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_relative_position(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
  }
}

TEST(CrdtRelativePositionDecode, MissingAssociationMeansRightAndEncodingRoundTrips) {
  auto p = decode_relative_position(Bytes{0, 7, 3});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->item, (ItemId{7, 3}));
  EXPECT_EQ(p->assoc, 0);
  for (const RelativePosition& q : {RelativePosition{ItemId{1, 2}, {}, {}, -1}, RelativePosition{{}, "root", {}, 0},
                                    RelativePosition{{}, {}, ItemId{(1ull << 52) + 5, 99}, 7}}) {
    auto back = decode_relative_position(encode_relative_position(q));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, q);
  }
}

TEST(CrdtRelativePositionResolve, UnknownItemsAndRootsResolveToNothing) {
  Doc d(1);
  auto t = d.get_or_insert_xml_text("t");
  {
    auto txn = *d.try_transact();
    t.insert(txn, 0, "abc");
  }
  auto rt = d.read();
  // "abc" by client 1 takes clocks 0 to 2, so clock 3 is the first one unknown.
  EXPECT_FALSE(resolve_relative_position(rt, {ItemId{1, 3}, {}, {}, 0}).has_value());
  EXPECT_FALSE(resolve_relative_position(rt, {ItemId{2, 0}, {}, {}, 0}).has_value());
  EXPECT_FALSE(resolve_relative_position(rt, {{}, "nope", {}, 0}).has_value());
  EXPECT_FALSE(resolve_relative_position(rt, {{}, {}, ItemId{1, 0}, 0}).has_value());  // not a type
  auto end = resolve_relative_position(rt, relative_position_from_index(rt, t, 3, 0));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->index, 3u);
  EXPECT_EQ(end->type, t);
}

}  // namespace
