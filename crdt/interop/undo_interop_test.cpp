// Undo sessions against yjs's UndoManager: the same scripted local and remote
// edits, undos and redos give the same content, state vector and stacks.
#include <gtest/gtest.h>

#include <fstream>

#include "tarvel/crdt/undo_manager.hpp"
#include "yjs_peer.hpp"

using namespace tarvel::crdt;
using namespace interop;

namespace {

// steps: ["edit", ops] (origin "script", tracked), ["remote", ops] (a second
// peer, then synced back), ["undo"], ["redo"], ["stop"], ["wait", ms]. The
// timeout is long so that only "wait" moves past it.
const char* kSessions = R"([
  {"name": "text_undo_redo", "client": 1, "scope": "root:t", "timeout": 10000000, "steps": [
    ["edit", [["ins", "root:t", 0, "hello"]]], ["wait", 20000000],
    ["edit", [["ins", "root:t", 5, " world", {"bold": true}]]], ["wait", 20000000],
    ["edit", [["cut", "root:t", 0, 2]]],
    ["undo"], ["undo"], ["redo"], ["undo"], ["undo"], ["undo"], ["redo"], ["redo"]]},
  {"name": "capture_grouping", "client": 2, "scope": "root:t", "timeout": 10000000, "steps": [
    ["edit", [["ins", "root:t", 0, "a"]]], ["wait", 10], ["edit", [["ins", "root:t", 1, "b"]]], ["wait", 10],
    ["edit", [["ins", "root:t", 2, "c"]]], ["stop"], ["edit", [["ins", "root:t", 3, "d"]]], ["wait", 10],
    ["edit", [["cut", "root:t", 0, 1]]], ["wait", 20000000], ["edit", [["ins", "root:t", 0, "e"]]],
    ["undo"], ["undo"], ["redo"], ["undo"], ["undo"], ["undo"]]},
  {"name": "remote_edits_interleaved", "client": 3, "scope": "root:t", "timeout": 10000000, "steps": [
    ["edit", [["ins", "root:t", 0, "abcdef"]]], ["remote", [["ins", "root:t", 0, "XY"]]], ["wait", 20000000],
    ["edit", [["cut", "root:t", 3, 2]]], ["remote", [["ins", "root:t", 6, "Z"], ["cut", "root:t", 0, 1]]],
    ["wait", 20000000], ["edit", [["fmt", "root:t", 0, 4, {"bold": true}]]], ["remote", [["fmt", "root:t", 2, 3, {"italic": true}]]],
    ["undo"], ["remote", [["ins", "root:t", 2, "R"]]], ["undo"], ["undo"], ["redo"], ["redo"], ["redo"], ["undo"]]},
  {"name": "map_values_and_conflicts", "client": 4, "scope": "root:m", "timeout": 10000000, "steps": [
    ["edit", [["set", "root:m", "a", 1]]], ["wait", 20000000], ["edit", [["set", "root:m", "a", 2], ["set", "root:m", "b", "x"]]],
    ["remote", [["set", "root:m", "c", true]]], ["wait", 20000000], ["edit", [["del", "root:m", "b"]]],
    ["undo"], ["undo"], ["undo"], ["redo"], ["remote", [["set", "root:m", "a", 9]]], ["redo"], ["redo"], ["undo"]]},
  {"name": "nested_maps", "client": 5, "scope": "root:m", "timeout": 10000000, "steps": [
    ["edit", [["setmap", "root:m", "e", "e1"], ["set", "e1", "x", 1], ["setmap", "e1", "f", "f1"], ["set", "f1", "y", "z"]]],
    ["wait", 20000000], ["edit", [["set", "e1", "x", 2], ["set", "f1", "y", "w"]]], ["wait", 20000000],
    ["edit", [["del", "root:m", "e"]]], ["undo"], ["undo"], ["undo"], ["redo"], ["redo"], ["redo"], ["undo"]]},
  {"name": "xml_tree", "client": 6, "scope": "root:x", "timeout": 10000000, "steps": [
    ["edit", [["el", "root:x", 0, "p", "p1"], ["attr", "p1", "k", "v"], ["tx", "p1", 0, "t1"], ["ins", "t1", 0, "hi"]]],
    ["wait", 20000000], ["edit", [["ins", "t1", 2, "!"], ["fmt", "t1", 0, 2, {"bold": true}], ["el", "root:x", 1, "q", "q1"]]],
    ["remote", [["el", "root:x", 0, "r", "r1"]]], ["wait", 20000000], ["edit", [["rmch", "root:x", 1, 1]]],
    ["undo"], ["undo"], ["redo"], ["undo"], ["undo"], ["redo"], ["redo"], ["redo"]]},
  {"name": "untracked_and_out_of_scope", "client": 7, "scope": "root:t", "timeout": 10000000, "steps": [
    ["remote", [["ins", "root:t", 0, "theirs"]]], ["edit", [["set", "root:m", "k", 1]]], ["undo"], ["redo"]]},
  {"name": "new_change_drops_redo", "client": 8, "scope": "root:t", "timeout": 10000000, "steps": [
    ["edit", [["ins", "root:t", 0, "one"]]], ["wait", 20000000], ["edit", [["ins", "root:t", 3, "two"]]],
    ["undo"], ["wait", 10], ["edit", [["ins", "root:t", 0, "new"]]], ["redo"], ["undo"], ["undo"], ["undo"]]}
])";

