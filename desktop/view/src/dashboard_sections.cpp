#include "tarvel/desktop/view/dashboard_sections.hpp"

#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::desktop::view {

ui::Element dashboard_section_view(const AppState&) { return ui::space(ui::Fill, ui::Shrink); }

}  // namespace tarvel::desktop::view
