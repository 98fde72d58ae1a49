// One CRDT task per run: `crdt_tasks <task> <n> [--shared FILE | --write FILE]`
// with task b1.1 .. b1.7, b2.1 .. b2.7, b3 or board. Prints one JSON line:
// time to make the edits (best of several runs), encoded size, time to encode
// the edited document whole (the first time, and the best of several), time to apply
// the encoding to a fresh document (and that plus one read of the whole
// document), time to apply each edit's own update one
// by one to a second document (what a peer on a live board does), memory
// (live heap of the documents and peak RSS growth) and a hash of the result
// to check it against the other sides (tasks.mjs).
// --write FILE writes the encoded document and stops; --shared FILE decodes
// FILE instead of the own encoding (every side then decodes the same bytes),
// and memory is that of the document decoded from it and read once.
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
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
// The update of every edit transaction, in the order they were made.
using Updates = std::vector<Bytes>;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

// The Release tree allocates through jemalloc, whose heap glibc's counters do not see; a weak
// reference finds its control call where it is linked.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace {

std::size_t heap_bytes() {
  if (mallctl) {
    std::uint64_t epoch = 1;
    std::size_t length = sizeof(epoch);
    mallctl("epoch", &epoch, &length, &epoch, length);  // refreshes the statistics
    std::size_t allocated = 0;
    length = sizeof(allocated);
    if (mallctl("stats.allocated", &allocated, &length, nullptr, 0) == 0) return allocated;
  }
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

void apply_text(Doc& d, const std::vector<TextBatch>& ops, Updates* sink) {
  auto text = d.get_or_insert_xml_text("text");
  for (const auto& batch : ops) {
    auto t = d.try_transact();
    for (const auto& op : batch) {
      if (op.del > 0)
        text.remove_range(t.value(), op.pos, op.del);
      else
        text.insert(t.value(), op.pos, op.text);
    }
    if (sink) sink->push_back(t->encode_update());
  }
}

Any board_any(const crdt_tasks::BoardValue& v) {
  switch (v.kind) {
    case crdt_tasks::BoardValue::Number: return Any(v.number);
    case crdt_tasks::BoardValue::String: return Any(v.text);
    case crdt_tasks::BoardValue::Bool: return Any(v.flag);
  }
  return Any();
}

// One transaction per entity, as a board is drawn.
void build_board(Doc& d, std::uint32_t n, Updates* sink) {
  auto entities = d.get_or_insert_map("entities");
  for (std::uint32_t i = 0; i < n; ++i) {
    auto t = d.try_transact();
    auto e = entities.insert_map(t.value(), crdt_tasks::board_entity_key(i));
    for (int c = 0; c < crdt_tasks::kBoardComponents; ++c) {
      auto m = e.insert_map(t.value(), crdt_tasks::kBoardComponentNames[c]);
      for (int f = 0; f < crdt_tasks::kBoardFields; ++f)
        m.insert(t.value(), crdt_tasks::kBoardFieldNames[c][f], board_any(crdt_tasks::board_value(i, c, f)));
    }
    if (sink) sink->push_back(t->encode_update());
  }
}

// A value as tasks.mjs writes it: maps with sorted keys, numbers in
// JavaScript's shortest form.
void canonical(const Any& v, std::string& out) {
  if (const double* x = v.as_number()) {
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, *x).ptr);
  } else if (const std::string* s = v.as_string()) {
    out += '"';
    out += *s;
    out += '"';
  } else if (const bool* b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const AnyMap* m = v.as_map()) {
    std::vector<const std::pair<std::string, Any>*> sorted;
    for (const auto& e : *m) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    for (const auto* e : sorted) {
      out += e->first;
      out += ':';
      canonical(e->second, out);
      out += ',';
    }
    out += '}';
  } else {
    out += "null";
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
  bool board = false;

  bool known() const { return board || !text.empty() || !map.empty(); }

  Docs run(Updates* sink = nullptr) const {
    Docs docs;
    if (board) {
      docs.push_back(std::make_unique<Doc>(1));
      build_board(*docs.back(), n, sink);
      return docs;
    }
    if (!map.empty()) {
      for (std::size_t c = 0; c < map.size(); ++c) {
        docs.push_back(std::make_unique<Doc>(c + 1));
        auto m = docs.back()->get_or_insert_map("map");
        for (const auto& op : map[c]) {
          auto t = docs.back()->try_transact();
          m.insert(t.value(), op.key, Any(op.value));
          if (sink) sink->push_back(t->encode_update());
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
      apply_text(*docs.back(), text[c], sink);
    }
    if (docs.size() == 2) sync_pair(*docs[0], *docs[1]);
    return docs;
  }

  std::uint32_t hash(Doc& d) const {
    auto r = d.read();
    if (board) {
      std::string out;
      canonical(d.get_or_insert_map("entities").to_any(r), out);
      return fnv(out);
    }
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
  Task t{name, n, {}, {}, name == "board"};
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

Bytes read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Best time of applying every update in turn to a fresh document, and
// whether that document ends equal.
struct Remote {
  double ms = 1e300;
  bool ok = true;
};
Remote apply_one_by_one(const Task& task, const Updates& updates, std::uint32_t hash, int reps) {
  Remote out;
  double spent = 0;
  for (int i = 0; i < reps && spent < 2000; ++i) {
    Doc peer(1000001);
    auto t = Clock::now();
    for (const auto& u : updates)
      if (!peer.apply_update(u)) out.ok = false;
    double ms = ms_since(t);
    out.ms = std::min(out.ms, ms);
    spent += ms;
    out.ok = out.ok && !peer.has_pending() && task.hash(peer) == hash;
  }
  return out;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crdt_tasks <b1.1..b1.7|b2.1..b2.7|b3|board> <n> [--shared FILE | --write FILE]\n");
    return 2;
  }
  Task task = make_task(argv[1], static_cast<std::uint32_t>(std::stoul(argv[2])));
  if (!task.known()) {
    std::fprintf(stderr, "unknown task %s\n", argv[1]);
    return 2;
  }
  const char* shared = nullptr;
  const char* write = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--shared") shared = argv[i + 1];
    if (std::string_view(argv[i]) == "--write") write = argv[i + 1];
  }
  if (write) {
    Docs docs = task.run();
    Bytes bytes = docs[0]->encode_diff({});
    std::ofstream(write, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return 0;
  }
  const int reps = task.n <= 10000 ? 10 : 3;
  // Freed memory stays with the process, as V8 keeps its heap: repeated runs
  // then measure the work, not the kernel handing out fresh pages again
  // (TARVEL_MALLOC_DEFAULT=1 keeps glibc's policy of giving it back).
  if (!std::getenv("TARVEL_MALLOC_DEFAULT")) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }

  // First run: memory, and the document that gets encoded. With shared
  // bytes, memory is that of the document decoded from them.
  Bytes shared_bytes = shared ? read_file(shared) : Bytes{};
  std::size_t heap0 = heap_bytes();
  long rss0 = status_kb("VmRSS");
  reset_peak();
  std::unique_ptr<Doc> decoded;
  std::uint32_t shared_hash = 0;
  if (shared) {
    decoded = std::make_unique<Doc>(1000000);
    if (!decoded->apply_update(shared_bytes)) {
      std::fprintf(stderr, "shared document does not decode\n");
      return 1;
    }
    shared_hash = task.hash(*decoded);  // read once, as a side that loads lazily must
  }
  const long shared_peak_kb = status_kb("VmHWM") - rss0;
  const std::size_t shared_heap = heap_bytes() - heap0;
  auto t0 = Clock::now();
  Docs docs = task.run();
  double edit_ms = ms_since(t0);
  const long peak_kb = shared ? shared_peak_kb : status_kb("VmHWM") - rss0;
  const std::size_t heap = shared ? shared_heap : heap_bytes() - heap0;
  auto first = Clock::now();
  Bytes update = docs[0]->encode_diff({});
  const double first_encode_ms = ms_since(first);
  double spent = 0;
  // encode: the edited document written whole again, the same bytes each time
  double encode_ms = 1e300;
  bool same_encoding = true;
  spent = 0;
  for (int i = 0; i < reps && spent < 2000; ++i) {
    auto t = Clock::now();
    Bytes again = docs[0]->encode_diff({});
    double ms = ms_since(t);
    same_encoding = same_encoding && again == update;
    encode_ms = std::min(encode_ms, ms);
    spent += ms;
  }
  std::uint32_t h = task.hash(*docs[0]);
  bool converged = true;
  for (auto& d : docs) converged = converged && task.hash(*d) == h;
  if (decoded) converged = converged && shared_hash == h;
  docs.clear();
  decoded.reset();
  const Bytes& to_decode = shared ? shared_bytes : update;

  // Repeats stop after about two seconds of work.
  spent = edit_ms;
  for (int i = 1; i < reps && spent < 2000; ++i) {
    auto t = Clock::now();
    Docs again = task.run();
    double ms = ms_since(t);
    edit_ms = std::min(edit_ms, ms);
    spent += ms;
  }
  // decode: the bytes applied to a fresh document; load: that and one read
  // of the whole document.
  double decode_ms = 1e300;
  double load_ms = 1e300;
  std::uint32_t decoded_hash = 0;
  spent = 0;
  for (int i = 0; i < reps && spent < 2000; ++i) {
    auto t = Clock::now();
    Doc fresh(1000000);
    auto ok = fresh.apply_update(to_decode);
    double ms = ms_since(t);
    if (!ok) {
      std::fprintf(stderr, "decode failed: %s\n", ok.error().message.c_str());
      return 1;
    }
    decoded_hash = task.hash(fresh);
    double loaded = ms_since(t);
    decode_ms = std::min(decode_ms, ms);
    load_ms = std::min(load_ms, loaded);
    spent += loaded;
  }
  Updates updates;
  task.run(&updates);
  std::size_t update_bytes = 0;
  for (const auto& u : updates) update_bytes += u.size();
  const Remote remote = apply_one_by_one(task, updates, h, reps);
  std::printf(
      "{\"task\":\"%s\",\"n\":%u,\"edit_ms\":%.3f,\"bytes\":%zu,\"encode_ms\":%.3f,\"first_encode_ms\":%.3f,\"decode_ms\":%.3f,\"load_ms\":%.3f,\"remote_ms\":%.3f,"
      "\"updates\":%zu,\"update_bytes\":%zu,\"heap_bytes\":%zu,\"peak_rss_bytes\":%ld,\"hash\":%u,\"ok\":%s}\n",
      task.name.c_str(), task.n, edit_ms, update.size(), encode_ms, first_encode_ms, decode_ms, load_ms, remote.ms, updates.size(), update_bytes, heap,
      peak_kb * 1024, h, converged && same_encoding && decoded_hash == h && remote.ok ? "true" : "false");
  return 0;
}
