#pragma once
// World resource: the client event id of the last commit of this client's own
// edit, from the moment the canvas host reports it until the end of the next
// frame's world systems. A system that changes elements in answer to that edit
// queues its history records as a follow-up of it (the same undo step); without
// the mark (after a remote update or an undo or redo) it queues none, so the
// document and the history get no entry that nobody made.

#include <string>

namespace tarvel::core {

struct LocalEditMark {
  std::string event_id;
};

// The key a pending-commands item carries to join the commit of that event.
inline constexpr const char* kFollowUpOfKey = "follow_up_of";

}  // namespace tarvel::core
