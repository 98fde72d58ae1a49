#pragma once
// How far the board screen's own controls reach into the board surface from each of its
// edges, in pixels: the tool palette on the left, the header and the right-hand group along
// the top, the zoom control at the bottom. A fit of the board's content uses what they leave.

namespace tarvel::desktop {

struct BoardChromeInsets {
  float left = 0, top = 0, right = 0, bottom = 0;
};

inline constexpr BoardChromeInsets kBoardChromeInsets{62, 58, 0, 52};

}  // namespace tarvel::desktop
