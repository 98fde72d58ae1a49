/*
 * Packs an edit handle's kind and index into one integer and unpacks it again, using fixed codes
 * for the single handles, an offset of 3 for points and a flag bit for segments.
 */
#include "tarvel/plugins/line-element/edit_handle.hpp"

namespace tarvel::plugin_line_element {

std::uint32_t encode_edit_handle(EditHandleKind kind, std::uint32_t index) {
  switch (kind) {
    case EditHandleKind::start: return 0;
    case EditHandleKind::end: return 1;
    case EditHandleKind::middle: return 2;
    // Codes 0 to 2 are taken, so point 4 becomes 7 and decoding subtracts 3 again; index + 3 must
    // leave the segment bit clear.
    case EditHandleKind::point: return index + 3;
    case EditHandleKind::segment: return index | kSegmentHandleBit;
    case EditHandleKind::label: return kLabelHandleCode;
  }
  return 0;
}

// Label first: segment 16,384 shares its code and reads as the label.
EditHandleCode decode_edit_handle(std::uint32_t code) {
  if (code == kLabelHandleCode) return {EditHandleKind::label, code};
  if (code == 1) return {EditHandleKind::end, code};
  if (code == 2) return {EditHandleKind::middle, code};
  if (code == 0) return {EditHandleKind::start, code};
  if ((code & kSegmentHandleBit) != 0) return {EditHandleKind::segment, code & ~kSegmentHandleBit};
  return {EditHandleKind::point, code - 3};
}

}  // namespace tarvel::plugin_line_element
