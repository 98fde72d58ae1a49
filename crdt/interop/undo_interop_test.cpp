// Undo sessions against yjs's UndoManager: the same scripted local and remote
// edits, undos and redos give the same content, state vector and stacks.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <random>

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

// One session here: a local document with the manager, a remote peer.
struct Session {
  // Members are initialised in the order they are declared below, not in the order of this list.
  // The documents therefore need `client` first, and the manager comes after `doc`, `names` and
  // the clock value it uses. The scope is looked up while `names` holds nothing but the roots, so
  // a session has to name one of "root:m", "root:x" or "root:t".
  explicit Session(const Any& s)
      : client(static_cast<std::uint64_t>(*s.find("client")->as_number())),
        doc(client),
        remote(client + 1),
        names(root_names(doc)),
        remote_names(root_names(remote)),
        um(doc, names.at(*s.find("scope")->as_string()), options(s)) {}

  UndoManager::Options options(const Any& s) {
    UndoManager::Options o;
    o.tracked_origins = {"script"};
    o.capture_timeout_ms = static_cast<std::uint64_t>(*s.find("timeout")->as_number());
    // The manager reads time from `now`, so a run never depends on real time. The lambda keeps
    // `this`, so a Session must stay at the same address for as long as its manager is used.
    o.clock = [this] { return now; };
    return o;
  }

  // Plays one scripted step on the local document. It returns void because the ASSERT and FAIL
  // macros leave the function with a plain return. A failed check therefore ends this step but not
  // the caller's loop.
  void step(const AnyArray& step) {
    const std::string kind = *step[0].as_string();
    if (kind == "edit") {
      // run_ops opens its transactions with the origin "script", the one listed in
      // `tracked_origins`. Types the ops create are added to `names`, so a later step can address
      // them: in "nested_maps" the second edit writes to "e1" from the first.
      run_ops(doc, *step[1].as_array(), names);
    } else if (kind == "remote") {
      // The peer catches up with the local document before it edits, so the indices in the script
      // refer to the shared content.
      ASSERT_TRUE(remote.apply_update(doc.encode_diff(remote.state_vector())).has_value());
      // Taken after the catch-up and before the edit, so that the diff sent back is relative to
      // what both sides already have.
      auto before = remote.state_vector();
      run_ops(remote, *step[1].as_array(), remote_names);
      // The origin "remote" is not among the tracked origins, which is how the manager tells these
      // changes from the user's own.
      ASSERT_TRUE(doc.apply_update(remote.encode_diff(before), "remote").has_value());
    } else if (kind == "undo" || kind == "redo") {
      auto r = kind == "undo" ? um.undo() : um.redo();
      ASSERT_TRUE(r.has_value());
      // The outcome of each call is kept in order, so a call that had nothing to do is compared
      // with yjs as well.
      results.push_back(*r);
    } else if (kind == "stop") {
      um.stop_capturing();
    } else if (kind == "wait") {
      // Moves the fake clock without sleeping. With the timeout of 10000000, a wait of 10 takes
      // `now` from 1000 to 1010 and stays inside the capture window, while 20000000 goes past it.
      now += static_cast<std::uint64_t>(*step[1].as_number());
    } else {
      FAIL() << "unknown step " << kind;
    }
  }

  // Compares the end state with yjs's: the content and state vector from view(), the undo and redo
  // results in call order, and the two stack sizes as [undo, redo].
  void expect(const json& want) {
    EXPECT_EQ(view(doc), want.at("view"));
    EXPECT_EQ(results, want.at("results"));
    EXPECT_EQ(json::array({um.undo_stack().size(), um.redo_stack().size()}), want.at("stacks"));
  }

  std::uint64_t client;
  std::uint64_t now = 1000;
  Doc doc;
  Doc remote;
  std::map<std::string, TypeRef> names;
  // Kept apart from `names` because a handle belongs to one document. A remote step can address
  // the roots and the types that remote steps created. A name made by a local edit is not in this
  // map, and looking it up throws.
  std::map<std::string, TypeRef> remote_names;
  UndoManager um;
  json results = json::array();
};

// What yjs's undo manager made of the sessions; nullopt (with the failure
// recorded) when the peer did not run.
std::optional<json> run_in_yjs(const std::string& name, const std::string& sessions) {
  fs::path dir = scratch(name);
  {
    // The inner block closes the stream, so the whole text is on disk before the node process
    // opens it.
    std::ofstream f(dir / "sessions.json");
    f << sessions;
  }
  const auto ran = node("undo " + (dir / "sessions.json").string() + " " + (dir / "out.json").string());
  if (!ran) {
    ADD_FAILURE() << ran.message();
    return std::nullopt;
  }
  return json::parse(read_text(dir / "out.json"));
}

TEST(CrdtUndoSessions, SameContentAsYjsUndoManager) {
  // Both sides get the same text: node runs it from a file, and the loop below parses it again for
  // this library. Results are matched by the session's name, so names have to be unique.
  const auto yjs = run_in_yjs("undo", kSessions);
  ASSERT_TRUE(yjs.has_value());
  const json& expected = *yjs;
  auto sessions = parse_json(kSessions);
  ASSERT_TRUE(sessions.has_value());
  for (const auto& s : *sessions->as_array()) {
    std::string name = *s.find("name")->as_string();
    SCOPED_TRACE(name);
    Session run(s);
    for (const auto& step : *s.find("steps")->as_array()) run.step(*step.as_array());
    run.expect(expected.at(name));
  }
}

