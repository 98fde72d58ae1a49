/*
 * Reads copied board elements from clipboard text, compares two such payloads, and turns one into
 * the response that spawns the pasted entities. Parsing tries a one-pass reader first and falls
 * back to building a JSON tree, which also supplies the error text. Components, source ids and
 * leader sources are parallel lists matched by position, and groups refer to the same positions.
 * Because cells past a table's shown part are left out, paste_response renumbers those positions
 * before it uses them.
 */
#include "clipboard_payload.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// A component's "type", empty unless it is a string: the payload may come from any program.
std::string_view component_type(const json& component) {
  // The returned view points into the component, so it is valid only while that component's type
  // is neither changed nor moved.
  if (!component.is_object()) return {};
  const auto type = component.find("type");
  return type != component.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : std::string_view();
}

// Accepts non-negative integers however the library stored them. Negative numbers and floats, even
// 3.0, give none.
std::optional<std::uint64_t> json_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The library's tree builder, stopping at the depth limit and keeping the first error as
// text instead of throwing it.
class PayloadTreeBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  // The false turns off the base builder's exceptions; a failure is reported through return values
  // instead.
  explicit PayloadTreeBuilder(json& root) : Builder(root, false) {}

  // The depth is checked before the base builder adds the container. Returning false makes
  // sax_parse stop at once, so deeply nested text never grows the tree past the limit.
  bool start_object(std::size_t size) { return deeper() && Builder::start_object(size); }
  bool start_array(std::size_t size) { return deeper() && Builder::start_array(size); }
  bool end_object() {
    --depth_;
    return Builder::end_object();
  }
  bool end_array() {
    --depth_;
    return Builder::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    // Returning false ends the parse with the message kept. The depth limit stops the parse
    // without passing through here, so its own text is not overwritten.
    error_ = error.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool deeper() {
    // The outermost container counts as depth 1, and a depth equal to the limit is still allowed.
    if (++depth_ <= kMaxPayloadDepth) return true;
    error_ = "nested too deep";
    return false;
  }

  std::size_t depth_ = 0;
  std::string error_;
};

// Stricter than the library's equality, under which 1 and 1.0 are equal: here the types must match
// too. Floats compare by their bits, so a NaN equals an identical NaN while 0.0 and -0.0 differ.
bool same_json(const json& a, const json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  switch (a.type()) {
    case json::value_t::object:
      // Objects keep their keys sorted, so equal objects line up pair by pair. The size check
      // above keeps y from running past its end.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x.key() != y.key() || !same_json(*x, *y)) return false;
      return true;
    case json::value_t::array:
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_json(a[i], b[i])) return false;
      return true;
    case json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default: return a == b;
  }
}

// The component of that type among an entry's, or null.
const json* component_of(const std::vector<json>& components, std::string_view type) {
  for (const json& c : components)
    if (component_type(c) == type) return &c;
  return nullptr;
}

// The positions of the entries a paste spawns: every entry but the cells past their table's shown
// part, as the board reads a peer's table, so that a payload of any table costs its shown cells.
std::vector<std::optional<std::size_t>> pasted_positions(const ClipboardPayload& payload) {
  // All tables are collected before any cell is judged, so a cell may come before its table in the
  // payload. For a repeated source id the first table counts.
  std::unordered_map<std::uint64_t, const json*> tables;
  for (std::size_t i = 0; i < payload.components.size() && i < payload.source_entities.size(); ++i)
    if (const json* meta = component_of(payload.components[i], "table.meta")) tables.emplace(payload.source_entities[i], meta);
  std::vector<std::optional<std::size_t>> out(payload.components.size());
  // Positions count only the kept entries. If the third of four entries is left out, the result is
  // 0, 1, none, 2.
  std::size_t next = 0, left_out = 0;
  for (std::size_t i = 0; i < payload.components.size(); ++i) {
    const json* member = component_of(payload.components[i], "group.member");
    const json* group = member != nullptr ? utils::json_member(*member, "group") : nullptr;
    const auto table = group != nullptr ? json_u64(*group) : std::nullopt;
    const auto meta = table ? tables.find(*table) : tables.end();
    // An entry is dropped only if its group is a table in this payload. One without a group, or
    // whose group is elsewhere, is kept.
    if (meta != tables.end() && core::yrs_map::cell_past_shown(*meta->second, component_of(payload.components[i], "table.cell"))) {
      ++left_out;
      continue;
    }
    out[i] = next++;
  }
  if (left_out > 0) {
    utils::log(utils::LogLevel::Warn, "tarvel::update",
               "pasted tables show at most " + std::to_string(core::kMaxShownTableCells) + " cells; " +
                   std::to_string(left_out) + " cells past that are not pasted");
  }
  return out;
}

}  // namespace

