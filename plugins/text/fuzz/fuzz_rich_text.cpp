// Feeds one JSON input to the readers of rich text from documents and the
// embedded editor, then edits what they built: every offset the edits take
// comes from the input, so they reach past ends, into markers and inside
// characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/commands.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/positions.hpp"
#include "tarvel/plugins/text/range_edits.hpp"

using namespace tarvel::plugin_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t a = data[0], b = data[1], c = data[2];
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;

  TextBoxContent box = text_box_content_new(200);
  box.blocks = blocks_from_json(value.is_object() && value.contains("blocks") ? value["blocks"] : value);
  (void)blocks_to_json_array(box.blocks);
  static tarvel::utils::text::Segmenter segmenter;
  const FlatText flat = flatten_blocks(box.blocks);
  (void)offset_to_line_column(box.blocks, a);
  (void)line_column_to_offset(box.blocks, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(c));
  (void)next_caret_offset(flat, {a, true}, segmenter);
  (void)prev_caret_offset(flat, a, segmenter);
  (void)replace_text_keep_styles(box.blocks, a, b, "x\ny");
  apply_style_to_range(box.blocks, a, a + b, [](TextStyle& s) { s.bold = !s.bold; });

  box.is_editing = true;
  box.anchor = {a, true};
  box.caret = {b, true};
  for (const char* key : {"Backspace", "Delete", "Enter", "ArrowLeft", "ArrowRight", "Home"}) {
    (void)text_box_edit_key(box, KeyInput{"", key}, 0, segmenter);
  }
  (void)apply_text_command(box, "updateJsRichContent", &value);
  (void)apply_text_command(box, "bold", nullptr);
  (void)apply_text_command(box, "bulletList", nullptr);
  (void)text_box_edit_state(box);
  return 0;
}
