// One keystroke in the dashboard's search over 1,000 boards: the filter and the name sort the
// boards page applies (each lower-cases every title once). Peer in the same run: a plain loop
// over titles lower-cased beforehand, finding the same text and sorting the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarvel/desktop/view/board_lists.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"

namespace {

using namespace tarvel;

std::vector<desktop::BoardListItem> thousand_boards() {
  std::vector<desktop::BoardListItem> boards;
  for (int i = 0; i < 1000; ++i) {
    desktop::BoardListItem b;
    b.id = "b" + std::to_string(i);
    b.title = (i % 3 ? "Доска планирования " : "Retro Board ") + std::to_string(i * 7919 % 1000);
    b.created_at = "2024-03-" + std::to_string(10 + i % 18) + "T10:00:00Z";
    boards.push_back(std::move(b));
  }
  return boards;
}

void BM_DashboardSearchKeystroke1000Boards(benchmark::State& state) {
  const auto boards = thousand_boards();
  for (auto _ : state) {
    auto found = desktop::view::search_boards(boards, "ДОСКА 1");
    desktop::view::sort_boards(found, desktop::view::ListSortOrder::ByName);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_DashboardSearchKeystroke1000Boards)->Unit(benchmark::kMicrosecond);

void BM_PlainLoopOverLowerCasedTitles1000(benchmark::State& state) {
  const auto boards = thousand_boards();
  std::vector<std::string> keys;
  for (const auto& b : boards) keys.push_back(desktop::widgets::lower_case_text(b.title));
  const std::string query = desktop::widgets::lower_case_text("ДОСКА 1");
  for (auto _ : state) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i].find(query) != std::string::npos) found.push_back(i);
    std::ranges::stable_sort(found, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_PlainLoopOverLowerCasedTitles1000)->Unit(benchmark::kMicrosecond);

}  // namespace
