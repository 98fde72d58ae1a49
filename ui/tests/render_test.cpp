// The 2D renderer against Mesa's software GL: fills, corners, borders,
// shadows, gradients, tints, clips and custom primitives, read back as pixels.
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "render_fixture.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/picture.hpp"

namespace tarvel::ui {
namespace {

using testing::RenderTest;

// Captures by value, because the style runs later, when the arguments of this call are gone. The
// theme is ignored, so the colours expected below do not depend on it.
ContainerStyle filled(Background bg, Border border = {}, Shadow shadow = {}) {
  return [=](const Theme&) { return ContainerAppearance{std::nullopt, bg, border, shadow, true}; };
}

Element box(float w, float h, ContainerStyle style) {
  return container(space(Fixed(w), Fixed(h))).style(std::move(style));
}

// Puts the element's top-left corner at (x, y) by padding above and to the left only.
Element at(Element e, float x, float y) { return container(std::move(e)).padding({y, 0, 0, x}); }

TEST_F(RenderTest, FillCentreIsTheStyleColourExactly) {
  const Pixels p = draw(at(box(40, 30, filled(Color::hex(0xD8D8D8))), 10, 10), {60, 50}, "fill_d8");
  // The box covers 10 to 50 across and 10 to 40 down, so this is its centre. 0xD8 is 216, and the
  // exact comparison allows no rounding step on the way through the target.
  EXPECT_EQ(p.at(30, 25), (Pixels::Rgba{216, 216, 216, 255}));
  EXPECT_EQ(p.at(5, 5), (Pixels::Rgba{255, 255, 255, 255}));
}

TEST_F(RenderTest, EachCornerTakesItsOwnRadius) {
  // Rounded only on the left, as the left-tint card.
  const Pixels p = draw(at(box(60, 40, filled(Color::hex(0x7C3AED), Border{{}, 0, Radius(16, 0, 0, 16)})), 10, 10),
                        {80, 60}, "left_radii");
  const Pixels::Rgba violet{0x7C, 0x3A, 0xED, 255}, white{255, 255, 255, 255};
  // The centre of this pixel lies 14.5 from the arc's centre (26, 26) in each direction, about
  // 20.5 in all, which is outside the radius of 16.
  EXPECT_EQ(p.at(11, 11), white);       // top-left rounded away
  EXPECT_EQ(p.at(11, 48), white);       // bottom-left rounded away
  EXPECT_EQ(p.at(68, 10), violet);      // top-right square
  EXPECT_EQ(p.at(68, 49), violet);      // bottom-right square
  EXPECT_EQ(p.at(40, 30), violet);
}

TEST_F(RenderTest, BorderHasItsWidthInside) {
  const Pixels p = draw(at(box(40, 40, filled(Color::white(), Border{Color::black(), 3, Radius(0)})), 10, 10),
                        {60, 60}, "border_3", 1.0f, Color::hex(0x808080));
  // The box starts at x = 10, so a border of 3 fills columns 10, 11 and 12. Column 13 is already
  // the white fill, and column 9 still shows the grey ground, so nothing of the border lies
  // outside the bounds.
  EXPECT_EQ(p.at(10, 30), (Pixels::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.at(12, 30), (Pixels::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.at(13, 30), (Pixels::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(p.at(9, 30), (Pixels::Rgba{128, 128, 128, 255}));
}

TEST_F(RenderTest, ShadowReachesAboutItsBlurAndNoFurther) {
  const Shadow shadow{Color::black().with_alpha(0.5f), {0, 8}, 24};
  const Pixels p = draw(at(box(80, 40, filled(Color::white(), {}, shadow)), 40, 20), {160, 140}, "shadow_24",
                        1.0f, Color::hex(0xF0F0F0));
  // Column 80 is the middle of the card, which spans 40 to 120, so the side edges matter little
  // and the values change with the distance below it.
  const auto at_y = [&](std::uint32_t y) { return p.at(80, y).r; };
  EXPECT_LT(at_y(62), 215);      // just under the card: darker
  EXPECT_LT(at_y(62), at_y(75)); // fading with distance
  EXPECT_LT(at_y(75), at_y(95));
  // The card ends at 60; the offset of 8 and the blur of 24 take the shadow to 92 at most, so row
  // 110 keeps the ground's 0xF0.
  EXPECT_EQ(at_y(110), 240);     // beyond offset + blur: untouched
  EXPECT_EQ(p.at(80, 40), (Pixels::Rgba{255, 255, 255, 255})); // the card covers its shadow
}

TEST_F(RenderTest, GradientEndsAreItsStops) {
  const LinearGradient g{0.0f, {{0.0f, Color::hex(0xFF0000)}, {0.5f, Color::hex(0x00FF00)}, {1.0f, Color::hex(0x0000FF)}}};
  const Pixels p = draw(box(200, 20, filled(g)), {200, 20}, "gradient");
  // Pixel centres lie half a pixel in: the first is at 0.5 / 200 = 0.0025, already 0.5% of the way
  // to the green stop, or about one step of 255. The tolerance leaves room for that.
  EXPECT_TRUE(near(p.at(0, 10), {255, 0, 0, 255}, 4));
  EXPECT_TRUE(near(p.at(100, 10), {0, 255, 0, 255}, 4));
  EXPECT_TRUE(near(p.at(199, 10), {0, 0, 255, 255}, 4));
  // A quarter turn runs top to bottom.
  const LinearGradient down{1.5707964f, {{0.0f, Color::black()}, {1.0f, Color::white()}}};
  const Pixels q = draw(box(20, 200, filled(down)), {20, 200}, "gradient_down");
  // The second row's centre is at 1.5 / 200, about 2 of 255, and row 198 lies equally far from the
  // white end, about 253.
  EXPECT_LT(q.at(10, 1).r, 8);
  EXPECT_GT(q.at(10, 198).r, 247);
}

TEST_F(RenderTest, TintedSvgTakesTheTintWithItsOwnCoverage) {
  const auto source = PictureSource::from(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect x="0" y="0" width="5" height="10" fill="#ff0000"/><rect x="5" y="0" width="5" height="10" fill="#00ff00"/></svg>)");
  // One source is drawn twice in the same frame, first tinted and then plain, so the tint must
  // belong to the element and not stay with the source. Each copy is 40 wide and changes colour in
  // its middle, hence two samples a copy.
  const Pixels p = draw(row({svg(source).width(Fixed(40)).height(Fixed(40)).tint(Color::hex(0x222222)),
                             svg(source).width(Fixed(40)).height(Fixed(40))}),
                        {80, 40}, "svg_tint");
  EXPECT_EQ(p.at(10, 20), (Pixels::Rgba{0x22, 0x22, 0x22, 255}));
  EXPECT_EQ(p.at(30, 20), (Pixels::Rgba{0x22, 0x22, 0x22, 255}));
  EXPECT_EQ(p.at(50, 20), (Pixels::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(p.at(70, 20), (Pixels::Rgba{0, 255, 0, 255}));
}

TEST_F(RenderTest, ClippedContentStopsAtTheClip) {
  const Element wide = box(200, 20, filled(Color::hex(0x1F4FD6)));
  const Pixels p = draw(at(container(wide).width(Fixed(50)).clip(true), 10, 0), {120, 20}, "clip");
  EXPECT_EQ(p.at(30, 10), (Pixels::Rgba{0x1F, 0x4F, 0xD6, 255}));
  // The clip runs from 10 to 60, while the box inside is 200 wide: 59 is the last column drawn and
  // 61 is clearly past the edge.
  EXPECT_EQ(p.at(59, 10), (Pixels::Rgba{0x1F, 0x4F, 0xD6, 255}));
  EXPECT_EQ(p.at(61, 10), (Pixels::Rgba{255, 255, 255, 255}));
}

// Fills its bounds with green from a pass of its own.
class GreenPrimitive : public Primitive {
public:
  void prepare(const PrimitiveTarget& t) override {
    prepared = true;
    // The pipeline is built once, for the format of the first target, and kept; a later target has
    // to have that same format.
    if (pipeline) return;
    auto module = t.device.create_shader_module({"green", R"(
#ifdef TARVEL_VERTEX
void vs_main() {
  const vec2 c[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  gl_Position = vec4(c[VERTEX_INDEX], 0.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 color;
void fs_main() { color = vec4(0.0, 1.0, 0.0, 1.0); }
#endif
)"});
    ASSERT_TRUE(module.has_value()) << module.error().to_string();
    gpu::RenderPipelineDescriptor d;
    d.label = "green_pipeline";
    // Both stages come from one source, divided by the two macros; only the entry point differs
    // here. The shaders bind nothing, so no pipeline layout is set.
    d.vertex = {*module, "vs_main", {}};
    d.fragment = gpu::FragmentState{*module, "fs_main", {gpu::ColorTargetState{t.format}}};
    auto p = t.device.create_render_pipeline(d);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    pipeline = *p;
  }
  void render(const PrimitiveTarget& t) override {
    // Load keeps what the layers below have already drawn into the target; clearing here would
    // wipe the red box.
    gpu::RenderPass pass = t.encoder.begin_render_pass(
        {"green_pass", {gpu::RenderPassColorAttachment{t.target, {}, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}}, {}});
    pass.set_pipeline(pipeline);
    // The six vertices are two triangles over the whole clip space, so the viewport alone decides
    // where the green lands.
    pass.set_viewport(t.bounds.x, t.bounds.y, t.bounds.width, t.bounds.height, 0, 1);
    pass.draw(6);
    pass.end();
  }
  bool prepared{false};
  gpu::RenderPipeline pipeline{};
};

class GreenProgram : public ShaderProgram {
public:
  // Hands out the same primitive whatever the state and bounds, so its pipeline lasts and the test
  // can look at the object that was drawn.
  std::shared_ptr<Primitive> primitive(const WidgetState&, Rect) const override { return green; }
  std::shared_ptr<GreenPrimitive> green = std::make_shared<GreenPrimitive>();
};

TEST_F(RenderTest, ShaderPrimitiveDrawsBetweenTheLayersUnderAndOverIt) {
  auto program = std::make_shared<GreenProgram>();
  const Element layers = stack({box(100, 60, filled(Color::hex(0xFF0000))),
                                at(shader(program).width(Fixed(60)).height(Fixed(40)), 20, 10),
                                at(box(20, 20, filled(Color::hex(0x0000FF))), 40, 20)});
  const Pixels p = draw(layers, {100, 60}, "shader_between");
  EXPECT_TRUE(program->green->prepared);
  EXPECT_EQ(p.at(5, 5), (Pixels::Rgba{255, 0, 0, 255}));   // the layer under it
  // The primitive covers 20 to 80 across and 10 to 50 down, and this point is outside the blue
  // box. At (50, 30) all three overlap, so the colour there shows the order.
  EXPECT_EQ(p.at(25, 15), (Pixels::Rgba{0, 255, 0, 255})); // the primitive
  EXPECT_EQ(p.at(50, 30), (Pixels::Rgba{0, 0, 255, 255})); // the layer over it
}

TEST_F(RenderTest, ScaleDrawsAtDevicePixels) {
  const Pixels p = draw(at(box(10, 10, filled(Color::black())), 10, 10), {40, 40}, "scale_1_5", 1.5f);
  ASSERT_EQ(p.width, 60u);
  // At scale 1.5 the box from 10 to 20 covers device pixels 15 to 30, so 16 and 29 are inside and
  // 31 is outside.
  EXPECT_EQ(p.at(16, 16), (Pixels::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.at(29, 29), (Pixels::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.at(31, 31), (Pixels::Rgba{255, 255, 255, 255}));
}

// Reports a new image only when told to; counts its prepares and renders.
class CountingPrimitive : public Primitive {
public:
  // Draws nothing, so the counters are the only trace of which calls the renderer made.
  void prepare(const PrimitiveTarget&) override { ++prepares; }
  void render(const PrimitiveTarget&) override { ++renders; }
  bool changed() const override { return fresh; }
  int prepares{0}, renders{0};
  bool fresh{false};
};

// A window's frame that repeats the last one leaves the target alone; anything new in it (a
// colour, a place, another target, a primitive's new image) draws it. The primitive prepares
// every time, kept or not.
TEST_F(RenderTest, AFrameThatRepeatsTheLastIsKeptAndAnyChangeDrawsIt) {
  Renderer& renderer = offscreen->renderer();
  const auto target = [&] {
    return offscreen->device()
        .create_texture({"kept_target", {40, 30, 1}, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb,
                         gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}})
        .value();
  };
  const gpu::Texture first = target(), second = target();
  auto primitive = std::make_shared<CountingPrimitive>();
  // Builds a new list on each call, so a repeated frame has to be recognised by its contents and
  // not by being the same object. The primitive is shared between the lists.
  const auto list = [&](Color fill, float x) {
    DrawList l;
    l.quad({Rect{x, 2, 10, 10}, fill});
    l.shader({Rect{0, 15, 40, 15}, primitive});
    return l;
  };
  // Returns whether the renderer drew: true for a drawn frame, false for one it left alone. An
  // error also reads as false, after the failed expectation.
  const auto frame = [&](const DrawList& l, const gpu::Texture& t, bool keep = true) {
    auto drawn = renderer.render(offscreen->queue(), testing::shared_fonts(), l, {t, 1.0f, Color::white(), keep});
    EXPECT_TRUE(drawn.has_value());
    return drawn.value_or(false);
  };
  const Color red = Color::hex(0xFF0000), blue = Color::hex(0x0000FF);
  EXPECT_TRUE(frame(list(red, 2), first));
  EXPECT_FALSE(frame(list(red, 2), first));
  // Two frames have been asked for and one drawn: the kept one still called prepare, which gives a
  // primitive the chance to notice a change, but not render.
  EXPECT_EQ(primitive->prepares, 2);
  EXPECT_EQ(primitive->renders, 1);
  EXPECT_TRUE(frame(list(blue, 2), first));
  EXPECT_FALSE(frame(list(blue, 2), first));
  EXPECT_TRUE(frame(list(blue, 3), first));
  // The list is the same as the last one, but this texture has never held it, so the frame must be
  // drawn.
  EXPECT_TRUE(frame(list(blue, 3), second));
  EXPECT_FALSE(frame(list(blue, 3), second));
  primitive->fresh = true;
  EXPECT_TRUE(frame(list(blue, 3), second));
  // The flag stays set, and a primitive that reports a change draws every time, even with an
  // unchanged list and target.
  EXPECT_TRUE(frame(list(blue, 3), second));
  primitive->fresh = false;
  EXPECT_FALSE(frame(list(blue, 3), second));
  // Without the flag every frame is drawn.
  EXPECT_TRUE(frame(list(blue, 3), second, false));
  // One prepare for each of the eleven frames above, drawn or kept.
  EXPECT_EQ(primitive->prepares, 11);
}

// Fills its bounds with one colour and a spot of them with another from a pass of its own,
// under the clip it is given; says only the spot changed when it did.
class SpotPrimitive : public Primitive {
public:
  void prepare(const PrimitiveTarget& t) override {
    if (!pipeline) make(t);
    // Must run before shown_spot is replaced, or the old place would be lost. With bounds at (10,
    // 84), a spot moving from (10, 4) to (30, 2) reports places at (20, 88) and (40, 86). If it
    // only changes colour, both rectangles are the same.
    changed_spots = {shown_spot.translated({t.bounds.x, t.bounds.y}), spot.translated({t.bounds.x, t.bounds.y})};
    shown_spot = spot;
    // The spot's alpha is fixed at 1, so it covers the ground whatever alpha its colour has.
    const float ground[4] = {0.2f, 0.4f, 0.9f, 1.0f}, spot_fill[4] = {spot_colour.r, spot_colour.g, spot_colour.b, 1.0f};
    ASSERT_TRUE(t.queue.write_buffer(uniforms[0], 0, std::as_bytes(std::span(ground))).has_value());
    ASSERT_TRUE(t.queue.write_buffer(uniforms[1], 0, std::as_bytes(std::span(spot_fill))).has_value());
  }
  void render(const PrimitiveTarget& t) override {
    gpu::RenderPass pass = t.encoder.begin_render_pass(
        {"spot_pass", {gpu::RenderPassColorAttachment{t.target, {}, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}}, {}});
    pass.set_pipeline(pipeline);
    const auto scissor = [&](Rect r) {
      // In a partial frame the clip is the part being redrawn. Without this cut the pass would
      // paint over pixels that the frame is meant to keep.
      r = r.intersection(t.clip);
      pass.set_scissor_rect(std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.width), std::uint32_t(r.height));
    };
    // The viewport stays on the whole bounds for both draws; the scissor alone narrows the second
    // one to the spot, so the same six vertices serve for both.
    pass.set_viewport(t.bounds.x, t.bounds.y, t.bounds.width, t.bounds.height, 0, 1);
    scissor(t.bounds);
    pass.set_bind_group(0, groups[0]);
    pass.draw(6);
    // The spot comes second, since the ground covers the same pixels.
    scissor(spot.translated({t.bounds.x, t.bounds.y}));
    pass.set_bind_group(0, groups[1]);
    pass.draw(6);
    pass.end();
  }
  // The rectangles from damage() matter only together with this: they are filled in on every
  // prepare, yet the step that changes nothing sets fresh to false and expects no redraw.
  bool changed() const override { return fresh; }
  // Where the spot was and where it is.
  std::optional<std::vector<Rect>> damage() const override { return changed_spots; }
  Rect spot{10, 4, 12, 8}; // in its bounds
  Color spot_colour{1, 0.5f, 0};
  bool fresh{true};

private:
  void make(const PrimitiveTarget& t) {
    auto module = t.device.create_shader_module({"spot", R"(
layout(std140, binding = BINDING(0, 0)) uniform Fill { vec4 colour; } fill;
#ifdef TARVEL_VERTEX
void vs_main() {
  const vec2 c[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  gl_Position = vec4(c[VERTEX_INDEX], 0.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 color;
void fs_main() { color = fill.colour; }
#endif
)"});
    ASSERT_TRUE(module.has_value()) << module.error().to_string();
    auto layout = t.device.create_bind_group_layout(
        {"spot_layout", {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::UniformBuffer}}});
    ASSERT_TRUE(layout.has_value());
    // Each colour needs its own buffer: both are written before the pass runs, so a single one
    // would give both draws the last colour.
    for (std::size_t i = 0; i < 2; ++i) {
      // Four floats of four bytes, the size of the one vec4 in the uniform block.
      auto buffer = t.device.create_buffer({"spot_fill", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
      ASSERT_TRUE(buffer.has_value());
      uniforms[i] = *buffer;
      auto group = t.device.create_bind_group({"spot_group", *layout, {{0, gpu::BufferBinding{uniforms[i]}}}});
      ASSERT_TRUE(group.has_value());
      groups[i] = *group;
    }
    auto pipeline_layout = t.device.create_pipeline_layout({"spot_pipeline_layout", {*layout}});
    ASSERT_TRUE(pipeline_layout.has_value());
    gpu::RenderPipelineDescriptor d;
    d.label = "spot_pipeline";
    // Unlike the green primitive, this one reads a uniform, so the pipeline has to know the bind
    // group layout.
    d.layout = *pipeline_layout;
    d.vertex = {*module, "vs_main", {}};
    d.fragment = gpu::FragmentState{*module, "fs_main", {gpu::ColorTargetState{t.format}}};
    auto p = t.device.create_render_pipeline(d);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    pipeline = *p;
  }
  // Takes its value from spot, which has to be declared above it to be initialised first. The
  // first prepare then reports the spot's starting place twice.
  Rect shown_spot{spot};
  std::vector<Rect> changed_spots{};
  gpu::RenderPipeline pipeline{};
  gpu::Buffer uniforms[2]{};
  gpu::BindGroup groups[2]{};
};

// What the partial-frame test draws: quads of every kind, a clip, a picture, a caret that
// comes and goes, and the spot primitive.
struct PartialScene {
  struct Box {
    Rect bounds;
    Background fill;
    Border border{};
    Shadow shadow{};
  };
  // The steps of the test reach boxes 1, 3 and 4 by index, and the boxes are painted in this
  // order, so a new one belongs at the end.
  std::vector<Box> boxes{
      {{0, 0, 146, 100}, Color::hex(0xF4F4F0)}, // the clear colour shows on the right
      {{8, 8, 50, 30}, Color::hex(0xFFB74D), {Color::hex(0x202020), 2, Radius(6)}},
      {{70, 10, 60, 24}, LinearGradient{0.6f, {{0, Color::hex(0x3366FF)}, {0.5f, Color::hex(0xFFFFFF)}, {1, Color::hex(0xFF3366)}}}},
      {{20, 50, 40, 30}, Color::white(), {Color::transparent(), 0, Radius(8)}, {Color{0, 0, 0, 0.4f}, {0, 3}, 6}},
      {{120, 60, 30, 30}, Color::hex(0x66BB6A), {Color::transparent(), 0, Radius(15)}},
  };
  Rect clip{64, 40, 50, 50};
  // Starts eight pixels left of the clip, so its left border is cut off and a wrong clip shows at
  // once.
  Rect inside_clip{56, 44, 40, 40};
  // Partly transparent, so that painting it again over its old pixels, without redrawing what lies
  // beneath, would give a different colour.
  Color inside{0.1f, 0.6f, 0.8f, 0.7f};
  std::shared_ptr<ImageData> picture = checker(1);
  Rect picture_at{122, 38, 16, 16};
  bool caret{false};
  Rect primitive_at{10, 84, 60, 14};

  // The key changes the pixels as well as the identity: key 1 starts with a light square and has
  // green 60, key 2 starts with a dark one and has green 120. Above key 4 the green value would
  // wrap around.
  static std::shared_ptr<ImageData> checker(std::uint64_t key) {
    auto image = std::make_shared<ImageData>(ImageData{key, 4, 4, std::vector<std::uint8_t>(64)});
    for (std::size_t i = 0; i < 16; ++i) {
      const bool dark = ((i % 4) + (i / 4) + key) % 2 == 0;
      image->pixels[i * 4] = dark ? 40 : 230;
      image->pixels[i * 4 + 1] = std::uint8_t(key * 60);
      image->pixels[i * 4 + 2] = dark ? 200 : 30;
      image->pixels[i * 4 + 3] = dark ? 255 : 128;
    }
    return image;
  }
  DrawList list(const std::shared_ptr<SpotPrimitive>& primitive) const {
    DrawList l;
    for (const Box& b : boxes) l.quad({b.bounds, b.fill, b.border, b.shadow});
    l.push_clip(clip);
    l.quad({inside_clip, inside, {Color::hex(0x000000), 1, Radius(4)}});
    // One and a half pixels wide, so its edge falls inside a pixel column that has to be redrawn
    // as a whole.
    if (caret) l.quad({{80, 50, 1.5f, 14}, Color::hex(0x1A73E8)});
    l.pop_clip();
    l.image({picture_at, picture, 0.9f});
    l.shader({primitive_at, primitive});
    return l;
  }
};

// A frame drawn over the last one only where it changed leaves the same pixels as the whole
// frame drawn afresh, and draws no more than the change: a recolour, a move (shadow included),
// a caret that comes and goes, a clip, a new picture, the primitive's own change, two changes
// far apart, a move over the bare clear colour, a new clear colour.
TEST_F(RenderTest, APartialFrameEqualsTheWholeFrameAndDrawsOnlyWhatChanged) {
  Renderer& renderer = offscreen->renderer();
  const gpu::Device& device = offscreen->device();
  // The whole frames come from a renderer of their own, which knows no last frame.
  auto afresh = Renderer::create(device, gpu::TextureFormat::Rgba8UnormSrgb);
  // Both renderers share the device and the format, which lets the one primitive use its pipeline
  // with either.
  ASSERT_TRUE(afresh.has_value());
  constexpr std::uint32_t kW = 160, kH = 100;
  const auto texture = [&](const char* label) {
    return device
        .create_texture({label, {kW, kH, 1}, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb,
                         gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst, {}})
        .value();
  };
  // The partial frames all go to this one texture, because each builds on the pixels the last one
  // left there.
  const gpu::Texture kept = texture("partial_kept");
  auto primitive = std::make_shared<SpotPrimitive>();
  PartialScene scene;
  Color clear = Color::white();
  const auto draw = [&](const gpu::Texture& target, bool partial) {
    // The keep flag is false for both renderers, so the partial flag alone decides how much is
    // drawn.
    auto drawn = (partial ? renderer : **afresh).render(offscreen->queue(), testing::shared_fonts(), scene.list(primitive),
                                 {target, 1.0f, clear, false, partial});
    EXPECT_TRUE(drawn.has_value()) << drawn.error().to_string();
    auto bytes = offscreen->queue().read_texture(target);
    EXPECT_TRUE(bytes.has_value());
    // If reading back fails, zeros of the full size stand in, so the comparison loops still have
    // every pixel to read.
    return Pixels{kW, kH, bytes.value_or(std::vector<std::uint8_t>(kW * kH * 4))};
  };
  draw(kept, true);
  ASSERT_FALSE(renderer.last_redrawn().has_value()) << "the first frame is drawn whole";

  struct Step {
    const char* name;
    std::function<void()> change;
    // The limits leave a small margin: the 50 × 30 box may redraw 54 × 34, two pixels more on each
    // side, and the caret of 1.5 × 14 gets 4 × 16.
    float most_area; // of what the frame may redraw; negative: the whole target
  };
  // The changes add up, since the scene is never reset: each step starts from what the one before
  // left, so moving one shifts the ground for all that follow.
  const Step steps[] = {
      {"nothing", [&] { primitive->fresh = false; }, 0},
      {"recolour", [&] { scene.boxes[1].fill = Color::hex(0x42A5F5); }, 54 * 34},
      {"move_with_shadow", [&] { scene.boxes[3].bounds.x += 6; }, 2 * 60 * 50},
      {"caret_on", [&] { scene.caret = true; }, 4 * 16},
      {"caret_off", [&] { scene.caret = false; }, 4 * 16},
      {"clip", [&] { scene.clip.width = 30; }, 50 * 50},
      {"picture", [&] { scene.picture = PartialScene::checker(2); }, 16 * 16},
      {"primitive_spot", [&] { primitive->fresh = true; primitive->spot_colour = {0, 0.8f, 0.3f}; }, 12 * 8},
      {"spot_moves", [&] { primitive->spot = {30, 2, 20, 10}; }, 12 * 8 + 20 * 10},
      {"far_apart", [&] {
         // The two steps before left this set; with it on, the spot's rectangles would be added to
         // the area counted here.
         primitive->fresh = false;
         // One rectangle around both boxes would be more than 140 × 80, far over the 2860 pixels
         // allowed, so the two changes have to be redrawn separately.
         scene.boxes[1].fill = Color::hex(0xAB47BC);
         scene.boxes[4].fill = Color::hex(0xEF5350);
       }, 54 * 34 + 32 * 32},
      {"over_the_clear_colour", [&] { scene.boxes[4].bounds.x = 128; }, 32 * 32 + 10 * 32},
      {"clear", [&] { clear = Color::hex(0xEEEEEE); }, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The partial frame has to come first. The primitive is shared, and the prepare for the whole
    // frame would take the spot's old place as already shown, hiding a move from the partial one.
    const Pixels partial = draw(kept, true);
    const std::optional<std::vector<Rect>> redrawn = renderer.last_redrawn();
    // A new texture for each step, so nothing left from an earlier frame can make up for a missing
    // draw.
    const Pixels whole = draw(texture("partial_whole"), false);
    ASSERT_TRUE(write_png(partial, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/partial_" + step.name + ".png"));
    // Counts every differing pixel, but only the first three are printed, so a badly wrong frame
    // does not flood the log.
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x)
        if (partial.at(x, y) != whole.at(x, y) && differing++ < 3)
          ADD_FAILURE() << "at " << x << "," << y << ": " << partial.at(x, y) << " drawn whole " << whole.at(x, y);
    EXPECT_EQ(differing, 0u);
    if (step.most_area < 0) {
      // A new clear colour can show anywhere, so there is no list of parts, just as for the first
      // frame.
      EXPECT_FALSE(redrawn.has_value());
      continue;
    }
    ASSERT_TRUE(redrawn.has_value());
    // Parts that overlap are counted twice, so splitting a change into overlapping rectangles also
    // uses up the allowance.
    float area = 0;
    for (const Rect& r : *redrawn) area += r.width * r.height;
    std::string parts;
    for (const Rect& r : *redrawn)
      parts += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    EXPECT_LE(area, step.most_area) << parts;
    // Catches a change that went unnoticed, which the upper limit alone would let pass. Only the
    // step that changes nothing may have an area of zero.
    EXPECT_EQ(area == 0, step.most_area == 0);
  }
}

} // namespace
} // namespace tarvel::ui
