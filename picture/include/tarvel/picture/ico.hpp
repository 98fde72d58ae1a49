#pragma once
// Windows icon files (.ico, as sites serve favicons): the largest entry, which holds either a
// PNG file or a headerless BMP (a DIB of twice the height: the colours, then a 1-bit mask).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tarvel/picture/rgba.hpp"

namespace tarvel::picture {

// More entries than an icon ever has are refused before the directory is read.
inline constexpr std::size_t kMaxIcoEntries = 64;

bool is_ico(std::span<const std::uint8_t> bytes);

// The size of the largest entry as its own header states it (a PNG's IHDR, a DIB's width and
// half its height), or none when the file or that entry is malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ico_size(std::span<const std::uint8_t> bytes);

// The largest entry (by the sizes its header states, the later of equals) decoded into RGBA8;
// the decoder's error text on failure. The mask makes a pixel transparent in entries without
// an alpha channel.
std::expected<Rgba8, std::string> decode_ico(std::span<const std::uint8_t> bytes);

}  // namespace tarvel::picture
