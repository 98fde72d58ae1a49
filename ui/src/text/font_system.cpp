/*
 * Turns text into placed glyphs and glyphs into atlas texels. Faces are loaded once, in table
 * order, and a face's index in that list is what links the two halves: layout shapes a text,
 * breaks it into lines and records face and glyph numbers, and raster later takes those numbers
 * and draws the picture. Finished paragraphs and drawn glyphs are both cached. Single-channel
 * coverage and colour pictures live in separate atlases but share one glyph cache, so when either
 * atlas fills up the whole glyph cache is dropped with it. Caret and hit queries work on the
 * finished paragraph alone, in byte offsets of its text.
 */
#include "tarvel/ui/text/font_system.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "tarvel/utils/text/segmenter.hpp"
#include "text/embedded_fonts.hpp"
#include "text/utf8.hpp"

namespace tarvel::ui {
namespace {

// Each entry sets either path or embedded, and create tests embedded to decide which one to use.
// The three flags steer the search in face_for.
struct FaceFile {
  const char* name;
  const char* path;  // nullptr: built into the program
  std::span<const unsigned char> (*embedded)();
  bool bold;
  bool italic;
  bool emoji;
};

// Fallback order: the requested Roboto weight and style first, then faces that
// cover Cyrillic, symbols, CJK punctuation; emoji prefer the colour font. The
// four Roboto faces come first, in the order the program registers them.
constexpr FaceFile kFaces[] = {
    {"Roboto Regular", nullptr, embedded_roboto_regular, false, false, false},
    {"Roboto Bold", nullptr, embedded_roboto_bold, true, false, false},
    {"Roboto Italic", nullptr, embedded_roboto_italic, false, true, false},
    {"Roboto Bold Italic", nullptr, embedded_roboto_bold_italic, true, true, false},
    {"DejaVu Sans", TARVEL_UI_FONT_DEJAVU, nullptr, false, false, false},
    {"DejaVu Sans Bold", TARVEL_UI_FONT_DEJAVU_BOLD, nullptr, true, false, false},
    {"Symbola", TARVEL_UI_FONT_SYMBOLA, nullptr, false, false, false},
    {"Droid Sans Fallback", TARVEL_UI_FONT_DROID_FALLBACK, nullptr, false, false, false},
    {"Noto Color Emoji", TARVEL_UI_FONT_EMOJI, nullptr, false, false, true},
};
// Faces below this index are required: create fails without them, so an index from roboto_face is
// valid in every FontSystem it returns.
constexpr std::size_t kRobotoFaces = 4;

// The Roboto face of a weight and style.
std::uint16_t roboto_face(bool bold, bool italic) { return static_cast<std::uint16_t>((italic ? 2 : 0) + (bold ? 1 : 0)); }

// A font file mapped read-only: FreeType and HarfBuzz touch only the tables they read (the
// emoji face is eleven megabytes of pictures), where reading it whole cost every start.
class MappedFile {
 public:
  MappedFile() = default;
  // Any failure leaves the object empty, which create reads as a missing font.
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    // mmap refuses a length of zero, so an empty file counts as a failure too. A mapping outlives
    // its descriptor, which is why the descriptor can be closed on either outcome.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const unsigned char*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  // The source is left null so the mapping is released once. The mapped address does not change,
  // so spans taken from bytes() stay valid when a Face moves into or within the vector.
  MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  // The old mapping goes to the source object and is released by its destructor.
  MappedFile& operator=(MappedFile&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  const unsigned char* data_{nullptr};
  std::size_t size_{0};
};

// Characters that go to the colour font first: U+1F600 lies in the first range, while a digit lies
// in neither and takes the normal search.
bool is_emoji_presentation(char32_t c) {
  return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x1F000 && c <= 0x1F2FF);
}

// One horizontal strip of an atlas, filled from left to right. x is the next free column, and
// height includes the gutter row.
struct Shelf {
  std::uint32_t y{0}, height{0}, x{0};
};

// A texture packed in shelves from the top down. next_y is the first row below the last shelf, and
// single slots are not freed, only the whole atlas through reset.
struct Atlas {
  AtlasImage image;
  std::vector<Shelf> shelves;
  std::uint32_t next_y{0};

