// Voting: the setup form, the participation prompt, the voting and results panels, and the
// voting state the service answers.
#include <algorithm>
#include <string>
#include <utility>

#include "actions.hpp"
#include "families.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/network/voting_tasks.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Keeps a setup number within 1 to `upper`: with an upper bound of 20, 0 becomes 1 and 25 becomes
// 20.
std::int32_t clamp_to(std::int32_t value, std::int32_t upper) { return value < 2 ? 1 : std::min(value, upper); }

// Gives the board the whole voting record as JSON. Callers finish changing the record first, since
// the canvas gets the values as they stand at the call.
void hand_to_canvas(const AppState& state) { board::set_voting_setting(voting_setting_json(state.voting)); }

}  // namespace

// Form and panel messages change only local state and fall through to the empty task at the end;
// starting, answering, finishing and ending a vote return a network task instead.
AppTask update_voting(AppState& state, Message& message) {
  using K = Message::Kind;
  VotingRecord& voting = state.voting;
  // None when no board tab is active; the messages that call the service then send nothing, though
  // some still change the local record.
  const auto board = active_board_tab_id(state);
  switch (message.kind()) {
    case K::OpenVotingSetup:
      voting.setup_open = true;
      state.open_header_dropdown.reset();
      break;
    case K::CloseVotingSetup: voting.setup_open = false; break;
    case K::SetVotesPerParticipant:
      voting.votes_per_participant = clamp_to(message.get<Message::SetVotesPerParticipant>().value, 20);
      break;
    case K::SetVotingMinutes: voting.minutes = clamp_to(message.get<Message::SetVotingMinutes>().value, 60); break;
    case K::ToggleVotingAnonymous: voting.anonymous = !voting.anonymous; break;
    case K::StartVoting: {
      voting.setup_open = false;
      if (!board) break;
      std::vector<std::string> candidates;
      if (state.selection)
        for (const SelectedElement& e : *state.selection) candidates.push_back(std::to_string(e.id));
      // A vote needs at least two candidates. With fewer selected no request goes out, and the
      // form is already closed by then.
      if (candidates.size() < 2) break;
      return start_voting_task(shell::api_base(), state.auth_token, *board, std::move(candidates),
                               voting.votes_per_participant, voting.minutes, voting.anonymous);
    }
    case K::JoinVoting:
    case K::DeclineVoting:
      voting.invite_open = false;
      // Noted before the board check and before any reply, so the session counts as answered here
      // even when no request can be sent.
      voting.answered_session_id = voting_session_id(voting);
      if (!board) break;
      return voting_participation_task(shell::api_base(), state.auth_token, *board,
                                       message.kind() == K::JoinVoting);
    case K::EndVoting:
      if (board) return end_voting_task(shell::api_base(), state.auth_token, *board);
      break;
    case K::FinishMyVoting:
      if (board) return finish_voting_task(shell::api_base(), state.auth_token, *board);
      break;
    case K::CloseVotingResults:
      // The id is taken while the record still holds its state; the lines below reset it.
      voting.closed_results_session_id = voting_session_id(voting);
      voting.state.reset();
      voting.rev = 0;
      voting.invite_open = false;
      hand_to_canvas(state);
      break;
    case K::ToggleVotingParticipants: voting.participants_expanded = !voting.participants_expanded; break;
    case K::VotingSearchChanged: voting.search = std::move(message.get<Message::VotingSearchChanged>().text); break;
    case K::CloseVotingPanel: voting.panel_closed = true; break;
    case K::VotingResponse: {
      auto& result = message.get<Message::VotingResponse>().result;
      if (!result) break;  // a failed call leaves the panel as it was
      // The local user and the current time go in with the answer; the canvas is told only after
      // the record has taken it in.
      apply_voting_update(voting, *result, board::local_user_id(), board::now_ms());
      hand_to_canvas(state);
      break;
    }
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
