#pragma once
// The vote badges on the canvas: a round badge at the top-right corner of every candidate of
// the board's voting (the host setting "voting"), with its count or a "+" the user can click to
// vote. Badges are local entities, rebuilt when the counts or the user's right to vote change
// and moved in place when a candidate or the zoom moves.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_voting {

struct VotingSnapshot {
  std::vector<std::uint64_t> candidate_ids;
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  std::uint32_t remaining_votes = 0;
  bool active = false;
  bool ended = false;
  bool joined = false;
  bool my_finished = false;
};

// Bad values of any key fall back; none (or null) is the default snapshot.
VotingSnapshot parse_voting_snapshot(const nlohmann::json* voting);
// "votesPerParticipant" - "myVotesUsed" without overflow, within [0, 2^32 - 1].
std::uint32_t remaining_votes(std::int64_t per_participant, std::int64_t used);

struct BadgeAnchor {
  core::Entity candidate;
  float corner_x = 0.0f;
  float corner_y = 0.0f;
  std::uint32_t count = 0;
};

// What one candidate's badge is made of, as a run read it.
struct CandidateInput {
  std::optional<core::Entity> entity;
  bool has_box = false;
  core::BoundingBox box;
  core::Transform transform;
};

class VotingSystem final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& state) override;
  std::string_view name() const override { return "voting_system"; }

  void run_once(core::World& world);
  const VotingSnapshot& snapshot() const { return snapshot_; }
  // Candidate entity -> (badge, label).
  const std::unordered_map<core::Entity, std::pair<core::Entity, core::Entity>>& badges() const { return badges_; }

 private:
  void remove_badges(core::World& world);
  void spawn_badges(core::World& world, float zoom, bool can_vote, std::uint32_t max_count);
  void move_badges(core::World& world, float zoom);

  std::optional<std::uint64_t> seen_revision_;
  std::optional<std::uint64_t> structure_key_;
  VotingSnapshot snapshot_;
  std::vector<BadgeAnchor> anchors_;
  std::vector<CandidateInput> inputs_;  // by position in snapshot_.candidate_ids
  bool inputs_ready_ = false;
  std::uint64_t inputs_zoom_key_ = 0;
  std::vector<std::uint32_t> candidate_counts_;  // the count of each of snapshot_.candidate_ids
  std::vector<std::uint32_t> handled_;           // by entity index: the run that placed it
  std::uint32_t handled_stamp_ = 0;
  std::unordered_map<core::Entity, std::pair<core::Entity, core::Entity>> badges_;
  std::uint64_t layout_key_ = 0;
};

}  // namespace tarvel::plugin_voting
