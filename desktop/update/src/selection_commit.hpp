#pragma once
// What a board operation on the selection changed, as forward and inverse world commands, and
// the two ways it reaches the undo history and the document.

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop {

// Each inverse entry is built beside its forward entry; publishing reverses the inverse list
// so that undo replays the last change first.
struct SelectionCommit {
  // The undo writes are built only for a host that keeps its own history: a board that undoes
  // through its document never reads them.
  explicit SelectionCommit(const renderer::CanvasHost& host);

  const core::World& world;

  std::vector<core::WorldCommand> forward;
  std::vector<core::WorldCommand> inverse;
  // The document writes of the changes, field by field, while every change came with them:
  // a whole component written back would overwrite other users' edits of its other fields.
  std::vector<core::YrsMutation> ops;
  std::vector<core::YrsMutation> inverse_ops;
  bool ops_complete = true;
  bool undo_ops = true;
  // Every entity is named by its stable id already, and no component holds a reference: the
  // record then goes out as it is built, without a second walk over it to rewrite ids.
  bool stable_ids = true;

  // A change the document learns from the commands alone, every field of them.
  void push(core::WorldCommand done, core::WorldCommand undo) {
    forward.push_back(std::move(done));
    inverse.push_back(std::move(undo));
    ops_complete = false;
    stable_ids = false;
  }
  // One component of one entity from `before` to `after` (component JSON of the same key):
  // the document gets only the fields that differ, and undo puts back only those. The entity
  // is given by its bits; a component without references is written with its stable id.
  void push_component_change(const core::ComponentRegistry* registry, std::uint64_t entity, nlohmann::json before,
                             nlohmann::json after);
  // The same for a pair that can differ only in the member `field`, which both hold: that
  // member's two values give the document writes without a walk over the rest.
  void push_member_change(const core::ComponentRegistry* registry, std::uint64_t entity, std::string_view field,
                          nlohmann::json before, nlohmann::json after);
  bool empty() const { return forward.empty(); }
  // Whether some entity of a stable-id commit has no stable id below the entity bits yet, so
  // that the write still has to bind it.
  bool names_entity_bits() const { return names_bits_; }
  // Room for `changes` component changes, so that a large operation's lists do not grow by
  // copying everything in them.
  void reserve(std::size_t changes);

 private:
  // The entity as the commit names it: by its stable id when no component holds a reference.
  std::uint64_t commit_entity(const core::ComponentFactory* factory, std::uint64_t entity);
  void push_commands(std::uint64_t entity, nlohmann::json before, nlohmann::json after);

  // An element's components come one after another: its id is looked up once.
  std::uint64_t last_bits_ = 0;
  std::uint64_t last_stable_id_ = 0;
  bool has_last_ = false;
  bool names_bits_ = false;
};

// Queued as the host event "world_commit" with one action; the commit's components move into it.
void publish_world_commit(renderer::CanvasHost& host, SelectionCommit&& commit);
// Appended to the world's pending-command list, which the host publishes on its next frame.
void publish_pending_commands(renderer::CanvasHost& host, SelectionCommit&& commit);

}  // namespace tarvel::desktop