TEST(CrdtUndoSessions, SameContentAsYjsUndoManager) {
  fs::path dir = scratch("undo");
  {
    std::ofstream f(dir / "sessions.json");
    f << kSessions;
  }
  node("undo " + (dir / "sessions.json").string() + " " + (dir / "out.json").string());
  json expected = json::parse(read_text(dir / "out.json"));
  auto sessions = parse_json(kSessions);
  ASSERT_TRUE(sessions.has_value());
  for (const auto& s : *sessions->as_array()) {
    std::string name = *s.find("name")->as_string();
    SCOPED_TRACE(name);
    auto client = static_cast<std::uint64_t>(*s.find("client")->as_number());
    Doc doc(client);
    Doc remote(client + 1);
    auto names = root_names(doc);
    auto remote_names = root_names(remote);
    std::uint64_t now = 1000;
    UndoManager::Options options;
    options.tracked_origins = {"script"};
    options.capture_timeout_ms = static_cast<std::uint64_t>(*s.find("timeout")->as_number());
    options.clock = [&] { return now; };
    UndoManager um(doc, names.at(*s.find("scope")->as_string()), std::move(options));
    json results = json::array();
    for (const auto& stepv : *s.find("steps")->as_array()) {
      const auto& step = *stepv.as_array();
      const std::string kind = *step[0].as_string();
      if (kind == "edit") {
        run_ops(doc, *step[1].as_array(), names);
      } else if (kind == "remote") {
        ASSERT_TRUE(remote.apply_update(doc.encode_diff(remote.state_vector())).has_value());
        auto before = remote.state_vector();
        run_ops(remote, *step[1].as_array(), remote_names);
        ASSERT_TRUE(doc.apply_update(remote.encode_diff(before), "remote").has_value());
      } else if (kind == "undo" || kind == "redo") {
        auto r = kind == "undo" ? um.undo() : um.redo();
        ASSERT_TRUE(r.has_value());
        results.push_back(*r);
      } else if (kind == "stop") {
        um.stop_capturing();
      } else if (kind == "wait") {
        now += static_cast<std::uint64_t>(*step[1].as_number());
      }
    }
    const json& want = expected.at(name);
    EXPECT_EQ(view(doc), want.at("view"));
    EXPECT_EQ(results, want.at("results"));
    EXPECT_EQ(json::array({um.undo_stack().size(), um.redo_stack().size()}), want.at("stacks"));
  }
}

}  // namespace
