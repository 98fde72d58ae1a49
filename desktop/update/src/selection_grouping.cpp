// Grouping and ungrouping the host selection, published as one pending command record each.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "selection_commit.hpp"
#include "selection_ops.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;
using core::Entity;
using GroupCommand = core::WorldCommand;

// Both operations finish here once the world has its final links, because the new selection names
// entities they have just created or released.
void replace_selection(renderer::CanvasHost& host, std::vector<Entity> selection) {
  auto& tools = host.tool_state();
  tools.selection = std::move(selection);
  tools.changed = true;
  renderer::emit_selection_event(host, "toolbar_show");
  renderer::request_redraw(host);
}

// A dissolved group on both sides of the record: its members' links go, and undo brings it back.
void record_dissolved_group(SelectionCommit& commit, Entity group, const std::vector<json>& components) {
  // The component goes first, while the entity that the command names still exists.
  commit.forward.emplace_back(GroupCommand::RemoveComponent{group.to_bits(), "group.members"});
  commit.forward.emplace_back(GroupCommand::Despawn{group.to_bits()});
  // With no captured state there is nothing to respawn, so the record then holds this group's two
  // forward commands and no inverse.
  if (components.empty()) return;
  commit.inverse.emplace_back(GroupCommand::Spawn{group.to_bits(), std::vector<utils::JsonBox>(components.begin(), components.end())});
}

// What grouping would gather, without changing the world: the members of the selected groups
// (which still carry their `GroupMember` links) and the other selected elements.
std::vector<Entity> members_to_group(const core::World& world, std::span<const Entity> selection) {
  // Remembers which groups are about to go, so that the filter below can tell their members from
  // those of groups that stay.
  std::unordered_set<Entity> dissolved;
  std::vector<Entity> members;
  for (Entity e : selection) {
    if (!world.has<core::Group>(e)) {
      members.push_back(e);
      continue;
    }
    dissolved.insert(e);
    if (const auto* list = world.get<core::GroupMembers>(e))
      members.insert(members.end(), list->members.begin(), list->members.end());
  }
  // unique drops only adjacent duplicates, hence the sort first. Selecting a group of a and b
  // together with a itself gathers a, b, a; sorting gives a, a, b and the next line leaves a, b.
  // The fixed order also carries over to the new group's member list.
  std::ranges::sort(members, {}, &Entity::to_bits);
  members.erase(std::unique(members.begin(), members.end()), members.end());
  // `ZOrder` is the stacking level the spatial index gives every drawn element here, so it
  // cannot mark elements that stay out of groups; locked ones and other groups' members do.
  std::erase_if(members, [&](Entity m) {
    if (world.has<core::Locked>(m)) return true;
    const auto* member = world.get<core::GroupMember>(m);
    // A member whose group is selected too stays in, since that group is dissolved; a member of an
    // unselected group drops out, so no element ends up in two groups.
    return member && !dissolved.contains(member->group);
  });
  return members;
}

}  // namespace

