#pragma once
// The default faces, built into the program so text never depends on what
// fonts a machine has installed.
#include <span>

namespace tarvel::ui {

std::span<const unsigned char> embedded_roboto_regular();
std::span<const unsigned char> embedded_roboto_bold();
std::span<const unsigned char> embedded_roboto_italic();
std::span<const unsigned char> embedded_roboto_bold_italic();

}  // namespace tarvel::ui
