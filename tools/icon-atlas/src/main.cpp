// tarvel_icon_atlas <out> <icon face> <emoji face>: writes <out>/svg/icons.atlas with its
// manifest and one SVG per icon, <out>/emoji/system_emoji.atlas with every emoji the emoji
// face has, and <out>/emoji/smiles/emoji.atlas with its manifest and SVGs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "atlas_writer.hpp"
#include "glyphs.hpp"
#include "svg_picture.hpp"
#include "tarvel/utils/reaction_pictures.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::icon_atlas;
namespace fs = std::filesystem;

struct Named {
  const char* name;
  char32_t c;
};

// The icon set: names the picker shows, each a symbol of the icon face.
constexpr Named kIcons[] = {
    {"star", U'\u2605'},      {"heart", U'\u2665'},     {"check", U'\u2713'},   {"cross", U'\u2717'},
    {"arrow-right", U'\u2192'}, {"arrow-left", U'\u2190'}, {"arrow-up", U'\u2191'}, {"arrow-down", U'\u2193'},
    {"sun", U'\u2600'},       {"cloud", U'\u2601'},     {"umbrella", U'\u2602'}, {"snowflake", U'\u2744'},
    {"phone", U'\u260E'},     {"flag", U'\u2691'},      {"warning", U'\u26A0'}, {"music", U'\u266B'},
    {"smile", U'\u263A'},     {"gear", U'\u2699'},      {"pencil", U'\u270E'},  {"scissors", U'\u2702'},
    {"envelope", U'\u2709'},  {"lightning", U'\u26A1'}, {"spade", U'\u2660'},   {"club", U'\u2663'},
    {"diamond", U'\u2666'},   {"recycle", U'\u267B'},   {"anchor", U'\u2693'},  {"peace", U'\u262E'},
};


constexpr std::pair<char32_t, char32_t> kEmojiRanges[] = {
    {0x2600, 0x27BF}, {0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}};
constexpr std::pair<char32_t, char32_t> kSmiles[] = {{0x1F600, 0x1F64F}};

std::string code_name(char32_t c) {
  char out[16];
  std::snprintf(out, sizeof out, "%x", unsigned(c));
  return out;
}

Glyph filled(std::string name, std::vector<Quad> curves, std::uint32_t color) {
  return {std::move(name), {{std::move(curves), false, color, 0, 0, 0, 0}}};
}

GlyphSet emoji_set(FT_Face face, std::span<const std::pair<char32_t, char32_t>> ranges) {
  GlyphSet set;
  for (char32_t c : font_atlas::present_chars(face, ranges))
    if (auto curves = face_glyph(face, c)) set.glyphs.push_back(filled(code_name(c), std::move(*curves), 0x263238FFu));
  return set;
}

void write_set(const GlyphSet& set, const fs::path& atlas, bool with_svgs) {
  fs::create_directories(atlas.parent_path());
  font_atlas::write_file(atlas, atlas_bytes(set));
  if (!with_svgs) return;
  nlohmann::json manifest = nlohmann::json::array();
  for (const Glyph& g : set.glyphs) {
    manifest.push_back(g.name);
    font_atlas::write_text(atlas.parent_path() / (g.name + ".svg"), glyph_svg(set, g));
  }
  font_atlas::write_text(atlas.parent_path() / "manifest.json", manifest.dump());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <out> <icon face> <emoji face>\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  font_atlas::FreeType ft;
  const font_atlas::Face icons_face(ft, argv[2]);
  const font_atlas::Face emoji_face(ft, argv[3]);

  GlyphSet icons;
  for (const Named& n : kIcons) {
    auto curves = face_glyph(icons_face.get(), n.c);
    if (!curves) curves = face_glyph(emoji_face.get(), n.c);
    if (!curves) font_atlas::fail(std::string("no glyph for icon ") + n.name);
    icons.glyphs.push_back(filled(n.name, std::move(*curves), 0x37474FFFu));
  }
  add_designed_glyphs(icons);
  // The sticky note's reaction button, last so that the picker keeps its order.
  auto smile = face_glyph(icons_face.get(), U'\u263A');
  if (!smile) font_atlas::fail("no glyph for icon mood-smile");
  icons.glyphs.push_back(filled("mood-smile", std::move(*smile), 0x37474FFFu));
  write_set(icons, out / "svg" / "icons.atlas", true);
  write_set(emoji_set(emoji_face.get(), kEmojiRanges), out / "emoji" / "system_emoji.atlas", false);
  // The reactions a sticky note takes, in colour, under the names the reaction picker sends: a
  // badge draws its emoji from the smiles atlas by that name, the picture the picker shows.
  GlyphSet smiles = emoji_set(emoji_face.get(), kSmiles);
  for (const utils::ReactionPicture& r : utils::kReactionPictures) {
    auto paths = svg_picture_paths(r.svg, 24);
    if (!paths) font_atlas::fail("reaction " + std::string(r.name) + ": " + paths.error());
    smiles.glyphs.push_back({std::string(r.name), std::move(*paths)});
  }
  write_set(smiles, out / "emoji" / "smiles" / "emoji.atlas", true);
  return 0;
}
