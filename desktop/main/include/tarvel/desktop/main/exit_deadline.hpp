#pragma once
// The program ends within a bound of being asked to. A SIGTERM or a closed window requests the
// program's stop (utils/stop.hpp), on which the work in flight gives up, and starts the clock:
// what still runs when it is up (a call to a service that does not answer, a step no check
// reaches) is left to the system, which takes back all of it.

#include <chrono>
#include <functional>

namespace tarvel::desktop {

// Most of the two seconds the program promises: on a busy machine the stop can take over half a
// second to reach a check, and the clock is only for what no check reaches.
inline constexpr std::chrono::milliseconds kExitDeadline{1500};

// Before the window system starts, so that a SIGTERM at any time starts the clock and asks the
// window loop to end (the window system then leaves the signal to this handler).
void install_exit_deadline();

// How the clock wakes the window loop when a SIGTERM came: called from the clock's thread.
void set_exit_wake(std::function<void()> wake);

// A SIGTERM came: the window loop ends.
bool exit_requested();

// The window is closed: the clock starts now, if a SIGTERM has not started it.
void start_exit_deadline();

}  // namespace tarvel::desktop
