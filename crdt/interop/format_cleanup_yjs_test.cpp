// Sessions of concurrent formatting run here and in yjs (format_peer.mjs):
// peers edit texts, send what another peer lacks and deliver it later, in
// any order and more than once. yjs deletes redundant format items after
// remote transactions; every message and every peer's final state,
// state vector and delete set must come out byte for byte as in yjs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include "tarvel/utils/json.hpp"
#include <random>
#include <string>
#include <vector>

#include "tarvel/crdt/doc.hpp"
#include "yjs_peer.hpp"

using namespace tarvel::crdt;
using namespace interop;

namespace {

// Replays JSON step lists on in-process documents, recording each message, the delete sets after
// each step and the number of clean-ups. The same lists then go to a node script, and its results
// are compared field by field, with bytes written as hex so that they fit in JSON. A session must
// have run its steps before it is compared, because the comparison reads what the steps recorded.
// One test feeds in a fixed table that also states where a clean-up is expected; the other
// generates sessions from seeds and first checks that the peers agree among themselves.
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The argument must be a JSON object, as both the parse result and the map pointer are
// dereferenced unchecked. A null member stays a null value, which format() takes as "remove this
// attribute".
Attrs attrs_of(const json& j) { return *parse_json(j.dump())->as_map(); }

// Text is kept as it is, while an embed or embedded type becomes "<other>", so for those only the
// place and the attributes are compared. Attributes pass through JSON text to become values that
// compare with the ones yjs wrote.
json runs_of(const std::vector<TextRun>& runs) {
  json out = json::array();
  for (const auto& r : runs) {
    const auto* s = std::get_if<std::string>(&r.insert);
    out.push_back({{"insert", s ? json(*s) : json("<other>")}, {"attributes", json::parse(to_json(Any(r.attributes)))}});
  }
  return out;
}

// The text inside the first element of fragment "x", once it exists.
std::optional<XmlTextRef> nested(Doc& d) {
  auto rt = d.read();
  // Gives nullopt when the fragment is empty, its first child is no element, or that element has
  // no first child or one that is not text. Only index 0 is looked at on both levels.
  auto el = d.get_or_insert_xml_fragment("x").child(rt, 0);
  if (!el || !el->as_xml_element()) return std::nullopt;
  auto tx = el->as_xml_element()->child(rt, 0);
  if (!tx) return std::nullopt;
  return tx->as_xml_text();
}

// Our side of a session: the same steps format_peer.mjs runs.
struct Session {
  std::string name;
  std::vector<std::unique_ptr<Doc>> docs;
  json steps = json::array();
  // Messages stay here after delivery, so a later step can deliver the same bytes again.
  std::map<std::string, Bytes> msgs;
  // A "dlv" step names just the message; the peer it goes to is remembered from the "msg" step.
  std::map<std::string, std::size_t> receiver;
  std::vector<std::vector<std::string>> trace;  // every peer's delete set after each step
  // Counts observer calls for transactions with an empty origin. Steps use "script" or "remote",
  // which leaves the empty origin to transactions the document opens itself. One that changed both
  // roots would count twice, once for each observer.
  int cleanups = 0;

  // The observers capture this, so a session must stay at its address once built; the tests hold
  // sessions by unique_ptr, and a growing vector moves only the pointers. Registering also creates
  // the roots "t" and "x" on each peer before the first step.
  Session(std::string n, const std::vector<std::uint64_t>& clients) : name(std::move(n)) {
    for (auto c : clients) {
      Doc& d = *docs.emplace_back(std::make_unique<Doc>(c));
      auto count = [this](const Transaction& t, const std::vector<Event>&) {
        if (t.origin().empty()) ++cleanups;
      };
      d.observe_deep(d.get_or_insert_xml_text("t"), count);
      d.observe_deep(d.get_or_insert_xml_fragment("x"), count);
    }
  }

