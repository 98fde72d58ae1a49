/*
 * Provides the host's shared services: redraw and refresh requests, settings, tool choice, pruning
 * of the selection, commit events, component diffs, user colours and z order. Requests are
 * recorded as flags and counters on the host and its internals, which frame_pending partly reads
 * back. Setting and tool changes are passed on to the plugins or tools concerned before a redraw
 * is requested. Tool events go into the internal queue, while a commit event is handed back to the
 * caller.
 */
#include "tarvel/renderer/host/setup.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

double system_now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void request_redraw(CanvasHost& host) { host.redraw_requested = true; }

// Raises the counter to at least one frame and never lowers it, so a longer run already under way
// is kept.
void request_full_refresh(CanvasHost& host) {
  auto& frames = internals(host).full_refresh_frames;
  frames = std::max(frames, 1u);
}

void set_background_color(CanvasHost& host, double r, double g, double b) {
  if (host.backend()) host.backend()->set_clear_color(r, g, b, 1.0);
  for (const auto& plugin : host.render_plugins()) {
    if (plugin->set_background_color(r, g, b, 1.0)) internals(host).settings_changed_plugins.insert(std::string(plugin->id()));
  }
}

// Adds a liveness test to the core lookup, so an id that leads to a dead entity gives nullopt, as
// an unknown one does.
std::optional<Entity> resolve_entity_id(const CanvasHost& host, std::uint64_t id) {
  auto e = core::resolve_entity_id(host.world, id);
  if (e && host.world.alive(*e)) return e;
  return std::nullopt;
}

bool frame_pending(const CanvasHost& host) {
  if (!internals(host).refresh_requests.empty() || internals(host).full_refresh_frames > 0) return true;
  return std::ranges::any_of(host.render_plugins(), [](const auto& p) { return p->is_animating(); });
}

// Sums the counts of all render plugins: 3 of 5 and 2 of 2 give 5 of 7, which is active. With
// nothing to load, 0 of 0 is inactive.
AssetLoadingProgress asset_loading_progress(const CanvasHost& host) {
  AssetLoadingProgress progress;
  for (const auto& p : host.render_plugins()) {
    const auto [loaded, total] = p->load_progress(host.world);
    progress.loaded += loaded;
    progress.total += total;
  }
  progress.active = progress.loaded < progress.total;
  return progress;
}

// The value is stored in the world first, then offered to the plugin descriptor and the render
// plugin of that name. A name that matches neither is still stored and still causes a redraw.
void set_host_setting(CanvasHost& host, std::string_view name, const nlohmann::json& value) {
  auto& settings = host.world.resources().get_or_insert_with<core::HostSettings>([] { return core::HostSettings{}; });
  core::host_settings_set(settings, std::string(name), value);
  internals(host).settings_changed = true;
  if (const auto* d = scene::plugin_by_id(host.plugin_descriptors(), name)) d->apply_setting(host.world, value);
  if (auto it = internals(host).render_plugin_index.find(std::string(name));
      it != internals(host).render_plugin_index.end() && it->second < host.render_plugins().size()) {
    auto& plugin = *host.render_plugins()[it->second];
    plugin.set_host_setting(value);
    internals(host).settings_changed_plugins.insert(std::string(plugin.id()));
    // Counts from 0 to 2 become 2, while 3 or more is left alone so that a longer refresh is not
    // cut short.
    if (plugin.redraw_on_setting() && internals(host).full_refresh_frames < 3) internals(host).full_refresh_frames = 2;
  }
  request_redraw(host);
}

void host_select_tool(CanvasHost& host, std::string_view name, const nlohmann::json& options) {
  // Options are applied before the switch, so the tool already has them when it becomes active.
  if (auto* tool = host.tool_manager.tool(name)) tool->apply_options(options);
  if (host.tool_manager.set_active_tool(name, host.world, host.behaviors(), host.component_registry,
                                        &host.plugin_descriptors())) {
    request_redraw(host);
  }
  emit_active_tool(host);
}

// Queues an event only when the active tool differs from the last one reported, so it can be
// called after each attempt to switch without repeating itself.
void emit_active_tool(CanvasHost& host) {
  const std::string& active = host.tool_manager.active();
  if (active.empty() || active == internals(host).last_emitted_tool) return;
  internals(host).last_emitted_tool = active;
  internals(host).event_queue.push_back(HostEvent{"tool", nlohmann::json{{"tool", active}}});
}

// Does nothing unless an entity was really removed. Survivors are reported through the usual
// selection event; an emptied selection needs its own toolbar_hide event, because
// emit_selection_event queues nothing for an empty list.
void prune_dead_selection(CanvasHost& host) {
  auto& selection = host.tool_state().selection;
  const std::size_t before = selection.size();
  if (before == 0) return;
  std::erase_if(selection, [&](Entity e) { return !host.world.alive(e); });
  if (selection.size() == before) return;
  if (!selection.empty()) {
    emit_selection_event(host, "toolbar_show");
    return;
  }
  host.tool_state().clear_overlays();
  emit_host_event(host, selection_payload_json(host, {}, std::nullopt, "toolbar_hide"));
}

// Joins prefix and counter, so prefix "a" at 7 gives "a:7" and the next call "a:8". At the largest
// 64-bit value the counter stays put instead of wrapping to 0.
std::string next_client_event_id(CanvasHost& host) {
  std::string id = internals(host).client_event_prefix + ":" + std::to_string(internals(host).client_event_counter);
  if (internals(host).client_event_counter != std::numeric_limits<std::uint64_t>::max()) ++internals(host).client_event_counter;
  return id;
}

void set_client_event_prefix(CanvasHost& host, std::string prefix) {
  internals(host).client_event_prefix = std::move(prefix);
}

