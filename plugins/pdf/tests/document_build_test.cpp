// Page SVGs read into page vector documents: the walk's inheritance and draw order, the
// definition tables, the page box, parse failures and the work budget.
#include <gtest/gtest.h>

#include <string>

#include "pdf_fixtures.hpp"
#include "pdf_test_images.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/document/tessellate.hpp"

namespace {

using namespace tarvel::plugin_pdf;

// Passing root_attrs replaces the default viewBox instead of adding to it, so the page box cases
// can leave the box out altogether. The root declares the xlink prefix because a page that uses an
// undeclared prefix gives no document, and bodies here write xlink:href.
std::string page(const std::string& body, const std::string& root_attrs = "viewBox='0 0 100 100'") {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " + root_attrs + ">" +
         body + "</svg>";
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. When the build gives
// nothing, the caller receives an empty document and its own checks still run. Tests that expect a
// failed build call build_pdf_document directly.
PdfPageDocument build(const std::string& body, const PdfBuildLimits& limits = {}, PdfBuildReport* report = nullptr) {
  auto doc = build_pdf_document(page(body), limits, report);
  EXPECT_TRUE(doc) << body;
  return doc ? std::move(*doc) : PdfPageDocument{};
}

// A closed right triangle that fills as one mesh triangle of three vertices. Its largest x is 10,
// which several tests use to tell which transforms reached it.
constexpr const char* kTriangle = "d='M0 0 L10 0 L10 10 Z'";

// Pixels are packed with red in the top byte and alpha in the lowest. A mask built from grey_half
// therefore has a red of 0x80, or 128, at full alpha.
std::uint32_t white(int, int) { return 0xFFFFFFFFu; }
std::uint32_t grey_half(int, int) { return 0x808080FFu; }
// The default 4 by 4 picture decodes to 64 bytes of RGBA, the unit in which the pixel budget case
// counts.
std::string image_href(int w = 4, int h = 4) { return "href='" + pdf_test::png_data_uri(w, h, white) + "'"; }

TEST(PdfWalk, PathsInheritPaintFromGroupsUnlessTheirOwnIsReadable) {
  struct Case {
    std::string body;
    std::optional<std::array<float, 4>> colour;  // of the first mesh vertex; none: no mesh
  };
  // A paint of "none" is readable, so it overrides the group's red and leaves no mesh, while
  // url(#gradient) cannot be read as a colour and falls back to the inherited red. With no paint
  // anywhere the fill is black. Opacities multiply down the tree: 0.5 from the group times the
  // path's fill-opacity of 0.5 gives an alpha of 0.25.
  const Case cases[] = {
      {"<g fill='red'><path " + std::string(kTriangle) + "/></g>", std::array<float, 4>{1, 0, 0, 1}},
      {"<g fill='red'><path fill='none' " + std::string(kTriangle) + "/></g>", std::nullopt},
      {"<g fill='red'><path fill='url(#gradient)' " + std::string(kTriangle) + "/></g>", std::array<float, 4>{1, 0, 0, 1}},
      {"<path " + std::string(kTriangle) + "/>", std::array<float, 4>{0, 0, 0, 1}},
      {"<g opacity='0.5'><path fill='#00f' fill-opacity='0.5' " + std::string(kTriangle) + "/></g>",
       std::array<float, 4>{0, 0, 1, 0.25f}},
  };
  for (const auto& c : cases) {
    const auto doc = build(c.body);
    // Has to be an ASSERT, since the colour check below reads vertex 0 and must not run on an
    // empty mesh.
    ASSERT_EQ(!doc.mesh_vertices.empty(), c.colour.has_value()) << c.body;
    if (c.colour) {
      EXPECT_EQ(doc.mesh_vertices[0].color, *c.colour) << c.body;
    }
  }
}

TEST(PdfWalk, GroupOpacityReachesStrokesButAPathsOwnOpacityDoesNot) {
  // The path's stroke-opacity of 1 is multiplied by the group's 0.5, so each stroke vertex has
  // alpha 0.5. Turning the fill off leaves stroke vertices alone in the mesh.
  const auto grouped = build("<g opacity='0.5'><path fill='none' stroke='black' stroke-opacity='1' " +
                             std::string(kTriangle) + "/></g>");
  ASSERT_FALSE(grouped.mesh_vertices.empty());
  for (const auto& v : grouped.mesh_vertices) EXPECT_FLOAT_EQ(v.color[3], 0.5f);
  // Here the 0.5 sits on the path itself and scales its default black fill, while the stroke keeps
  // alpha 1. Fill vertices come before stroke vertices, so front and back sample one of each.
  const auto own = build("<path opacity='0.5' stroke='black' " + std::string(kTriangle) + "/>");
  ASSERT_FALSE(own.mesh_vertices.empty());
  EXPECT_FLOAT_EQ(own.mesh_vertices.front().color[3], 0.5f);  // fill first
  EXPECT_FLOAT_EQ(own.mesh_vertices.back().color[3], 1.0f);   // stroke after
}

TEST(PdfWalk, DefinitionsAreNeverDrawnDirectly) {
  // Each holder gets both a path and an image, because the two leave the walk through different
  // lists. Nothing refers to the holder, so any output would come from walking straight into it.
  for (const char* holder : {"defs", "symbol", "clipPath", "mask"}) {
    const auto doc = build("<" + std::string(holder) + "><path " + kTriangle + "/><image " + image_href() + "/></" +
                           holder + ">");
    EXPECT_TRUE(doc.mesh_vertices.empty()) << holder;
    EXPECT_TRUE(doc.images.empty()) << holder;
    EXPECT_TRUE(doc.draw_items.empty()) << holder;
  }
}

TEST(PdfWalk, UseOffsetsApplyToImagesButNotToGlyphs) {
  // The two uses carry the same x='10' but treat it differently. The glyph placement keeps just
  // the use's transform, giving an offset of (1, 2) and not (11, 2). The image takes x as a
  // translation of 10, its width of 8 from the use, and its height from the picture.
  const auto doc = build("<defs><path id='p' " + std::string(kTriangle) + "/><image id='i' " + image_href() +
                         "/></defs><use xlink:href='#p' x='10' transform='translate(1 2)' fill='blue'/>"
                         "<use href='#i' x='10' width='8'/>");
  ASSERT_EQ(doc.glyph_placements.size(), 1u);
  const auto& g = doc.glyph_placements[0];
  EXPECT_EQ(g.transform, (std::array<float, 6>{1, 0, 0, 1, 1, 2}));
  EXPECT_EQ(g.color, (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(g.glyph, 0u);
  ASSERT_EQ(doc.images.size(), 1u);
  EXPECT_EQ(doc.images[0].transform, (std::array<float, 6>{1, 0, 0, 1, 10, 0}));
  EXPECT_EQ(doc.images[0].width, 8);
  EXPECT_EQ(doc.images[0].height, 4);  // the pixel height
  // The glyph placement has no entry here: glyphs stay in their own list, and the draw items order
  // meshes and images.
  EXPECT_EQ(doc.draw_items, (std::vector<PdfDrawItem>{{kDrawImage, 0, 0}}));
}

TEST(PdfWalk, AUseReWalksTheElementItNamesWithItsOwnTransformAfterTheUses) {
  // The order of the transforms decides the result. The triangle's x of 10 is scaled to 20 by the
  // group and then moved to 120 by the use; the reverse order would give 220. The red comes from
  // the group around the use, and the use's opacity of 0.5 ends up in the alpha.
  const auto doc = build("<defs><g id='grp' transform='scale(2)' fill='blue'><path " + std::string(kTriangle) +
                         "/></g></defs><g fill='red'><use href='#grp' transform='translate(100 0)' opacity='0.5'/></g>");
  ASSERT_FALSE(doc.mesh_vertices.empty());
  // The referenced group's own fill is not read; its transform applies inside the use's.
  EXPECT_EQ(doc.mesh_vertices[0].color, (std::array<float, 4>{1, 0, 0, 0.5f}));
  float max_x = 0;
  for (const auto& v : doc.mesh_vertices) max_x = std::max(max_x, v.local.x);
  EXPECT_FLOAT_EQ(max_x, 120);
}

TEST(PdfWalk, ClipsReplaceTheInheritedOneAndUnknownReferencesKeepIt) {
  // The curved path in the clip has fewer than four corners, so the rect after it supplies the
  // quad. Its corners run from (1, 2) to (4, 6), and its own translate moves them to (11, 2) and
  // (14, 6). The inner group's unknown reference must leave that clip in force, and the last
  // image, outside both groups, must have none.
  const auto doc = build(
      "<clipPath id='c'><path d='M0 5 C0 0 10 0 10 5'/><rect x='1' y='2' width='3' height='4' "
      "transform='translate(10 0)'/></clipPath>"
      "<g clip-path='url(#c)'><g clip-path='url(#unknown)'><image " + image_href() + "/></g></g><image " +
      image_href() + "/>");
  ASSERT_EQ(doc.images.size(), 2u);
  EXPECT_EQ(doc.images[0].clip.enabled, 1u);
  EXPECT_EQ(doc.images[0].clip.corners, (ClipQuad{Point{11, 2}, {14, 2}, {14, 6}, {11, 6}}));
  EXPECT_EQ(doc.images[1].clip.enabled, 0u);
}

TEST(PdfWalk, MasksTakeTheFirstDecodableImageAndScaleAlpha) {
  const std::string grey = pdf_test::png_data_uri(2, 2, grey_half);
  // The first mask image does not decode and is passed over for the grey one. That 2 by 2 picture
  // is stretched over the 4 by 4 image, and its red of 128 scales the opaque alpha: 255 * 128 /
  // 255 = 128.
  const auto doc = build("<mask id='m'><image href='data:image/png;base64,broken'/><image href='" + grey +
                         "'/></mask><g mask='url(#m)'><image " + image_href() + "/></g>");
  ASSERT_EQ(doc.images.size(), 1u);
  // Starts at 3 and steps by 4 to visit the alpha byte of each RGBA pixel.
  for (std::size_t i = 3; i < doc.images[0].image.pixels.size(); i += 4)
    EXPECT_EQ(doc.images[0].image.pixels[i], 128);
}

TEST(PdfWalk, UnknownElementsAreWalkedThroughWithTheirParentsState) {
  // If the text's scale(9) were applied, the triangle would reach x = 90. The red fill has to pass
  // through both text and tspan to reach the path, and the loose characters add nothing.
  const auto doc = build("<g fill='red'><text transform='scale(9)'><tspan><path " + std::string(kTriangle) +
                         "/></tspan>Hello</text></g>");
  ASSERT_FALSE(doc.mesh_vertices.empty());
  for (const auto& v : doc.mesh_vertices) EXPECT_LE(v.local.x, 10);  // the text's transform is ignored
  EXPECT_EQ(doc.mesh_vertices[0].color, (std::array<float, 4>{1, 0, 0, 1}));
}

TEST(PdfWalk, ConsecutivePathsShareADrawItemAndImagesSplitThem) {
  const std::string path = "<path " + std::string(kTriangle) + "/>";
  // Two paths in a row extend one mesh item, so its count equals the whole vertex list.
  const auto two = build(path + path);
  ASSERT_EQ(two.draw_items.size(), 1u);
  EXPECT_EQ(two.draw_items[0].count, two.mesh_vertices.size());
  // The image between the paths closes the first mesh item to keep document order. The second mesh
  // item starts where the first ended, so the vertices stay in one unbroken array.
  const auto three = build(path + "<image " + image_href() + "/>" + path);
  ASSERT_EQ(three.draw_items.size(), 3u);
  EXPECT_EQ(three.draw_items[0].kind, kDrawMesh);
  EXPECT_EQ(three.draw_items[1], (PdfDrawItem{kDrawImage, 0, 0}));
  EXPECT_EQ(three.draw_items[2].kind, kDrawMesh);
  EXPECT_EQ(three.draw_items[2].first, three.draw_items[0].count);
  EXPECT_EQ(three.images[0].width, 4);  // an image without a size takes its pixel size
}

TEST(PdfWalk, ALineIsDrawnOnlyByAVisibleStroke) {
  // Two points enclose no area, so the default black fill yields no triangles. With a stroke, the
  // default width of 1 puts each vertex half a unit from the centre line.
  EXPECT_TRUE(build("<path d='M0 0 L10 0'/>").mesh_vertices.empty());
  const auto stroked = build("<path d='M0 0 L10 0' stroke='black'/>");
  EXPECT_FALSE(stroked.mesh_vertices.empty());
  for (const auto& v : stroked.mesh_vertices) EXPECT_FLOAT_EQ(std::abs(v.offset.y), 0.5f);
}

TEST(PdfWalk, NestingDeeperThan256GroupsIsNotDrawn) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<g>";
    s += "<path " + std::string(kTriangle) + "/>";
    for (int i = 0; i < depth; ++i) s += "</g>";
    return s;
  };
  // Both sides of the limit are checked: a path inside 256 groups is drawn and one inside 257 is
  // left out, without failing the build.
  EXPECT_FALSE(build(nested(256)).mesh_vertices.empty());
  EXPECT_TRUE(build(nested(257)).mesh_vertices.empty());
}

TEST(PdfDocument, ThePageBoxComesFromTheViewBoxElseTheSize) {
  struct Case {
    std::string attrs;
    std::array<float, 4> want;
  };
  // The view box needs four finite numbers and a positive area. Commas separate like spaces, and a
  // piece that is no number is skipped, so "0 0 612 x 792" still gives four. Otherwise width and
  // height supply a box at the origin, with units ignored, and failing those the page is 595.5 by
  // 842.25. The 1e39 case is out of range for a float, whose largest value is about 3.4e38.
  for (const auto& c : {Case{"viewBox='0 0 612 792'", {0, 0, 612, 792}}, Case{"viewBox='0,0 612,792'", {0, 0, 612, 792}},
                        Case{"viewBox='0 0 612'", {0, 0, 595.5f, 842.25f}},
                        Case{"viewBox='0 0 612 x 792'", {0, 0, 612, 792}},
                        Case{"width='612pt' height='792pt'", {0, 0, 612, 792}},
                        Case{"viewBox='1 2 3' width='10' height='20'", {0, 0, 10, 20}},
                        // A box without area would leave the page unscaled.
                        Case{"viewBox='0 0 0 0'", {0, 0, 595.5f, 842.25f}},
                        Case{"viewBox='0 0 0 0' width='10' height='20'", {0, 0, 10, 20}},
                        Case{"viewBox='0 0 -5 10'", {0, 0, 595.5f, 842.25f}},
                        Case{"viewBox='0 0 1e39 10'", {0, 0, 595.5f, 842.25f}},
                        Case{"width='0' height='-3'", {0, 0, 595.5f, 842.25f}}}) {
    const auto doc = build_pdf_document(page("", c.attrs));
    ASSERT_TRUE(doc) << c.attrs;
    EXPECT_EQ(doc->view_box, c.want) << c.attrs;
  }
}

// Glyphs come from the definitions, not from the uses: `c` is collected although nothing refers to
// it. A definition without a curve does not claim its id, so the second `a` wins and the third is
// ignored. `b` and `c` have the same path data and share an outline. The use of `empty` finds no
// glyph and leaves no placement.
TEST(PdfDocument, GlyphPathsAreCollectedOncePerIdAndShareOutlines) {
  const auto doc = build(
      "<defs><path id='a' d='M0 0'/><path id='a' d='M0 0 L1 0 L1 1 Z'/><path id='a' d='M0 0 L2 0 L2 2 Z'/>"
      "<path id='b' d='M0 0 L3 0 L3 3 Z' transform='scale(5)'/><path id='c' d='M0 0 L3 0 L3 3 Z'/>"
      "<path id='empty' d='M5 5'/></defs><use href='#a'/><use href='#b'/><use href='#empty'/>");
  ASSERT_EQ(doc.glyphs.size(), 3u);
  EXPECT_EQ(doc.glyphs[0].bounds, (Bounds{0, 0, 1, 1}));  // the second `a`, the first yields no curve
  EXPECT_EQ(doc.glyphs[1].outline, doc.glyphs[2].outline);
  EXPECT_EQ(doc.glyphs[1].bounds, (Bounds{0, 0, 3, 3}));  // a glyph path's transform leaves it alone
  EXPECT_EQ(doc.glyph_placements.size(), 2u);
}

TEST(PdfDocument, OnlyMalformedXmlFailsTheBuild) {
  struct Case {
    std::string text;
    bool document;
  };
  // Content never decides the outcome, form does: a note that is no SVG and a path with an
  // infinite coordinate both give a document. A DOCTYPE is refused even without entities. A prefix
  // may be declared on the element that uses it, even after the use, but its scope ends with that
  // element, so a declaration on an earlier sibling does not count.
  const Case cases[] = {
      {"<note><to>x</to></note>", true},
      {page("<path d='M0 0 L1e999 0 L5 5 Z'/>"), true},
      {"<!DOCTYPE svg><svg/>", false},
      {"<!DOCTYPE svg [<!ENTITY big 'xxxxxxxx'>]><svg><text>&big;</text></svg>", false},
      {"<svg><bad:path d='M0 0'/></svg>", false},
      {"<svg xmlns:bad='urn:x'><bad:path d='M0 0'/></svg>", true},
      {"<svg><bad:path d='M0 0' xmlns:bad='urn:x'/></svg>", true},
      {"<svg><path p:x='1' xmlns:p='urn:p'/></svg>", true},
      {"<svg><g xmlns:p='urn:p'/><p:path d='M0 0'/></svg>", false},
      {"<svg xmlns:p=''><p:path d='M0 0'/></svg>", false},
      {"<svg><path xlink:href='#a'/></svg>", false},
      {"<svg><g>", false},
      {"<svg/><svg/>", false},
      {"", false},
      {"not xml at all", false},
  };
  for (const auto& c : cases) EXPECT_EQ(build_pdf_document(c.text).has_value(), c.document) << c.text;
  const auto empty = build_pdf_document("<note><to>x</to></note>");
  EXPECT_TRUE(empty->glyphs.empty() && empty->mesh_vertices.empty() && empty->draw_items.empty());
  EXPECT_EQ(empty->view_box, (std::array<float, 4>{0, 0, 595.5f, 842.25f}));
}

// With 200,000 levels, a step that recursed once per level would risk running out of stack. Each
// level also declares the prefix again, and the innermost path uses it, so prefix checking has to
// cope with the full depth too. That path lies far below the 256 groups the walk enters, so the
// mesh can come only from the triangle after the nest, which shows that the walk carries on with
// the siblings.
TEST(PdfDocument, APageNestedFarDeeperThanTheWalkGoesStillBuilds) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<g xmlns:p='urn:p'>";
  deep += "<p:path d='M0 0 L1 0 L1 1 Z'/>";
  for (int i = 0; i < 200000; ++i) deep += "</g>";
  const auto doc = build_pdf_document(page(deep + "<path " + std::string(kTriangle) + "/>"));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->mesh_vertices.empty());
}

