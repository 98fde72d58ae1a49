// The tarvel program. It reads no command-line arguments.
#include <cstdlib>

#include "tarvel/desktop/main/boot.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace {

tarvel::ui::Element interim_view(const tarvel::desktop::AppState& state) {
  using namespace tarvel::ui;
  std::vector<Element> rows;
  rows.push_back(text("Tarvel"));
  for (const auto& tab : state.tabs) rows.push_back(text(tab.id ? tab.title : std::string("Главная")));
  return column(std::move(rows));
}

}  // namespace

int main() { std::exit(tarvel::desktop::run_program(interim_view)); }
