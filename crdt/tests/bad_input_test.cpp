// Hostile and broken updates: refused whole, or integrated without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "../src/access.hpp"
#include "../src/store.hpp"
#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

Bytes sample_update(std::uint64_t client) {
  Doc d(client);
  {
    auto t = d.try_transact();
    auto m = d.get_or_insert_map("m");
    m.insert(t.value(), "n", Any(1.25));
    m.insert(t.value(), "s", Any("text"));
    auto inner = m.insert_map(t.value(), "inner");
    inner.insert(t.value(), "arr", Any(AnyArray{Any(1), Any("x"), Any(AnyMap{{"k", Any(true)}})}));
    auto frag = m.insert_xml_fragment(t.value(), "frag");
    auto el = frag.insert_element(t.value(), 0, "block");
    el.set_attribute(t.value(), "kind", "p");
    auto text = el.insert_text(t.value(), 0);
    text.insert(t.value(), 0, "hello world", {{"bold", Any(true)}});
    text.insert_embed(t.value(), 3, Any(AnyMap{{"img", Any("a")}}));
  }
  {
    auto t = d.try_transact();
    d.get_or_insert_map("m").remove(t.value(), "s");
    auto frag = d.get_or_insert_map("m").get(t.value(), "frag");
    auto f = std::get<TypeRef>(*frag).as_xml_fragment();
    auto text = f->child(t.value(), 0)->as_xml_element()->child(t.value(), 0)->as_xml_text();
    text->remove_range(t.value(), 1, 3);
    text->format(t.value(), 0, 4, {{"italic", Any(true)}});
  }
  return d.encode_diff({});
}

// A document with content of its own, to check that refused updates leave it be.
struct Target {
  Doc doc{77};
  Target() {
    auto t = doc.try_transact();
    doc.get_or_insert_map("m").insert(t.value(), "own", Any("value"));
  }
  Bytes snapshot() const { return doc.encode_diff({}); }
};

Bytes varuint(std::uint64_t n) {
  Bytes b;
  while (n > 0x7f) {
    b.push_back(static_cast<std::uint8_t>(0x80 | (n & 0x7f)));
    n >>= 7;
  }
  b.push_back(static_cast<std::uint8_t>(n));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(CrdtBadInput, EveryTruncationIsRefusedAndLeavesTheDocumentAsItWas) {
  Bytes good = sample_update(5);
  Target t;
  Bytes before = t.snapshot();
  // a refused update hands back every slot it was decoded into
  auto& st = tarvel::crdt::detail::Access::state(t.doc);
  std::size_t items = st.items.in_use(), branches = st.branches.in_use();
  const std::size_t clients = st.store.clients.size();  // nor do the clients it names stay
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto r = t.doc.apply_update(std::span(good.data(), n));
    ASSERT_FALSE(r.has_value()) << "prefix " << n;
    ASSERT_EQ(t.snapshot(), before) << "prefix " << n;
    ASSERT_EQ(st.items.in_use(), items) << "prefix " << n;
    ASSERT_EQ(st.branches.in_use(), branches) << "prefix " << n;
    ASSERT_EQ(st.store.clients.size(), clients) << "prefix " << n;
  }
  {
    auto open = t.doc.try_transact();
    EXPECT_EQ(t.doc.apply_update(good).error().code, UpdateError::Code::TransactionOpen);
  }
  EXPECT_EQ(st.items.in_use(), items);
  EXPECT_EQ(st.branches.in_use(), branches);
  EXPECT_TRUE(t.doc.apply_update(good).has_value());
}

