/*
 * Builds the tasks for sharing a board: its members, link access, user search and embed. Work
 * closures own their arguments and run through call_with_client, and the second function given to
 * blocking_task wraps the outcome in a Message. Adding or removing a member, setting link access
 * and deleting the embed all report through share_action as ShareActionDone. Fetching and creating
 * an embed both end in ShareEmbedLoaded. Members, settings and search results go out as raw json,
 * so reading the fields is left to the handlers.
 */
#include "tarvel/desktop/network/share_tasks.hpp"

#include <array>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "blocking_task.hpp"
#include "client_call.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/share_calls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

using Records = std::expected<std::vector<nlohmann::json>, std::string>;
using Embed = std::expected<std::optional<std::string>, std::string>;

// Turns an expected without a value into an optional error: ShareActionDone holding nothing means
// success, holding text means failure. The message does not say which action it answers.
template <class Call>
AppTask share_action(std::string api_base, std::optional<std::string> token, Call call) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), call = std::move(call)] {
        return call_with_client(api_base, token, call);
      },
      [](std::expected<void, std::string> result) -> Message {
        return Message::ShareActionDone{result ? std::nullopt : std::optional<std::string>(std::move(result.error()))};
      });
}

// For calls that return a plain string on success. It lifts that string into Embed, so that the
// outcome can travel in the same message as a fetch.
template <class Call>
AppTask embed_task(std::string api_base, std::optional<std::string> token, Call call) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), call = std::move(call)]() -> Embed {
        auto result = call_with_client(api_base, token, call);
        // The error is rewrapped because the call's expected type and Embed differ in their value
        // type.
        if (!result) return std::unexpected(std::move(result.error()));
        return std::optional<std::string>(std::move(*result));
      },
      [](Embed result) -> Message { return Message::ShareEmbedLoaded{std::move(result)}; });
}

}  // namespace

// Maps a choice index to the role text: 0 is "viewer", 1 "editor", 2 "owner". An index past the
// end, say 7, gives "viewer", the first entry, so that entry must remain a suitable fallback. The
// view refers to static storage.
std::string_view share_role_text(std::uint8_t index) {
  static constexpr std::array<std::string_view, 3> kRoles = {"viewer", "editor", "owner"};
  return index < kRoles.size() ? kRoles[index] : kRoles[0];
}

// Same scheme as share_role_text but shifted by one: index 1 is "viewer" here and "editor" there,
// so an index must not be passed between the two. Out of range gives "none".
std::string_view link_access_text(std::uint8_t index) {
  static constexpr std::array<std::string_view, 3> kAccess = {"none", "viewer", "editor"};
  return index < kAccess.size() ? kAccess[index] : kAccess[0];
}

AppTask share_members_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        return call_with_client(api_base, token,
                                [&](const client::ApiClient& c) { return client::list_board_members(c, board_id); });
      },
      [](Records result) -> Message { return Message::ShareMembersLoaded{std::move(result)}; });
}

// Fetches the whole board record; the handler of ShareSettingsLoaded picks the sharing fields out
// of it.
AppTask share_settings_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        return call_with_client(api_base, token, [&](const client::ApiClient& c) { return client::get_board(c, board_id); });
      },
      [](std::expected<nlohmann::json, std::string> result) -> Message {
        return Message::ShareSettingsLoaded{std::move(result)};
      });
}

// The generation number is not part of the request. It comes back unchanged with the results, so
// the handler can tell the answer to an earlier query from that to the latest one, as tasks may
// finish out of order.
AppTask user_search_task(std::string api_base, std::optional<std::string> token, std::string query,
                         std::uint64_t generation) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), query = std::move(query)] {
        // References to query hold because the enclosing closure owns it for the length of the
        // call.
        return call_with_client(api_base, token,
                                [&](const client::ApiClient& c) { return client::search_users(c, query, kUserSearchLimit); });
      },
      [generation](Records result) -> Message { return Message::ShareSearchResults{std::move(result), generation}; });
}

// The role is sent as the text given; nothing here compares it with the texts of share_role_text.
AppTask add_member_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                        std::string user_id, std::string role) {
  return share_action(std::move(api_base), std::move(token),
                      [board_id = std::move(board_id), user_id = std::move(user_id),
                       role = std::move(role)](const client::ApiClient& c) {
                        return client::add_board_member(c, board_id, user_id, role);
                      });
}

AppTask remove_member_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                           std::string user_id) {
  return share_action(std::move(api_base), std::move(token),
                      [board_id = std::move(board_id), user_id = std::move(user_id)](const client::ApiClient& c) {
                        return client::remove_board_member(c, board_id, user_id);
                      });
}

// The access level is forwarded unchanged as text, and the answer carries only success or an
// error, not the new level.
AppTask link_access_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                         std::string access) {
  return share_action(std::move(api_base), std::move(token),
                      [board_id = std::move(board_id), access = std::move(access)](const client::ApiClient& c) {
                        return client::set_link_access(c, board_id, access);
                      });
}

// Reports as a share action and not as ShareEmbedLoaded, so the message itself brings no new embed
// state.
AppTask embed_delete_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return share_action(std::move(api_base), std::move(token), [board_id = std::move(board_id)](const client::ApiClient& c) {
    return client::delete_embed(c, board_id);
  });
}

// Bypasses embed_task because the result is passed on as Embed directly. A success without a
// string stays distinct from an error: the first is an empty optional, the second the unexpected
// side.
AppTask embed_get_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), board_id = std::move(board_id)] {
        return call_with_client(api_base, token, [&](const client::ApiClient& c) { return client::get_embed(c, board_id); });
      },
      [](Embed result) -> Message { return Message::ShareEmbedLoaded{std::move(result)}; });
}

// The handler sees the same message as after a fetch, with the string present on success.
AppTask embed_create_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return embed_task(std::move(api_base), std::move(token), [board_id = std::move(board_id)](const client::ApiClient& c) {
    return client::create_embed(c, board_id);
  });
}

}  // namespace tarvel::desktop
