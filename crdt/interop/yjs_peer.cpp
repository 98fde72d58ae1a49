// Helpers shared by the interop tests: scratch files, the Node peer, JSON
// views of a document and the scripted operations peer.mjs runs too.
#include "yjs_peer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace interop {

using namespace tarvel::crdt;

// The process id keeps test runs that are active at the same time out of each other's files.
fs::path scratch_root() { return fs::temp_directory_path() / ("tarvel-crdt-" + std::to_string(::getpid())); }

// An existing directory is fine: a second call with the same name returns the same path and leaves
// its files in place.
fs::path scratch(const std::string& name) {
  fs::path p = scratch_root() / name;
  fs::create_directories(p);
  return p;
}

// Removes this run's files when the tests end.
struct ScratchCleanup : ::testing::Environment {
  // Setting TARVEL_CRDT_KEEP to any value, even an empty one, keeps the files for inspection. The
  // error code overload stops a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ec;
    if (!std::getenv("TARVEL_CRDT_KEEP")) fs::remove_all(scratch_root(), ec);
  }
};
// Registered during static initialisation, before the tests start. GoogleTest takes ownership of
// the object, so it must not be deleted here.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

::testing::AssertionResult node(const std::string& args) {
  const std::string cmd = std::string(TARVEL_NODE) + " " + (kYjs / "peer.mjs").string() + " " + args;
  // This is the raw value from std::system, not the exit code. On POSIX systems an exit code of 1
  // shows up in the message as 256.
  const int status = std::system(cmd.c_str());
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << cmd << " exited with status " << status;
}

// Stream buffer iterators copy every byte, whitespace included. A file that cannot be opened gives
// an empty result, not an error.
Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}
void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes pack(const std::vector<Bytes>& updates) {
  Bytes out;
  for (const auto& u : updates) {
    auto n = static_cast<std::uint32_t>(u.size());
    // Lowest byte first, whatever the machine's own byte order: a length of 300 is written as 44,
    // 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<Bytes> unpack(const Bytes& b) {
  std::vector<Bytes> out;
  // Each round reads a length and then that many bytes. An empty update yields an empty entry, and
  // one to three bytes left at the end are ignored.
  for (std::size_t p = 0; p + 4 <= b.size();) {
    // The top byte is widened before the shift because it would otherwise be a signed int, where a
    // value of 128 or more does not fit after shifting by 24.
    std::uint32_t n = b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (static_cast<std::uint32_t>(b[p + 3]) << 24);
    out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(p + 4), b.begin() + static_cast<std::ptrdiff_t>(p + 4 + n));
    p += 4 + n;
  }
  return out;
}

// A missing file reads as an empty string, which json::parse then rejects by throwing. That is why
// callers check that node succeeded first.
std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

json runs_json(const std::vector<TextRun>& runs) {
  json out = json::array();
  for (const auto& r : runs) {
    // Values go through JSON text to become nlohmann values, so they are compared with the peer's
    // output after the same kind of parsing.
    json attrs = json::parse(to_json(Any(r.attributes)));
    json ins;
    if (auto* s = std::get_if<std::string>(&r.insert)) ins = *s;
    else if (auto* a = std::get_if<Any>(&r.insert)) ins = json::parse(to_json(*a));
    else ins = "<type>";
    out.push_back({{"insert", ins}, {"attributes", attrs}});
  }
  return out;
}

// Walks the children in document order and calls itself for elements. Attributes go into a JSON
// object, so their order does not affect a comparison, while the order of children does.
json tree(const ReadTxn& rt, const XmlFragmentRef& f) {
  json out = json::array();
  for (const auto& c : f.children(rt)) {
    if (auto t = c.as_xml_text()) {
      out.push_back({{"text", runs_json(t->runs(rt))}});
    } else if (auto e = c.as_xml_element()) {
      json attrs = json::object();
      for (auto& [k, v] : e->attributes(rt)) attrs[k] = v;
      out.push_back({{"tag", e->tag()}, {"attrs", attrs}, {"children", tree(rt, *e)}});
    } else {
      out.push_back({{"other", true}});
    }
  }
  return out;
}

