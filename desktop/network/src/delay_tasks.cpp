/*
 * Builds three timers that deliver a message after a fixed delay; the search and notice timers
 * echo their number, which ties the message to its request.
 */
#include "tarvel/desktop/network/delay_tasks.hpp"

namespace tarvel::desktop {

AppTask share_search_delay_task(std::uint64_t generation) {
  return AppTask::delay(kShareSearchDelay, Message::ShareSearchDue{generation});
}

AppTask copy_feedback_task() { return AppTask::delay(kCopyFeedbackDelay, Message::CopyFeedbackExpired{}); }

AppTask notice_delay_task(std::uint64_t notice) {
  return AppTask::delay(kNoticeDelay, Message::DismissNotice{notice});
}

}  // namespace tarvel::desktop
