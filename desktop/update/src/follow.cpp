// Following, presenting and summoning from the board header and the participants panel.
#include <optional>
#include <string>

#include "families.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/presence.hpp"

namespace tarvel::desktop {
namespace {

// Resets whichever header dropdown is open, not just this one, and drops the typed search text so
// that it does not linger in state after a summon.
void close_summon_dropdown(AppState& state) {
  state.open_header_dropdown.reset();
  state.summon_picker_open = false;
  state.participant_search.clear();
}

}  // namespace

// The board calls run before the return, so the caller gets no task to wait for. Kinds outside
// this family fall to the default and change nothing.
AppTask update_follow(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::GoToParticipant:
      (void)board::go_to_participant(message.get<Message::GoToParticipant>().session_id);
      state.participants_panel_open = false;
      break;
    case Message::Kind::SummonToMyView:
      board::summon_to_my_view(message.get<Message::SummonToMyView>().session_id);
      close_summon_dropdown(state);
      break;
    case Message::Kind::OpenSummonPicker:
      state.summon_picker_open = true;
      state.participant_search.clear();
      break;
    case Message::Kind::ParticipantSearchChanged:
      // The text is moved out, so the message must not be read for it afterwards.
      state.participant_search = std::move(message.get<Message::ParticipantSearchChanged>().text);
      break;
    case Message::Kind::FollowParticipant:
      board::follow_participant(message.get<Message::FollowParticipant>().session_id);
      break;
    case Message::Kind::StopFollowing:
      // With no followed user there is nothing to end, so the message is dropped without calling
      // the board.
      if (board::follow_state_tls().followed_user) board::stop_following();
      break;
    case Message::Kind::TogglePresenterMode: board::toggle_presenting(); break;
    case Message::Kind::RejoinPresentation: board::resume_following_presenter(); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
