#include "tarvel/core/yrs_map/text_positions.hpp"

// Placeholders until the positions are built.
namespace tarvel::core::yrs_map {
namespace {
YrsMapError unresolved() { return YrsMapError::unresolved_text_position(); }
}  // namespace
std::expected<RelativeTextPosition, YrsMapError> make_relative_text_position(const crdt::ReadTxn&,
                                                                             const crdt::XmlFragmentRef&,
                                                                             const TextPosition&) {
  return std::unexpected(unresolved());
}
std::expected<RelativeTextRange, YrsMapError> make_relative_text_range(const crdt::ReadTxn&,
                                                                       const crdt::XmlFragmentRef&,
                                                                       const TextPosition&, const TextPosition&) {
  return std::unexpected(unresolved());
}
std::expected<TextPosition, YrsMapError> resolve_relative_text_position(const crdt::ReadTxn&,
                                                                        const crdt::XmlFragmentRef&,
                                                                        const RelativeTextPosition&) {
  return std::unexpected(unresolved());
}
std::expected<std::pair<TextPosition, TextPosition>, YrsMapError> resolve_relative_text_range(
    const crdt::ReadTxn&, const crdt::XmlFragmentRef&, const RelativeTextRange&) {
  return std::unexpected(unresolved());
}
std::expected<BlockRef, YrsMapError> block_ref_at(const crdt::ReadTxn&, const crdt::XmlFragmentRef&, std::uint32_t) {
  return std::unexpected(unresolved());
}
std::expected<std::uint32_t, YrsMapError> resolve_block_ref(const crdt::ReadTxn&, std::span<const std::uint8_t>,
                                                            std::uint32_t) {
  return std::unexpected(unresolved());
}
std::expected<FragmentBlock, YrsMapError> fragment_block_at(const crdt::ReadTxn&, const crdt::XmlFragmentRef&,
                                                            std::uint32_t) {
  return std::unexpected(unresolved());
}
std::expected<std::vector<TextSpan>, YrsMapError> read_text_spans(const crdt::ReadTxn&, const crdt::XmlTextRef&) {
  return std::unexpected(unresolved());
}
std::expected<std::vector<TextSpan>, YrsMapError> slice_text_spans_utf16(std::span<const TextSpan>, std::uint32_t,
                                                                         std::uint32_t) {
  return std::unexpected(unresolved());
}
std::expected<std::size_t, YrsMapError> utf16_offset_to_byte(std::string_view, std::uint32_t) {
  return std::unexpected(unresolved());
}
std::expected<TextPosition, YrsMapError> delete_text_range(crdt::Transaction&, const crdt::XmlFragmentRef&,
                                                           const TextPosition&, const TextPosition&) {
  return std::unexpected(unresolved());
}
std::expected<TextPosition, YrsMapError> merge_adjacent_blocks(crdt::Transaction&, const crdt::XmlFragmentRef&,
                                                               std::uint32_t, std::uint32_t) {
  return std::unexpected(unresolved());
}
}  // namespace tarvel::core::yrs_map