  Atlas(std::uint32_t size, std::uint32_t channels) {
    image.width = image.height = size;
    image.channels = channels;
    image.pixels.assign(std::size_t{size} * size * channels, 0);
  }
  // Every rectangle handed out before this points at blank texels afterwards, so the caller must
  // forget its cached glyphs in the same step. The generation goes on counting instead of
  // restarting, so the change shows.
  void reset() {
    std::fill(image.pixels.begin(), image.pixels.end(), 0);
    shelves.clear();
    next_y = 0;
    ++image.generation;
  }
  // Finds room for w × h texels with a 1-texel gutter; none when full.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> allocate(std::uint32_t w, std::uint32_t h) {
    // The gutter lies to the right and below, and keeps neighbours from bleeding into each other
    // when sampled. A 10 × 12 glyph asks for 11 × 13 and accepts shelves 13 to 21 high (13 + 6 +
    // 2); the upper limit keeps small glyphs from using up tall shelves.
    const std::uint32_t pw = w + 1, ph = h + 1;
    for (Shelf& s : shelves) {
      if (ph <= s.height && s.height <= ph + ph / 2 + 2 && s.x + pw <= image.width) {
        const auto at = std::pair{s.x, s.y};
        s.x += pw;
        return at;
      }
    }
    // No shelf suits, so a new one is opened with exactly this height. On failure nothing has been
    // changed, and the caller may reset and ask again.
    if (next_y + ph > image.height || pw > image.width) return std::nullopt;
    // x starts at pw because the first slot is already taken by this request.
    shelves.push_back({next_y, ph, pw});
    const auto at = std::pair{0u, next_y};
    next_y += ph;
    return at;
  }
};

} // namespace

// Owns the font handles, both caches and both atlases.
struct FontSystem::Impl {
  struct Face {
    std::string name;
    MappedFile file;                       // mapped from disk; embedded faces are used in place
    std::span<const unsigned char> data;   // what FreeType and HarfBuzz read
    FT_Face ft{nullptr};
    hb_face_t* hb_face{nullptr};
    hb_font_t* hb_font{nullptr};
    bool bold{false};
    bool italic{false};
    bool emoji{false};
    // Stays 0 for scalable faces; raster uses it to choose between scaling a bitmap and rendering
    // an outline.
    float strike_ppem{0}; // bitmap-only faces
  };

  FT_Library library{nullptr};
  std::vector<Face> faces;
  utils::text::Segmenter segmenter;
  // Keyed by the byte string that layout builds from all fields of the spec it uses.
  std::unordered_map<std::string, std::shared_ptr<const Paragraph>> paragraphs;
  // Keyed by face index, glyph number and size in quarter pixels.
  std::map<std::tuple<std::uint16_t, std::uint32_t, int>, RasterGlyph> glyphs;
  Atlas mask{1024, 1};
  Atlas color{1024, 4};

  // The members, and so the file mappings, are destroyed after this body, so the font bytes are
  // still there while the handles close. Faces must go before the library, because
  // FT_Done_FreeType releases the faces that are left.
  ~Impl() {
    for (Face& f : faces) {
      if (f.hb_font) hb_font_destroy(f.hb_font);
      if (f.hb_face) hb_face_destroy(f.hb_face);
      if (f.ft) FT_Done_Face(f.ft);
    }
    if (library) FT_Done_FreeType(library);
  }