  // A name other than "t" means the nested text. This peer must already have it, from its own
  // "nest" or a delivered one, because the optional is dereferenced unchecked.
  XmlTextRef text(std::size_t peer, const std::string& name) {
    Doc& d = *docs[peer];
    return name == "t" ? d.get_or_insert_xml_text("t") : *nested(d);
  }

  // Runs one step and records it for the script. A step that runs through adds one entry to steps
  // and one to trace, so the same index in both names the same step.
  void step(const json& s) {
    steps.push_back(s);
    const std::string kind = s[0];
    if (kind == "do") {
      std::size_t p = s[1];
      // The ops of one "do" share this transaction. It commits on leaving the branch, before the
      // delete sets are recorded below, so those include what the commit did.
      auto t = *docs[p]->try_transact("script");
      for (const auto& op : s[2]) {
        const std::string o = op[0];
        if (o == "nest") {
          // Inserting at index 0 on both levels puts the new text where nested() looks for it.
          docs[p]->get_or_insert_xml_fragment("x").insert_element(t, 0, "p").insert_text(t, 0);
          continue;
        }
        XmlTextRef tx = text(p, op[1]);
        if (o == "ins") tx.insert(t, op[2], op[3].get<std::string>(), attrs_of(op[4]));
        else if (o == "fmt") tx.format(t, op[2], op[3], attrs_of(op[4]));
        else if (o == "cut") tx.remove_range(t, op[2], op[3]);
        else ADD_FAILURE() << "unknown op " << o;
      }
    } else if (kind == "msg") {
      std::size_t from = s[1], to = s[2];
      // The diff is made against what the receiver has now, not at delivery. By then the receiver
      // may have moved on, so a message can arrive late or overlap what is already known.
      msgs[s[3]] = docs[from]->encode_diff(docs[to]->state_vector());
      receiver[s[3]] = to;
    } else if (kind == "dlv") {
      ASSERT_TRUE(docs[receiver.at(s[1])]->apply_update(msgs.at(s[1]), "remote").has_value());
    } else {
      ADD_FAILURE() << "unknown step " << kind;
    }
    auto& after = trace.emplace_back();
    // A diff against the document's own state vector holds no structs, which leaves the delete set
    // alone.
    for (const auto& d : docs) after.push_back(hex(d->encode_diff(d->state_vector())));
  }

  // Gathers the final state under the field names the comparison looks up. "state" is the full
  // update, "ds" the delete set alone, and "n" is null on a peer without the nested text.
  json peer(std::size_t p) {
    Doc& d = *docs[p];
    auto rt = d.read();
    auto n = nested(d);
    return {{"state", hex(d.encode_diff({}))},
            {"sv", hex(encode_state_vector(d.state_vector()))},
            {"ds", hex(d.encode_diff(d.state_vector()))},
            {"t", runs_of(d.get_or_insert_xml_text("t").runs(rt))},
            {"n", n ? runs_of(n->runs(rt)) : json()}};
  }

