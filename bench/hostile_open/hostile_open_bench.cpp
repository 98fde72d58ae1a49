// Peak memory and the first frame of opening a board as the program does, for a board of 500
// shapes alone and with each case a hostile peer can write beside them: many reactions under
// each note's cap, a pen stroke with a 10 MB colour and a million handles, a note of 100,000
// text blocks, a layout of 100,000 items, 100,000 dead entities, a million-point pen stroke and
// a chain of 50,000 frames nested through their parents. Each open runs in a child process.
// Counters: the update's size, the child's peak, the open's added peak over the plain board's
// (`over_plain_MB`), that added peak per byte of the update (`added_per_byte`, the bound for an
// update of 10 MB or more is 8), the program's peak against the plain board's (`program_x`, the
// bound below 10 MB is 2), and the first frame's time against the plain board's (`frame_x`).
// Against yjs on the same files in the same run: the heap a fresh Y.Doc adds by loading the
// board over the plain board's, per byte of the update (`yjs_per_byte`), and ours over it
// (`over_yjs`).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../common/board_open.hpp"

namespace {

using namespace tarvel;
using bench::spawn_command;
using nlohmann::json;
using Batch = bench::CommandBatch;

// The heap yjs holds after loading the file, over a fresh document's; -1 when the peer failed.
double yjs_heap_bytes(const bench::BoardFile& board) {
  const std::string cmd = std::string(TARVEL_NODE) + " --expose-gc " + TARVEL_HOSTILE_PEER + " " + board.path;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) return -1;
  }
  const json j = json::parse(out, nullptr, false);
  return j.is_object() && j.contains("heap_bytes") ? j.at("heap_bytes").get<double>() : -1;
}

constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
constexpr std::uint64_t kHostile = kBase + 1'000'000;
constexpr int kShapes = 500;
// The program's RSS on the plain board (its own figure): the open's added peak over the plain
// board's, added to it, gives the program's ratio.
constexpr double kProgramBoardMB = 345;

using bench::board_shape;

json sticker(double x, double y) {
  return {{"type", "sticker"}, {"x", x}, {"y", y}, {"width", 160}, {"height", 180}, {"color", "#FFF7AE"}};
}

// What each case writes beside the shapes, a transaction at a time as a peer would.
void write_case(const std::string& name, crdt::Doc& peer, const core::yrs_map::DocSchemaTable& schema) {
  std::uint64_t id = kHostile;
  if (name == "reactions") {
    for (int n = 0; n < 200; ++n) {
      json s = sticker(200.0 * (n % 20), 400.0 + 220.0 * (n / 20));
      json list = json::array();
      for (int r = 0; r < 1000; ++r)
        list.push_back({{"emoji", "e" + std::to_string(r)}, {"userId", "u" + std::to_string(r)}, {"displayName", "n"}});
      s["reactions"] = std::move(list);
      bench::write_batch(peer, {{id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "sticker"}}, std::move(s)})}}, schema);
      ++id;
    }
  } else if (name == "pen_colour_handles") {
    json points = json::array(), handles = json::array();
    for (int i = 0; i < 1000; ++i) points.push_back({double(i), 0.0});
    for (int i = 0; i < 1'000'000; ++i) handles.push_back({{"in", {1.0, 1.0}}, {"out", {-1.0, -1.0}}});
    bench::write_batch(peer,
          {{id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "pen"}},
                                   {{"type", "pen.element.geometry"},
                                    {"points", std::move(points)},
                                    {"handles", std::move(handles)},
                                    {"color", std::string(10'000'000, 'f')},
                                    {"thickness", 2}}})}},
          schema);
  } else if (name == "note_blocks") {
    json s = sticker(0, 400), blocks = json::array();
    for (int i = 0; i < 100'000; ++i) blocks.push_back({{"type", "paragraph"}, {"spans", {{{"text", "x"}}}}});
    s["blocks"] = std::move(blocks);
    bench::write_batch(peer, {{id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "sticker"}}, std::move(s)})}}, schema);
  } else if (name == "layout_items") {
    const std::uint64_t container = id++;
    bench::write_batch(peer,
          {{container, spawn_command(container, {{{"type", "entity_type"}, {"entity_type", "layout"}},
                                                 {{"type", "layout"}, {"mode", "grid"}, {"gapX", 16.0}, {"gapY", 16.0}},
                                                 {{"type", "transform"}, {"position", {0, 400}}},
                                                 board_shape(0, 400, 800, 600)})}},
          schema);
    for (int row = 0; row < 100; ++row) {
      Batch batch;
      for (int i = 0; i < 1000; ++i, ++id)
        batch.emplace_back(id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "shape"}},
                                                  {{"type", "transform"}, {"position", {0, 400}}},
                                                  board_shape(0, 400, 40, 40),
                                                  {{"type", "layout-item"}, {"container", container}, {"order", i}}}));
      bench::write_batch(peer, std::move(batch), schema);
    }
  } else if (name == "dead_entities") {
    for (int row = 0; row < 100; ++row) {
      Batch born, dead;
      for (int i = 0; i < 1000; ++i, ++id) {
        born.emplace_back(id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "shape"}},
                                                 {{"type", "transform"}, {"position", {0, 400}}},
                                                 board_shape(0, 400, 40, 40)}));
        dead.emplace_back(id, core::WorldCommand{core::WorldCommand::Despawn{id}});
      }
      bench::write_batch(peer, std::move(born), schema);
      bench::write_batch(peer, std::move(dead), schema);
    }
  } else if (name == "pen_points") {
    json points = json::array();
    for (int i = 0; i < 1'000'000; ++i) points.push_back({double(i % 1000), double(i / 1000)});
    bench::write_batch(peer,
          {{id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "pen"}},
                                   {{"type", "pen.element.geometry"}, {"points", std::move(points)}, {"thickness", 2}}})}},
          schema);
  } else if (name == "frame_chain") {
    for (int row = 0; row < 50; ++row) {
      Batch batch;
      for (int i = 0; i < 1000; ++i, ++id) {
        std::vector<json> c{{{"type", "entity_type"}, {"entity_type", "frame"}},
                            {{"type", "frame"}, {"x", 2.0}, {"y", 2.0}, {"width", 400}, {"height", 300}, {"title", "f"}}};
        if (id > kHostile) c.push_back({{"type", "parent"}, {"entity", id - 1}});
        batch.emplace_back(id, spawn_command(id, std::move(c)));
      }
      bench::write_batch(peer, std::move(batch), schema);
    }
  }
}

