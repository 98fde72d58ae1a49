// Real pages: fixture PDFs made by mutool from content streams, converted to SVG as the
// service does, read into page vector documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pdf_fixtures.hpp"
#include "pdf_test_images.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"

namespace {

using namespace tarvel::plugin_pdf;

std::uint32_t gradient_alpha(int x, int y) { return std::uint32_t(x * 30) << 24 | std::uint32_t(y * 30) << 16 | 0x80u << 8 | std::uint32_t(x + y) * 16; }
std::uint32_t stripes(int x, int) { return x % 4 < 2 ? 0x2060C0FFu : 0xE0E020FFu; }

std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// What an independent reading of the SVG expects: glyph uses (those that place a visible
// character) and the kinds of the drawn elements in document order, consecutive paths as one.
struct Expected {
  std::size_t glyph_uses = 0;
  std::vector<std::uint32_t> draw_kinds;
};

Expected expected_of(const std::string& svg) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(svg.c_str()));
  Expected e;
  struct Walker : pugi::xml_tree_walker {
    Expected* e;
    bool for_each(pugi::xml_node& n) override {
      const std::string name = n.name();
      for (auto p = n.parent(); p; p = p.parent()) {
        const std::string pn = p.name();
        if (pn == "defs" || pn == "clipPath" || pn == "mask") return true;
      }
      if (name == "use" && std::string(n.attribute("data-text").value()) != " " &&
          std::string(n.attribute("xlink:href").value()).starts_with("#font_"))
        ++e->glyph_uses;
      std::optional<std::uint32_t> kind;
      if (name == "path") kind = kDrawMesh;
      if (name == "image" || (name == "use" && std::string(n.attribute("xlink:href").value()).starts_with("#image")))
        kind = kDrawImage;
      if (kind && !(*kind == kDrawMesh && !e->draw_kinds.empty() && e->draw_kinds.back() == kDrawMesh))
        e->draw_kinds.push_back(*kind);
      return true;
    }
  } walker;
  walker.e = &e;
  doc.traverse(walker);
  return e;
}

TEST(PdfFixturePages, EveryGlyphUseIsPlacedAndPathsAndImagesKeepTheirOrder) {
  const auto dir = std::filesystem::temp_directory_path() / ("tarvel-pdf-fixture-" + std::to_string(::getpid()));
  const auto pdf = pdf_fixture::make_pdf(dir, as_string(pdf_test::png_bytes(8, 8, gradient_alpha)),
                                         as_string(pdf_test::jpeg_bytes(16, 16, stripes)), "b.jpg");
  ASSERT_TRUE(pdf);
  const auto pages = pdf_fixture::convert_to_svg(*pdf);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(pages.size(), 2u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const auto doc = build_pdf_document(pages[i]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->view_box, (std::array<float, 4>{0, 0, 612, 792}));
    const auto want = expected_of(pages[i]);
    EXPECT_GT(want.glyph_uses, 5u);
    EXPECT_EQ(doc->glyph_placements.size(), want.glyph_uses);
    std::vector<std::uint32_t> kinds;
    for (const auto& item : doc->draw_items) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, want.draw_kinds);
    for (const auto& g : doc->glyph_placements) {
      ASSERT_LT(g.glyph, doc->glyphs.size());
      EXPECT_LT(g.transform[3], 0) << "the converter flips glyphs upright";
    }
  }
  // The drawing page: the JPEG, and the PNG under its soft mask and the clip of the green square.
  const auto drawing = build_pdf_document(pages[1]);
  ASSERT_EQ(drawing->images.size(), 2u);
  const auto& masked = drawing->images[0].image;
  EXPECT_EQ(masked.width, 8u);
  EXPECT_LT(masked.pixels[3], 255) << "the soft mask reached the picture's alpha";
  EXPECT_EQ(drawing->images[1].image.width, 16u);
}

}  // namespace
