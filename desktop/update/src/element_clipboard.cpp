// Copied board elements through the system clipboard: the selection with its group members
// and companions written as a clipboard payload, and a payload read back and placed at the
// pointer as one pasted change.
#include "element_clipboard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "families.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;
using core::Entity;

// paste stores the payload under this name and stored_clipboard_payload looks it up, so both must
// keep the same name and the same ClipboardPayload type.
constexpr const char* kStoredPayload = "select.clipboard";

// An entity without a type gives an empty view. The view does not own the name, so it should be
// used before the component can change.
std::string_view type_of(const core::World& world, Entity e) {
  const auto* type = world.get<core::EntityType>(e);
  return type ? std::string_view(type->name) : std::string_view();
}

bool is_group_element(const core::World& world, Entity e) { return type_of(world, e) == "group"; }

// Membership alone is not enough: a group can be an element of type "group" or a plain grouping,
// and the two are copied differently.
bool member_of_group_element(const core::World& world, Entity e) {
  const auto* member = world.get<core::GroupMember>(e);
  return member && is_group_element(world, member->group);
}

// Writes values into the payload text as `dump()` does, without a string of its own for each.
class PayloadWriter {
 public:
  // The serializer appends to the same string as text() and key(), so pieces land in call order.
  // The string must outlive the writer.
  explicit PayloadWriter(std::string& out) : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ') {}
  // No pretty printing and no escaping of non-ASCII characters; a string that is not valid UTF-8
  // throws, as it does with dump().
  void value(const json& v) { serializer_.dump(v, false, false, 0); }
  void text(std::string_view raw) { out_.append(raw); }
  void text(char raw) { out_.push_back(raw); }

  // A name of plain printable ASCII stands as it is in the text; any other goes through the
  // serializer for its escapes.
  void key(const std::string& name) {
    // Bytes outside ASCII fail this test whether char is signed (below 0x20) or unsigned (above
    // 0x7E), so they also take the serializer's path.
    if (!std::ranges::all_of(name, [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }))
      return value(json(name));
    out_.push_back('"');
    out_.append(name);
    out_.push_back('"');
  }

  // A component object with its "type" first, then the other keys in their own order.
  void component(const json& c) {
    // A value that is not an object, or has no "type", is written unchanged.
    const auto type = c.is_object() ? c.find("type") : c.end();
    if (type == c.end()) return value(c);
    text("{\"type\":");
    value(*type);
    // For example {"color":"red","type":"shape"} becomes {"type":"shape","color":"red"}. Since
    // "type" is already out, each remaining key can start with a comma.
    for (auto it = c.begin(); it != c.end(); ++it) {
      if (it.key() == "type") continue;
      text(',');
      key(it.key());
      text(':');
      value(*it);
    }
    text('}');
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<json> serializer_;
};

// JSON has no NaN or infinity, so such a coordinate becomes null.
json finite_or_null(float v) { return std::isfinite(v) ? json(v) : json(); }

// Uses the component keys declared for the element's type, in their order, and falls back to
// asking every factory when there are none. Components for which a factory returns nothing are
// left out.
std::vector<json> element_components(const core::ComponentRegistry& registry, const core::World& world, Entity e) {
  std::vector<json> out;
  if (const auto keys = core::element_declared_component_keys(registry, world, e)) {
    for (std::string_view key : *keys)
      if (const auto* factory = registry.lookup(key))
        if (auto j = factory->to_json(world, e)) out.push_back(std::move(*j));
  } else {
    registry.for_each_factory([&](const core::ComponentFactory& factory) {
      if (auto j = factory.to_json(world, e)) out.push_back(std::move(*j));
    });
  }
  // Membership in a plain grouping is dropped, because that grouping is not copied as an element;
  // the payload's "groups" array describes it instead. Members of a group element keep theirs.
  if (!member_of_group_element(world, e))
    std::erase_if(out, [](const json& c) { return c.is_object() && c.value("type", "") == "group.member"; });
  return out;
}

}  // namespace