  // Hands over only the inputs, none of our results, so yjs works out its side independently.
  json to_json() const {
    json clients = json::array();
    for (const auto& d : docs) clients.push_back(d->client_id());
    return {{"name", name}, {"clients", clients}, {"steps", steps}};
  }
};

// Runs the sessions in yjs and compares them with ours.
void compare_with_yjs(std::vector<std::unique_ptr<Session>>& sessions, const std::string& tag) {
  fs::path dir = scratch("format-" + tag);
  json all = json::array();
  for (const auto& s : sessions) all.push_back(s->to_json());
  // The dump is held in a named string so that both iterators point into the same buffer; two
  // separate dump() calls would give iterators of different strings.
  write_file(dir / "sessions.json", [&] {
    std::string text = all.dump();
    return Bytes(text.begin(), text.end());
  }());
  std::string cmd = std::string(TARVEL_NODE) + " " + (kYjs / "format_peer.mjs").string() + " " +
                    (dir / "sessions.json").string() + " " + (dir / "out.json").string();
  // A non-zero exit ends the function here, since the checks below read what the script wrote.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  json out = json::parse(read_text(dir / "out.json"));
  for (auto& s : sessions) {
    SCOPED_TRACE(s->name);
    const json& y = out.at(s->name);
    // the first step after which a delete set differs tells where the sessions part
    for (std::size_t i = 0; i < s->trace.size(); ++i) {
      if (s->trace[i] == y["trace"][i].get<std::vector<std::string>>()) continue;
      ADD_FAILURE() << "delete sets differ after step " << i << ": " << s->steps[i].dump() << "\nours " << json(s->trace[i]).dump()
                    << "\nyjs  " << y["trace"][i].dump();
      // Later steps build on the state that already differs, so reporting them too would bury the
      // one that matters.
      break;
    }
    for (const auto& [name, bytes] : s->msgs) EXPECT_EQ(hex(bytes), y["msgs"][name].get<std::string>()) << "message " << name;
    for (std::size_t p = 0; p < s->docs.size(); ++p) {
      json ours = s->peer(p);
      for (const char* field : {"state", "sv", "ds", "t", "n"})
        EXPECT_EQ(ours[field], y["peers"][p][field]) << "peer " << p << " " << field;
    }
    // Equal bytes could still be reached through a different number of clean-up transactions; this
    // tells the two apart.
    EXPECT_EQ(s->cleanups, y["cleanups"].get<int>());
  }
}

// Steps in JSON; peers are indices into the client list.
struct Scripted {
  // The results are looked up by session name, so names must differ within one run.
  const char* name;
  std::vector<std::uint64_t> clients;
  // Steps are ["do", peer, ops], ["msg", from, to, name] and ["dlv", name]. Ops are ["nest"],
  // ["ins", target, at, text, attrs], ["fmt", target, at, len, attrs] and ["cut", target, at,
  // len], where the target is "t" for the root text or "n" for the nested one.
  const char* steps;
  bool cleans;  // whether yjs runs a clean-up that changes something
};

// In the first row peer 0 bolds [0, 5) and peer 1 bolds [0, 3) before either hears of the other.
// Once both messages are delivered the two formats overlap in [0, 3), and the row expects a
// clean-up.
const Scripted kScripted[] = {
    {"bold twice from the start", {1, 2},
     R"([["do",0,[["ins","t",0,"hello world",{}]]], ["msg",0,1,"base"], ["dlv","base"],
         ["do",0,[["fmt","t",0,5,{"bold":true}]]], ["do",1,[["fmt","t",0,3,{"bold":true}]]],
         ["msg",0,1,"a"], ["msg",1,0,"b"], ["dlv","a"], ["dlv","b"]])",
     true},
    {"a cut of the start meets a format there", {5, 3},
     R"([["do",0,[["ins","t",0,"abcdef",{}]]], ["msg",0,1,"base"], ["dlv","base"],
         ["do",0,[["fmt","t",0,2,{"italic":true}]]], ["do",1,[["cut","t",0,3]]],
         ["msg",1,0,"b"], ["msg",0,1,"a"], ["dlv","b"], ["dlv","a"], ["dlv","b"]])",
     true},
    {"a cut meets a format across it", {1, 2},
     R"([["do",0,[["ins","t",0,"ab",{}], ["ins","t",2,"cd",{"bold":true}], ["ins","t",4,"ef",{}]]],
         ["msg",0,1,"base"], ["dlv","base"],
         ["do",0,[["cut","t",1,4]]], ["do",1,[["fmt","t",3,2,{"bold":true}], ["fmt","t",1,2,{"italic":true}]]],
         ["msg",0,1,"a"], ["msg",1,0,"b"], ["dlv","a"], ["dlv","b"]])",
     true},
    {"a cut between two peers' bold, relayed", {7, 2, 4},
     R"([["do",0,[["ins","t",0,"one two three",{}]]], ["msg",0,1,"b1"], ["msg",0,2,"b2"], ["dlv","b1"], ["dlv","b2"],
         ["do",1,[["fmt","t",4,3,{"bold":true}]]], ["do",2,[["fmt","t",6,3,{"bold":true}]]], ["do",0,[["cut","t",6,1]]],
         ["msg",1,2,"x"], ["dlv","x"], ["msg",0,1,"y"], ["dlv","y"], ["msg",2,0,"z"], ["dlv","z"],
         ["msg",1,0,"w"], ["dlv","w"], ["msg",0,2,"v"], ["dlv","v"], ["msg",0,1,"u"], ["dlv","u"]])",
     true},
    {"the text inside an element", {1, 2},
     R"([["do",0,[["nest"], ["ins","n",0,"nested text",{}]]], ["msg",0,1,"base"], ["dlv","base"],
         ["do",0,[["fmt","n",0,6,{"color":"red"}]]], ["do",1,[["fmt","n",0,4,{"color":"blue"}]]],
         ["msg",0,1,"a"], ["msg",1,0,"b"], ["dlv","b"], ["dlv","a"]])",
     true},
    {"one update deletes content of one client and formats of another", {5, 3, 7},
     R"([["do",0,[["ins","t",0,"abcdefghij",{}]]], ["msg",0,1,"b1"], ["msg",0,2,"b2"], ["dlv","b1"], ["dlv","b2"],
         ["do",1,[["fmt","t",2,2,{"bold":true}], ["fmt","t",6,2,{"italic":true}]]], ["do",2,[["fmt","t",3,2,{"bold":true}]]],
         ["msg",1,0,"p"], ["dlv","p"], ["msg",2,0,"q"], ["dlv","q"],
         ["do",1,[["cut","t",3,1], ["fmt","t",5,2,{"italic":null}]]], ["msg",1,0,"r"], ["dlv","r"]])",
     true},
    {"a clean-up has to reach the others", {1, 2, 3},
     R"([["do",0,[["ins","t",0,"ab",{}]]], ["msg",0,1,"b1"], ["msg",0,2,"b2"], ["dlv","b1"], ["dlv","b2"],
         ["do",0,[["fmt","t",0,1,{"bold":true}]]], ["do",1,[["fmt","t",0,1,{"bold":true}]]],
         ["msg",0,2,"x"], ["msg",1,2,"y"], ["dlv","x"], ["dlv","y"],
         ["do",0,[["ins","t",0,"Z",{"bold":true}]]], ["do",1,[["ins","t",0,"Y",{"bold":true}]]],
         ["msg",0,2,"z"], ["dlv","z"], ["msg",1,2,"w"], ["dlv","w"], ["msg",1,0,"v"], ["dlv","v"], ["msg",0,1,"u"], ["dlv","u"],
         ["msg",2,0,"c0"], ["msg",2,1,"c1"], ["dlv","c0"], ["dlv","c1"]])",
     true},
    {"object values", {1, 2},
     R"([["do",0,[["ins","t",0,"link here",{}]]], ["msg",0,1,"base"], ["dlv","base"],
         ["do",0,[["fmt","t",0,4,{"link":{"href":"a"}}]]],
         ["do",1,[["fmt","t",2,2,{"link":{"href":"a"}}], ["fmt","t",0,1,{"link":{"href":"b"}}]]],
         ["msg",0,1,"a"], ["msg",1,0,"b"], ["dlv","b"], ["dlv","a"], ["do",0,[["cut","t",1,1]]], ["msg",0,1,"c"], ["dlv","c"]])",
     true},
    {"remote plain edits", {1, 2},
     R"([["do",0,[["ins","t",0,"plain",{}]]], ["msg",0,1,"base"], ["dlv","base"],
         ["do",0,[["cut","t",1,2]]], ["do",1,[["ins","t",5,"!",{}]]],
         ["msg",0,1,"a"], ["msg",1,0,"b"], ["dlv","a"], ["dlv","b"]])",
     false},
    {"formats that stay one peer's", {1},
     R"([["do",0,[["ins","t",0,"local",{"bold":true}]]], ["do",0,[["fmt","t",0,3,{"bold":null}]]],
         ["do",0,[["fmt","t",0,5,{"bold":true}]]], ["do",0,[["cut","t",0,2]]]])",
     false},
};

