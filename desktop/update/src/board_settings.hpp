#pragma once
// The save-file dialog the image export asks for a path; the platform's dialog is set at
// start, tests set their own. Without one, every export counts as cancelled.

#include <functional>
#include <optional>
#include <string>

namespace tarvel::desktop {

// (title, default file name) → the chosen path, none when cancelled.
using SaveFileDialog = std::function<std::optional<std::string>(const std::string&, const std::string&)>;
void set_save_file_dialog(SaveFileDialog dialog);

}  // namespace tarvel::desktop
