// One CRDT task per run: `crdt_tasks <task> <n>` with task b1.1 .. b1.7,
// b2.1 .. b2.7 or b3. Prints one JSON line: time to make the edits (best of
// several runs), encoded size, time to apply the encoding to a fresh
// document, memory (live heap of the documents and peak RSS growth) and a
// hash of the result to check it against yjs (tasks.mjs).
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ops.hpp"
#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;
using crdt_tasks::TextBatch;

namespace {

using Clock = std::chrono::steady_clock;
using Docs = std::vector<std::unique_ptr<Doc>>;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::size_t heap_bytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  std::string want = std::string(field) + ":";
  while (std::getline(f, line))
    if (line.rfind(want, 0) == 0) return std::stol(line.substr(want.size()));
  return 0;
}

// Resets the peak RSS so it covers only what follows.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint32_t fnv(std::string_view s, std::uint32_t h = 2166136261u) {
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

void apply_text(Doc& d, const std::vector<TextBatch>& ops) {
  auto text = d.get_or_insert_xml_text("text");
  for (const auto& batch : ops) {
    auto t = d.try_transact();
    for (const auto& op : batch) {
      if (op.del > 0)
        text.remove_range(t.value(), op.pos, op.del);
      else
        text.insert(t.value(), op.pos, op.text);
    }
  }
}

void sync_pair(Doc& a, Doc& b) {
  Bytes ua = a.encode_diff(b.state_vector());
  Bytes ub = b.encode_diff(a.state_vector());
  (void)a.apply_update(ub);
  (void)b.apply_update(ua);
}

struct Task {
  std::string name;
  std::uint32_t n;
  std::vector<std::vector<TextBatch>> text;       // per client
  std::vector<std::vector<crdt_tasks::MapOp>> map;  // per client

  Docs run() const {
    Docs docs;
    if (!map.empty()) {
      for (std::size_t c = 0; c < map.size(); ++c) {
        docs.push_back(std::make_unique<Doc>(c + 1));
        auto m = docs.back()->get_or_insert_map("map");
        for (const auto& op : map[c]) {
          auto t = docs.back()->try_transact();
          m.insert(t.value(), op.key, Any(op.value));
        }
      }
      // Everyone sends to a hub, which sends back what each one lacks.
      auto hub = std::make_unique<Doc>(map.size() + 1);
      for (auto& d : docs) (void)hub->apply_update(d->encode_diff({}));
      for (auto& d : docs) (void)d->apply_update(hub->encode_diff(d->state_vector()));
      docs.insert(docs.begin(), std::move(hub));
      return docs;
    }
    for (std::size_t c = 0; c < text.size(); ++c) {
      docs.push_back(std::make_unique<Doc>(c + 1));
      apply_text(*docs.back(), text[c]);
    }
    if (docs.size() == 2) sync_pair(*docs[0], *docs[1]);
    return docs;
  }

  std::uint32_t hash(Doc& d) const {
    auto r = d.read();
    if (map.empty()) return fnv(d.get_or_insert_xml_text("text").text(r));
    std::uint32_t h = 2166136261u;
    for (const auto& [k, v] : d.get_or_insert_map("map").entries(r)) {
      h = fnv(k, h);
      const Any* a = std::get_if<Any>(&v);
      const double* num = a ? a->as_number() : nullptr;
      h = fnv(std::to_string(num ? static_cast<long long>(*num) : -1), h);
    }
    return h;
  }
};

Task make_task(const std::string& name, std::uint32_t n) {
  Task t{name, n, {}, {}};
  if (name == "b3") {
    auto k = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(n))));
    t.map = crdt_tasks::map_ops(n, k);
  } else if (name.size() == 4 && (name.rfind("b1.", 0) == 0 || name.rfind("b2.", 0) == 0)) {
    int task = name[3] - '0';
    t.text.push_back(crdt_tasks::text_ops(task, n, 1));
    if (name[1] == '2') t.text.push_back(crdt_tasks::text_ops(task, n, 2));
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crdt_tasks <b1.1..b1.7|b2.1..b2.7|b3> <n>\n");
    return 2;
  }
  Task task = make_task(argv[1], static_cast<std::uint32_t>(std::stoul(argv[2])));
  if (task.text.empty() && task.map.empty()) {
    std::fprintf(stderr, "unknown task %s\n", argv[1]);
    return 2;
  }
  const int reps = task.n <= 10000 ? 10 : 3;
  // Freed memory stays with the process, as V8 keeps its heap: repeated runs
  // then measure the work, not the kernel handing out fresh pages again
  // (TARVEL_MALLOC_DEFAULT=1 keeps glibc's policy of giving it back).
  if (!std::getenv("TARVEL_MALLOC_DEFAULT")) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }

  // First run: memory, and the document that gets encoded.
  std::size_t heap0 = heap_bytes();
  long rss0 = status_kb("VmRSS");
  reset_peak();
  auto t0 = Clock::now();
  Docs docs = task.run();
  double edit_ms = ms_since(t0);
  long peak_kb = status_kb("VmHWM") - rss0;
  std::size_t heap = heap_bytes() - heap0;
  Bytes update = docs[0]->encode_diff({});
  std::uint32_t h = task.hash(*docs[0]);
  bool converged = true;
  for (auto& d : docs) converged = converged && task.hash(*d) == h;
  docs.clear();

  // Repeats stop after about two seconds of work.
  double spent = edit_ms;
  for (int i = 1; i < reps && spent < 2000; ++i) {
    auto t = Clock::now();
    Docs again = task.run();
    double ms = ms_since(t);
    edit_ms = std::min(edit_ms, ms);
    spent += ms;
  }
  double decode_ms = 1e300;
  std::uint32_t decoded_hash = 0;
  spent = 0;
  for (int i = 0; i < reps && spent < 2000; ++i) {
    auto t = Clock::now();
    Doc fresh(1000000);
    auto ok = fresh.apply_update(update);
    double ms = ms_since(t);
    decode_ms = std::min(decode_ms, ms);
    spent += ms;
    if (!ok) {
      std::fprintf(stderr, "decode failed: %s\n", ok.error().message.c_str());
      return 1;
    }
    decoded_hash = task.hash(fresh);
  }
  std::printf(
      "{\"task\":\"%s\",\"n\":%u,\"edit_ms\":%.3f,\"bytes\":%zu,\"decode_ms\":%.3f,\"heap_bytes\":%zu,"
      "\"peak_rss_bytes\":%ld,\"hash\":%u,\"ok\":%s}\n",
      task.name.c_str(), task.n, edit_ms, update.size(), decode_ms, heap, peak_kb * 1024, h,
      converged && decoded_hash == h ? "true" : "false");
  return 0;
}
