/*
 * Loads a board's members and task options for the task card, and creates, changes or deletes a
 * single status or tag. Answers that belong to a board carry its id, so the handler can match them
 * to the board they were asked for. Creating returns the new option, while changing and deleting
 * only signal that they are over, because the lists are loaded again afterwards. Failures reach
 * the handler as empty or absent values, without an error text.
 */
#include "tarvel/desktop/network/task_option_tasks.hpp"

#include <utility>

#include "tarvel/utils/json.hpp"

#include "blocking_task.hpp"
#include "client_call.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/project_calls.hpp"
#include "tarvel/desktop/network/record_readers.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {

// Reuses the list reader by giving it a list of this one value, so single and listed options are
// read by the same rules. A value it does not accept gives none.
std::optional<client::TaskOption> parse_task_option(const nlohmann::json& value) {
  auto options = client::collect_task_options({value});
  if (options.empty()) return std::nullopt;
  return std::move(options.front());
}

AppTask task_card_members_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  // Copied before board_id is moved: the work closure needs one string and the message function
  // another. Arguments are evaluated in no fixed order, so the copy cannot wait until the call.
  std::string id = board_id;
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        const auto members = call_with_client(
            api_base, token, [&](const client::ApiClient& c) { return client::list_board_members(c, board_id); });
        std::vector<BoardMember> out;
        // A failed call gives an empty member list, the same as a board without readable members.
        if (!members) return out;
        // Loops here because the members come as separate json values, whereas
        // parse_members_with_color expects one json array. Unreadable members are skipped.
        for (const nlohmann::json& m : *members)
          if (auto member = network::parse_member_with_color(m)) out.push_back(std::move(*member));
        return out;
      },
      [id = std::move(id)](std::vector<BoardMember> members) -> Message {
        return Message::TaskCardMembersLoaded{id, std::move(members)};
      });
}

AppTask task_options_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  std::string id = board_id;
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        // Takes the base address and token itself, so it does not go through call_with_client. An
        // absent result is passed on as such in TaskOptionsLoaded.
        return client::load_project_task_options(api_base, token, board_id);
      },
      [id = std::move(id)](std::optional<client::ProjectTaskOptions> options) -> Message {
        return Message::TaskOptionsLoaded{id, std::move(options)};
      });
}

AppTask create_task_option_task(std::string api_base, std::optional<std::string> token, std::string kind,
                                std::string project_id, std::string label, std::string color) {
  // Kept for the message, since kind itself moves into the work. The handler thus learns which
  // kind was asked for even when no option came back.
  std::string asked = kind;
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), kind = std::move(kind),
       project_id = std::move(project_id), label = std::move(label), color = std::move(color)] {
        const auto answer = call_with_client(api_base, token, [&](const client::ApiClient& c) {
          // Only the exact text "status" selects statuses; any other kind is treated as a tag.
          // Update and delete below follow the same rule.
          return kind == "status" ? client::create_status(c, project_id, label, color)
                                  : client::create_tag(c, project_id, label, color);
        });
        // A failed call and an answer that cannot be read as an option both become none.
        return answer ? parse_task_option(*answer) : std::nullopt;
      },
      [asked = std::move(asked)](std::optional<client::TaskOption> option) -> Message {
        return Message::TaskOptionCreated{std::move(option), asked};
      });
}

// Label and colour are forwarded as optionals, so one that is unset reaches the client call still
// unset and not as an empty string.
AppTask update_task_option_task(std::string api_base, std::optional<std::string> token, std::string kind,
                                std::string project_id, std::string option_id, std::optional<std::string> label,
                                std::optional<std::string> color) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), kind = std::move(kind),
       project_id = std::move(project_id), option_id = std::move(option_id), label = std::move(label),
       color = std::move(color)] {
        // The lists are reloaded afterwards either way, so the outcome is not passed on.
        (void)call_with_client(api_base, token, [&](const client::ApiClient& c) {
          return kind == "status" ? client::update_status(c, project_id, option_id, label, color)
                                  : client::update_tag(c, project_id, option_id, label, color);
        });
        // The number means nothing; it only gives the message function a value to receive and
        // ignore.
        return 0;
      },
      [](int) -> Message { return Message::TaskOptionChanged{}; });
}

// TaskOptionChanged follows whether or not the deletion worked, so the handler must take the state
// from the reloaded lists and not from this message.
AppTask delete_task_option_task(std::string api_base, std::optional<std::string> token, std::string kind,
                                std::string project_id, std::string option_id) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), kind = std::move(kind),
       project_id = std::move(project_id), option_id = std::move(option_id)] {
        (void)call_with_client(api_base, token, [&](const client::ApiClient& c) {
          return kind == "status" ? client::delete_status(c, project_id, option_id)
                                  : client::delete_tag(c, project_id, option_id);
        });
        return 0;
      },
      [](int) -> Message { return Message::TaskOptionChanged{}; });
}

}  // namespace tarvel::desktop
