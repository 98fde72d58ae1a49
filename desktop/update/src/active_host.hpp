#pragma once
// Runs an operation on the active board's canvas host; nothing when no board is open or its
// scene is not built yet.

#include <utility>

#include "tarvel/desktop/board/lifecycle.hpp"

namespace tarvel::desktop {

// fn(host)
template <class F>
void on_active_host(F&& fn) {
  (void)board::with_active_board([&](board::BoardSession& session) {
    if (session.scene) fn(*session.scene);
    return true;
  });
}

// fn(session, host)
template <class F>
void on_active_session_host(F&& fn) {
  (void)board::with_active_board([&](board::BoardSession& session) {
    if (session.scene) fn(session, *session.scene);
    return true;
  });
}

}  // namespace tarvel::desktop