TEST(PdfDocument, HostilePagesEndInAPageOrNone) {
  // The fan-out chain, the lying PNG header, "1e999" coordinates, a DOCTYPE with entities, an
  // undeclared prefix, a use of its own ancestor.
  const bool document[] = {true, true, true, false, false, true};
  const auto pages = pdf_fixture::hostile_pages();
  ASSERT_EQ(pages.size(), std::size(document));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PdfBuildReport report;
    const auto doc = build_pdf_document(pages[i], {}, &report);
    EXPECT_EQ(doc.has_value(), document[i]) << i;
    // Pages that give no document have nothing further to check, and the lines below dereference
    // doc.
    if (!doc) continue;
    EXPECT_TRUE(doc->images.empty()) << i;
    if (i == 2) {
      EXPECT_TRUE(doc->mesh_vertices.empty() && doc->glyphs.empty()) << "a non-finite coordinate draws nothing";
    }
  }
}

TEST(PdfBudget, AFanOutChainOfUsesStopsAtTheBudgetAndTheRestOfThePageStays) {
  // Each level uses the one below it twice, so l30 stands for 2^30 placements, over a thousand
  // million, from about thirty short groups. Limits on text size or depth would not catch this;
  // counting the elements reached through references does.
  std::string defs = "<path id='glyph' d='M0 0 L1 0 L1 1 Z'/><g id='l0'><use href='#glyph'/></g>";
  for (int i = 1; i <= 30; ++i)
    defs += "<g id='l" + std::to_string(i) + "'><use href='#l" + std::to_string(i - 1) + "'/><use href='#l" +
            std::to_string(i - 1) + "'/></g>";
  PdfBuildReport report;
  const auto doc = build("<defs>" + defs + "</defs><path fill='red' " + std::string(kTriangle) +
                             "/><use href='#l30'/><path fill='blue' " + std::string(kTriangle) + "/>",
                         {}, &report);
  EXPECT_EQ(report.exceeded_limit, "referenced elements");
  EXPECT_LE(doc.glyph_placements.size(), PdfBuildLimits{}.referenced_elements);
  // One item holds both paths because glyph placements do not split a mesh run. Red at the front
  // and blue at the back show that the path after the exhausted use was still drawn.
  ASSERT_EQ(doc.draw_items.size(), 1u);
  EXPECT_EQ(doc.mesh_vertices.front().color[0], 1.0f);
  EXPECT_EQ(doc.mesh_vertices.back().color[2], 1.0f);
}