  // Finds the first loaded face that has a glyph for c; index 0 from FreeType means it has none.
  // With emoji_first the colour faces are asked before the two general passes.
  std::uint16_t face_for(char32_t c, bool bold, bool italic, bool emoji_first) const {
    if (emoji_first) {
      for (std::size_t i = 0; i < faces.size(); ++i)
        if (faces[i].emoji && FT_Get_Char_Index(faces[i].ft, c) != 0) return static_cast<std::uint16_t>(i);
    }
    // For bold upright text, pass 0 asks Roboto Bold, DejaVu Sans Bold and the colour font. Pass 1
    // then asks every upright face in load order, so a regular face may stand in for a bold one.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        // First the faces of the wanted weight and style, then any upright face.
        if (pass == 0 && (f.bold != bold || f.italic != italic) && !f.emoji) continue;
        if (pass == 1 && f.italic) continue;
        if (FT_Get_Char_Index(f.ft, c) != 0) return static_cast<std::uint16_t>(i);
      }
    }
    // No face covers c, so the wanted Roboto face is used and its glyph 0, the missing-glyph
    // picture, appears.
    return roboto_face(bold, italic);
  }

  std::shared_ptr<const Paragraph> layout(const TextSpec& spec);
  // Appends the glyphs of text to out as one endless line starting at x = 0; layout cuts it into
  // lines.
  void shape(std::string_view text, float size, Font font, std::vector<ShapedGlyph>& out);
};

