#pragma once
// Placement in a parent, grouping and edit-preview following.

#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

struct Parent {
  static constexpr const char* component_name = "Parent";
  ecs::Entity entity;
  friend bool operator==(const Parent&, const Parent&) = default;
};

// Marker: the entity is a group.
struct Group {
  static constexpr const char* component_name = "Group";
};

struct GroupMember {
  static constexpr const char* component_name = "GroupMember";
  ecs::Entity group;
  friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

// Marker beside GroupMember: the member lives and dies with its group.
struct OwnedGroupMember {
  static constexpr const char* component_name = "OwnedGroupMember";
};

struct GroupMembers {
  static constexpr const char* component_name = "GroupMembers";
  std::vector<ecs::Entity> members;
  friend bool operator==(const GroupMembers&, const GroupMembers&) = default;
};

// The leader whose moves this entity follows during edit previews.
struct Follower {
  static constexpr const char* component_name = "Follower";
  ecs::Entity leader;
};

}  // namespace tarvel::core
