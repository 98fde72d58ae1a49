// Reading a large Lottie file (about 3 MB: 400 shape layers with keyframed transforms and
// groups of paths, fills and strokes, in a precomposition as well) into the document model,
// beside nlohmann::json::parse of the same text into a plain tree, in the same run.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tarvel/plugins/animation/lottie/reader.hpp"

namespace {

using nlohmann::json;

json keyframed(int n, int dims) {
  json keys = json::array();
  for (int i = 0; i < n; ++i) {
    json s = json::array();
    for (int d = 0; d < dims; ++d) s.push_back(i * 1.5 + d);
    keys.push_back({{"t", i * 4}, {"s", s}, {"i", {{"x", {0.42}}, {"y", {0.0}}}}, {"o", {{"x", {0.58}}, {"y", {1.0}}}}});
  }
  return {{"a", 1}, {"k", keys}};
}

json path_value(int points) {
  json v = json::array(), in = json::array(), out = json::array();
  for (int i = 0; i < points; ++i) {
    v.push_back({i * 3.25, i * -1.5});
    in.push_back({-1.125, 0.5});
    out.push_back({1.125, -0.5});
  }
  return {{"c", true}, {"v", v}, {"i", in}, {"o", out}};
}

json layer(int index) {
  json items = json::array();
  for (int g = 0; g < 3; ++g) {
    items.push_back({{"ty", "sh"}, {"nm", "path"}, {"ks", {{"a", 0}, {"k", path_value(24)}}}});
    items.push_back({{"ty", "fl"}, {"c", {{"a", 0}, {"k", {0.2, 0.4, 0.6, 1}}}}, {"o", {{"a", 0}, {"k", 100}}}});
    items.push_back({{"ty", "st"}, {"c", {{"a", 0}, {"k", {0, 0, 0, 1}}}}, {"o", {{"a", 0}, {"k", 100}}},
                     {"w", keyframed(4, 1)}, {"lc", 2}, {"lj", 2}});
    items.push_back({{"ty", "tr"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"s", {{"a", 0}, {"k", {100, 100}}}}});
  }
  return {{"ddd", 0}, {"ind", index}, {"ty", 4}, {"nm", "Layer " + std::to_string(index)}, {"sr", 1},
          {"ks", {{"o", keyframed(6, 1)}, {"r", keyframed(6, 1)}, {"p", keyframed(8, 3)}, {"a", {{"a", 0}, {"k", {0, 0, 0}}}},
                  {"s", keyframed(4, 3)}}},
          {"ao", 0}, {"ip", 0}, {"op", 120}, {"st", 0}, {"bm", 0},
          {"shapes", {{{"ty", "gr"}, {"nm", "Group"}, {"it", items}}}}};
}

const std::string& large_document() {
  static const std::string text = [] {
    json layers = json::array(), inner = json::array();
    for (int i = 0; i < 360; ++i) layers.push_back(layer(i));
    for (int i = 0; i < 40; ++i) inner.push_back(layer(i));
    json doc{{"v", "5.7.4"}, {"fr", 60}, {"ip", 0}, {"op", 120}, {"w", 1920}, {"h", 1080}, {"nm", "bench"},
             {"ddd", 0}, {"assets", {{{"id", "comp_0"}, {"layers", inner}}}}, {"layers", layers},
             {"markers", json::array()}};
    return doc.dump();
  }();
  return text;
}

void BM_ParseLottieAnimation(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    auto doc = tarvel::plugin_animation::lottie::parse_lottie_animation(text);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLottieAnimation)->Unit(benchmark::kMillisecond);

// The peer: the same text into a plain tree.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    json tree = json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
