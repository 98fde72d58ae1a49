// Saving the pending-commit file: 1,000 commits of 4 KiB updates each, against the floor of
// writing the same bytes durably (write, fsync, rename) and against building the text through
// JSON values.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tarvel/client/base64.hpp"
#include "tarvel/client/pending_file.hpp"

namespace {

namespace fs = std::filesystem;
using tarvel::client::PendingCommit;

// The fixed seed gives the same bytes on every run, so saved sizes and timings can be compared.
// Random bytes are cut to their low eight bits, then base64 adds about a third: 4,096 bytes become
// roughly 5,460 characters.
std::vector<PendingCommit> make_commits(std::size_t count, std::size_t update_bytes) {
  std::mt19937 rng(7);
  std::vector<PendingCommit> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> update(update_bytes);
    for (auto& b : update) b = static_cast<std::uint8_t>(rng());
    out.push_back({"world_commit",
                   nlohmann::json{{"client_event_id", "ce-" + std::to_string(i)}, {"actions", nlohmann::json::array()}},
                   "ce-" + std::to_string(i),
                   tarvel::client::ClientYrsEnvelope{"yrs-v1", 1, 2, 3, static_cast<std::int64_t>(i), 4503599627370495ULL,
                                                     tarvel::client::base64_encode(update)}});
  }
  return out;
}

const std::vector<PendingCommit>& commits() {
  static const auto c = make_commits(1000, 4096);
  return c;
}

// The process id keeps two runs at the same time out of each other's files. Creating a directory
// that already exists is no error, so every caller may ask for it again.
fs::path bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / ("tarvel-pending-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_SavePendingCommits(benchmark::State& state) {
  const auto path = bench_dir() / "pending" / "board.json";
  for (auto _ : state) {
    if (!tarvel::client::save_pending_commits(path, commits())) state.SkipWithError("save failed");
  }
  // Each save writes the same commits, so the size of the last file stands for every iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_SavePendingCommits)->Unit(benchmark::kMillisecond);

// The same text written the same durable way with nothing else: the floor of the save.
void BM_PlainDurableWriteOfTheSameText(benchmark::State& state) {
  // The text is built before the loop, so the timing covers the file work alone.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : commits()) list.push_back(tarvel::client::pending_commit_to_json(c));
  const std::string text = list.dump();
  const auto path = bench_dir() / "plain.json";
  const auto tmp = bench_dir() / "plain.tmp";
  for (auto _ : state) {
    // Truncating gives each iteration an empty temporary file; the previous one was renamed away.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A short write counts as a failure too, since only the full length passes.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    // The rename comes after fsync, so the final name does not point at text that has yet to reach
    // the disk. Both names are in one directory, which keeps the rename within one file system.
    fs::rename(tmp, path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainDurableWriteOfTheSameText)->Unit(benchmark::kMillisecond);

// The same text built through JSON values and the library's writer, without the file: the
// straightforward way the save avoids.
void BM_SerialiseThroughJsonValues(benchmark::State& state) {
  for (auto _ : state) {
    // Rebuilt in every iteration, because making the values is part of the cost being measured
    // along with dump.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : commits()) list.push_back(tarvel::client::pending_commit_to_json(c));
    benchmark::DoNotOptimize(list.dump());
  }
}
BENCHMARK(BM_SerialiseThroughJsonValues)->Unit(benchmark::kMillisecond);

// Saves its own file once before the timed loop, so it does not depend on the save benchmark
// having run. The size check catches dropped records, not changed contents.
void BM_LoadPendingCommits(benchmark::State& state) {
  const auto path = bench_dir() / "pending" / "load.json";
  tarvel::client::save_pending_commits(path, commits());
  for (auto _ : state) {
    auto loaded = tarvel::client::load_pending_commits(path);
    if (loaded.size() != commits().size()) state.SkipWithError("load lost records");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadPendingCommits)->Unit(benchmark::kMillisecond);

}  // namespace
