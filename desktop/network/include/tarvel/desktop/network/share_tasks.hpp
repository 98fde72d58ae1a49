#pragma once
// The share dialog's request tasks: members, the board's settings, the user search, member
// changes, the link access and the embed code. Failures travel as texts in the messages.
// (The search pause and the copied-feedback pause are in delay_tasks.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

// The wire texts of the dialog's role and link-access choices; an index past the table gives
// the first entry.
std::string_view share_role_text(std::uint8_t index);   // viewer, editor, owner
std::string_view link_access_text(std::uint8_t index);  // none, viewer, editor

inline constexpr std::uint32_t kUserSearchLimit = 10;

// ShareMembersLoaded: the member records as the service sent them.
AppTask share_members_task(std::string api_base, std::optional<std::string> token, std::string board_id);
// ShareSettingsLoaded: the board record.
AppTask share_settings_task(std::string api_base, std::optional<std::string> token, std::string board_id);
// ShareSearchResults for the search's generation: at most ten users found for the text.
AppTask user_search_task(std::string api_base, std::optional<std::string> token, std::string query,
                         std::uint64_t generation);
// ShareActionDone, each: no error, or the client-build text and the operation's texts.
AppTask add_member_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                        std::string user_id, std::string role);
AppTask remove_member_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                           std::string user_id);
AppTask link_access_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                         std::string access);
AppTask embed_delete_task(std::string api_base, std::optional<std::string> token, std::string board_id);
// ShareEmbedLoaded: the board's embed token (none when it has none yet), or the new one.
AppTask embed_get_task(std::string api_base, std::optional<std::string> token, std::string board_id);
AppTask embed_create_task(std::string api_base, std::optional<std::string> token, std::string board_id);

}  // namespace tarvel::desktop