TEST(CrdtFormatCleanupYjs, ScriptedSessionsMatchYjsByteForByte) {
  std::vector<std::unique_ptr<Session>> sessions;
  for (const auto& c : kScripted) {
    SCOPED_TRACE(c.name);
    auto& s = *sessions.emplace_back(std::make_unique<Session>(c.name, c.clients));
    for (const auto& step : json::parse(c.steps)) s.step(step);
  }
  // The tag is part of the scratch directory's name, and the same directory is opened again below
  // to read the script's output.
  compare_with_yjs(sessions, "scripted");
  // the table exercises the clean-up where it says so
  json out = json::parse(read_text(scratch("format-scripted") / "out.json"));
  // Checks both ways: a row marked true needs at least one clean-up in yjs, and a row marked false
  // must have none.
  for (const auto& c : kScripted) EXPECT_EQ(out[c.name]["cleanups"].get<int>() > 0, c.cleans) << c.name;
}

// TARVEL_CRDT_FORMAT_SESSIONS raises the count, TARVEL_CRDT_FORMAT_SEED picks the first seed.
int env_or(const char* name, int fallback) {
  const char* env = std::getenv(name);
  // A variable that is set wins even if it is not a number; atoi then gives 0, not the fallback.
  return env ? std::atoi(env) : fallback;
}