// Loads the table in order. On an early return, the Impl destructor releases the faces already
// stored.
std::expected<std::unique_ptr<FontSystem>, std::string> FontSystem::create() {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return std::unexpected("FreeType did not start");
  for (const FaceFile& file : kFaces) {
    Impl::Face face;
    face.name = file.name;
    if (file.embedded) {
      face.data = file.embedded();
    } else {
      face.file = MappedFile(file.path);
      face.data = face.file.bytes();
    }
    face.bold = file.bold;
    face.italic = file.italic;
    face.emoji = file.emoji;
    // While fewer than four faces are stored, the current one must be a Roboto face, so its loss
    // is fatal. A later face that is skipped shifts those after it, so a face index counts loaded
    // faces, not rows of kFaces.
    if (face.data.empty()) {
      if (impl->faces.size() < kRobotoFaces) return std::unexpected(std::string("font missing: ") + file.name);
      continue; // a missing fallback only costs coverage
    }
    // FreeType does not copy these bytes. They must stay in place until FT_Done_Face, which the
    // mapping or the embedded array ensures.
    if (FT_New_Memory_Face(impl->library, face.data.data(), static_cast<FT_Long>(face.data.size()), 0, &face.ft) !=
        0) {
      if (impl->faces.size() < kRobotoFaces) return std::unexpected(std::string("font unreadable: ") + file.name);
      continue;
    }
    // A face with bitmaps only cannot be set to any size, so its first strike is selected once and
    // raster scales from it. y_ppem is in 1/64 pixel: 6976 gives 109.
    if (!FT_IS_SCALABLE(face.ft) && face.ft->num_fixed_sizes > 0) {
      FT_Select_Size(face.ft, 0);
      face.strike_ppem = face.ft->available_sizes[0].y_ppem / 64.0f;
    }
    // The blob only refers to the bytes and has no destroy callback, so HarfBuzz never frees them.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(face.data.data()),
                                     static_cast<unsigned>(face.data.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    face.hb_face = hb_face_create(blob, 0);
    // The hb_face holds its own reference to the blob, so ours can be dropped here.
    hb_blob_destroy(blob);
    face.hb_font = hb_font_create(face.hb_face);
    // Face has no destructor of its own, so the moved-from local closes none of the handles it
    // still names.
    impl->faces.push_back(std::move(face));
  }
  return std::unique_ptr<FontSystem>(new FontSystem(std::move(impl)));
}

FontSystem::FontSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as the unique_ptr needs to delete it.
FontSystem::~FontSystem() = default;

// The position of a name equals the face index used in glyphs and in raster.
std::vector<std::string> FontSystem::face_names() const {
  std::vector<std::string> names;
  for (const auto& f : impl_->faces) names.push_back(f.name);
  return names;
}

std::uint16_t FontSystem::face_for(char32_t c, Font font) const {
  return impl_->face_for(c, font.weight == Weight::Bold, font.italic, is_emoji_presentation(c));
}

void FontSystem::Impl::shape(std::string_view text, float size, Font font, std::vector<ShapedGlyph>& out) {
  // Each grapheme takes one face, chosen by its first character.
  const std::vector<std::size_t> graphemes = segmenter.grapheme_boundaries(text);
  // A stretch of bytes that is shaped with one face.
  struct Run { std::size_t start, end; std::uint16_t face; };
  std::vector<Run> runs;
  // Adjacent boundaries enclose one grapheme, so fewer than two boundaries give no runs and no
  // glyphs.
  for (std::size_t g = 0; g + 1 < graphemes.size(); ++g) {
    std::size_t i = graphemes[g];
    const char32_t first = detail::decode_utf8(text, i);
    bool emoji = is_emoji_presentation(first);
    for (std::size_t k = i; k < graphemes[g + 1];) emoji = emoji || detail::decode_utf8(text, k) == 0xFE0F;
    const std::uint16_t face = face_for(first, font.weight == Weight::Bold, font.italic, emoji);
    // Neighbours with the same face join into one run, so kerning and ligatures can work across
    // graphemes.
    if (!runs.empty() && runs.back().face == face && runs.back().end == graphemes[g]) runs.back().end = graphemes[g + 1];
    else runs.push_back({graphemes[g], graphemes[g + 1], face});
  }
  hb_buffer_t* buffer = hb_buffer_create();
  float pen = 0;
  for (const Run& run : runs) {
    Face& face = faces[run.face];
    hb_buffer_clear_contents(buffer);
    // The whole text is passed with the run as a window into it. This makes each cluster a byte
    // offset into the full text, which layout, caret_x and hit rely on.
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.start),
                       static_cast<int>(run.end - run.start));
    // This level keeps clusters in monotone order without merging a base with its marks.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_guess_segment_properties(buffer);
    // Set after the guess so that it overrides a guessed right-to-left direction. Clusters then
    // ascend, as the binary search in layout needs.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    // HarfBuzz is given sizes in 1/64 pixel, so 14.5 becomes 928 and positions are divided by 64
    // again below.
    const int scale = static_cast<int>(std::lround(size * 64));
    // The hb_font is shared by all sizes, so the scale must be set before each use.
    hb_font_set_scale(face.hb_font, scale, scale);
    hb_shape(face.hb_font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
      const float advance = pos[i].x_advance / 64.0f;
      // HarfBuzz counts y upwards and the paragraph counts it downwards, hence the minus sign.
      out.push_back({run.face, info[i].codepoint, pen + pos[i].x_offset / 64.0f, -pos[i].y_offset / 64.0f, advance,
                     info[i].cluster});
      // The pen carries on from run to run, so x is measured from the start of the whole text.
      pen += advance;
    }
  }
  hb_buffer_destroy(buffer);
}

std::shared_ptr<const Paragraph> FontSystem::layout(const TextSpec& spec) { return impl_->layout(spec); }

