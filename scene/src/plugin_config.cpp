/*
 * Reads the plugins configuration text into an ordered list of plugin ids, and can write a default
 * text that lists a table's plugins. Reading has two stages: a SAX handler builds a small tree
 * that keeps repeated keys, then the entry readers match that tree against the two accepted
 * shapes, a bare list or an object with "plugins". Syntax errors and shape errors both come back
 * as text starting with "invalid plugins config: ". Whether the ids exist in a table is a separate
 * check, made on the list after reading.
 */
#include "tarvel/scene/plugin_config.hpp"

#include <algorithm>
#include <memory>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_reader.hpp"

namespace tarvel::scene {
namespace {


constexpr std::string_view kNoConfigVariant = "data did not match any variant of untagged enum PluginConfig";
// The most containers that may be open at once: the 128th nested array or object is accepted and
// the 129th fails the parse.
constexpr std::size_t kMaxDepth = 128;

// An order-preserving value tree that keeps repeated keys, which nlohmann::json would merge;
// a repeated "plugins" or "id" must fail the read.
struct Member;
// The kind decides which field holds data. Null, booleans and numbers all become Scalar with their
// value dropped, since the readers accept none of them.
struct Node {
  enum class Kind { Scalar, String, Array, Object };
  Kind kind = Kind::Scalar;
  std::string text;
  std::vector<Node> items;      // Array
  std::vector<Member> members;  // Object; a std::pair would need Node complete here
};
struct Member {
  std::string key;
  Node value;
};

// Receives the parser's events in document order. A handler that returns false stops the parse;
// the value handlers return the pointer from add, so null counts as false.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return add(Node{}); }
  bool boolean(bool) override { return add(Node{}); }
  bool number_integer(number_integer_t) override { return add(Node{}); }
  bool number_unsigned(number_unsigned_t) override { return add(Node{}); }
  bool number_float(number_float_t, const string_t&) override { return add(Node{}); }
  bool string(string_t& s) override { return add(Node{Node::Kind::String, std::move(s), {}, {}}); }
  bool binary(binary_t&) override { return add(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    // The key arrives before its value, so it waits here until the next add moves it into the
    // parent object.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " id; keep its line and column text.
    if (const auto close = error.find("] "); error.starts_with("[json.exception.") && close != std::string::npos) {
      error.erase(0, close + 2);
    }
    return false;
  }

 private:
  // Attaches a node to the innermost open container and returns its address. Appending may move
  // earlier siblings in memory, but those are already closed and no longer on the stack, so the
  // pointers kept there stay valid.
  Node* add(Node n) {
    if (stack_.empty()) {
      if (started_) return nullptr;
      started_ = true;
      root = std::move(n);
      return &root;
    }
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.push_back(Member{std::move(pending_key_), std::move(n)});
    return &parent->members.back().value;
  }
  bool open(Node::Kind kind) {
    // The message is set here because the parser does not report an error of its own when a
    // handler returns false.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    Node* n = add(Node{kind, {}, {}, {}});
    if (!n) return false;
    stack_.push_back(n);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Node*> stack_;
  std::string pending_key_;
  bool started_ = false;
};

// Accepts "grid" or {"id": "grid"}; other members of the object are ignored. The pointer to the
// found id doubles as the mark that a second one is a repeat.
bool read_entry(const Node& n, std::vector<PluginEntry>& out) {
  if (n.kind == Node::Kind::String) {
    out.push_back({n.text, PluginEntry::Form::Id});
    return true;
  }
  if (n.kind != Node::Kind::Object) return false;
  const Node* id = nullptr;
  for (const auto& [key, value] : n.members) {
    if (key != "id") continue;
    if (id || value.kind != Node::Kind::String) return false;  // repeated, or not a string
    id = &value;
  }
  if (!id) return false;
  out.push_back({id->text, PluginEntry::Form::Object});
  return true;
}

// Stops at the first bad item but leaves the entries read before it in out, so a caller that goes
// on after a failure must clear them. An empty array succeeds.
bool read_entries(const Node& n, std::vector<PluginEntry>& out) {
  if (n.kind != Node::Kind::Array) return false;
  return std::all_of(n.items.begin(), n.items.end(), [&](const Node& item) { return read_entry(item, out); });
}

std::unique_ptr<TreeBuilder> parse_tree(std::string_view text) {
  auto builder = std::make_unique<TreeBuilder>();
  try {
    // The last argument makes the parse strict, so text after the first value is an error. The
    // returned flag is not used: a non-empty error string is what marks failure.
    nlohmann::json::sax_parse(text, builder.get(), nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    if (builder->error.empty()) builder->error = e.what();
  }
  return builder;
}

}  // namespace

std::string default_plugin_config(const PluginTable& table) {
  std::string text = "{\r\n  \"plugins\": [\r\n";
  for (std::size_t i = 0; i < table.plugins.size(); ++i) {
    text += "    \"";
    text += table.plugins[i].id;
    text += i + 1 < table.plugins.size() ? "\",\r\n" : "\"\r\n";
  }
  text += "  ]\r\n}\r\n";
  return text;
}

bool is_known_plugin_id(const PluginTable& table, std::string_view id) {
  return find_registration(table, id) != nullptr;
}

std::expected<PluginConfig, std::string> read_plugin_config(std::string_view text) {
  const auto tree = parse_tree(text);
  if (!tree->error.empty()) return std::unexpected("invalid plugins config: " + tree->error);
  const Node& root = tree->root;

  // Untagged: the bare list first, then the object; the object's failure is the one reported.
  PluginConfig config;
  if (read_entries(root, config.entries)) return config;

  // Drops what the failed list attempt left behind.
  config = PluginConfig{{}, PluginConfig::Form::Object};
  bool found = false;
  bool ok = root.kind == Node::Kind::Object;
  if (ok) {
    // The loop goes on after a match so that a second "plugins" is noticed; other keys are
    // skipped.
    for (const auto& [key, value] : root.members) {
      if (key != "plugins") continue;
      if (found || !read_entries(value, config.entries)) {
        ok = false;
        break;
      }
      found = true;
    }
  }
  if (!ok || !found) return std::unexpected("invalid plugins config: " + std::string(kNoConfigVariant));
  return config;
}

std::expected<std::vector<std::string>, std::string> parse_plugin_config(std::string_view text) {
  auto config = read_plugin_config(text);
  if (!config) return std::unexpected(std::move(config.error()));
  std::vector<std::string> ids;
  ids.reserve(config->entries.size());
  for (auto& e : config->entries) ids.push_back(std::move(e.id));
  return ids;
}

// Gathers every unknown id before failing, in list order, so one message names them all. An id
// that is unknown and listed twice appears twice.
std::expected<void, std::string> check_known_plugin_ids(const PluginTable& table, std::span<const std::string> ids) {
  std::string list;
  for (const auto& id : ids) {
    if (is_known_plugin_id(table, id)) continue;
    if (!list.empty()) list += ", ";
    list += utils::debug_quoted(id);
  }
  if (list.empty()) return {};
  return std::unexpected("unknown plugins in config: [" + list + "]");
}

}  // namespace tarvel::scene
