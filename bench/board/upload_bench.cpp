// A 200 MB media upload to the service stand-in: the process's peak resident memory above its
// idle size (the file read into memory once, then streamed in 64 KiB chunks), and the
// throughput against `curl -F` posting the same file to the same route in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stand_in.hpp"
#include "tarvel/desktop/board/upload.hpp"

namespace {

using namespace tarvel;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileBytes = 200u << 20;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

test::ServiceStandIn& service() {
  static test::ServiceStandIn* s = [] {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
    auto* stand_in = new test::ServiceStandIn();
    stand_in->command({{"cmd", "board"}, {"id", "uploads"}, {"record", {{"id", "uploads"}, {"title", "uploads"}}}});
    return stand_in;
  }();
  return *s;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Starts the peak over from the present resident size.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string file_on_disk() {
  const auto path = std::filesystem::temp_directory_path() / ("tarvel-upload-bench-" + std::to_string(::getpid()) + ".bin");
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (std::size_t written = 0; written < kFileBytes; written += block.size()) out.write(block.data(), std::streamsize(block.size()));
  return path.string();
}

void BM_UploadAgainstCurl(benchmark::State& state) {
  const std::string path = file_on_disk();
  auto api = client::new_api_client(service().base_url(), "test-token").value();
  std::vector<double> ours, curl;
  double peak_over_idle_mb = 0;
  for (auto _ : state) {
    // What the application does: read the file into memory once, then hand it to the upload.
    const long idle_kb = status_kb("VmRSS");
    reset_peak();
    const auto t0 = Clock::now();
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(kFileBytes);
    in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(kFileBytes));
    const auto t1 = Clock::now();
    auto answer = desktop::board::upload_board_file(api, "uploads", "images", "image", "big.png", "image/png", bytes);
    ours.push_back(ms_since(t1));
    (void)t0;
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    peak_over_idle_mb = std::max(peak_over_idle_mb, double(status_kb("VmHWM") - idle_kb) / 1024.0);
    bytes.reset();

    const std::string cmd = "curl -s -o /dev/null -H 'Authorization: Bearer test-token' -F 'image=@" + path +
                            ";type=image/png' " + service().base_url() + "/boards/uploads/images";
    const auto t2 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    curl.push_back(ms_since(t2));
  }
  std::filesystem::remove(path);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double mb = double(kFileBytes) / double(1 << 20);
  state.counters["ours_mb_per_s"] = mb / (median(ours) / 1000.0);
  state.counters["curl_mb_per_s"] = mb / (median(curl) / 1000.0);
  state.counters["throughput_over_curl"] = median(curl) / median(ours);
  state.counters["peak_over_idle_mb"] = peak_over_idle_mb;
  state.counters["peak_over_file"] = peak_over_idle_mb / mb;
}
BENCHMARK(BM_UploadAgainstCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