// Shapes the text once, then breaks lines by comparing pen positions, without shaping again for
// each line. Equal specs share one immutable paragraph.
std::shared_ptr<const Paragraph> FontSystem::Impl::layout(const TextSpec& spec) {
  std::string key;
  key.reserve(spec.text.size() + 16);
  // The raw bytes of the numbers and the two style characters have a fixed length and stand before
  // the text, so different specs cannot run together into the same key.
  key.append(reinterpret_cast<const char*>(&spec.size), sizeof(float));
  key.append(reinterpret_cast<const char*>(&spec.line_height), sizeof(float));
  key.append(reinterpret_cast<const char*>(&spec.wrap_width), sizeof(float));
  key.push_back(static_cast<char>(spec.font.weight));
  key.push_back(spec.font.italic ? 'i' : 'n');
  key.append(spec.text);
  if (auto it = paragraphs.find(key); it != paragraphs.end()) return it->second;
  // The cache is emptied whole, not entry by entry. Paragraphs that callers still hold live on
  // through their shared_ptr.
  if (paragraphs.size() > 8192) paragraphs.clear();

  auto p = std::make_shared<Paragraph>();
  p->text = std::string(spec.text);
  p->size = spec.size;
  p->line_height_px = spec.size * spec.line_height;
  {
    // The line metrics come from the Roboto face even where glyphs fall back to others, so texts
    // of one style share a baseline.
    hb_font_t* primary = faces[roboto_face(spec.font.weight == Weight::Bold, spec.font.italic)].hb_font;
    const int scale = static_cast<int>(std::lround(spec.size * 64));
    hb_font_set_scale(primary, scale, scale);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(primary, &ext);
    // HarfBuzz reports the descender as negative below the baseline; it is turned into a positive
    // depth.
    const float ascent = ext.ascender / 64.0f, descent = -ext.descender / 64.0f;
    // Centres ascent plus descent in the line: with a 20 pixel line, ascent 15 and descent 4, the
    // baseline is 0.5 + 15 = 15.5.
    p->baseline = (p->line_height_px - (ascent + descent)) / 2 + ascent;
  }
  const std::string_view text = p->text;
  std::vector<ShapedGlyph> glyphs;
  shape(text, spec.size, spec.font, glyphs);

  // Pen position before each byte offset (glyph clusters are monotone).
  auto pen_at = [&](std::size_t offset) {
    // Takes the first glyph at or after the offset. An offset inside a ligature therefore yields
    // the start of the next glyph, and one past the last glyph yields the end of the text.
    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), offset,
                               [](const ShapedGlyph& g, std::size_t o) { return g.cluster < o; });
    return it == glyphs.end() ? (glyphs.empty() ? 0.0f : glyphs.back().x + glyphs.back().advance) : it->x;
  };
  auto trimmed_end = [&](std::size_t start, std::size_t end) {
    // Used for measuring only: trailing blanks neither widen a line nor force a wrap, but they
    // still belong to its byte range.
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' ||
                           text[end - 1] == '\t'))
      --end;
    return end;
  };
  // Copies the glyphs of the byte range with x counted from the line's own start. Line break
  // characters stay in the range but get no glyph.
  auto push_line = [&](std::size_t start, std::size_t end) {
    TextLine line;
    line.start = start;
    line.end = end;
    const float x0 = pen_at(start);
    line.width = pen_at(trimmed_end(start, end)) - x0;
    for (const ShapedGlyph& g : glyphs) {
      if (g.cluster < start || g.cluster >= end) continue;
      const char c = text[g.cluster];
      if (c == '\n' || c == '\r') continue;
      ShapedGlyph placed = g;
      placed.x -= x0;
      line.glyphs.push_back(placed);
    }
    p->lines.push_back(std::move(line));
  };

  std::size_t start = 0;
  if (!text.empty()) {
    // The last break opportunity that still fitted. With a wrap width of 100 and opportunities
    // measuring 40, 90 and 130, the third one pushes the line ending at 90 and a new line starts
    // there.
    std::size_t fit = start;
    for (const auto& opportunity : segmenter.line_break_opportunities(text)) {
      const std::size_t end = opportunity.offset;
      const float width = pen_at(trimmed_end(start, end)) - pen_at(start);
      // A wrap width of 0 or less turns wrapping off. The 0.01 absorbs rounding in the pen
      // differences, and fit > start keeps a single overlong word from producing an empty line
      // before it.
      if (spec.wrap_width > 0 && width > spec.wrap_width + 0.01f && fit > start) {
        push_line(start, fit);
        start = fit;
      }
      fit = end;
      if (opportunity.mandatory) {
        push_line(start, end);
        start = fit = end;
      }
    }
    // Pushes what is left after the last break. A text ending in a newline also gets a final empty
    // line for the caret: for "a\n" with a mandatory break at 2, the lines are 0 to 2 and 2 to 2.
    if (start < text.size() || p->lines.empty() || text.back() == '\n') push_line(start, text.size());
  } else {
    // Empty text still has one line, so it keeps its height and a place for the caret.
    push_line(0, 0);
  }
  float width = 0;
  for (const TextLine& l : p->lines) width = std::max(width, l.width);
  p->bounds = {width, p->line_height_px * static_cast<float>(p->lines.size())};
  paragraphs.emplace(std::move(key), p);
  return p;
}

