#pragma once
// A shader widget that draws the active board, as the board screen's canvas does.

#include <memory>

#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::board::testing {

class BoardCanvas : public ui::ShaderProgram {
 public:
  std::shared_ptr<ui::Primitive> primitive(const ui::WidgetState&, ui::Rect) const override {
    return std::make_shared<BoardPrimitive>();
  }
};

}  // namespace tarvel::desktop::board::testing