TEST(CrdtBadInput, HostileUpdatesAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // one struct of client 1 at clock 0: a root-map item "k" holding the string "v"
  auto item = [](std::uint64_t client, Bytes content) {
    return cat({{1}, varuint(1), varuint(client), varuint(0), {0x20 | 4, 1, 1, 'r', 1, 'k'}, content, {0}});
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"garbage", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"huge client count", cat({varuint(std::uint64_t{1} << 40)})},
      {"huge struct count", cat({{1}, varuint(std::uint64_t{1} << 40), {1, 0}})},
      {"client id beyond 2^53", cat({{1, 1}, varuint(std::uint64_t{1} << 53), {0, 0, 1, 0}})},
      {"huge string length", item(1, cat({varuint(std::uint64_t{1} << 45), {'v'}}))},
      {"empty string item", item(1, {0})},
      {"trailing bytes", cat({item(1, {1, 'v'}), {0}})},
      {"unknown content kind", cat({{1, 1, 1, 0}, {0x20 | 17, 1, 1, 'r', 1, 'k', 0}, {0}})},
      {"duplicate client", cat({{2, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0}})},
      {"struct of zero length", cat({{1, 1, 1, 0, 0, 0, 0}})},
      {"origin pointing forward into its own client", cat({{1, 1, 1, 0}, {0x80 | 4, 1, 5, 1, 'v'}, {0}})},
      {"clock overflow", cat({{1, 2, 1}, varuint((std::uint64_t{1} << 53) - 2), {0, 5, 0, 5}, {0}})},
      {"delete range overflow", cat({{0, 1, 1, 1}, varuint((std::uint64_t{1} << 53) - 2), {10}})},
      {"format value that is not JSON", cat({{1, 1, 1, 0}, {6, 1, 1, 't', 1, 'b', 2, '{', '{'}, {0}})},
      // yjs reads every text with a fatal UTF-8 decoder: such updates fail there too
      {"text that is not UTF-8", item(1, {2, 0xc3, 0x28})},
      {"text with an overlong form", item(1, {2, 0xc0, 0xaf})},
      {"text with an encoded surrogate", item(1, {3, 0xed, 0xa0, 0x80})},
      {"map key that is not UTF-8", cat({{1, 1, 1, 0}, {0x20 | 4, 1, 1, 'r', 1, 0xff, 1, 'v'}, {0}})},
      {"root name that is not UTF-8", cat({{1, 1, 1, 0}, {4, 1, 1, 0x80, 1, 'v'}, {0}})},
      {"value string that is not UTF-8",  // an Any string (tag 119) in a value item
       cat({{1, 1, 1, 0}, {0x20 | 8, 1, 1, 'r', 1, 'k', 1, 119, 2, 'a', 0xfe}, {0}})},
  };
  // nested arrays deeper than the decoder builds, cut short
  Bytes deep = {1, 1, 1, 0, 0x20 | 8, 1, 1, 'r', 1, 'k', 1};
  for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {117, 1});
  deep.push_back(0);
  cases.push_back({"deeply nested value cut short", deep});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Target t;
    Bytes before = t.snapshot();
    EXPECT_FALSE(validate_update(c.bytes).has_value());
    EXPECT_FALSE(t.doc.apply_update(c.bytes).has_value());
    EXPECT_EQ(t.snapshot(), before);
    EXPECT_FALSE(t.doc.has_pending());
  }
  // the well-formed variant of the item above is fine
  Target t;
  EXPECT_TRUE(t.doc.apply_update(item(1, {1, 'v'})).has_value());
  EXPECT_EQ(to_json(t.doc.get_or_insert_map("r").to_any(t.doc.read())), R"({"k":"v"})");
  Target cyrillic;  // and so is text in other scripts
  EXPECT_TRUE(cyrillic.doc.apply_update(item(1, {2, 0xd1, 0x8f})).has_value());
  EXPECT_EQ(to_json(cyrillic.doc.get_or_insert_map("r").to_any(cyrillic.doc.read())), "{\"k\":\"\xd1\x8f\"}");
}

TEST(CrdtBadInput, ChildrenOfAnItemThatHoldsNoTypeKeepOnlyTheirClocks) {
  // client 1: a string item in root "r"; client 2: an item whose parent is that string
  Bytes bytes = {2, 1, 2, 0, 0x20 | 4, 0, 1, 0, 1, 'x', 1, 'v',
                 1, 1, 0, 0x20 | 4, 1, 1, 'r', 1, 'k', 1, 's', 0};
  Doc d(9);
  ASSERT_TRUE(d.apply_update(bytes).has_value());
  EXPECT_EQ((StateVector{{1, 1}, {2, 1}}), d.state_vector());
  EXPECT_EQ(to_json(d.get_or_insert_map("r").to_any(d.read())), R"({"k":"s"})");
}

TEST(CrdtBadInput, DeeplyNestedTypesCanBeDeletedAndCollected) {
  Doc a(1);
  {
    auto t = a.try_transact();
    MapRef m = a.get_or_insert_map("m");
    for (int i = 0; i < 20000; ++i) m = m.insert_map(t.value(), "c");
  }
  Doc b(2);
  ASSERT_TRUE(b.apply_update(a.encode_diff({})).has_value());
  {
    auto t = a.try_transact();
    a.get_or_insert_map("m").remove(t.value(), "c");
  }
  ASSERT_TRUE(b.apply_update(a.encode_diff(b.state_vector())).has_value());
  EXPECT_EQ(to_json(b.get_or_insert_map("m").to_any(b.read())), "{}");
  EXPECT_EQ(a.encode_diff({}), b.encode_diff({}));
}