// Works in stages that depend on each other: collect the elements, add companions, sort by z,
// average the centre, then write. The arrays refer to elements by their index in the written
// order, so the list must not change once writing starts.
std::optional<std::string> clipboard_payload_text(const core::World& world, const core::ComponentRegistry& registry,
                                                  std::span<const Entity> selection) {
  std::vector<Entity> list;
  std::unordered_set<Entity> listed;
  std::vector<Entity> selected_sources;
  std::unordered_set<Entity> selected_set;
  std::vector<std::pair<Entity, std::vector<Entity>>> remembered;  // grouping element → members copied one by one
  // Selected sources are what the user picked, after groups are resolved. The list is wider, as it
  // also holds group members and companions.
  const auto add_selected = [&](Entity e) {
    if (selected_set.insert(e).second) selected_sources.push_back(e);
  };
  const auto add_listed = [&](Entity e) {
    if (listed.insert(e).second) list.push_back(e);
  };

  for (Entity s : selection) {
    // Selecting one member of a group element stands for the whole group, so the group becomes the
    // root.
    Entity root = s;
    if (const auto* member = world.get<core::GroupMember>(s); member && is_group_element(world, member->group))
      root = member->group;
    // A child is not copied on its own account, though it can still come in as a group element's
    // member or as a companion.
    if (world.has<core::Parent>(root)) continue;
    if (!world.has<core::Group>(root)) {
      add_selected(root);
      add_listed(root);
      continue;
    }
    const auto* members = world.get<core::GroupMembers>(root);
    // A group element is itself the selected source, and its members are only listed. For a plain
    // grouping, below, the members are the selected sources and the grouping is remembered apart.
    if (is_group_element(world, root)) {
      add_selected(root);
      add_listed(root);
      if (members)
        for (Entity m : members->members) add_listed(m);
      continue;
    }
    if (!members) continue;
    auto found = std::ranges::find(remembered, root, &std::pair<Entity, std::vector<Entity>>::first);
    if (found == remembered.end()) found = remembered.insert(remembered.end(), {root, {}});
    for (Entity m : members->members) {
      // Members that have a parent, or no longer carry a GroupMember component, are left out.
      if (world.has<core::Parent>(m) || !world.has<core::GroupMember>(m)) continue;
      add_selected(m);
      list.push_back(m);
      found->second.push_back(m);
    }
  }

  // Companions: what goes with an element as a whole (a frame's content, a connector's label).
  std::unordered_set<Entity> in_list(list.begin(), list.end());
  // Indexed because the list grows, and may reallocate, inside the loop. Added companions are
  // visited too, so nested content is found, and in_list keeps a cycle from running forever.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto key = registry.element_type_component(type_of(world, list[i]));
    const auto* factory = key ? registry.lookup(*key) : nullptr;
    if (!factory) continue;
    for (Entity companion : factory->contained_entities(world, list[i])) {
      if (!world.alive(companion) || in_list.contains(companion)) continue;
      in_list.insert(companion);
      listed.insert(companion);
      list.push_back(companion);
    }
  }

  if (list.size() >= 2) {
    // Elements with equal z keep the order they were collected in, and a missing z counts as 0: z
    // values 5, 0 and none come out as 0, none, 5.
    std::ranges::stable_sort(list, {}, [&](Entity e) {
      const auto* z = world.get<core::ZIndex>(e);
      return z ? z->z : 0;
    });
  }

  // The centre is the mean of the box centres of elements without a parent. A box is relative to
  // its transform: position (100, 50) with a box from (0, 0) to (40, 20) gives (120, 60). With a
  // second element at (200, 100) and no box, the centre is (160, 80).
  double sum_x = 0, sum_y = 0;
  std::size_t counted = 0;
  for (Entity e : list) {
    const auto* t = world.get<core::Transform>(e);
    if (!t || world.has<core::Parent>(e)) continue;
    double x = t->x, y = t->y;
    if (const auto* b = world.get<core::BoundingBox>(e)) {
      x += (b->min_x + b->max_x) / 2.0;
      y += (b->min_y + b->max_y) / 2.0;
    }
    sum_x += x;
    sum_y += y;
    ++counted;
  }
  // When nothing was counted the centre is 0, which also avoids a division by zero.
  const float cx = counted ? static_cast<float>(sum_x / counted) : 0.0f;
  const float cy = counted ? static_cast<float>(sum_y / counted) : 0.0f;

  std::string components = "[";
  PayloadWriter writer(components);
  // Sources and followers grow together with the components text, so one index means the same
  // element in all three.
  json sources = json::array();
  json followers = json::array();
  std::unordered_map<Entity, std::size_t> position;  // first copied place of each entity
  for (Entity e : list) {
    const std::vector<json> objects = element_components(registry, world, e);
    if (objects.empty()) continue;
    // The comma depends on what was written, not on the loop position, since entities without
    // components are skipped.
    if (sources.size() > 0) writer.text(',');
    writer.text('[');
    for (std::size_t k = 0; k < objects.size(); ++k) {
      if (k) writer.text(',');
      writer.component(objects[k]);
    }
    writer.text(']');
    // The index counts written elements, not places in the list. emplace keeps the first index if
    // an entity is listed twice.
    position.emplace(e, sources.size());
    sources.push_back(e.to_bits());
    const auto* follower = world.get<core::Follower>(e);
    // A leader outside the selected sources is written as null, which keeps this array as long as
    // the sources.
    followers.push_back(follower && selected_set.contains(follower->leader) ? json(follower->leader.to_bits()) : json());
  }
  writer.text(']');
  if (sources.empty()) return std::nullopt;

  json groups = json::array();
  for (const auto& [group, members] : remembered) {
    // A grouping with fewer than two copied members is not written. With sources A, B, C and a
    // grouping of A and C, the entry is [0,2].
    if (members.size() < 2) continue;
    json positions = json::array();
    for (Entity m : members)
      if (auto at = position.find(m); at != position.end()) positions.push_back(at->second);
    groups.push_back(std::move(positions));
  }
  json selected = json::array();
  for (Entity e : selected_sources) selected.push_back(e.to_bits());

  return "{\"schema_version\":1,\"components\":" + components + ",\"source_entities\":" + sources.dump() +
         ",\"selected_sources\":" + selected.dump() + ",\"follower_leader_sources\":" + followers.dump() +
         ",\"center\":" + json::array({finite_or_null(cx), finite_or_null(cy)}).dump() + ",\"groups\":" + groups.dump() +
         "}";
}