void group_selection(renderer::CanvasHost& host) {
  const std::vector<Entity> selection = renderer::selected_entities(host);
  // One selected group stops here however many members it has: regrouping it alone would change
  // nothing useful.
  if (selection.size() < 2) return;
  // Checked first: with fewer than two members nothing is dissolved either.
  const std::vector<Entity> members = members_to_group(host.world, selection);
  if (members.size() < 2) return;
  // May be null. The world and the selection still change then, but no JSON is captured and no
  // record is published.
  const core::ComponentRegistry* registry = host.component_registry;

  std::vector<Entity> groups;
  for (Entity e : selection)
    if (host.world.has<core::Group>(e)) groups.push_back(e);
  // Both captures must be taken before ungroup_entity and the inserts below, which overwrite the
  // very links and components that undo needs.
  std::vector<std::pair<Entity, std::optional<json>>> membership_before;
  std::vector<std::pair<Entity, std::vector<json>>> group_components;
  if (registry) {
    for (Entity m : members) membership_before.emplace_back(m, core::group_member_to_json(*registry, host.world, m));
    for (Entity g : groups) group_components.emplace_back(g, core::entity_components_to_json(*registry, host.world, g));
  }
  // Only filled, not read: the members of the new group were settled above, after the locked and
  // foreign ones had been left out.
  std::unordered_set<Entity> released;
  for (Entity g : groups) renderer::ungroup_entity(host, g, released);

  const Entity group = core::spawn_client_entity(host.client_ids, host.world);
  (void)host.world.insert(group, core::Group{});
  (void)host.world.insert(group, core::Transform{0, 0, 1, 1, 0});
  (void)host.world.insert(group, core::GroupMembers{members});
  // The link is kept on both sides: the group's list names each member and each member names the
  // group. A change to one side needs the same change to the other.
  for (Entity m : members) (void)host.world.insert(m, core::GroupMember{group});
  // Measured only now because the call gets nothing but the group entity, so the member links must
  // be in place. When there are no bounds the group is left without a box.
  if (auto bounds = renderer::group_local_bounds(host, group)) {
    (void)host.world.insert(group, core::BoundingBox{bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y});
    host.world.tracker().mark_changed<core::BoundingBox>(group);
  }

  if (registry) {
    SelectionCommit commit(host);
    // Read after the box is inserted, so that redo spawns the group complete with its list and
    // bounds.
    const auto components = core::entity_components_to_json(*registry, host.world, group);
    if (!components.empty())
      commit.push(GroupCommand::Spawn{group.to_bits(), std::vector<utils::JsonBox>(components.begin(), components.end())},
                  GroupCommand::Despawn{group.to_bits()});
    // Compares each member's link from before the dissolving with the one it has now. Grouping a
    // loose element a with a group of b and c records the new group's spawn, the link changes of
    // a, b and c, and last the old group's removal.
    for (const auto& [m, before] : membership_before)
      renderer::diff_component_commands(commit.forward, commit.inverse, m.to_bits(), before,
                                        core::group_member_to_json(*registry, host.world, m));
    // Last, so that undo brings the old groups back before their members point at them.
    for (const auto& [g, old] : group_components) record_dissolved_group(commit, g, old);
    publish_pending_commands(host, std::move(commit));
  }
  replace_selection(host, {group});
}

void ungroup_selection(renderer::CanvasHost& host) {
  const std::vector<Entity> selection = renderer::selected_entities(host);
  const core::ComponentRegistry* registry = host.component_registry;
  std::vector<std::pair<Entity, std::vector<json>>> group_components;
  std::vector<std::pair<Entity, std::optional<json>>> membership_before;
  for (Entity e : selection) {
    // Locked groups are captured as well, although the loop below does not dissolve them; the
    // lookup in dissolved keeps them out of the record later.
    if (!host.world.has<core::Group>(e) || !registry) continue;
    group_components.emplace_back(e, core::entity_components_to_json(*registry, host.world, e));
    if (const auto* list = host.world.get<core::GroupMembers>(e))
      for (Entity m : list->members) membership_before.emplace_back(m, core::group_member_to_json(*registry, host.world, m));
  }
  std::vector<Entity> next;
  std::vector<Entity> dissolved;
  for (Entity e : selection) {
    // A locked group is treated like a plain element: it keeps its members and stays selected.
    if (host.world.has<core::Group>(e) && !host.world.has<core::Locked>(e)) {
      std::unordered_set<Entity> released;
      renderer::ungroup_entity(host, e, released);
      // The freed members take their group's place in the selection.
      next.insert(next.end(), released.begin(), released.end());
      dissolved.push_back(e);
    } else {
      next.push_back(e);
    }
  }
  // The released set has no fixed order, and a member selected along with its group appears twice,
  // so the list is sorted and then made unique.
  std::ranges::sort(next, {}, &Entity::to_bits);
  next.erase(std::unique(next.begin(), next.end()), next.end());
  if (next.empty()) {
    renderer::emit_selection_event(host, "toolbar_hide");
    renderer::request_redraw(host);
    return;
  }
  if (registry) {
    SelectionCommit commit(host);
    // Member links come before the dissolved groups, the same order as in group_selection and for
    // the same undo reason.
    for (const auto& [m, before] : membership_before)
      renderer::diff_component_commands(commit.forward, commit.inverse, m.to_bits(), before,
                                        core::group_member_to_json(*registry, host.world, m));
    for (const auto& [g, components] : group_components)
      if (std::ranges::find(dissolved, g) != dissolved.end()) record_dissolved_group(commit, g, components);
    publish_pending_commands(host, std::move(commit));
  }
  replace_selection(host, std::move(next));
}

}  // namespace tarvel::desktop
