#pragma once
// Names proposed in a save dialog come from titles and element names other participants
// choose: they must not name another folder or carry control characters.

#include <string>
#include <string_view>

namespace tarvel::desktop {

// The name without "/", "\" and control characters (C0, DEL, C1).
std::string proposed_file_name(std::string_view name);

}  // namespace tarvel::desktop
