/*
 * Runs the member lookup and the e-mail sign-in as coroutines and turns their results into
 * messages. Each public function moves its arguments into a coroutine and pairs it with a function
 * that wraps the result. A failed lookup ends as an empty map, while sign-in passes its expected
 * value on, error included.
 */
#include "service_tasks.hpp"

#include <expected>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/sign_in.hpp"

namespace tarvel::desktop {
namespace {

using Pictures = std::map<std::string, std::string>;
using LoginResult = std::expected<std::string, std::string>;

// Parameters, not captures: they live in the coroutine frame.
utils::tasks::Task<Pictures> fetch_member_pictures(std::string api_base, std::optional<std::string> token,
                                                   std::string board_id) {
  Pictures pictures;
  auto api = client::new_api_client(api_base, std::move(token));
  if (!api) co_return pictures;
  const auto members = client::list_board_members(*api, board_id);
  if (!members) co_return pictures;
  for (const nlohmann::json& member : *members) {
    if (!member.is_object()) continue;
    const auto id = member.find("user_id");
    const auto picture = member.find("profile_picture_url");
    // Entries lacking either field, or holding a null or a number there, are skipped one by one,
    // so a single odd member does not cost the others their pictures.
    if (id == member.end() || picture == member.end() || !id->is_string() || !picture->is_string()) continue;
    // emplace keeps the first picture if a user id comes twice.
    pictures.emplace(id->get<std::string>(), picture->get<std::string>());
  }
  co_return pictures;
}

utils::tasks::Task<LoginResult> sign_in(std::string api_base, std::string email, std::string password) {
  co_return client::login_task(api_base, email, password);
}

Message login_finished(LoginResult result) { return Message::LoginFinished{std::move(result)}; }

}  // namespace

AppTask board_members_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  // Copied before board_id is moved into the coroutine, because the answer must still name its
  // board.
  std::string id = board_id;
  return AppTask::perform(fetch_member_pictures(std::move(api_base), std::move(token), std::move(board_id)),
                          [id = std::move(id)](Pictures pictures) -> Message {
                            return Message::BoardMembersLoaded{id, std::move(pictures)};
                          });
}

AppTask login_message_task(std::string api_base, std::string email, std::string password) {
  return AppTask::perform(sign_in(std::move(api_base), std::move(email), std::move(password)), login_finished);
}

}  // namespace tarvel::desktop