// Draws a glyph on first use and serves it from the cache afterwards. The returned reference and
// its source rectangle last only until an atlas reset in a later call clears the cache.
const RasterGlyph& FontSystem::raster(std::uint16_t face_index, std::uint32_t glyph, float pixel_size) {
  // Sizes are rounded to quarter pixels to limit the number of pictures: 13.1 becomes 52, which is
  // drawn at 13.0.
  const int quantised = static_cast<int>(std::lround(pixel_size * 4));
  const auto key = std::tuple{face_index, glyph, quantised};
  if (auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) return it->second;
  // A glyph that cannot be loaded or has no pixels keeps these defaults and is cached too, so it
  // is not tried again.
  RasterGlyph out;
  if (face_index < impl_->faces.size()) {
    Impl::Face& face = impl_->faces[face_index];
    const float size = quantised / 4.0f;
    if (face.strike_ppem > 0) {
      // Colour bitmaps come in one strike; we scale them to the asked size.
      if (FT_Load_Glyph(face.ft, glyph, FT_LOAD_COLOR) == 0 && face.ft->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        const FT_Bitmap& bm = face.ft->glyph->bitmap;
        // A strike of 128 drawn at 32 gives 0.25, so a bitmap 136 wide takes 34 texels.
        const float scale = size / face.strike_ppem;
        const auto w = static_cast<std::uint32_t>(std::max(1.0f, std::round(bm.width * scale)));
        const auto h = static_cast<std::uint32_t>(std::max(1.0f, std::round(bm.rows * scale)));
        auto at = impl_->color.allocate(w, h);
        // The atlas is full, so it starts afresh. The cache holds mask glyphs as well, and these
        // are drawn again when next asked for. If the second try fails, the glyph is larger than
        // the atlas and keeps the defaults.
        if (!at) { impl_->color.reset(); impl_->glyphs.clear(); at = impl_->color.allocate(w, h); }
        if (at) {
          AtlasImage& img = impl_->color.image;
          for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
              // Area average over the source texels this texel covers.
              const float sx0 = x / scale, sx1 = (x + 1) / scale, sy0 = y / scale, sy1 = (y + 1) / scale;
              float acc[4] = {0, 0, 0, 0};
              float total = 0;
              for (int sy = int(sy0); sy < int(std::ceil(sy1)) && sy < int(bm.rows); ++sy) {
                // Weighs each source texel by the part of it that is covered. At a scale of 0.25
                // each target texel averages a 4 × 4 block.
                const float wy = std::min(sy1, float(sy + 1)) - std::max(sy0, float(sy));
                for (int sx = int(sx0); sx < int(std::ceil(sx1)) && sx < int(bm.width); ++sx) {
                  const float wx = std::min(sx1, float(sx + 1)) - std::max(sx0, float(sx));
                  const unsigned char* s = bm.buffer + sy * bm.pitch + sx * 4;
                  const float wgt = wx * wy;
                  // FreeType delivers BGRA and the atlas holds RGBA, so red and blue change
                  // places. The colours come premultiplied by alpha, which lets them be averaged
                  // directly.
                  acc[0] += s[2] * wgt; acc[1] += s[1] * wgt; acc[2] += s[0] * wgt; acc[3] += s[3] * wgt;
                  total += wgt;
                }
              }
              unsigned char* d = img.pixels.data() + ((std::size_t{at->second} + y) * img.width + at->first + x) * 4;
              for (int c = 0; c < 4; ++c)
                d[c] = static_cast<unsigned char>(total > 0 ? std::clamp(acc[c] / total, 0.0f, 255.0f) : 0);
            }
          }
          ++img.generation;
          out.source = Rect{float(at->first), float(at->second), float(w), float(h)};
          out.left = face.ft->glyph->bitmap_left * scale;
          out.top = face.ft->glyph->bitmap_top * scale;
          out.width = float(w);
          out.height = float(h);
          out.color = true;
          out.empty = false;
        }
      }
    } else {
      // At 72 dpi a point equals a pixel. The FT_Face is shared by all sizes, so this must precede
      // every load.
      FT_Set_Char_Size(face.ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72);
      if (FT_Load_Glyph(face.ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
        const FT_Bitmap& bm = face.ft->glyph->bitmap;
        // A space has no bitmap and ends here with the defaults.
        if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
          auto at = impl_->mask.allocate(bm.width, bm.rows);
          if (!at) { impl_->mask.reset(); impl_->glyphs.clear(); at = impl_->mask.allocate(bm.width, bm.rows); }
          if (at) {
            AtlasImage& img = impl_->mask.image;
            // Copied row by row because the bitmap's pitch may differ from its width.
            for (unsigned y = 0; y < bm.rows; ++y)
              std::memcpy(img.pixels.data() + (std::size_t{at->second} + y) * img.width + at->first,
                          bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, bm.width);
            ++img.generation;
            out.source = Rect{float(at->first), float(at->second), float(bm.width), float(bm.rows)};
            out.left = float(face.ft->glyph->bitmap_left);
            out.top = float(face.ft->glyph->bitmap_top);
            out.width = float(bm.width);
            out.height = float(bm.rows);
            out.empty = false;
          }
        }
      }
    }
  }
  // The entry is stored last, since a reset above would have cleared it.
  return impl_->glyphs.emplace(key, out).first->second;
}

