// libFuzzer: decode arbitrary bytes as a relative position; a decoded one must
// encode to bytes that decode to it again and resolve in a document without harm.
#include <cstdint>
#include <cstdlib>

#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/relative_position.hpp"

using namespace tarvel::crdt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pos = decode_relative_position(std::span(data, size));
  if (!pos) return 0;
  const Bytes again = encode_relative_position(*pos);
  const auto back = decode_relative_position(again);
  if (!back || *back != *pos || encode_relative_position(*back) != again) std::abort();

  // Client 1 writes the items a position may name: clocks 0.. in "t", a nested
  // text under "m".
  Doc d(1);
  {
    auto t = d.try_transact();
    d.get_or_insert_xml_text("t").insert(*t, 0, "hello");
    d.get_or_insert_map("m").insert_xml_text(*t, "n").insert(*t, 0, "ab");
    d.get_or_insert_xml_text("t").remove_range(*t, 1, 2);
  }
  const auto rt = d.read();
  if (const auto abs = resolve_relative_position(rt, *pos)) {
    if (!abs->type.valid()) std::abort();
  }
  return 0;
}
