/*
 * Loads the profile pictures of a board's members as a map from user id to picture address. A
 * client or request that fails gives an empty map instead of an error, and entries without a
 * usable id and picture are skipped.
 */
#include "tarvel/desktop/network/member_tasks.hpp"

#include <map>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "blocking_task.hpp"
#include "tarvel/client/board_calls.hpp"

namespace tarvel::desktop {
namespace {

using Pictures = std::map<std::string, std::string>;

Pictures member_pictures(const std::string& api_base, const std::optional<std::string>& token,
                         const std::string& board_id) {
  Pictures pictures;
  auto api = client::new_api_client(api_base, token);
  if (!api) return pictures;
  const auto members = client::list_board_members(*api, board_id);
  if (!members) return pictures;
  for (const nlohmann::json& member : *members) {
    if (!member.is_object()) continue;
    const auto id = member.find("user_id");
    const auto picture = member.find("profile_picture_url");
    // The comparisons with end come first, because the iterators may not be dereferenced for an
    // absent key.
    if (id == member.end() || picture == member.end() || !id->is_string() || !picture->is_string()) continue;
    // An empty address adds no entry and does not erase an earlier one of the same user.
    if (picture->get_ref<const std::string&>().empty()) continue;
    pictures[id->get<std::string>()] = picture->get<std::string>();  // a later entry of a user wins
  }
  return pictures;
}

}  // namespace

AppTask board_members_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  // Copied before board_id is moved into the work, so the message can name the board its pictures
  // belong to.
  std::string id = board_id;
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        return member_pictures(api_base, token, board_id);
      },
      [id = std::move(id)](Pictures pictures) -> Message { return Message::BoardMembersLoaded{id, std::move(pictures)}; });
}

}  // namespace tarvel::desktop
