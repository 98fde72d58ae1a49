// Throughput of the wire and JSON formats and of the asset cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/wire.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/net/asset_cache.hpp"

namespace {

using nlohmann::json;

// Most significant byte first: 313 in 4 bytes becomes 00 00 01 39.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A catch-up body: 2000 frames with a 36-byte id and a 256-byte update each.
void BM_DecodeUpdateFrames(benchmark::State& state) {
  // The body is built once, ahead of the timed loop, so only decoding is measured.
  std::vector<std::uint8_t> buf;
  const std::string id(36, 'e');
  for (int i = 0; i < 2000; ++i) {
    // The length leaves out its own 4 bytes. The 21 covers the fixed fields that follow, 1 + 8 + 4
    // + 4 + 4, so each frame declares 21 + 36 + 256 = 313 and takes 317 bytes. A change to any
    // field below must be matched here.
    put_be(buf, 21 + id.size() + 256, 4);
    buf.push_back(1);
    put_be(buf, static_cast<std::uint64_t>(i), 8);
    put_be(buf, 0, 4);
    put_be(buf, id.size(), 4);
    put_be(buf, 256, 4);
    buf.insert(buf.end(), id.begin(), id.end());
    buf.insert(buf.end(), 256, 0xAB);
  }
  for (auto _ : state) {
    auto frames = tarvel::core::yrs_map::decode_update_frames(buf);
    benchmark::DoNotOptimize(frames);
  }
  // Counts the whole buffer, headers included: 2000 × 317 = 634,000 bytes per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_DecodeUpdateFrames)->Unit(benchmark::kMicrosecond);

// Every mutation sets the same field to the same value but on a different entity, with ids
// counting up from 2^32, beyond the 32-bit range.
std::vector<tarvel::core::YrsMutation> many_mutations() {
  std::vector<tarvel::core::YrsMutation> list;
  for (std::uint64_t e = 0; e < 10000; ++e) {
    list.push_back(tarvel::core::YrsMutation::set_field((1ull << 32) + e, "transform", "rotation", 0.5));
  }
  return list;
}

void BM_YrsMutationsToJson(benchmark::State& state) {
  const auto list = many_mutations();
  for (auto _ : state) benchmark::DoNotOptimize(tarvel::core::yrs_mutations_to_json(list));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_YrsMutationsToJson)->Unit(benchmark::kMillisecond);

void BM_YrsMutationsFromJson(benchmark::State& state) {
  // The input comes from the serialiser timed above, so a change to the JSON form reaches both
  // benchmarks together.
  const json value = tarvel::core::yrs_mutations_to_json(many_mutations());
  for (auto _ : state) benchmark::DoNotOptimize(tarvel::core::yrs_mutations_from_json(value));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}
BENCHMARK(BM_YrsMutationsFromJson)->Unit(benchmark::kMillisecond);

void BM_ParseColorHex(benchmark::State& state) {
  // Wrapped as JSON once, outside the loop, so building the value is not timed.
  const json value = "#336699cc";
  for (auto _ : state) benchmark::DoNotOptimize(tarvel::utils::parse_color(value));
}
BENCHMARK(BM_ParseColorHex);

// A 1 MiB cached asset read back and verified.
void BM_ReadCached1MiB(benchmark::State& state) {
  // The process id in the name keeps runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tarvel-bench-" + std::to_string(::getpid()));
  const tarvel::utils::net::Bytes bytes(1 << 20, 0x5A);
  // Stored before the loop under the same URL that the reads use; otherwise they would have no
  // entry to find.
  tarvel::utils::net::store_cached(dir, "https://x.test/a.bin", bytes);
  for (auto _ : state) benchmark::DoNotOptimize(tarvel::utils::net::read_cached(dir, "https://x.test/a.bin"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  // Removes the whole directory, so nothing else may be kept in it.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadCached1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
