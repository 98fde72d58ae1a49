// Participants' avatar pictures: starting their downloads, and filing what arrives.
#include "avatars.hpp"

#include <algorithm>
#include <utility>

#include "families.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/network/account_tasks.hpp"
#include "tarvel/desktop/network/avatar_image.hpp"

namespace tarvel::desktop {

// An address moves through three collections in the state: avatar_fetches while its download runs,
// then avatars if the picture decodes, or avatar_retries with a waiting time if not. A start is
// refused while any of them rules it out. update_avatars has to see each answer, because it alone
// clears the fetch mark here, and a mark left behind would block that address.
std::optional<AppTask> start_avatar_download(AppState& state, const std::string& url) {
  if (state.avatars.contains(url) || state.avatar_fetches.contains(url)) return std::nullopt;
  if (auto retry = state.avatar_retries.find(url); retry != state.avatar_retries.end() &&
                                                   board::now_ms() < retry->second.next_at_ms)
    return std::nullopt;
  state.avatar_fetches.insert(url);
  return avatar_fetch_task(url, url);
}

AppTask update_avatars(AppState& state, Message& message) {
  if (message.kind() != Message::Kind::UserAvatarLoaded) return AppTask::none();
  auto& loaded = message.get<Message::UserAvatarLoaded>();
  state.avatar_fetches.erase(loaded.url);
  std::optional<RgbaImage> image =
      decode_avatar_image({reinterpret_cast<const char*>(loaded.bytes.data()), loaded.bytes.size()});
  if (!image) {
    AvatarRetry& retry = state.avatar_retries[loaded.url];
    // Waits run 1000, 2000, 4000 and so on to 256000 ms; the next doubling, 512000, is cut to
    // 300000.
    retry.delay_ms = retry.delay_ms > 0 ? std::min(retry.delay_ms * 2, kAvatarLongestRetryMs) : kAvatarFirstRetryMs;
    retry.next_at_ms = board::now_ms() + retry.delay_ms;
    return AppTask::none();
  }
  state.avatar_retries.erase(loaded.url);
  // The URL is moved from here, so this must come after the erase that still reads it.
  state.avatars.insert_or_assign(std::move(loaded.url), std::move(*image));
  return AppTask::none();
}

}  // namespace tarvel::desktop
