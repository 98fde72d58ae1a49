#pragma once
// The voting layers of the board screen: the setup form, the invitation, the ballot panel, the
// organiser panel and the ranked results, each a full-window layer built from the voting record.

#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// The layers that show, in stacking order (a later one lies on top).
std::vector<ui::Element> voting_overlays(const AppState& state);

// A 28 × 28 violet round button.
ui::Element stepper_button(std::string label, Message message);
// Violet (primary) or slate, 15 px label; the background fades to 0.85 under the pointer.
ui::Element action_button(std::string label, Message message, bool primary);
// Fills the window, darkens it and centres the content.
ui::Element modal_backdrop(ui::Element content);

// The participants whose name contains the search, both lower-cased (Unicode); all of them for
// an empty search.
std::vector<VotingParticipant> participants_matching(std::vector<VotingParticipant> participants,
                                                     std::string_view search);

// The colour of a result's count: grey for 0, else from orange to the winner's red by its share.
ui::Color voting_count_color(std::uint32_t count, std::uint32_t top);

// The most vote dots the ballot draws; the setup form never asks for more.
inline constexpr std::uint64_t kMaxVoteDots = 20;

}  // namespace tarvel::desktop::view
