#pragma once
// The edit-handle code: one u32 naming one handle of one connector. 0 start,
// 1 end, 2 the middle of a two-point connector, i + 3 inner point i of a
// polyline, i | 0x8000 segment i, 0xC000 the label box.

#include <cstdint>

namespace tarvel::plugin_line_element {

enum class EditHandleKind : std::uint8_t { start = 0, end = 1, middle = 2, point = 3, segment = 4, label = 5 };

inline constexpr std::uint32_t kSegmentHandleBit = 0x8000;
inline constexpr std::uint32_t kLabelHandleCode = 0xC000;

struct EditHandleCode {
  EditHandleKind kind = EditHandleKind::start;
  std::uint32_t index = 0;  // meaningful for points and segments
  friend bool operator==(const EditHandleCode&, const EditHandleCode&) = default;
};

// The index is ignored for start, end, middle and label.
std::uint32_t encode_edit_handle(EditHandleKind kind, std::uint32_t index);
EditHandleCode decode_edit_handle(std::uint32_t code);
constexpr bool is_label_edit_handle(EditHandleKind kind) { return kind == EditHandleKind::label; }

}  // namespace tarvel::plugin_line_element