bool same_payload(const ClipboardPayload& a, const ClipboardPayload& b) {
  if (a.components.size() != b.components.size()) return false;
  for (std::size_t i = 0; i < a.components.size(); ++i)
    if (!std::ranges::equal(a.components[i], b.components[i], same_json)) return false;
  return a.source_entities == b.source_entities && a.selected_sources == b.selected_sources &&
         a.follower_leader_sources == b.follower_leader_sources &&
         std::bit_cast<std::uint64_t>(a.center) == std::bit_cast<std::uint64_t>(b.center) && a.groups == b.groups &&
         a.text == b.text;
}

std::expected<ClipboardPayload, std::string> parse_clipboard_payload(std::string_view text) {
  // A miss here gives no reason, so the tree reader goes over the same text again and either
  // succeeds or names the error.
  if (auto payload = read_clipboard_payload_in_one_pass(text)) return std::move(*payload);
  return read_clipboard_payload_tree(text);
}

std::expected<ClipboardPayload, std::string> read_clipboard_payload_tree(std::string_view text) {
  json value;
  PayloadTreeBuilder builder(value);
  if (!json::sax_parse(text, &builder)) return std::unexpected("invalid clipboard json: " + builder.error());
  // The seven fields by name, or as an array in their order.
  static constexpr const char* kNames[] = {"schema_version",          "components", "source_entities", "selected_sources",
                                           "follower_leader_sources", "center",     "groups"};
  // These point into the parsed tree, and null marks a field that is absent. A payload in array
  // form with only five items leaves center and groups null.
  std::array<json*, 7> field{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 7; ++i)
      if (auto it = value.find(kNames[i]); it != value.end()) field[i] = &*it;
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < 7 && i < value.size(); ++i) field[i] = &value[i];
  } else {
    return std::unexpected("invalid clipboard json: expected a payload object");
  }
  // Only selected_sources and follower_leader_sources may be absent.
  for (std::size_t i : {0u, 1u, 2u, 5u, 6u})
    if (!field[i]) return std::unexpected(std::string("invalid clipboard json: missing field `") + kNames[i] + "`");
  const auto bad = [&](std::size_t i) {
    return std::unexpected(std::string("invalid clipboard json: invalid field `") + kNames[i] + "`");
  };
  // The version is settled before the other fields are read, so an unsupported one is reported as
  // such and not as a malformed field.
  const auto version = json_u64(*field[0]);
  if (!version) return bad(0);
  if (*version != 1) return std::unexpected("unsupported clipboard schema version: " + std::to_string(*version));

  ClipboardPayload p;
  if (!field[1]->is_array()) return bad(1);
  // The parsed tree is ours: its entries move into the payload.
  json& components = *field[1];
  p.components.reserve(components.size());
  for (json& entry : components) {
    if (!entry.is_array()) return bad(1);
    // Taken by reference so that the components can be moved out instead of copied.
    auto& list = entry.get_ref<json::array_t&>();
    p.components.emplace_back(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  const auto numbers = [&](std::size_t i, std::vector<std::uint64_t>& out) {
    // Absent or null reads as an empty list; any item that is not a non-negative integer fails the
    // whole field.
    if (!field[i] || field[i]->is_null()) return true;
    if (!field[i]->is_array()) return false;
    for (const json& v : *field[i]) {
      const auto n = json_u64(v);
      if (!n) return false;
      out.push_back(*n);
    }
    return true;
  };
  if (!numbers(2, p.source_entities)) return bad(2);
  if (!numbers(3, p.selected_sources)) return bad(3);
  if (field[4] && !field[4]->is_null()) {
    if (!field[4]->is_array()) return bad(4);
    for (const json& v : *field[4]) {
      if (v.is_null()) {
        // A null keeps its place as an empty slot; skipping it would pair the later leaders with
        // the wrong entries.
        p.follower_leader_sources.emplace_back();
      } else if (const auto n = json_u64(v)) {
        p.follower_leader_sources.emplace_back(*n);
      } else {
        return bad(4);
      }
    }
  }
  if (!field[5]->is_array() || field[5]->size() != 2 || !(*field[5])[0].is_number() || !(*field[5])[1].is_number())
    return bad(5);
  p.center = {(*field[5])[0].get<float>(), (*field[5])[1].get<float>()};
  if (!field[6]->is_array()) return bad(6);
  for (const json& g : *field[6]) {
    if (!g.is_array()) return bad(6);
    std::vector<std::size_t> positions;
    for (const json& v : g) {
      const auto n = json_u64(v);
      if (!n) return bad(6);
      // Positions are not checked against the number of entries here; paste_response ignores those
      // out of range.
      positions.push_back(static_cast<std::size_t>(*n));
    }
    p.groups.push_back(std::move(positions));
  }
  p.text = std::string(text);
  return p;
}

// Builds one spawn for each kept entry, shifted by dx and dy, and then the groups in terms of the
// new positions. With a drop point, the entries are also offered to the container found there.
core::ToolResponse paste_response(const ClipboardPayload& payload, const core::ComponentRegistry& registry, float dx,
                                  float dy, const PasteDrop* drop) {
  core::ToolResponse response;
  std::optional<std::uint64_t> container;
  std::uint32_t members = 0;
  if (drop != nullptr) {
    // The first plugin that reports a target decides the container and its member count; the rest
    // are not asked.
    for (const auto& [id, descriptor] : drop->plugins.by_id) {
      const auto [target, count] = descriptor->drop_target_at(drop->ctx, drop->x, drop->y);
      if (!target) continue;
      container = target->to_bits();
      members = count;
      break;
    }
  }
  const std::unordered_set<std::uint64_t> selected(payload.selected_sources.begin(), payload.selected_sources.end());
  const std::vector<std::optional<std::size_t>> positions = pasted_positions(payload);
  for (std::size_t i = 0; i < payload.components.size(); ++i) {
    if (!positions[i]) continue;
    // Works on a copy, since the payload is const and has to stay as it was read.
    std::vector<json> objects = payload.components[i];
    const bool has_parent = std::ranges::any_of(objects, [](const json& c) { return component_type(c) == "parent"; });
    // An entry with a "parent" component is not shifted by dx and dy.
    if (!has_parent) {
      for (json& c : objects) {
        const std::string_view type = component_type(c);
        if (type.empty()) continue;
        const auto* factory = registry.lookup(type);
        if (factory && factory->accepts_components(objects)) factory->normalize_json(c, dx, dy);
      }
    }
    if (drop != nullptr) {
      const std::uint64_t source = i < payload.source_entities.size() ? payload.source_entities[i] : 0;
      // Pasted entries are numbered after the container's present members: with 3 members, the
      // entry at position 2 gets order 5.
      const auto order = static_cast<std::int32_t>(members + static_cast<std::uint32_t>(*positions[i]));
      // Every plugin is called for each entry, even when no container was found, and may change
      // its components before they are spawned.
      for (const auto& [id, descriptor] : drop->plugins.by_id) {
        descriptor->assign_drop_target(drop->ctx.world, ecs::Entity::from_bits(source), objects, container, order);
      }
    }
    core::PasteSpawn spawn;
    if (i < payload.source_entities.size()) spawn.source_id = payload.source_entities[i];
    // With no selected sources listed, everything pasted is selected; otherwise only the entries
    // whose source id is listed.
    spawn.select = selected.empty() || (spawn.source_id && selected.contains(*spawn.source_id));
    // Added after the shift and the drop step, so neither of them sees this marker component.
    if (i < payload.follower_leader_sources.size() && payload.follower_leader_sources[i])
      objects.push_back(json{{"type", "__paste.follower"}, {"leaderSource", *payload.follower_leader_sources[i]}});
    for (json& c : objects) spawn.components.emplace_back(std::move(c));
    response.paste_entities.push_back(std::move(spawn));
  }
  for (const auto& group : payload.groups) {
    std::vector<std::size_t> pasted;
    // Left-out and out-of-range entries drop from the group and the rest are renumbered. With
    // positions 0, 1, none, 2, the group 0, 2, 3 becomes 0, 2.
    for (const std::size_t i : group)
      if (i < positions.size() && positions[i]) pasted.push_back(*positions[i]);
    response.paste_groups.push_back(std::move(pasted));
  }
  return response;
}

}  // namespace tarvel::desktop
