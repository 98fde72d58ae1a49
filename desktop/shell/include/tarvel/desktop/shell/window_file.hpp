#pragma once
// window.json, the inner size of the main window in logical pixels. Best effort: a missing or
// unusable file gives 1024 × 768, a failed write is silent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"

namespace tarvel::desktop::shell {

inline constexpr WindowSize kDefaultWindowSize{1024.0f, 768.0f};

// The saved size when both values are numbers that, in single precision, are finite and in
// (200, 16384]; else 1024 × 768 for both.
WindowSize parse_window_size(std::string_view text);
WindowSize read_window_size(const std::optional<std::filesystem::path>& window_file);

// {"height":H,"width":W}, each the shortest single-precision form, with a decimal point.
std::string window_size_text(WindowSize size);
void save_window_size(const std::optional<std::filesystem::path>& window_file, WindowSize size);

}  // namespace tarvel::desktop::shell
