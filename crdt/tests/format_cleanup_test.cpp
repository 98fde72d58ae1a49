// Format items a remote change leaves redundant are deleted in a clean-up
// transaction (empty origin) that follows the remote one; the runs read the
// same before and after it. Byte identity with yjs is in the interop tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

// Attribute sets shared by the cases. Each holds a single key, so bold and italic can be switched
// on independently.
const Attrs kBold{{"bold", Any(true)}};
const Attrs kItalic{{"italic", Any(true)}};

// The trailing members have defaults, so a Cut is written as {Cut, 0, 3}. Its text and attrs go
// unread, as does the len of an Insert.
struct Edit {
  enum Kind { Insert, Format, Cut } kind;
  std::uint32_t index;
  std::uint32_t len;  // format/cut length
  const char* text = "";
  Attrs attrs = {};
};

// The edits share one transaction, which commits when t goes out of scope at the return. Each
// index counts in the text as the earlier edits of the list left it. The result of try_transact is
// dereferenced unchecked, so no other transaction may be open on d.
void run(Doc& d, const std::vector<Edit>& edits) {
  auto t = *d.try_transact("script");
  auto x = d.get_or_insert_xml_text("t");
  for (const auto& e : edits) {
    if (e.kind == Edit::Insert) x.insert(t, e.index, e.text, e.attrs);
    else if (e.kind == Edit::Format) x.format(t, e.index, e.len, e.attrs);
    else x.remove_range(t, e.index, e.len);
  }
}

// Records, per transaction that changed the text, its origin and the runs
// the observer saw.
struct Seen {
  std::vector<std::string> origins;
  std::vector<std::vector<TextRun>> runs;
  void watch(Doc& d) {
    auto x = d.get_or_insert_xml_text("t");
    // The callback holds this pointer, so a Seen has to stay in place while the document can still
    // commit.
    d.observe_deep(x, [this, x](const Transaction& t, const std::vector<Event>&) {
      origins.push_back(t.origin());
      runs.push_back(x.runs(t));
    });
  }
};

struct Case {
  const char* name;
  std::vector<Edit> base;  // on a, sent to b
  std::vector<Edit> on_a;  // concurrently
  std::vector<Edit> on_b;
  bool a_cleans;  // when b's change arrives
};

// In the third case "one two three" starts with bold on 8..13 ("three"); a bolds 0..3 and b cuts
// 3..8. The merge leaves "onethree", bold throughout, so the marks that ended and restarted bold
// around the cut have become redundant.
const Case kCases[] = {
    {"bold from the start twice", {{Edit::Insert, 0, 0, "hello world"}}, {{Edit::Format, 0, 5, "", kBold}},
     {{Edit::Format, 0, 3, "", kBold}}, true},
    {"a cut of the start under a format", {{Edit::Insert, 0, 0, "abcdef"}}, {{Edit::Format, 0, 2, "", kItalic}},
     {{Edit::Cut, 0, 3}}, true},
    {"a cut between two bold ranges",
     {{Edit::Insert, 0, 0, "one two three"}, {Edit::Format, 8, 5, "", kBold}},
     {{Edit::Format, 0, 3, "", kBold}},
     {{Edit::Cut, 3, 5}},
     true},
    {"plain text", {{Edit::Insert, 0, 0, "plain"}}, {{Edit::Cut, 1, 2}}, {{Edit::Insert, 5, 0, "!"}}, false},
    {"formats in the middle only", {{Edit::Insert, 0, 0, "hello world"}}, {{Edit::Format, 2, 5, "", kBold}},
     {{Edit::Format, 3, 5, "", kBold}}, false},
};

TEST(CrdtFormatCleanup, RemoteChangesAreTidiedInATransactionOfTheirOwn) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Doc a(1), b(2);
    run(a, c.base);
    ASSERT_TRUE(b.apply_update(a.encode_diff({})).has_value());
    // Taken between the base and the concurrent edits, so b's diff against it carries b's edit
    // without the base.
    auto before_a = a.state_vector();
    run(a, c.on_a);
    run(b, c.on_b);
    Seen seen;
    // Watching starts after a's own edits, which would otherwise put a "script" entry ahead of
    // "remote".
    seen.watch(a);
    Bytes ds_before = a.encode_diff(a.state_vector());
    ASSERT_TRUE(a.apply_update(b.encode_diff(before_a), "remote").has_value());
    ASSERT_FALSE(seen.origins.empty());
    EXPECT_EQ(seen.origins[0], "remote");
    if (c.a_cleans) {
      ASSERT_EQ(seen.origins, (std::vector<std::string>{"remote", ""}));
      EXPECT_EQ(seen.runs[1], seen.runs[0]) << "the clean-up changes no run";
    } else {
      EXPECT_EQ(seen.origins, (std::vector<std::string>{"remote"}));
    }
    // b gets a's changes and the clean-up's deletions; both read the same
    ASSERT_TRUE(b.apply_update(a.encode_diff(b.state_vector()), "remote").has_value());
    EXPECT_EQ(b.get_or_insert_xml_text("t").runs(b.read()), a.get_or_insert_xml_text("t").runs(a.read()));
    // Equal vectors also show that neither side made new items while applying the other's update.
    EXPECT_EQ(a.state_vector(), b.state_vector());
    if (c.a_cleans) {
      EXPECT_NE(a.encode_diff(a.state_vector()), ds_before);
    }
  }
}

TEST(CrdtFormatCleanup, LocalTransactionsAreNeverTidiedAfterwards) {
  Doc a(1);
  Seen seen;
  seen.watch(a);
  // Bold is inserted and then set to an empty value over the same three units, all in one local
  // transaction; still, no entry with an empty origin may follow.
  run(a, {{Edit::Insert, 0, 0, "abc", kBold}, {Edit::Format, 0, 3, "", {{"bold", Any()}}}});
  run(a, {{Edit::Format, 0, 2, "", kBold}, {Edit::Format, 0, 1, "", kBold}, {Edit::Cut, 0, 1}});
  EXPECT_EQ(seen.origins, (std::vector<std::string>{"script", "script"}));
}

TEST(CrdtFormatCleanup, AnUpdateAppliedInsideATransactionIsTidiedAtItsCommit) {
  Doc a(1), b(2);
  run(a, {{Edit::Insert, 0, 0, "hello world"}});
  ASSERT_TRUE(b.apply_update(a.encode_diff({})).has_value());
  auto sv = a.state_vector();
  run(a, {{Edit::Format, 0, 5, "", kBold}});
  run(b, {{Edit::Format, 0, 3, "", kBold}});
  Seen seen;
  seen.watch(a);
  {
    auto t = *a.try_transact("board");
    ASSERT_TRUE(t.apply_update(b.encode_diff(sv)).has_value());
    // A local write joins the same transaction. The map lies outside the watched text, so it adds
    // no entry of its own.
    a.get_or_insert_map("m").insert(t, "k", Any(1));
    EXPECT_TRUE(seen.origins.empty());
  }
  EXPECT_EQ(seen.origins, (std::vector<std::string>{"board", ""}));
  // The clean-up's own transaction must be closed too by the time t's scope ends, or the next
  // writer could not start.
  EXPECT_FALSE(a.transaction_open());
  EXPECT_TRUE(a.try_transact().has_value());
}

}  // namespace
