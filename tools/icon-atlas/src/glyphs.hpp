#pragma once
// Where the generated glyphs come from: a face's glyph fitted into the unit box, and the few
// glyphs of our own design that use what the atlas format offers beyond a plain fill.

#include <optional>
#include <vector>

#include "atlas_writer.hpp"
#include "face.hpp"

namespace tarvel::icon_atlas {

// The character's outline in the unit box (y down), centred and scaled to fit with a margin;
// none when the face has no glyph or the glyph has no outline.
std::optional<std::vector<Quad>> face_glyph(FT_Face face, char32_t c);

// The own-design glyphs; their gradients are appended to `set`.
void add_designed_glyphs(GlyphSet& set);

}  // namespace tarvel::icon_atlas