// A seeded session: two or three peers on a root and a nested text.
std::unique_ptr<Session> random_session(std::uint32_t seed) {
  std::mt19937 r(seed);
  // The argument is a modulus, so it must be above zero; the callers below see to that.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(r() % n); };
  std::vector<std::uint64_t> clients = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Client ids decide how concurrent inserts at one place are ordered, so shuffling them varies
  // which peer's text comes first. Two or three of the nine ids are then kept.
  std::shuffle(clients.begin(), clients.end(), r);
  clients.resize(2 + pick(2));
  auto s = std::make_unique<Session>("seed " + std::to_string(seed), clients);
  const std::size_t peers = clients.size();
  const json inserts[] = {json::object(), {{"bold", true}}, {{"italic", true}}, {{"bold", true}, {"italic", true}},
                          {{"color", "red"}}};
  const json formats[] = {{{"bold", true}},   {{"bold", nullptr}},  {{"italic", true}}, {{"italic", nullptr}},
                          {{"color", "blue"}}, {{"color", nullptr}}, {{"bold", true}, {"color", "red"}}};
  const char* words[] = {"a", "xy", "hello", "\xd0\xb6", " "};
  int next_msg = 0;
  std::vector<std::string> sent;
  // Encodes a message now and remembers its name for a later delivery. The running number keeps
  // names unique; a reused one would overwrite the earlier bytes.
  auto send = [&](std::size_t from, std::size_t to) {
    std::string name = "m" + std::to_string(next_msg++);
    s->step({"msg", from, to, name});
    sent.push_back(name);
    return name;
  };
  // Peer 0 alone creates the nested text, and the loop below delivers it to the others before any
  // random step, because an edit of "n" needs it to exist on the editing peer.
  s->step({"do", 0, {{"ins", "t", 0, "some text", inserts[pick(5)]}, {"nest"}, {"ins", "n", 0, "inner", json::object()}}});
  for (std::size_t p = 1; p < peers; ++p) s->step({"dlv", send(0, p)});
  for (int i = 0; i < 30; ++i) {
    // Of 20 equally likely rolls, 0 to 11 edit, 12 to 15 send and 16 to 19 deliver something
    // already sent.
    std::size_t roll = pick(20);
    if (roll < 12) {
      // one transaction of one to three ops; lengths tracked as they run
      std::size_t p = pick(peers);
      std::map<std::string, std::size_t> lens;
      // The ops are planned before any of them runs, so the lengths start from the documents and
      // are then adjusted by hand for each planned op.
      for (const char* target : {"t", "n"}) lens[target] = s->text(p, target).len(s->docs[p]->read());
      json ops = json::array();
      for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) {
        const char* target = pick(3) ? "t" : "n";
        std::size_t& len = lens[target];
        // An empty text can only be inserted into: a cut or format would call pick(0).
        std::size_t op = len == 0 ? 0 : pick(3);
        if (op == 0) {
          const char* w = words[pick(5)];
          ops.push_back({"ins", target, pick(len + 1), w, inserts[pick(5)]});
          // Lengths count UTF-16 units. The two-byte word is one unit, while for the ASCII words
          // the byte count is the same number.
          len += std::string_view(w) == "\xd0\xb6" ? 1 : std::string_view(w).size();
        } else if (op == 1) {
          // The cut takes one to three units and never runs past the end: with length 5 and start
          // 4, min(3, 1) leaves a cut of exactly 1.
          std::size_t at = pick(len), cut = 1 + pick(std::min<std::size_t>(3, len - at));
          ops.push_back({"cut", target, at, cut});
          len -= cut;
        } else {
          std::size_t at = pick(len);
          // The range ends at the text's end at the latest, and formatting leaves the tracked
          // length as it is.
          ops.push_back({"fmt", target, at, 1 + pick(len - at), formats[pick(7)]});
        }
      }
      s->step({"do", p, ops});
    } else if (roll < 16) {
      // Adding 1 to peers - 1 before the modulo never leads back to the sender: with three peers,
      // sender 2 reaches 0 or 1.
      std::size_t from = pick(peers), to = (from + 1 + pick(peers - 1)) % peers;
      send(from, to);
    } else if (!sent.empty()) {
      s->step({"dlv", sent[pick(sent.size())]});  // may be a duplicate
    }
  }
  std::vector<std::string> rest = sent;
  // Each message sent so far is delivered once more in random order, so none stays undelivered and
  // some arrive again.
  std::shuffle(rest.begin(), rest.end(), r);
  for (const auto& m : rest) s->step({"dlv", m});
  // rounds of full exchange, as clean-ups on the way make new deletions
  for (int round = 0; round < 3; ++round)
    for (std::size_t a = 0; a < peers; ++a)
      for (std::size_t b = 0; b < peers; ++b)
        if (a != b) s->step({"dlv", send(a, b)});
  return s;
}

