// The one-pass board list reader against reading the JSON tree of the same text: both must
// accept the same texts and give the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_text.hpp"
#include "tarvel/desktop/network/board_items.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = tarvel::client::parse_json_text(text);
  const auto expected = tree ? tarvel::desktop::board_items_from_answer(*tree) : std::vector<tarvel::desktop::BoardListItem>{};
  if (tarvel::desktop::board_items_from_text(text) != expected) std::abort();
  return 0;
}
