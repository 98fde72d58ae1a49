// Runs of concurrent inserts (prepending, typing backwards at one place,
// appending, words at one place) by two or three clients, delivered to a
// peer whole, one edit at a time, client after client or interleaved: the
// text must come out as yjs puts it together from the same updates in the
// same order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvel/crdt/doc.hpp"
#include "yjs_peer.hpp"

using namespace tarvel::crdt;
using namespace interop;

namespace {

enum class Pattern { Prepend, Backwards, Append, Words, Alternate };

// Every edit is a transaction of its own; returns each one's update.
std::vector<Bytes> edit_run(Doc& d, Pattern p, int n, int client_index) {
  auto text = d.get_or_insert_xml_text("t");
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i) {
    auto t = *d.try_transact();
    std::string s(1, static_cast<char>('a' + (client_index * 7 + i) % 26));
    std::uint32_t len = text.len(t);
    switch (p) {
      case Pattern::Prepend: text.insert(t, 0, s); break;
      case Pattern::Backwards: text.insert(t, 1, s); break;
      case Pattern::Append: text.insert(t, len, s); break;
      case Pattern::Words: text.insert(t, 1, s + s); break;
      case Pattern::Alternate: text.insert(t, i % 2 == 0 ? 0 : 1, s); break;
    }
    out.push_back(t.encode_update());
  }
  return out;
}

struct RunCase {
  const char* name;
  Pattern pattern;
  std::vector<std::uint64_t> clients;
  int edits;
};

const RunCase kCases[] = {
    {"prepend2", Pattern::Prepend, {7, 3}, 40},
    {"prepend3", Pattern::Prepend, {5, 9, 2}, 30},
    {"backwards2", Pattern::Backwards, {3, 7}, 40},
    {"backwards3", Pattern::Backwards, {9, 2, 5}, 30},
    {"append2", Pattern::Append, {7, 3}, 40},
    {"words3", Pattern::Words, {2, 9, 5}, 20},
    {"alternate2", Pattern::Alternate, {3, 7}, 40},
};

TEST(CrdtConcurrentRuns, MergeAsYjsMergesThemInEveryDeliveryOrder) {
  fs::path dir = scratch("runs");
  std::vector<std::string> names;
  std::vector<json> ours;
  for (const RunCase& c : kCases) {
    Doc base_doc(1);
    {
      auto t = *base_doc.try_transact();
      base_doc.get_or_insert_xml_text("t").insert(t, 0, "XY");
    }
    Bytes base = base_doc.encode_diff({});
    std::vector<std::unique_ptr<Doc>> docs;
    std::vector<std::vector<Bytes>> edits;
    std::vector<Bytes> whole;
    for (std::size_t k = 0; k < c.clients.size(); ++k) {
      docs.push_back(std::make_unique<Doc>(c.clients[k]));
      ASSERT_TRUE(docs.back()->apply_update(base).has_value());
      auto sv = docs.back()->state_vector();
      edits.push_back(edit_run(*docs.back(), c.pattern, c.edits, static_cast<int>(k)));
      whole.push_back(docs.back()->encode_diff(sv));
    }
    std::vector<std::pair<std::string, std::vector<Bytes>>> deliveries;
    auto add = [&](const char* how, std::vector<Bytes> seq) {
      seq.insert(seq.begin(), base);
      deliveries.emplace_back(std::string(c.name) + "-" + how, std::move(seq));
    };
    add("whole", whole);
    add("whole-reversed", {whole.rbegin(), whole.rend()});
    std::vector<Bytes> one_by_one, interleaved, reversed;
    for (const auto& e : edits) one_by_one.insert(one_by_one.end(), e.begin(), e.end());
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) reversed.insert(reversed.end(), e->begin(), e->end());
    for (int i = 0; i < c.edits; ++i)
      for (const auto& e : edits) interleaved.push_back(e[static_cast<std::size_t>(i)]);
    add("one-by-one", one_by_one);
    add("one-by-one-reversed", reversed);
    add("interleaved", interleaved);
    // the first client's own document takes in the others' runs
    std::vector<Bytes> own = edits[0];
    for (std::size_t k = 1; k < whole.size(); ++k) own.push_back(whole[k]);
    add("own-first", own);
    for (auto& [name, seq] : deliveries) {
      Doc peer(100);
      for (const Bytes& u : seq) ASSERT_TRUE(peer.apply_update(u).has_value()) << name;
      EXPECT_FALSE(peer.has_pending()) << name;
      // and applied again: nothing new, nothing moves
      for (const Bytes& u : seq) ASSERT_TRUE(peer.apply_update(u).has_value()) << name;
      write_file(dir / (name + ".seq"), pack(seq));
      names.push_back(name);
      ours.push_back(view(peer));
    }
  }
  std::string args = "sequences " + dir.string();
  for (const auto& n : names) args += " " + n;
  ASSERT_TRUE(node(args));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(ours[i], json::parse(read_text(dir / (names[i] + ".json"))));
  }
}

}  // namespace
