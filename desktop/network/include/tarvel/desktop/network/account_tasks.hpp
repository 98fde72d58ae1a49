#pragma once
// The signed-in user's tasks: the profile and the colour preferences (loads that never report
// a failure), the avatar and preview images, and the account page's profile save, picture
// upload and password change (which report their texts).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/desktop/network/app_task.hpp"
#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop {

// The profile in a "/me" answer: none without a string "id".
std::optional<CurrentUser> parse_user_profile(const nlohmann::json& answer);
// The content type a picture is uploaded with, by its extension in any case: image/jpeg,
// image/gif, else image/png.
std::string_view avatar_content_type(std::string_view path);

// UserProfileLoaded: the profile, none on any failure.
AppTask profile_task(std::string api_base, std::optional<std::string> token);
// PrefsLoaded: the recent and custom colours, `loaded` false on any failure.
AppTask preferences_task(std::string api_base, std::optional<std::string> token);
// The image downloads (a URL without a scheme is under the asset base); empty bytes on failure.
AppTask own_avatar_task(std::string url);
AppTask avatar_fetch_task(std::string key, std::string url);
AppTask board_preview_task(std::string board_id, std::string url);

// ProfileSaved: PATCH /users/{id} with all three names.
AppTask save_profile_task(std::string api_base, std::optional<std::string> token, std::string user_id,
                          std::string display_name, std::string first_name, std::string last_name);
// AvatarUploaded: the new picture address when the service gave one; "read: {}" when the file
// cannot be opened (nothing is sent).
AppTask upload_avatar_task(std::string api_base, std::optional<std::string> token, std::string user_id,
                           std::string path);
// PasswordChangeDone.
AppTask change_password_task(std::string api_base, std::optional<std::string> token, std::string current_password,
                             std::string new_password);

}  // namespace tarvel::desktop