std::vector<std::uint8_t> board_update(const std::string& name, const core::yrs_map::DocSchemaTable& schema) {
  crdt::Doc peer(900);
  bench::write_plain_shapes(peer, kShapes, kBase + 1, schema);
  write_case(name, peer, schema);
  return peer.encode_diff({});
}

const std::vector<std::string> kCases = {"plain",      "reactions",     "pen_colour_handles", "note_blocks",
                                         "layout_items", "dead_entities", "pen_points",         "frame_chain"};

const std::map<std::string, bench::BoardFile>& boards() {
  static const auto all = bench::write_board_files("tarvel_hostile_open", kCases, board_update);
  return all;
}

void BM_OpenHostileBoard(benchmark::State& state) {
  const std::string& name = kCases.at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(name);
  const bench::BoardFile& board = boards().at(name);
  const bench::BoardFile& plain = boards().at("plain");
  bench::OpenPeak p, without;
  if (!bench::open_beside_plain(state, board, plain, p, without)) return;
  const double yjs_board = yjs_heap_bytes(board), yjs_plain = yjs_heap_bytes(plain);
  if (yjs_board < 0 || yjs_plain < 0) {
    state.SkipWithError("the yjs peer failed");
    return;
  }
  const double update_mb = double(board.bytes - plain.bytes) / 1e6;
  const double over_plain_mb = bench::over_plain_mb(p, without);
  state.counters["update_MB"] = update_mb;
  state.counters["peak_MB"] = double(p.peak_kb) / 1024;
  state.counters["over_plain_MB"] = over_plain_mb;
  state.counters["added_per_byte"] = update_mb > 0 ? over_plain_mb * 1.048576 / update_mb : 0;
  const double yjs_per_byte = update_mb > 0 ? (yjs_board - yjs_plain) / 1e6 / update_mb : 0;
  state.counters["yjs_per_byte"] = yjs_per_byte;
  state.counters["over_yjs"] = yjs_per_byte > 0 ? state.counters["added_per_byte"] / yjs_per_byte : 0;
  state.counters["program_x"] = (kProgramBoardMB + over_plain_mb) / kProgramBoardMB;
  state.counters["frame_ms"] = double(p.frame_ms);
  state.counters["frame_x"] = double(p.frame_ms + 1) / double(without.frame_ms + 1);
}
BENCHMARK(BM_OpenHostileBoard)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // TARVEL_OPEN_PROFILE=1 prints the allocator's figures at each step of every open.
  bench::g_profile_open = std::getenv("TARVEL_OPEN_PROFILE") != nullptr;
  // TARVEL_OPEN_ONE=<case> opens that board alone in this process, for a heap profiler.
  if (const char* one = std::getenv("TARVEL_OPEN_ONE")) {
    const bench::OpenPeak p = bench::open_board_file(boards().at(one));
    std::printf("%s: peak %.1f MB over a start of %.1f MB\n", one, double(p.peak_kb) / 1024, double(p.start_kb) / 1024);
    for (const auto& [name, b] : boards()) std::remove(b.path.c_str());
    return 0;
  }
  return bench::run_open_benchmarks(argc, argv, boards, false);
}
