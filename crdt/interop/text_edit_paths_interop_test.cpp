// Long seeded text sessions (typing runs, backspaces, cuts, formatting,
// several edits per transaction) written here and in yjs: the same update
// bytes and the same text, so that inserts extending the item they continue
// and edits found through kept search markers write what yjs writes.
#include <gtest/gtest.h>

#include <fstream>
#include "tarvel/utils/json.hpp"
#include <memory>
#include <random>
#include <string>

#include "tarvel/crdt/doc.hpp"
#include "yjs_peer.hpp"

using namespace tarvel::crdt;
using namespace interop;

namespace {

struct Mix {
  const char* name;
  int typing;     // percent of edits at the cursor
  int deletes;    // percent of edits that delete
  int formats;    // percent of edits that format
  int max_batch;  // edits per transaction
};

json session(const Mix& m, std::uint32_t seed, int edits) {
  std::mt19937 r(seed);
  auto pick = [&](std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(r() % n); };
  json ops = json::array();
  std::uint32_t len = 0, cursor = 0;
  int in_batch = 0, batch = 1;
  for (int e = 0; e < edits; ++e) {
    cursor = std::min(cursor, len);
    std::uint32_t roll = pick(100);
    if (len > 0 && roll < static_cast<std::uint32_t>(m.formats)) {
      std::uint32_t at = pick(len), n = 1 + pick(std::min<std::uint32_t>(len - at, 10));
      ops.push_back({"fmt", "root:t", at, n, {{"b", pick(2) ? json(true) : json(nullptr)}}});
    } else if (len > 0 && roll < static_cast<std::uint32_t>(m.formats + m.deletes)) {
      std::uint32_t at, n;
      if (cursor > 0 && pick(100) < static_cast<std::uint32_t>(m.typing)) {
        n = 1 + pick(std::min<std::uint32_t>(cursor, 3));
        at = cursor - n;
      } else {
        at = pick(len);
        n = 1 + pick(std::min<std::uint32_t>(len - at, 8));
      }
      ops.push_back({"cut", "root:t", at, n});
      len -= n;
      cursor = at;
    } else {
      std::uint32_t at = pick(100) < static_cast<std::uint32_t>(m.typing) ? cursor : pick(len + 1);
      std::string s;
      std::uint32_t n = 1 + pick(3);
      for (std::uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + pick(26)));
      json attrs = m.formats > 0 && pick(3) == 0 ? json{{"b", true}} : json::object();
      ops.push_back({"ins", "root:t", at, s, attrs});
      len += n;
      cursor = at + n;
    }
    if (++in_batch >= batch) {
      ops.push_back({"commit"});
      in_batch = 0;
      batch = 1 + static_cast<int>(pick(static_cast<std::uint32_t>(m.max_batch)));
    }
  }
  return ops;
}

// Runs each session ({name, client, ops}) in yjs and here: the views and the
// encoded documents must be equal, here also on a peer that got every
// transaction as it committed.
void expect_sessions_as_in_yjs(const fs::path& dir, const json& list) {
  std::ofstream(dir / "sessions.json") << list.dump();
  ASSERT_TRUE(node("scenarios " + (dir / "sessions.json").string() + " " + dir.string()));
  auto parsed = parse_json(list.dump());
  ASSERT_TRUE(parsed.has_value());
  for (const auto& s : *parsed->as_array()) {
    std::string name = *s.find("name")->as_string();
    SCOPED_TRACE(name);
    Doc d(static_cast<std::uint64_t>(*s.find("client")->as_number()));
    // a peer gets each transaction as it commits: its splits and merges of
    // remote structs must leave the structs yjs has too
    Doc peer(1000);
    auto names = root_names(d);
    AnyArray txn;
    for (const Any& op : *s.find("ops")->as_array()) {
      txn.push_back(op);
      if (*op.as_array()->front().as_string() != "commit") continue;
      run_ops(d, txn, names);
      txn.clear();
      ASSERT_TRUE(peer.apply_update(d.encode_diff(peer.state_vector())).has_value());
    }
    run_ops(d, txn, names);
    ASSERT_TRUE(peer.apply_update(d.encode_diff(peer.state_vector())).has_value());
    const Bytes in_yjs = read_file(dir / (name + ".bin"));
    EXPECT_EQ(view(d), json::parse(read_text(dir / (name + ".json"))));
    EXPECT_EQ(d.encode_diff({}), in_yjs);
    EXPECT_EQ(peer.encode_diff({}), in_yjs);
  }
}

TEST(CrdtTextEditPaths, LongSessionsWriteTheBytesYjsWrites) {
  const Mix mixes[] = {
      {"typing", 90, 20, 0, 1},
      {"words_and_cuts", 10, 45, 0, 1},
      {"batched", 60, 35, 0, 8},
      {"formatted", 50, 30, 10, 4},
  };
  fs::path dir = scratch("edit-paths");
  json list = json::array();
  for (const auto& m : mixes)
    for (std::uint32_t seed = 1; seed <= 3; ++seed)
      list.push_back({{"name", std::string(m.name) + "_" + std::to_string(seed)},
                      {"client", 40 + seed},
                      {"ops", session(m, seed, 700)}});
  expect_sessions_as_in_yjs(dir, list);
}