// Builds the event and returns it without queueing it, so delivery is left to the caller. Each
// call uses up a client event id.
HostEvent emit_intent_world_commit(CanvasHost& host, nlohmann::json actions,
                                   const std::vector<core::YrsMutation>& ops, std::string_view intent) {
  nlohmann::json payload = nlohmann::json::object();
  payload["actions"] = std::move(actions);
  payload["ops"] = core::yrs_mutations_to_json(ops);
  payload["client_event_id"] = next_client_event_id(host);
  payload["intent"] = std::string(intent);
  return HostEvent{"world_commit", std::move(payload)};
}

void set_z_index(core::World& world, Entity e, std::int32_t z) {
  (void)world.insert(e, core::ZIndex{z, core::kNormalLayer});
}

void ungroup_entity(CanvasHost& host, Entity group, std::unordered_set<Entity>& out) {
  if (const auto* members = host.world.get<core::GroupMembers>(group)) {
    // Copied because removing components changes the world that owns the members list. The group
    // itself is despawned last, and its members are added to whatever out already holds.
    const std::vector<Entity> list = members->members;
    for (Entity m : list) {
      (void)host.world.remove<core::GroupMember>(m);
      out.insert(m);
    }
  }
  (void)host.world.world_despawn(group);
}

namespace {

std::string type_of(const nlohmann::json& component) {
  if (!component.is_object()) return {};
  auto it = component.find("type");
  return it != component.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Appends the commands that turn before into after, and their undo to inverse. Going from type a
// to type b gives RemoveComponent a and AddComponent b forward, with AddComponent a and
// RemoveComponent b as the inverse. Equal types with different values become one SetComponent each
// way, and equal values add nothing.
void diff_component_commands(std::vector<core::WorldCommand>& forward, std::vector<core::WorldCommand>& inverse,
                             std::uint64_t entity, const std::optional<nlohmann::json>& before,
                             const std::optional<nlohmann::json>& after) {
  using C = core::WorldCommand;
  const std::string bt = before ? type_of(*before) : std::string();
  const std::string at = after ? type_of(*after) : std::string();
  auto add = [&](const nlohmann::json& value, const std::string& type) {
    forward.push_back(C::AddComponent{entity, value});
    inverse.push_back(C::RemoveComponent{entity, type});
  };
  auto remove = [&](const nlohmann::json& value, const std::string& type) {
    forward.push_back(C::RemoveComponent{entity, type});
    inverse.push_back(C::AddComponent{entity, value});
  };
  if (!before && !after) return;
  if (!before) {
    if (!at.empty()) add(*after, at);
    return;
  }
  if (!after) {
    if (!bt.empty()) remove(*before, bt);
    return;
  }
  if (bt == at) {
    if (*before == *after) return;
    forward.push_back(C::SetComponent{entity, *after});
    inverse.push_back(C::SetComponent{entity, *before});
    return;
  }
  if (!bt.empty()) remove(*before, bt);
  if (!at.empty()) add(*after, at);
}

// 32-bit FNV-1a, relying on unsigned wraparound for the multiplication. Reading the bytes as
// unsigned char keeps values above 127 from being sign-extended; empty input returns the starting
// value.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

Rgba user_color(std::string_view user_id) {
  const std::uint32_t h = fnv1a32(user_id);
  const float s = static_cast<float>(h % 360u) / 60.0f;
  const float x = (1.0f - std::fabs(std::fmod(s, 2.0f) - 1.0f)) * 0.585f;
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(s)) {
    case 0: r = 0.585f, g = x; break;
    case 1: r = x, g = 0.585f; break;
    case 2: g = 0.585f, b = x; break;
    case 3: g = x, b = 0.585f; break;
    case 4: r = x, b = 0.585f; break;
    default: r = 0.585f, b = x; break;
  }
  return {r + 0.315f, g + 0.315f, b + 0.315f, 1.0f};
}

std::string color_hex(const Rgba& color) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int i = 0; i < 3; ++i) {
    // The clamp keeps v within 0 to 255, so both digit lookups stay inside the table. The fraction
    // is cut off: 0.5 gives 127.5, then 127, written as 7f. Alpha is left out.
    const auto v = static_cast<unsigned>(std::clamp(color[i] * 255.0f, 0.0f, 255.0f));
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

bool entity_has_none_of_three(const core::World& world, Entity e) {
  return !world.has<core::Parent>(e) && !world.has<core::Locked>(e) && !world.has<core::GroupMember>(e);
}

// Returns false for nothing but an object whose type is the string "group.member"; a missing or
// non-string type counts as not a group member.
bool json_type_is_not_group_member(const nlohmann::json& component) {
  if (!component.is_object()) return true;
  auto it = component.find("type");
  return it == component.end() || !it->is_string() || it->get_ref<const std::string&>() != "group.member";
}

std::int32_t next_z_index(const core::World& world) {
  // Starting at -1 makes an empty layer yield 0. The 64-bit type lets top + 1 exceed the 32-bit
  // maximum without overflow before the result is capped there.
  std::int64_t top = -1;
  world.view<core::ZIndex>().each([&](Entity e, const core::ZIndex& z) {
    if (z.layer != core::kNormalLayer) return;
    // Parts and chrome made here (a title, a caret, hover buttons) stack where their frames put
    // them; an element of the document always counts.
    const bool local = world.has<core::Parent>(e) || world.has<core::NonSelectable>(e);
    if (local && !world.entity_stable_id(e)) return;
    top = std::max<std::int64_t>(top, z.z);
  });
  return static_cast<std::int32_t>(std::min<std::int64_t>(top + 1, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tarvel::renderer
