#pragma once
// The web views on the tick (activation, suppression, placement and page messages, the
// sign-in outcome, visibility), the surface and sign-in window tasks, and sign-in starts.

#include <string>

#include "surface_bounds.hpp"
#include "tick.hpp"

namespace tarvel::desktop {

void start_embed_activation(TickContext& tick);
void suppress_web_views(TickContext& tick);
// The client area and whether the embed's element exists, for the page messages that follow.
void measure_web_view_area(TickContext& tick);
void act_on_page_messages(TickContext& tick);
void deliver_sign_in_outcome(TickContext& tick);
void show_embed_surface(TickContext& tick);

// Opens the surface over the element on the main window (its outcome: NativeSurfaceFailed).
AppTask embed_surface_task(SurfaceRequest request, const ScreenRect& bounds);
// Opens the provider's sign-in page over the whole window (a failure: ProviderLoginFailed).
AppTask sign_in_window_task(std::uint32_t window, std::string page_url, std::string cookie_url, WindowSize size);

// The sign-in family; a sign-in that starts drops outcomes still queued from an earlier one.
AppTask update_sign_in_fresh(AppState& state, Message& message);

}  // namespace tarvel::desktop
