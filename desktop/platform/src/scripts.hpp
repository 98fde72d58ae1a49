#pragma once
// The scripts the web views inject: the surface's host page, the embed bridge of every
// frame and the sign-in window's close button. Addresses enter them only as JSON literals.

#include <string>
#include <string_view>

namespace tarvel::desktop::platform {

std::string surface_host_script(std::string_view embed_url);
std::string embed_bridge_script(std::string_view fallback_url);
std::string sign_in_close_script();

// A JavaScript string literal of the text (ASCII only, invalid UTF-8 replaced).
std::string js_string_literal(std::string_view text);

}  // namespace tarvel::desktop::platform