const AtlasImage& FontSystem::mask_atlas() const { return impl_->mask.image; }
const AtlasImage& FontSystem::color_atlas() const { return impl_->color.image; }

// offset counts from the start of the paragraph's text, while the result counts from the start of
// the line. Past the last glyph it is the line's right end.
float Paragraph::caret_x(std::size_t line, std::size_t offset) const {
  if (line >= lines.size()) return 0;
  const TextLine& l = lines[line];
  for (const ShapedGlyph& g : l.glyphs)
    if (g.cluster >= offset) return g.x;
  return l.glyphs.empty() ? 0 : l.glyphs.back().x + l.glyphs.back().advance;
}

// end is exclusive, so an offset exactly at a wrap belongs to the next line. The last line also
// takes every offset beyond the text.
std::size_t Paragraph::line_of(std::size_t offset) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (offset < lines[i].end || i + 1 == lines.size()) return i;
  return 0;
}

// Returns the line and the byte offset nearest to p. Points above or below the text go to the
// first or last line.
std::pair<std::size_t, std::size_t> Paragraph::hit(Point p) const {
  if (lines.empty()) return {0, 0};
  const std::size_t line = std::min(lines.size() - 1, static_cast<std::size_t>(std::max(0.0f, p.y / line_height_px)));
  const TextLine& l = lines[line];
  // The middle of a glyph decides: with two glyphs 10 wide, x = 4 lands before the first and x = 6
  // before the second.
  for (const ShapedGlyph& g : l.glyphs)
    if (p.x < g.x + g.advance / 2) return {line, g.cluster};
  // Right of all glyphs the caret goes to the line's end, but before its line break, so that it
  // does not land on the next line.
  std::size_t end = l.end;
  while (end > l.start && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  return {line, end};
}

} // namespace tarvel::ui