// Deterministic mutations of valid updates: each is refused without a trace
// or applied into a document that still encodes to a valid update.
TEST(CrdtBadInput, MutatedUpdatesNeverCorruptTheDocument) {
  std::vector<Bytes> seeds = {sample_update(5), sample_update(123456789)};
  {
    Doc d(3);
    auto text = d.get_or_insert_xml_text("t");
    for (int i = 0; i < 30; ++i) {
      auto t = d.try_transact();
      text.insert(t.value(), static_cast<std::uint32_t>((i * 7) % (text.len(t.value()) + 1)), "ab",
                  i % 3 ? Attrs{} : Attrs{{"b", Any(true)}});
      if (i % 4 == 0) text.remove_range(t.value(), 1, 2);
    }
    seeds.push_back(d.encode_diff({}));
  }
  std::mt19937 r(42);
  int refused = 0, applied = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes u = seeds[iter % seeds.size()];
    int edits = 1 + static_cast<int>(r() % 3);
    for (int e = 0; e < edits && !u.empty(); ++e) {
      std::size_t at = r() % u.size();
      switch (r() % 5) {
        case 0: u[at] ^= static_cast<std::uint8_t>(1u << (r() % 8)); break;
        case 1: u[at] = static_cast<std::uint8_t>(r()); break;
        case 2: u.erase(u.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 3: u.insert(u.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(r())); break;
        case 4: u.resize(at); break;
      }
    }
    Target t;
    Bytes before = t.snapshot();
    if (t.doc.apply_update(u).has_value()) {
      ++applied;
      ASSERT_TRUE(validate_update(t.doc.encode_diff({})).has_value()) << iter;
      Doc copy(8);
      ASSERT_TRUE(copy.apply_update(t.doc.encode_diff({})).has_value()) << iter;
    } else {
      ++refused;
      ASSERT_EQ(t.snapshot(), before) << iter;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(applied, 0);
}

namespace {

// One value item "r"."k" holding the encoded value `value`.
Bytes value_item(const Bytes& value) {
  Bytes out = {1, 1, 1, 0, 0x20 | 8, 1, 1, 'r', 1, 'k', 1};
  out.insert(out.end(), value.begin(), value.end());
  out.push_back(0);
  return out;
}

}  // namespace

// Whatever the format allows is taken: a value nested past the decoder's depth stays the bytes
// it came in (and goes out as them), binary holds any bytes; neither is text.
TEST(CrdtBadInput, DeepAndBinaryValuesAreKeptAsTheyCame) {
  struct Case {
    const char* name;
    Bytes value;
    Any::Kind kind;
  };
  const auto nested = [](int depth, std::uint8_t open) {
    Bytes v;
    for (int i = 0; i < depth; ++i) v.insert(v.end(), {open, 1});
    if (open == 118) {  // a map level is its size, then key and value per entry
      v.clear();
      for (int i = 0; i < depth; ++i) v.insert(v.end(), {118, 1, 1, 'a'});
    }
    v.push_back(126);
    return v;
  };
  const Case cases[] = {
      {"arrays 5,000 deep", nested(5000, 117), Any::Kind::Array},
      {"arrays 200,000 deep", nested(200000, 117), Any::Kind::Array},
      {"maps 5,000 deep", nested(5000, 118), Any::Kind::Map},
      {"binary that is no text", {116, 3, 0xff, 0x00, 0xc3}, Any::Kind::Binary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes update = value_item(c.value);
    ASSERT_TRUE(validate_update(update).has_value());
    Doc doc(7);
    ASSERT_TRUE(doc.apply_update(update).has_value());
    const auto value = doc.get_or_insert_map("r").get(doc.read(), "k");
    ASSERT_TRUE(value);
    const Any& any = std::get<Any>(*value);
    EXPECT_EQ(any.kind(), c.kind);
    // Written out again, the value is the bytes that came in, so a peer reads it as it was.
    const Bytes again = doc.encode_diff({});
    EXPECT_NE(std::search(again.begin(), again.end(), c.value.begin(), c.value.end()), again.end());
    Doc other(8);
    ASSERT_TRUE(other.apply_update(again).has_value());
    EXPECT_EQ(std::get<Any>(*other.get_or_insert_map("r").get(other.read(), "k")), any);
  }
}
