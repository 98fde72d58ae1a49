// Seeds for the crdt fuzz targets, written by our own encoder: updates of the
// content kinds a board holds, and positions of each scope.
#include "seed_corpus.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/relative_position.hpp"

using namespace tarvel::crdt;

namespace {

// Drives small documents through scripted edits and stores the encoder's output as two corpora:
// updates plus one state vector, and relative positions. Each writer returns its corpus's ok()
// result, and the main function runs the positions only when the updates succeeded. The edits sit
// in inner scopes because a transaction commits when it is destroyed, and the diffs are taken
// after that.
bool write_updates(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_update");
  Doc a(11);
  auto m = a.get_or_insert_map("m");
  auto f = a.get_or_insert_xml_fragment("x");
  {
    auto t = a.try_transact();
    m.insert(*t, "s", Any("text"));
    m.insert(*t, "n", Any(2.5));
    m.insert(*t, "b", Any(true));
    m.insert(*t, "bin", Any(Binary{1, 2, 3}));
    m.insert(*t, "list", Any(AnyArray{Any(1), Any("two"), Any(nullptr)}));
    m.insert(*t, "obj", Any(AnyMap{{"k", Any("v")}}));
    m.insert_map(*t, "inner").insert(*t, "z", Any(BigInt{1}));
  }
  corpus.add(a.encode_diff({}));
  // Marks the state before the XML edits, so the diff taken against it below carries the new text
  // structs without the map ones.
  const auto after_maps = a.state_vector();
  {
    auto t = a.try_transact();
    auto el = f.insert_element(*t, 0, "p");
    el.set_attribute(*t, "align", "left");
    auto text = f.insert_text(*t, 1);
    text.insert(*t, 0, "Привет, board", {{"bold", Any(true)}});
    // Offsets are UTF-16 units, not UTF-8 bytes: [2, 5) covers the third to fifth Cyrillic
    // letters, and the embed at 4 then splits that italic run.
    text.format(*t, 2, 3, {{"italic", Any(true)}});
    text.insert_embed(*t, 4, Any(AnyMap{{"image", Any("a.png")}}));
    text.remove_range(*t, 0, 1);
  }
  corpus.add(a.encode_diff(after_maps));
  {
    auto t = a.try_transact();
    m.remove(*t, "s");
    f.remove_range(*t, 0, 1);
  }
  corpus.add(a.encode_diff({}));
  // A second writer, merged: two clients and a delete set.
  Doc b(22);
  if (!b.apply_update(a.encode_diff({}))) return false;
  {
    auto t = b.try_transact();
    b.get_or_insert_map("m").insert(*t, "late", Any("yes"));
  }
  corpus.add(b.encode_diff({}));
  // The first document knows nothing of client 22, so this diff holds just the "late" entry's
  // struct plus the delete set.
  corpus.add(b.encode_diff(a.state_vector()));
  corpus.add(encode_state_vector(b.state_vector()));
  return corpus.ok();
}

bool write_positions(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_relative_position");
  Doc d(1);
  auto text = d.get_or_insert_xml_text("t");
  XmlTextRef nested;
  {
    auto t = d.try_transact();
    text.insert(*t, 0, "hello");
    nested = d.get_or_insert_map("m").insert_xml_text(*t, "n");
    nested.insert(*t, 0, "ab");
  }
  const auto rt = d.read();
  // A negative assoc sticks to the left: at index 2 of "hello", -1 names the "e" while 0 and 5
  // name the first "l".
  for (std::int32_t assoc : {0, -1, 5}) {
    corpus.add(encode_relative_position(relative_position_from_index(rt, text, 2, assoc)));
    corpus.add(encode_relative_position(relative_position_of_type(text, assoc)));
    corpus.add(encode_relative_position(relative_position_of_type(nested, assoc)));
  }
  corpus.add(encode_relative_position(relative_position_from_index(rt, nested, 1)));
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) {
  return tarvel::fuzz::seed_main(argc, argv, [](const std::filesystem::path& root) {
    return write_updates(root) && write_positions(root);
  });
}
