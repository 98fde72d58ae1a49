/*
 * Builds the tasks that load and change the user's account: profile, preferences, pictures and
 * password. Each factory moves its arguments into a work function that blocking_task runs on the
 * blocking pool, and a second function turns the result into one message. REST requests go through
 * call_with_client, while pictures are fetched straight from their address without the token.
 * Loading tasks reduce a failure to an empty or absent result; saving tasks carry the error text
 * in their message.
 */
#include "tarvel/desktop/network/account_tasks.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "blocking_task.hpp"
#include "client_call.hpp"
#include "file_names.hpp"
#include "tarvel/client/account_calls.hpp"
#include "tarvel/desktop/network/json_field_readers.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Done = std::expected<void, std::string>;

// A failed fetch and an empty body both come out as an empty vector, so a receiver can't tell them
// apart.
Bytes image_bytes(const std::string& url, std::size_t cap) {
  return utils::net::fetch_bytes_or_none(url, cap).value_or(Bytes{});
}

// A missing key, or an answer that is not an object, reads as an empty list. With ["a", 3, "b"]
// under the key the result is "a", "b".
std::vector<std::string> string_elements(const nlohmann::json& object, std::string_view key) {
  const auto it = object.is_object() ? object.find(key) : object.end();
  return object.is_object() && it != object.end() ? network::next_json_string_element(*it) : std::vector<std::string>{};
}

}  // namespace

// Only a string "id" is required, and an empty one passes; without it there is no user at all. The
// other fields fall back one by one.
std::optional<CurrentUser> parse_user_profile(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || !id->is_string()) return std::nullopt;
  CurrentUser user;
  user.id = id->get<std::string>();
  user.email = network::json_string_field_or_empty(&answer, "email");
  // Needs user.email filled in first: a missing or empty "username" shows the email instead.
  user.display_name = network::json_string_field_or_string(&answer, "username", user.email);
  user.first_name = network::json_string_field_or_empty(&answer, "first_name");
  user.last_name = network::json_string_field_or_empty(&answer, "last_name");
  std::string picture = network::json_string_field_or_empty(&answer, "profile_picture_url");
  // An empty address stays absent, so a picture_url that is set is never empty.
  if (!picture.empty()) user.picture_url = std::move(picture);
  return user;
}

// Judged by the extension alone, not the file's bytes: "Photo.JPEG" gives image/jpeg, while
// "scan.webp" or a name without an extension falls through to image/png.
std::string_view avatar_content_type(std::string_view path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Lowers ASCII letters only, so the result does not depend on the locale and other bytes stay as
  // they are.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".gif") return "image/gif";
  return "image/png";
}

AppTask profile_task(std::string api_base, std::optional<std::string> token) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token)] {
        const auto answer = call_with_client(api_base, token, [](const client::ApiClient& c) { return client::get_me(c); });
        // A failed request and an answer without a string id end alike, as no user.
        return answer ? parse_user_profile(*answer) : std::nullopt;
      },
      [](std::optional<CurrentUser> user) -> Message { return Message::UserProfileLoaded{std::move(user)}; });
}

AppTask preferences_task(std::string api_base, std::optional<std::string> token) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token)] {
        const auto answer =
            call_with_client(api_base, token, [](const client::ApiClient& c) { return client::get_preferences(c); });
        if (!answer) return Message::PrefsLoaded{};
        // Only an answered request passes true, even when both lists come out empty; a failed one
        // leaves the message at its defaults.
        return Message::PrefsLoaded{string_elements(*answer, "recent"), string_elements(*answer, "custom"), true};
      },
      [](Message::PrefsLoaded prefs) -> Message { return prefs; });
}

AppTask own_avatar_task(std::string url) {
  return blocking_task([url = std::move(url)] { return image_bytes(url, utils::net::kAvatarCap); },
                       [](Bytes bytes) -> Message { return Message::OwnAvatarLoaded{std::move(bytes)}; });
}

// The key takes no part in the fetch; it goes back with the bytes so the receiver knows whose
// picture arrived.
AppTask avatar_fetch_task(std::string key, std::string url) {
  return blocking_task([url = std::move(url)] { return image_bytes(url, utils::net::kAvatarCap); },
                       [key = std::move(key)](Bytes bytes) -> Message {
                         return Message::UserAvatarLoaded{key, std::move(bytes)};
                       });
}

AppTask board_preview_task(std::string board_id, std::string url) {
  // The address is copied, not moved, because both functions need it: one to fetch, the other to
  // report which address the bytes came from.
  return blocking_task([url] { return image_bytes(url, utils::net::kImageCap); },
                       [board_id = std::move(board_id), url](Bytes bytes) -> Message {
                         return Message::BoardPreviewLoaded{board_id, std::move(bytes), url};
                       });
}

AppTask save_profile_task(std::string api_base, std::optional<std::string> token, std::string user_id,
                          std::string display_name, std::string first_name, std::string last_name) {
  // The outer function owns copies because it runs after this call has returned; the inner one may
  // borrow them, as it finishes within call_with_client.
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), user_id = std::move(user_id),
       display_name = std::move(display_name), first_name = std::move(first_name), last_name = std::move(last_name)] {
        return call_with_client(api_base, token, [&](const client::ApiClient& c) {
          return client::patch_profile(c, user_id, display_name, first_name, last_name);
        });
      },
      [](Done result) -> Message { return Message::ProfileSaved{std::move(result)}; });
}

AppTask upload_avatar_task(std::string api_base, std::optional<std::string> token, std::string user_id,
                           std::string path) {
  using Uploaded = std::expected<std::optional<std::string>, std::string>;
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), user_id = std::move(user_id),
       path = std::move(path)]() -> Uploaded {
        // Opened first: a file that cannot be read sends nothing.
        auto picture = client::open_upload_file(path);
        // The prefix sets a local read failure apart from the errors of the request itself.
        if (!picture) return std::unexpected("read: " + picture.error());
        const std::string name = upload_file_name(path).value_or("avatar.png");
        return call_with_client(api_base, token, [&](const client::ApiClient& c) {
          // The type is taken from the name being sent, not from the path, so the two agree: the
          // fallback "avatar.png" goes out as image/png.
          return client::upload_avatar(c, user_id, *picture, name, avatar_content_type(name));
        });
      },
      [](Uploaded result) -> Message { return Message::AvatarUploaded{std::move(result)}; });
}

AppTask change_password_task(std::string api_base, std::optional<std::string> token, std::string current_password,
                             std::string new_password) {
  // Both passwords stay in the work function; the message gets only success or the error text.
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), current_password = std::move(current_password),
       new_password = std::move(new_password)] {
        return call_with_client(api_base, token, [&](const client::ApiClient& c) {
          return client::change_password(c, current_password, new_password);
        });
      },
      [](Done result) -> Message { return Message::PasswordChangeDone{std::move(result)}; });
}

}  // namespace tarvel::desktop