namespace {

AppTask copy_selection() {
  auto text = board::with_active_board([](board::BoardSession& session) -> std::optional<std::string> {
    if (!session.scene || !session.plugins) return std::nullopt;
    renderer::CanvasHost& host = *session.scene;
    const auto selection = renderer::selected_entities(host);
    if (selection.empty()) return std::nullopt;
    return clipboard_payload_text(host.world, session.plugins->components, selection);
  });
  // The inner optional is the lambda's own and the outer one comes from with_active_board. If
  // either is empty, the system clipboard is left untouched.
  if (!text || !*text) return AppTask::none();
  return AppTask::write_clipboard(std::move(**text));
}

// The early return guarantees a non-blank character, so the second search cannot fail. For "  {}
// \n" the first is at 2 and the last at 3, which gives a length of 2.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Runs its checks before changing anything: blank text, a missing scene or a rejected payload
// leaves the stored payload and the board as they were.
void paste(const std::string& text) {
  const std::string_view body = trimmed(text);
  if (body.empty()) return;
  (void)board::with_active_board([&](board::BoardSession& session) {
    if (!session.scene || !session.plugins) return false;
    renderer::CanvasHost& host = *session.scene;
    // The payload is kept in the tool state for the select tool, so a host without that tool stops
    // here.
    if (!host.tool_manager.tool("select")) return false;
    auto payload = parse_clipboard_payload(body);
    if (!payload) {
      utils::log(utils::LogLevel::Warn, "tarvel_renderer::host::interaction",
                 "paste_clipboard_payload rejected: " + payload.error());
      return false;
    }
    // Stored before the empty check, so a valid payload without components also replaces the
    // previous one. It is stored from an lvalue because it is still needed below.
    host.tool_state().set_named(kStoredPayload, *payload);
    if (payload->components.empty()) {
      utils::log(utils::LogLevel::Info, "tarvel_renderer::tools::select",
                 "Paste: clipboard is empty (copy not yet fully implemented)");
      renderer::host_apply_tool_response(host, {});
      return true;
    }
    const core::Vec2 at = host.tool_manager.input().world_position;
    core::ToolContext ctx{host.world, host.tool_manager.input(), host.behaviors(), host.tool_state(),
                          &session.plugins->components, &host.plugin_descriptors()};
    const PasteDrop drop{host.plugin_descriptors(), ctx, at.x, at.y};
    // The offset is the pointer position minus the copied centre: with the pointer at (500, 300)
    // and a centre of (160, 80) it is (340, 220).
    renderer::host_apply_tool_response(host, paste_response(*payload, session.plugins->components,
                                                            at.x - payload->center[0], at.y - payload->center[1], &drop));
    renderer::flush_host_events(host);
    renderer::request_redraw(host);
    return true;
  });
}

}  // namespace

// The pointer leads into the host's tool state, so it should be read before another paste stores a
// new payload under the same name.
const ClipboardPayload* stored_clipboard_payload(renderer::CanvasHost& host) {
  return host.tool_state().named<ClipboardPayload>(kStoredPayload);
}

// A paste takes two messages: PasteRequested starts the clipboard read, and ClipboardPasteRead
// brings the text. The board and pointer position are therefore those at the time of the answer,
// not of the request.
AppTask update_element_clipboard(AppState&, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::CopySelection: return copy_selection();
    case K::PasteRequested:
      return AppTask::read_clipboard([](std::optional<std::string> text) { return Message(Message::ClipboardPasteRead{std::move(text)}); });
    case K::ClipboardPasteRead:
      if (const auto& text = message.get<Message::ClipboardPasteRead>().text) paste(*text);
      break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
