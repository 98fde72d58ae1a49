#pragma once
// Tasks that only wait: a fixed time on the toolkit's timer (the clock the runner reads, so
// tests set the time), then their message.

#include <chrono>
#include <cstdint>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

inline constexpr std::chrono::milliseconds kShareSearchDelay{300};
inline constexpr std::chrono::milliseconds kCopyFeedbackDelay{1800};
inline constexpr std::chrono::milliseconds kNoticeDelay{4000};

// ShareSearchDue with the generation it was started for.
AppTask share_search_delay_task(std::uint64_t generation);
// CopyFeedbackExpired.
AppTask copy_feedback_task();
// DismissNotice for the notice it was started for, so it never removes a later one.
AppTask notice_delay_task(std::uint64_t notice);

}  // namespace tarvel::desktop
