#pragma once
// The name a file is uploaded under: the path's last component, when it has one that is valid
// UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::desktop {

std::optional<std::string> upload_file_name(std::string_view path);

}  // namespace tarvel::desktop
