// The home dashboard's boards page with 1,000 boards in a 1280 × 800 window: a full view
// rebuild and layout in grid and in list form. Peer in the same run: the toolkit's 500-row
// list view (BM_ListViewLayoutAndDrawList and its kin).
#include <benchmark/benchmark.h>

#include <string>

#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/ui/render/offscreen.hpp"

namespace {

using namespace tarvel;

// The two benchmarks' states differ only in `mode`, copied into `board_view_mode`; the boards and
// projects are the same on every call, so their times can be compared.
desktop::AppState dashboard(std::string_view mode) {
  desktop::AppState s;
  s.auth_status = desktop::AuthStatus::SignedIn;
  s.current_user = desktop::CurrentUser{"u1", "Анна Смирнова", "anna@example.com", "", "", std::nullopt};
  s.dashboard_section = "boards";
  s.board_view_mode = std::string(mode);
  s.projects = std::vector<desktop::ProjectListItem>{{"p1", "Маркетинг", "01.02.2024", "2024-02-01", true},
                                                     {"p2", "Разработка", "15.01.2024", "2024-01-15", false}};
  // The list has to be emplaced before the loop, which pushes through `->` into the contained
  // vector.
  s.board_list.emplace();
  for (int i = 0; i < 1000; ++i) {
    // Days run from 10 to 27 (i = 17 gives 27, i = 18 gives 10 again), so they have two digits
    // without padding and exist in March.
    const std::string day = std::to_string(10 + i % 18);
    // Odd boards go to p1 and even ones to p2; every fifth, 200 in all, carries the signed-in
    // user's id u1.
    s.board_list->push_back({"b" + std::to_string(i), "Доска номер " + std::to_string(i), day + ".03.2024",
                             "2024-03-" + day + "T10:00:00Z", day + ".03.2024", i % 2 ? "p1" : "p2", i % 5 ? "u2" : "u1", "Борис",
                             std::nullopt, i % 7 == 0});
  }
  return s;
}

// `fonts` must stay declared before `offscreen`: members initialize in that order, and the
// renderer is created from `*fonts`.
struct Fonts {
  std::unique_ptr<ui::FontSystem> fonts = std::move(*ui::FontSystem::create());
  std::unique_ptr<ui::OffscreenRenderer> offscreen = std::move(*ui::OffscreenRenderer::create(*fonts));
};

// Built on the first call and then shared by both benchmarks.
Fonts& fonts() {
  static Fonts f;
  return f;
}

// State and fonts are made ready before the timed loop; each iteration pays for building the view
// from the state as well as for its layout.
void rebuild_and_lay_out(benchmark::State& state, std::string_view mode) {
  const desktop::AppState s = dashboard(mode);
  ui::Context& context = fonts().offscreen->context();
  ui::UserInterface interface;
  for (auto _ : state) {
    interface.rebuild(desktop::view::shell_view(s), {1280, 800}, context);
    benchmark::DoNotOptimize(interface.layout().children.data());
  }
}

void BM_Dashboard1000BoardsGrid(benchmark::State& state) { rebuild_and_lay_out(state, "grid"); }
BENCHMARK(BM_Dashboard1000BoardsGrid)->Unit(benchmark::kMillisecond);

void BM_Dashboard1000BoardsList(benchmark::State& state) { rebuild_and_lay_out(state, "list"); }
BENCHMARK(BM_Dashboard1000BoardsList)->Unit(benchmark::kMillisecond);

}  // namespace