TEST(PdfBudget, EveryLimitStopsOnlyItsOwnWorkAndIsNamed) {
  const std::string body = "<defs><path id='g' d='M0 0 L1 0 L1 1 Z'/><image id='i' " + image_href() +
                           "/></defs><use href='#g'/><use href='#g'/><use href='#i'/><use href='#i'/>"
                           "<path " + std::string(kTriangle) + "/><path " + std::string(kTriangle) + "/>";
  struct Case {
    // A pointer to member lets each row name the one limit it lowers, while the rest keep their
    // defaults.
    std::uint64_t PdfBuildLimits::*limit;
    std::uint64_t value;
    std::string name;
    std::size_t glyphs, vertices, images;
  };
  const std::uint64_t image_bytes = 4 * 4 * 4;
  // Unrestricted, the body gives 2 glyphs, 6 vertices and 2 images, as the last row confirms. A
  // mesh limit of 3 admits the first triangle and refuses the second. A pixel limit of 128 bytes
  // is used up by 64 for the definition's decode and 64 for the first copy, so the second image is
  // dropped. The element limit ends the walk itself: after the two glyph uses, neither images nor
  // paths are reached.
  const Case cases[] = {
      {&PdfBuildLimits::glyph_placements, 1, "glyph placements", 1, 6, 2},
      {&PdfBuildLimits::mesh_vertices, 3, "mesh vertices", 2, 3, 2},
      {&PdfBuildLimits::image_placements, 1, "image placements", 2, 6, 1},
      // The definition's decode and every copy count.
      {&PdfBuildLimits::pixel_bytes, 2 * image_bytes, "pixel bytes", 2, 6, 1},
      {&PdfBuildLimits::elements, 3, "elements", 2, 0, 0},
      {&PdfBuildLimits::elements, 100, "", 2, 6, 2},
  };
  for (const auto& c : cases) {
    PdfBuildLimits limits;
    limits.*c.limit = c.value;
    PdfBuildReport report;
    const auto doc = build(body, limits, &report);
    EXPECT_EQ(report.exceeded_limit, c.name);
    EXPECT_EQ(doc.glyph_placements.size(), c.glyphs) << c.name;
    EXPECT_EQ(doc.mesh_vertices.size(), c.vertices) << c.name;
    EXPECT_EQ(doc.images.size(), c.images) << c.name;
  }
}

}  // namespace
