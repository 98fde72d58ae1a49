#pragma once
// The largest body each kind of download may have. A URL in a board is written by any peer, so
// every download names its cap: far above what the service serves for the kind, far below
// what would exhaust memory or the disk cache.

#include <cstddef>

namespace tarvel::utils::net {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// fonts.json, atlas_meta.json and the icon manifests: small JSON lists.
inline constexpr std::size_t kAssetIndexCap = 4 * kMiB;
// One font's glyph, curve or grid file (a few MiB for a full Cyrillic and Latin set).
inline constexpr std::size_t kFontFileCap = 64 * kMiB;
// One icon or emoji SVG.
inline constexpr std::size_t kIconCap = 2 * kMiB;
// An icon or emoji atlas holding a whole set.
inline constexpr std::size_t kIconAtlasCap = 32 * kMiB;
// An image element's picture: the decoders cap pixels, this caps the encoded file.
inline constexpr std::size_t kImageCap = 50 * kMiB;
// A user's avatar or a project cover.
inline constexpr std::size_t kAvatarCap = 8 * kMiB;
// A link card's favicon.
inline constexpr std::size_t kFaviconCap = 1 * kMiB;
// A video's poster frame.
inline constexpr std::size_t kPosterCap = 16 * kMiB;
// A Lottie animation's JSON.
inline constexpr std::size_t kLottieCap = 16 * kMiB;
// One server-rendered PDF page SVG.
inline constexpr std::size_t kPdfPageCap = 32 * kMiB;
// An audio or video file played from memory.
inline constexpr std::size_t kMediaCap = 512 * kMiB;
// A board file the user saves to disk (the service's own upload limit is below this).
inline constexpr std::size_t kAttachmentCap = 1024 * kMiB;

}  // namespace tarvel::utils::net