// Seeded random sessions on a text: local and remote edits, undo, redo and
// capture grouping mixed; the steps are chosen here on the current content
// and replayed in yjs. Formatting and remote edits come in separate sessions:
// yjs tidies formatting after remote changes, which this library does not.
// Every third session edits a map instead.
TEST(CrdtUndoSessions, RandomTextSessionsMatchYjs) {
  // The sessions are played here first, since each step is picked from the content left by the
  // steps before it. The recorded steps then go to yjs in one batch, which needs a single node
  // process, and the finished sessions are compared afterwards.
  constexpr int kCount = 150;
  AnyArray sessions;
  // Held by pointer because each manager's clock refers to its Session, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Session>> runs;
  for (int i = 0; i < kCount; ++i) {
    // Each session has its own seed, so session i plays the same steps whatever the others do. The
    // generator's output is fixed by the standard, and a plain remainder keeps the picks the same
    // across standard libraries.
    std::mt19937 r(static_cast<std::uint32_t>(500 + i));
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(r() % n); };
    const bool map = i % 3 == 2;
    // Clients go up in twos because the Session gives its peer client + 1: session 0 uses 10 and
    // 11, session 1 uses 12 and 13.
    AnyMap s{{"name", Any("random" + std::to_string(i))}, {"client", Any(10 + 2 * i)},
             {"scope", Any(map ? "root:m" : "root:t")},
             {"timeout", Any(10000000)}};
    // Built from a copy of `s` that has no steps yet. The constructor needs just the client, scope
    // and timeout, and the steps are added once they have been played.
    Session& run = *runs.emplace_back(std::make_unique<Session>(Any(s)));
    AnyArray steps;
    // Together with `map` this gives a cycle of six: 0 and 4 are formatted text, 1 and 3 are plain
    // text with remote edits, 2 is a map without remote edits and 5 is a map with them.
    const bool formatted = i % 2 == 0;
    auto map_op = [&]() -> AnyArray {
      // Three keys are few enough that edits often hit the same one, which makes undo deal with
      // overwritten values.
      Any key("k" + std::to_string(pick(3)));
      switch (pick(4)) {
        case 0: return {Any("del"), Any("root:m"), key};
        // The op must carry a name for the new map, but no step refers to it, so one name serves
        // them all.
        case 1: return {Any("setmap"), Any("root:m"), key, Any("unused")};
        default: return {Any("set"), Any("root:m"), key, Any(static_cast<int>(pick(100)))};
      }
    };
    auto text_op = [&](Doc& d) -> AnyArray {
      if (map) return map_op();
      std::uint32_t len = d.get_or_insert_xml_text("t").len(d.read());
      // The last two words contain characters that take two bytes in UTF-8, so an index counted in
      // bytes would differ from one counted in characters.
      static const char* words[] = {"ab", "x", "h\xc3\xa9llo", "\xd0\xb6"};
      std::uint32_t op = pick(formatted ? 4 : 3);
      // An empty text has nothing to cut or format, so it always gets an insert. The position is
      // drawn from len + 1 values, which includes the very end.
      if (op <= 1 || len == 0) {
        AnyArray ins{Any("ins"), Any("root:t"), Any(static_cast<int>(pick(len + 1))), Any(words[pick(4)])};
        if (formatted && pick(3) == 0) ins.push_back(Any(AnyMap{{"bold", Any(true)}}));
        return ins;
      }
      std::uint32_t at = pick(len);
      // `at` is below `len`, so at least one character remains and the range never runs past the
      // end. With len 6, at 5 leaves one choice, n = 1, while at 2 allows 1 to 4.
      std::uint32_t n = 1 + pick(std::min<std::uint32_t>(4, len - at));
      if (op == 2) return {Any("cut"), Any("root:t"), Any(static_cast<int>(at)), Any(static_cast<int>(n))};
      return {Any("fmt"), Any("root:t"), Any(static_cast<int>(at)), Any(static_cast<int>(n)),
              Any(AnyMap{{"italic", pick(2) ? Any(true) : Any()}})};
    };
    for (int k = 0; k < 30; ++k) {
      AnyArray step;
      // Out of nine draws, three edit locally, two undo and one redoes, so stacks have time to
      // build up and undo outweighs redo.
      switch (pick(9)) {
        case 0: case 1: case 2: step = {Any("edit"), Any(AnyArray{Any(text_op(run.doc))})}; break;
        case 3: {
          if (formatted) {
            step = {Any("stop")};
            break;
          }
          // the remote peer sees our state first, so its indices fit
          ASSERT_TRUE(run.remote.apply_update(run.doc.encode_diff(run.remote.state_vector())).has_value());
          // run.step() syncs again before it runs the op. Nothing changes in between, so the index
          // picked here still fits.
          step = {Any("remote"), Any(AnyArray{Any(text_op(run.remote))})};
          break;
        }
        case 4: case 5: step = {Any("undo")}; break;
        case 6: step = {Any("redo")}; break;
        case 7: step = {Any("wait"), Any(pick(2) ? 10 : 20000000)}; break;
        default: step = {Any("stop")};
      }
      // Played at once, because the next pick depends on the resulting content, and before the
      // step is moved into the record.
      run.step(step);
      steps.push_back(Any(std::move(step)));
    }
    s.emplace_back("steps", Any(std::move(steps)));
    sessions.push_back(Any(std::move(s)));
  }
  const auto yjs = run_in_yjs("undo-random", to_json(Any(sessions)));
  ASSERT_TRUE(yjs.has_value());
  const json& expected = *yjs;
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE("random" + std::to_string(i));
    runs[static_cast<std::size_t>(i)]->expect(expected.at("random" + std::to_string(i)));
    // Stops at the first session that differs, so that one cause does not fill the log with up to
    // 150 reports.
    if (HasFailure()) return;
  }
}

}  // namespace