TEST(CrdtFormatCleanupYjs, SeededSessionsMatchYjsByteForByte) {
  std::vector<std::unique_ptr<Session>> sessions;
  const int n = env_or("TARVEL_CRDT_FORMAT_SESSIONS", 40);
  const int first = env_or("TARVEL_CRDT_FORMAT_SEED", 9000);
  // The seeds run upwards from the first one, by default 9000 to 9039. A session's name holds its
  // seed, so setting that seed and a count of 1 runs it alone.
  for (int i = 0; i < n; ++i) sessions.push_back(random_session(static_cast<std::uint32_t>(first + i)));
  for (auto& s : sessions) {
    SCOPED_TRACE(s->name);
    // After the closing exchanges the peers must hold identical bytes, whatever yjs says;
    // comparing each with peer 0 covers all pairs.
    for (std::size_t p = 1; p < s->docs.size(); ++p) EXPECT_EQ(s->peer(p), s->peer(0)) << "peer " << p;
  }
  compare_with_yjs(sessions, "seeded");
  int cleaned = 0;
  for (const auto& s : sessions) cleaned += s->cleanups > 0;
  // Guards against a generator that hardly provokes clean-ups. With 40 sessions at least 11 must
  // have run one; with a single session the bound is 0, so that one must have.
  EXPECT_GT(cleaned, n / 4) << "sessions that ran a clean-up";
}

}  // namespace