json view(Doc& d) {
  auto m = d.get_or_insert_map("m");
  auto x = d.get_or_insert_xml_fragment("x");
  auto t = d.get_or_insert_xml_text("t");
  auto rt = d.read();
  json v;
  v["m"] = json::parse(to_json(m.to_any(rt)));
  v["x"] = tree(rt, x);
  v["t"] = runs_json(t.runs(rt));
  json sv = json::array();
  // Each entry becomes a [client, clock] pair. Arrays compare in order, so the peer has to list
  // its clients in the same sequence.
  for (auto [c, k] : d.state_vector()) sv.push_back({c, k});
  v["sv"] = sv;
  return v;
}

// Runs the scripted operations that peer.mjs runs.
std::map<std::string, TypeRef> root_names(Doc& d) {
  return {{"root:m", d.get_or_insert_map("m")},
          {"root:x", d.get_or_insert_xml_fragment("x")},
          {"root:t", d.get_or_insert_xml_text("t")}};
}

// For scripts that run in one go: it starts from the roots alone, and the returned map holds those
// roots next to the created types.
std::map<std::string, TypeRef> run_ops(Doc& d, const AnyArray& ops) {
  auto names = root_names(d);
  run_ops(d, ops, names);
  return names;
}

// Ops share one transaction, opened by the first op that needs it. A "commit" op closes it and the
// next op opens another; whatever is still open closes when the function returns. An edit step
// without "commit" is therefore a single transaction.
void run_ops(Doc& d, const AnyArray& ops, std::map<std::string, TypeRef>& names) {
  std::optional<Transaction> txn;
  auto str = [](const Any& a) { return *a.as_string(); };
  auto num = [](const Any& a) { return static_cast<std::uint32_t>(*a.as_number()); };
  // Attributes are optional at the end of an op, and leaving them out means an empty map.
  auto attrs = [](const AnyArray& a, std::size_t i) { return a.size() > i ? *a[i].as_map() : AnyMap{}; };
  for (const auto& opv : ops) {
    const auto& op = *opv.as_array();
    const std::string kind = str(op[0]);
    if (kind == "commit") {
      txn.reset();
      continue;
    }
    if (!txn) txn.emplace(*d.try_transact("script"));
    Transaction& t = *txn;
    // Throws for a name that is not known yet, so an op that creates a type has to come before the
    // ops that use it. Creating ops carry the new name as their last element, and reusing a name
    // points it at the newer type.
    TypeRef target = names.at(str(op[1]));
    if (kind == "set") target.as_map()->insert(t, str(op[2]), op[3]);
    else if (kind == "setbin") {
      // JSON has no byte type, so the script spells the bytes out as an array of numbers.
      Binary b;
      for (const auto& x : *op[3].as_array()) b.push_back(static_cast<std::uint8_t>(*x.as_number()));
      target.as_map()->insert(t, str(op[2]), Any(std::move(b)));
    } else if (kind == "setmap") names[str(op[3])] = target.as_map()->insert_map(t, str(op[2]));
    else if (kind == "setfrag") names[str(op[3])] = target.as_map()->insert_xml_fragment(t, str(op[2]));
    else if (kind == "del") target.as_map()->remove(t, str(op[2]));
    else if (kind == "el") names[str(op[4])] = target.as_xml_fragment()->insert_element(t, num(op[2]), str(op[3]));
    else if (kind == "tx") names[str(op[3])] = target.as_xml_fragment()->insert_text(t, num(op[2]));
    else if (kind == "attr") target.as_xml_element()->set_attribute(t, str(op[2]), str(op[3]));
    else if (kind == "rmattr") target.as_xml_element()->remove_attribute(t, str(op[2]));
    else if (kind == "ins") target.as_xml_text()->insert(t, num(op[2]), str(op[3]), attrs(op, 4));
    else if (kind == "embed") target.as_xml_text()->insert_embed(t, num(op[2]), op[3], attrs(op, 4));
    else if (kind == "fmt") target.as_xml_text()->format(t, num(op[2]), num(op[3]), *op[4].as_map());
    else if (kind == "cut") target.as_xml_text()->remove_range(t, num(op[2]), num(op[3]));
    else if (kind == "rmch") target.as_xml_fragment()->remove_range(t, num(op[2]), num(op[3]));
    else ADD_FAILURE() << "unknown op " << kind;
  }
}


}  // namespace interop