// Two peers typing at random places of the same text at once, then
// exchanging: long runs of concurrent items must be ordered as yjs orders
// them, both when the edits arrive one peer at a time and from one update.
TEST(CrdtTextEditPaths, LongConcurrentRunsAreOrderedAsYjsOrdersThem) {
  struct Case {
    const char* name;
    std::string base;
    int edits;
    bool prepend;
  };
  const Case cases[] = {{"from_empty", "", 300, false}, {"on_a_base", "0123456789", 300, false},
                        {"prepending", "", 200, true}};
  fs::path dir = scratch("concurrent-runs");
  std::string names;
  std::vector<std::unique_ptr<Doc>> docs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = std::make_unique<Doc>(1);
    Doc b(2);
    auto ta = a->get_or_insert_xml_text("t");
    auto tb = b.get_or_insert_xml_text("t");
    if (!c.base.empty()) {
      auto t = a->try_transact();
      ta.insert(t.value(), 0, c.base);
    }
    ASSERT_TRUE(b.apply_update(a->encode_diff({})).has_value());
    std::mt19937 r(99);
    for (auto [doc, text] : {std::pair{a.get(), ta}, std::pair{&b, tb}})
      for (int e = 0; e < c.edits; ++e) {
        auto t = doc->try_transact();
        std::uint32_t len = text.len(t.value());
        text.insert(t.value(), c.prepend ? 0 : static_cast<std::uint32_t>(r() % (len + 1)),
                    std::string(1, static_cast<char>('a' + r() % 26)));
      }
    Bytes from_a = a->encode_diff(b.state_vector());
    ASSERT_TRUE(a->apply_update(b.encode_diff(a->state_vector())).has_value());
    ASSERT_TRUE(b.apply_update(from_a).has_value());
    EXPECT_EQ(ta.text(a->read()), tb.text(b.read()));
    Doc fresh(3);
    ASSERT_TRUE(fresh.apply_update(a->encode_diff({})).has_value());
    EXPECT_EQ(fresh.get_or_insert_xml_text("t").text(fresh.read()), ta.text(a->read()));
    write_file(dir / (std::string(c.name) + ".bin"), a->encode_diff({}));
    names += std::string(" ") + c.name;
    docs.push_back(std::move(a));
  }
  ASSERT_TRUE(node("views " + dir.string() + names));
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(view(*docs[i]), json::parse(read_text(dir / (std::string(cases[i].name) + ".json"))));
  }
}

}  // namespace

namespace {

// Words inserted and ranges cut at random places until most of the text is
// tombstones: edits jump over runs of deleted items by their markers, and
// walk again once the text holds formatting (or after it is cut away).
struct TombstoneScript {
  const char* name;
  std::uint32_t seed;
  int edits;
  int format_from;   // edits from this one on also format; -1: never
  int format_until;  // and stop formatting here
  int max_batch;     // edits per transaction
  int cut_all_at;    // the whole text is cut here (its formatting goes too); -1: never
};

json tombstone_session(const TombstoneScript& s) {
  std::mt19937 r(s.seed);
  auto pick = [&](std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(r() % n); };
  json ops = json::array();
  std::uint32_t len = 0;
  int in_batch = 0;
  int batch = 1;
  for (int e = 0; e < s.edits; ++e) {
    bool formatting = s.format_from >= 0 && e >= s.format_from && e < s.format_until;
    if (e == s.cut_all_at && len > 0) {
      ops.push_back({"cut", "root:t", 0, len});
      len = 0;
    }
    std::uint32_t roll = pick(100);
    if (formatting && len > 0 && roll < 15) {
      std::uint32_t at = pick(len), n = 1 + pick(std::min<std::uint32_t>(len - at, 12));
      ops.push_back({"fmt", "root:t", at, n, {{"b", pick(2) ? json(true) : json(nullptr)}}});
    } else if (len > 0 && roll < 58) {
      std::uint32_t at = pick(len), n = std::min(1 + pick(9), len - at);
      ops.push_back({"cut", "root:t", at, n});
      len -= n;
    } else {
      std::string w(2 + pick(8), 'a');
      for (char& c : w) c = static_cast<char>('a' + pick(26));
      json attrs = formatting && pick(4) == 0 ? json{{"b", true}} : json::object();
      ops.push_back({"ins", "root:t", pick(len + 1), w, attrs});
      len += static_cast<std::uint32_t>(w.size());
    }
    if (++in_batch >= batch) {
      ops.push_back({"commit"});
      in_batch = 0;
      batch = 1 + static_cast<int>(pick(static_cast<std::uint32_t>(s.max_batch)));
    }
  }
  return ops;
}

TEST(CrdtTextEditPaths, RandomInsertsAndCutsOverTombstonesEndAsInYjs) {
  const TombstoneScript scripts[] = {
      {"plain", 11, 4000, -1, 0, 1, -1},
      {"plain_other_seed", 12, 4000, -1, 0, 1, -1},
      {"plain_batched", 13, 3000, -1, 0, 6, -1},
      {"formatted_midway", 14, 3000, 1500, 3000, 1, -1},
      {"formatted_then_plain", 15, 3000, 800, 1600, 3, -1},
      {"formatted_then_cut_away", 16, 3000, 0, 1000, 1, 1000},
  };
  fs::path dir = scratch("tombstone-runs");
  json list = json::array();
  for (const auto& s : scripts)
    list.push_back({{"name", s.name}, {"client", 70 + s.seed}, {"ops", tombstone_session(s)}});
  expect_sessions_as_in_yjs(dir, list);
}

}  // namespace
