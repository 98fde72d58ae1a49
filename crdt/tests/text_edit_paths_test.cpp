// Long local text sessions checked against a plain model after every
// transaction: the search markers (kept across inserts and deletes), and
// inserts that extend the item they continue, must never put an edit at
// another place than the index asked for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

// One unit of the model: a UTF-16 unit and whether it is bold.
struct Unit {
  char16_t c;
  bool bold;
  bool operator==(const Unit&) const = default;
};

std::string utf8(char16_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else {
    s.push_back(static_cast<char>(0xc0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
  return s;
}

std::vector<Unit> units_of(const XmlTextRef& t, const ReadTxn& r) {
  std::vector<Unit> out;
  for (const auto& run : t.runs(r)) {
    bool bold = false;
    for (const auto& [k, v] : run.attributes) bold = bold || k == "b";
    const std::string& s = std::get<std::string>(run.insert);
    for (std::size_t i = 0; i < s.size(); ++i) {
      char16_t c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) c = static_cast<char16_t>(((c & 0x1f) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3f));
      out.push_back({c, bold});
    }
  }
  return out;
}

struct Session {
  const char* name;
  int steps;
  int typing;       // percent of inserts that continue at the cursor
  int deletes;      // percent of steps that delete
  int formats;      // percent of steps that change formatting
  int max_batch;    // edits per transaction, 1..max_batch
  int remote;       // percent of transactions followed by a remote edit
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class TextEditPaths : public ::testing::TestWithParam<Session> {};

TEST_P(TextEditPaths, EveryTransactionLeavesTheModelsText) {
  const Session& s = GetParam();
  std::mt19937 r(1234);
  auto pick = [&](std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(r() % n); };
  Doc d(1), other(2);
  auto text = d.get_or_insert_xml_text("t");
  auto other_text = other.get_or_insert_xml_text("t");
  std::vector<Unit> model;
  std::uint32_t cursor = 0;
  for (int step = 0; step < s.steps;) {
    {
      auto t = d.try_transact();
      int batch = 1 + static_cast<int>(pick(static_cast<std::uint32_t>(s.max_batch)));
      for (int e = 0; e < batch && step < s.steps; ++e, ++step) {
        auto len = static_cast<std::uint32_t>(model.size());
        cursor = std::min(cursor, len);
        std::uint32_t roll = pick(100);
        if (len > 0 && roll < static_cast<std::uint32_t>(s.formats)) {
          std::uint32_t at = pick(len), n = 1 + pick(std::min<std::uint32_t>(len - at, 12));
          bool on = pick(2) == 1;
          text.format(t.value(), at, n, {{"b", on ? Any(true) : Any()}});
          for (std::uint32_t i = at; i < at + n; ++i) model[i].bold = on;
        } else if (len > 0 && roll < static_cast<std::uint32_t>(s.formats + s.deletes)) {
          // mostly backspace at the cursor, sometimes a range elsewhere
          std::uint32_t at, n;
          if (cursor > 0 && pick(100) < static_cast<std::uint32_t>(s.typing)) {
            n = 1 + pick(std::min<std::uint32_t>(cursor, 3));
            at = cursor - n;
          } else {
            at = pick(len);
            n = 1 + pick(std::min<std::uint32_t>(len - at, 9));
          }
          text.remove_range(t.value(), at, n);
          model.erase(model.begin() + at, model.begin() + at + n);
          cursor = at;
        } else {
          std::uint32_t at = pick(100) < static_cast<std::uint32_t>(s.typing) ? cursor : pick(len + 1);
          bool bold = s.formats > 0 && pick(3) == 0;
          std::string ins;
          std::uint32_t n = 1 + pick(4);
          for (std::uint32_t i = 0; i < n; ++i) {
            char16_t c = pick(10) == 0 ? u'\u00e9' : static_cast<char16_t>(u'a' + pick(26));
            ins += utf8(c);
            model.insert(model.begin() + at + i, Unit{c, bold});
          }
          text.insert(t.value(), at, ins, bold ? Attrs{{"b", Any(true)}} : Attrs{});
          cursor = at + n;
        }
      }
    }
    ASSERT_EQ(text.len(d.read()), model.size()) << "step " << step;
    ASSERT_EQ(units_of(text, d.read()), model) << "step " << step;
    if (pick(100) < static_cast<std::uint32_t>(s.remote)) {
      // a peer's concurrent edit lands; the model follows the merged text
      ASSERT_TRUE(other.apply_update(d.encode_diff(other.state_vector())).has_value());
      {
        auto t = other.try_transact();
        auto olen = other_text.len(t.value());
        if (olen > 2 && pick(2) == 0) other_text.remove_range(t.value(), pick(olen - 1), 2);
        else other_text.insert(t.value(), pick(olen + 1), "XY");
      }
      ASSERT_TRUE(d.apply_update(other.encode_diff(d.state_vector())).has_value());
      model = units_of(text, d.read());
    }
  }
  // what was written reads back the same in a fresh document, and encodes the same
  Bytes state = d.encode_diff({});
  Doc fresh(3);
  ASSERT_TRUE(fresh.apply_update(state).has_value());
  EXPECT_EQ(units_of(fresh.get_or_insert_xml_text("t"), fresh.read()), model);
  EXPECT_EQ(fresh.encode_diff({}), state);
}

// Typing right after one's own item, where a peer's item now follows it,
// writes a new item pointing at the peer's: extending the own item instead
// would carry its old right neighbour and land after the peer's on a peer
// that orders the two the other way.
TEST(TextEditPathsTwoPeers, TypingBeforeAPeersInsertConverges) {
  Doc a(3), b(2);
  auto ta = a.get_or_insert_xml_text("t");
  auto tb = b.get_or_insert_xml_text("t");
  auto sync = [](Doc& from, Doc& to) { ASSERT_TRUE(to.apply_update(from.encode_diff(to.state_vector())).has_value()); };
  {
    auto t = a.try_transact();
    ta.insert(t.value(), 0, "ab");
  }
  sync(a, b);
  {
    auto t = b.try_transact();
    tb.insert(t.value(), 2, "Y");
  }
  sync(b, a);
  {
    auto t = a.try_transact();
    ta.insert(t.value(), 2, "c");
  }
  sync(a, b);
  EXPECT_EQ(ta.text(a.read()), "abcY");
  EXPECT_EQ(tb.text(b.read()), "abcY");
}

// Edits far apart in a long text leave well over a thousand markers, which
// deletions elsewhere shift and deletions over them move: none may send an
// edit elsewhere.
TEST(TextEditPathsLongText, FarApartEditsAmongManyMarkersStayInPlace) {
  std::mt19937 r(99);
  Doc d(1);
  auto text = d.get_or_insert_xml_text("t");
  std::string model;
  for (int i = 0; i < 400000; ++i) model.push_back(static_cast<char>('a' + i % 26));
  {
    auto t = d.try_transact();
    text.insert(t.value(), 0, model);
  }
  for (int step = 1; step <= 12000; ++step) {
    {
      auto t = d.try_transact();
      auto len = static_cast<std::uint32_t>(model.size());
      if (r() % 4 == 0) {
        std::uint32_t at = r() % (len - 10), n = 1 + r() % 9;
        text.remove_range(t.value(), at, n);
        model.erase(at, n);
      } else {
        std::uint32_t at = r() % (len + 1);
        std::string w(1 + r() % 5, static_cast<char>('A' + r() % 26));
        text.insert(t.value(), at, w);
        model.insert(at, w);
      }
    }
    if (step % 3000 == 0) {
      ASSERT_EQ(text.text(d.read()), model) << "step " << step;
    }
  }
  Doc fresh(2);
  ASSERT_TRUE(fresh.apply_update(d.encode_diff({})).has_value());
  EXPECT_EQ(fresh.get_or_insert_xml_text("t").text(fresh.read()), model);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TextEditPaths,
    ::testing::Values(Session{"typing_and_backspace", 2000, 90, 25, 0, 1, 0},
                      Session{"random_words_and_cuts", 3000, 10, 45, 0, 1, 0},
                      Session{"several_edits_per_transaction", 3000, 60, 35, 0, 8, 0},
                      Session{"formatted", 2500, 50, 30, 10, 4, 0},
                      Session{"with_remote_edits", 2500, 60, 35, 0, 4, 15}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
