/*
 * Turns a list of 2D draw commands into GPU work and draws as little as the target's last frame
 * allows. create() builds the layouts, pipelines and placeholder textures once. render() then
 * flattens the commands into GpuInstance values cut into batches, brings the textures up to date,
 * lets the primitives prepare, and compares the resulting Drawn list with the one kept from the
 * last frame. From that it skips the frame, redraws a few rectangles or redraws the whole target,
 * in command order throughout. The state between frames lives in Renderer::Gpu, whose `last` may
 * only describe a frame the target really holds.
 */
#include "tarvel/ui/render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "render/ui_shader.hpp"

namespace tarvel::ui {
namespace {

// One instance as the shader's storage buffer reads it, field for field like its struct Instance,
// so a change here needs the same change there. Values a kind does not use stay zero;
// shader_kind(), the shader and the comparison of frames rely on that.
struct alignas(16) GpuInstance {
  float rect[4];
  float radii[4];
  float color[4];
  float border_color[4];
  float params[4];
  float uv[4];
  float clip[4];
  float extra[4];
  float stop_colors[kMaxGradientStops][4];
  float stop_offsets[kMaxGradientStops];
};
// Eight vec4s, eight stop colours and eight packed offsets make 128 + 128 + 32 = 288 bytes. No
// padding is left, so the memcmp in Drawn compares nothing but real values.
static_assert(sizeof(GpuInstance) == 18 * 16);

void put(float (&out)[4], Color c) { out[0] = c.r; out[1] = c.g; out[2] = c.b; out[3] = c.a; }

enum Kind : int { kQuad = 0, kShadow = 1, kMask = 2, kColorGlyph = 3, kPicture = 4 };
// The shader's builds: one per kind, and quads with a gradient apart.
constexpr int kGradientQuad = 5, kShaderKinds = 6;

// A gradient quad gets pipeline 5, but its params[0] stays 0, so the vertex shader and painted()
// still treat it as a quad and grow it by one pixel.
int shader_kind(const GpuInstance& i) {
  const int kind = int(i.params[0]);
  return kind == kQuad && i.params[3] > 0 ? kGradientQuad : kind;
}

// One thing a frame draws, in order: an instance with its picture, or a primitive's place.
struct Drawn {
  GpuInstance instance{};
  // The picture's key, 0 for none. The instance holds only texture coordinates, so two pictures
  // shown in the same place differ here alone.
  std::uint64_t picture{0};
  // For a primitive only its place is compared; changes inside it come from its changed() and
  // damage().
  bool primitive{false};
  Rect bounds{}, clip{}; // a primitive's, device pixels
  // The instance is compared bit by bit: identical NaNs count as equal, while 0 and -0 count as
  // different and cost only a redraw.
  bool operator==(const Drawn& o) const {
    return picture == o.picture && primitive == o.primitive && bounds == o.bounds && clip == o.clip &&
           std::memcmp(&instance, &o.instance, sizeof(GpuInstance)) == 0;
  }
};

// The device pixels a drawn thing can touch: its quad as the vertex shader grows it, clipped.
Rect painted(const Drawn& d) {
  if (d.primitive) return d.bounds.intersection(d.clip);
  const GpuInstance& i = d.instance;
  const int kind = int(i.params[0]);
  // These margins must match vs_main, or pixels at the rim of a changed thing would be left stale.
  // A shadow with blur 8 grows by 8 * 1.5 + 1 = 13 pixels on each side, a quad by the one pixel
  // its smoothed edge needs.
  const float grow = kind == kShadow ? i.params[2] * 1.5f + 1.0f : kind == kQuad ? 1.0f : 0.0f;
  const Rect r{i.rect[0] - grow, i.rect[1] - grow, i.rect[2] + 2 * grow, i.rect[3] + 2 * grow};
  return r.intersection({i.clip[0], i.clip[1], i.clip[2] - i.clip[0], i.clip[3] - i.clip[1]});
}

// Whole pixels around `r`, inside `within`; empty when nothing is left (NaN included).
Rect whole_pixels(Rect r, const Rect& within) {
  const float x0 = std::floor(r.x), y0 = std::floor(r.y), x1 = std::ceil(r.right()), y1 = std::ceil(r.bottom());
  // The comparisons are negated because any comparison with NaN is false. An x range of 10.2 to
  // 13.7 becomes 10 to 14, so a partly covered pixel is redrawn in full.
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return Rect{x0, y0, x1 - x0, y1 - y0}.intersection(within);
}

Rect box(const Rect& a, const Rect& b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

// A shared edge counts as touching, so neighbours merge too: 0 to 10 and 10 to 20 become 0 to 20.
bool touch(const Rect& a, const Rect& b) {
  return a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
}

// Past this many rectangles the changed parts are drawn as one box.
constexpr std::size_t kMaxRegions = 8;

// The changed parts as a few rectangles that do not meet.
std::vector<Rect> regions(std::vector<Rect> rects) {
  auto boxed = [](const std::vector<Rect>& all) {
    Rect b = all.front();
    for (const Rect& r : all) b = box(b, r);
    return std::vector<Rect>{b};
  };
  // Merging compares pairs and starts over after each hit, so more than 64 rectangles skip it and
  // become one box at once.
  if (rects.size() > kMaxRegions * kMaxRegions) return boxed(rects);
  // A merged box can reach rectangles that neither of its parts touched, so the search restarts
  // until a full pass finds no pair. With the results apart, no pixel is drawn by two parts or
  // counted twice in the area that render() sums.
  for (bool merging = true; merging;) {
    merging = false;
    for (std::size_t i = 0; i < rects.size() && !merging; ++i)
      for (std::size_t j = i + 1; j < rects.size(); ++j)
        if (touch(rects[i], rects[j])) {
          rects[i] = box(rects[i], rects[j]);
          rects.erase(rects.begin() + std::ptrdiff_t(j));
          merging = true;
          break;
        }
  }
  return rects.size() > kMaxRegions ? boxed(rects) : rects;
}

} // namespace

struct Renderer::Gpu {
  gpu::Device device;
  gpu::TextureFormat format;
  // Indexed by shader_kind(), so entry n must be built with UI_KIND n.
  gpu::RenderPipeline pipelines[kShaderKinds];
  gpu::BindGroupLayout globals_layout, textures_layout;
  gpu::Buffer globals;
  gpu::Buffer instances;
  gpu::Sampler linear;
  gpu::Texture mask, color, blank;
  std::uint64_t mask_generation{~0ull}, color_generation{~0ull};
  // An uploaded picture and the bind group that shows it. The group also binds both atlases, so it
  // goes stale when either atlas texture is replaced.
  struct Picture {
    gpu::Texture texture;
    gpu::BindGroup group;
    // Cleared and set again on each frame that gets as far as the pictures; those still unset are
    // then dropped.
    bool used{true};
  };
  std::unordered_map<std::uint64_t, Picture> pictures;
  gpu::BindGroup default_textures;
  // What the last frame drew, to tell a repeated frame and the parts of one that changed.
  struct LastFrame {
    gpu::Texture target;
    std::vector<Drawn> drawn;
    std::optional<Color> clear;
    float scale;
  };
  // Empty means the target's content is unknown, which forces the next frame to be drawn whole.
  std::optional<LastFrame> last;
  // The clear colour over a whole target, copied under the redrawn parts of a partial frame:
  // the same pixels a clearing pass would leave.
  struct ClearSource {
    gpu::Texture texture;
    Color color;
  };
  std::optional<ClearSource> clear_source;

  std::expected<gpu::Texture, gpu::Error> texture(const std::string& label, std::uint32_t w, std::uint32_t h,
                                                  gpu::TextureFormat f) const {
    return device.create_texture({label, {w, h, 1}, 1, 1, f,
                                  gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst, {}});
  }
  // Binds the current atlas textures with one picture. It must be called again for each group in
  // use once `mask` or `color` is replaced, as upload_atlas does.
  std::expected<gpu::BindGroup, gpu::Error> textures_group(const gpu::Texture& picture) const {
    return device.create_bind_group({"ui_textures", textures_layout,
                                     {{0, mask.create_view()}, {1, linear}, {2, color.create_view()}, {3, linear},
                                      {4, picture.create_view()}, {5, linear}}});
  }
};

Renderer::Renderer(std::unique_ptr<Gpu> gpu) : gpu_(std::move(gpu)) {}
// Defined here because destroying the unique_ptr needs the complete Gpu type.
Renderer::~Renderer() = default;

std::expected<std::unique_ptr<Renderer>, gpu::Error> Renderer::create(const gpu::Device& device,
                                                                      gpu::TextureFormat format) {
  using namespace gpu;
  auto g = std::make_unique<Gpu>();
  g->device = device;
  g->format = format;
  auto globals_layout = device.create_bind_group_layout(
      {"ui_globals_layout",
       {{.binding = 0, .visibility = ShaderStage::Vertex | ShaderStage::Fragment, .type = BindingType::UniformBuffer},
        {.binding = 1, .visibility = ShaderStage::Vertex | ShaderStage::Fragment, .type = BindingType::StorageBuffer}}});
  if (!globals_layout) return std::unexpected(globals_layout.error());
  // Each texture names the sampler one binding above it. textures_group() fills the same six
  // slots, and the shader declares its samplers at 0, 2 and 4.
  auto textures_layout = device.create_bind_group_layout(
      {"ui_textures_layout",
       {{.binding = 0, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 1},
        {.binding = 1, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler},
        {.binding = 2, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 3},
        {.binding = 3, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler},
        {.binding = 4, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 5},
        {.binding = 5, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler}}});
  if (!textures_layout) return std::unexpected(textures_layout.error());
  g->globals_layout = *globals_layout;
  g->textures_layout = *textures_layout;
  // The order sets the group numbers: globals and instances are group 0, textures group 1, as in
  // the shader's BINDING() and in set_bind_group.
  auto layout = device.create_pipeline_layout({"ui_pipeline_layout", {*globals_layout, *textures_layout}});
  if (!layout) return std::unexpected(layout.error());
  for (int kind = 0; kind < kShaderKinds; ++kind) {
    // The define has to come before the shader text, whose #if lines choose the fragment code by
    // it.
    const std::string source = "#define UI_KIND " + std::to_string(kind) + "\n" + detail::kUiShader;
    auto module = device.create_shader_module({"ui_shader", source});
    if (!module) return std::unexpected(module.error());
    RenderPipelineDescriptor pd;
    pd.label = "ui_pipeline";
    pd.layout = *layout;
    pd.vertex = {*module, "vs_main", {}};
    pd.fragment = FragmentState{*module, "fs_main", {ColorTargetState{format, BlendState::premultiplied_alpha()}}};
    auto pipeline = device.create_render_pipeline(pd);
    if (!pipeline) return std::unexpected(pipeline.error());
    g->pipelines[kind] = *pipeline;
  }
  // Room for one vec4: target width, height, the sRGB flag and a spare value.
  auto globals = device.create_buffer({"ui_globals", 16, BufferUsage::Uniform | BufferUsage::CopyDst});
  if (!globals) return std::unexpected(globals.error());
  g->globals = *globals;
  auto linear = device.create_sampler({.label = "ui_linear", .mag_filter = FilterMode::Linear,
                                       .min_filter = FilterMode::Linear});
  if (!linear) return std::unexpected(linear.error());
  g->linear = *linear;
  auto mask = g->texture("ui_mask_atlas", 1, 1, TextureFormat::R8Unorm);
  auto color = g->texture("ui_color_atlas", 1, 1, TextureFormat::Rgba8Unorm);
  auto blank = g->texture("ui_blank_picture", 1, 1, TextureFormat::Rgba8Unorm);
  if (!mask || !color || !blank) return std::unexpected(!mask ? mask.error() : !color ? color.error() : blank.error());
  g->mask = *mask;
  g->color = *color;
  g->blank = *blank;
  auto group = g->textures_group(g->blank);
  if (!group) return std::unexpected(group.error());
  g->default_textures = *group;
  return std::unique_ptr<Renderer>(new Renderer(std::move(g)));
}

// Returns false only when the frame repeats the last one and the caller asked to keep it; the
// target is then left alone. An error returned after `last` is reset makes the next call draw the
// whole target, since nothing is known of what it shows.
std::expected<bool, gpu::Error> Renderer::render(const gpu::Queue& queue, FontSystem& fonts, const DrawList& list,
                                                 const Frame& frame) {
  using namespace gpu;
  Gpu& g = *gpu_;
  const float s = frame.scale;
  const auto tw = static_cast<float>(frame.target.width()), th = static_cast<float>(frame.target.height());

  // A batch is a run of instances drawn with one picture, or one primitive.
  struct Batch {
    std::uint32_t first{0}, count{0};
    const ImageData* picture{nullptr};
    const ShaderPrimitive* primitive{nullptr};
    Rect clip{};
  };
  std::vector<GpuInstance> instances;
  std::vector<std::uint64_t> instance_pictures; // each instance's own, where its batch binds one for all
  std::vector<Batch> batches;
  std::vector<Rect> clips{{0, 0, tw, th}};
  // From the list's units to device pixels, which the shader, clips and scissors all use. At scale
  // 1.5, {10, 20, 30, 40} becomes {15, 30, 45, 60}.
  auto scaled = [s](Rect r) { return Rect{r.x * s, r.y * s, r.width * s, r.height * s}; };
  auto add = [&](GpuInstance inst, const ImageData* picture) {
    const Rect& c = clips.back();
    inst.clip[0] = c.x; inst.clip[1] = c.y; inst.clip[2] = c.right(); inst.clip[3] = c.bottom();
    // A new batch starts only after a primitive or when a second picture would need the slot;
    // quads and glyphs fit in any batch since they do not sample it. Quad, picture A, glyph,
    // picture B gives two batches: the first three, then B.
    if (batches.empty() || batches.back().primitive || (picture && batches.back().picture && batches.back().picture != picture)) {
      batches.push_back({static_cast<std::uint32_t>(instances.size()), 0, picture, nullptr, {}});
    }
    // A batch begun without a picture takes the first one that joins it, which changes nothing for
    // the instances already there.
    if (picture) batches.back().picture = picture;
    ++batches.back().count;
    instances.push_back(inst);
    instance_pictures.push_back(picture ? picture->key : 0);
  };

  for (const DrawCommand& command : list.commands()) {
    if (const auto* q = std::get_if<QuadPrimitive>(&command)) {
      const Rect r = scaled(q->bounds);
      const Radius& rad = q->border.radius;
      // Added before its quad so that the quad covers it. The shadow keeps the quad's size and
      // only moves by the offset; the shader makes room for the blur.
      if (q->shadow.color.a > 0) {
        GpuInstance sh{};
        const Rect sr = r.translated({q->shadow.offset.x * s, q->shadow.offset.y * s});
        sh.rect[0] = sr.x; sh.rect[1] = sr.y; sh.rect[2] = sr.width; sh.rect[3] = sr.height;
        sh.radii[0] = rad.top_left * s; sh.radii[1] = rad.top_right * s;
        sh.radii[2] = rad.bottom_right * s; sh.radii[3] = rad.bottom_left * s;
        put(sh.color, q->shadow.color);
        sh.params[0] = kShadow;
        sh.params[2] = q->shadow.blur_radius * s;
        add(sh, nullptr);
      }
      GpuInstance inst{};
      inst.rect[0] = r.x; inst.rect[1] = r.y; inst.rect[2] = r.width; inst.rect[3] = r.height;
      inst.radii[0] = rad.top_left * s; inst.radii[1] = rad.top_right * s;
      inst.radii[2] = rad.bottom_right * s; inst.radii[3] = rad.bottom_left * s;
      inst.params[0] = kQuad;
      inst.params[1] = q->border.width * s;
      put(inst.border_color, q->border.color);
      if (const auto* solid = std::get_if<Color>(&q->background)) {
        put(inst.color, *solid);
      } else if (const auto* grad = std::get_if<LinearGradient>(&q->background)) {
        // Stops past the limit are dropped: with ten, the first eight are used. A gradient with no
        // stops leaves count and colour at zero, so only its border can show.
        const std::size_t n = std::min(grad->stops.size(), kMaxGradientStops);
        inst.params[3] = static_cast<float>(n);
        inst.extra[0] = grad->angle;
        for (std::size_t i = 0; i < n; ++i) {
          put(inst.stop_colors[i], grad->stops[i].color);
          inst.stop_offsets[i] = grad->stops[i].offset;
        }
      }
      // A quad that would add nothing costs no instance. One with a clear background still counts
      // if it has a border with both width and alpha.
      const bool visible = inst.color[3] > 0 || inst.params[3] > 0 || (inst.params[1] > 0 && q->border.color.a > 0);
      if (visible) add(inst, nullptr);
    } else if (const auto* gl = std::get_if<GlyphPrimitive>(&command)) {
      const AtlasImage& atlas = gl->atlas == GlyphAtlas::Mask ? fonts.mask_atlas() : fonts.color_atlas();
      GpuInstance inst{};
      const Rect r = scaled(gl->bounds);
      inst.rect[0] = r.x; inst.rect[1] = r.y; inst.rect[2] = r.width; inst.rect[3] = r.height;
      put(inst.color, gl->color);
      inst.params[0] = gl->atlas == GlyphAtlas::Mask ? kMask : kColorGlyph;
      // The source rectangle is in atlas texels and the shader wants fractions: x 64 in an atlas
      // 512 wide gives 0.125. A resized atlas therefore changes the instance too.
      inst.uv[0] = gl->source.x / atlas.width; inst.uv[1] = gl->source.y / atlas.height;
      inst.uv[2] = gl->source.right() / atlas.width; inst.uv[3] = gl->source.bottom() / atlas.height;
      add(inst, nullptr);
    } else if (const auto* im = std::get_if<ImagePrimitive>(&command)) {
      // An image without width is skipped here, before a texture of no width could be asked for.
      if (!im->image || im->image->width == 0) continue;
      GpuInstance inst{};
      const Rect r = scaled(im->bounds);
      inst.rect[0] = r.x; inst.rect[1] = r.y; inst.rect[2] = r.width; inst.rect[3] = r.height;
      inst.params[0] = kPicture;
      inst.uv[2] = 1; inst.uv[3] = 1;
      inst.extra[1] = im->opacity;
      // extra[2] tells the shader a tint is present, as a tint of all zeros would otherwise look
      // like none. The tint replaces the picture's colour and multiplies its alpha.
      if (im->tint) { put(inst.color, *im->tint); inst.extra[2] = 1; }
      add(inst, im->image.get());
    } else if (const auto* sp = std::get_if<ShaderPrimitive>(&command)) {
      // The primitive gets a batch of its own with no instances, which keeps its place between
      // what comes before and after. Its clip is stored here because no instance carries it.
      batches.push_back({static_cast<std::uint32_t>(instances.size()), 0, nullptr, sp, clips.back()});
    } else if (const auto* pc = std::get_if<PushClip>(&command)) {
      clips.push_back(scaled(pc->bounds).intersection(clips.front()));
    } else if (std::holds_alternative<PopClip>(command)) {
      // The first entry, the target itself, is never popped, so clips.back() stays valid even
      // after a pop too many.
      if (clips.size() > 1) clips.pop_back();
    }
  }

  // Atlases, pictures and instances go up before the passes.
  bool uploaded = false, atlas_uploaded = false;
  auto upload_atlas = [&](const AtlasImage& atlas, Texture& texture, std::uint64_t& generation, TextureFormat f,
                          const char* label) -> std::expected<void, Error> {
    // Pixels are sent only when the atlas has a new generation or width; most frames end here.
    if (atlas.generation == generation && texture.width() == atlas.width) return {};
    uploaded = atlas_uploaded = true;
    // A texture cannot change its size, so a new one is made. Groups made earlier still bind the
    // old one: the default group is rebuilt, and the pictures are dropped so that the loop below
    // uploads them again with fresh groups.
    if (texture.width() != atlas.width || texture.height() != atlas.height) {
      auto t = g.texture(label, atlas.width, atlas.height, f);
      if (!t) return std::unexpected(t.error());
      texture = *t;
      auto group = g.textures_group(g.blank);
      if (!group) return std::unexpected(group.error());
      g.default_textures = *group;
      g.pictures.clear();
    }
    generation = atlas.generation;
    return queue.write_texture({texture}, std::as_bytes(std::span(atlas.pixels)),
                               {0, atlas.width * atlas.channels, atlas.height}, {atlas.width, atlas.height, 1});
  };
  if (auto r = upload_atlas(fonts.mask_atlas(), g.mask, g.mask_generation, TextureFormat::R8Unorm, "ui_mask_atlas"); !r)
    return std::unexpected(r.error());
  if (auto r = upload_atlas(fonts.color_atlas(), g.color, g.color_generation, TextureFormat::Rgba8Unorm, "ui_color_atlas"); !r)
    return std::unexpected(r.error());
  for (auto& [key, picture] : g.pictures) picture.used = false;
  for (const Batch& b : batches) {
    if (!b.picture) continue;
    // Pictures are known by key alone. Once a key is stored its pixels are not read again, so
    // changed pixels show only under a new key.
    auto it = g.pictures.find(b.picture->key);
    if (it == g.pictures.end()) {
      auto t = g.texture("ui_picture", b.picture->width, b.picture->height, TextureFormat::Rgba8Unorm);
      if (!t) return std::unexpected(t.error());
      if (auto w = queue.write_texture({*t}, std::as_bytes(std::span(b.picture->pixels)),
                                       {0, b.picture->width * 4, b.picture->height},
                                       {b.picture->width, b.picture->height, 1});
          !w)
        return std::unexpected(w.error());
      auto group = g.textures_group(*t);
      if (!group) return std::unexpected(group.error());
      it = g.pictures.emplace(b.picture->key, Gpu::Picture{*t, *group, true}).first;
      uploaded = true;
    }
    it->second.used = true;
  }
  // Drops what this frame does not show, so a picture that comes back later is uploaded again.
  // This has to follow the loop that marks the pictures in use.
  std::erase_if(g.pictures, [](const auto& entry) { return !entry.second.used; });

  // The primitives prepare on every frame (the board runs its frame there), drawn or not.
  CommandEncoder encoder = g.device.create_command_encoder("ui_frame");
  const TextureView view = frame.target.create_view();
  const Rect whole{0, 0, tw, th};
  bool primitive_changed = false;
  std::vector<Rect> hurt; // what the primitives changed
  for (const Batch& b : batches) {
    if (b.primitive && b.primitive->primitive) {
      const Rect bounds = scaled(b.primitive->bounds);
      const PrimitiveTarget target{g.device, queue, encoder, view, frame.target.format(), bounds,
                                   b.clip, s, frame.target.width(), frame.target.height()};
      Primitive& primitive = *b.primitive->primitive;
      // changed() and damage() are asked after prepare(), so they can tell of the work just done.
      primitive.prepare(target);
      if (!primitive.changed()) continue;
      primitive_changed = true;
      const Rect shown = bounds.intersection(b.clip);
      // The damage is taken as device pixels, since it is cut to `shown` without scaling. No value
      // means everything visible changed; an empty list adds nothing to redraw but still keeps the
      // frame from counting as repeated.
      if (const auto damage = primitive.damage())
        for (const Rect& r : *damage) hurt.push_back(r.intersection(shown));
      else
        hurt.push_back(shown);
    }
  }
  // Flattens the batches into one list in drawing order. Batch borders are left out, so a
  // different grouping of the same things does not count as a change.
  Gpu::LastFrame current{frame.target, {}, frame.clear, s};
  current.drawn.reserve(instances.size() + batches.size());
  for (const Batch& b : batches) {
    if (b.primitive) {
      current.drawn.push_back({{}, 0, true, scaled(b.primitive->bounds), b.clip});
      continue;
    }
    for (std::uint32_t i = b.first; i < b.first + b.count; ++i)
      current.drawn.push_back({instances[i], instance_pictures[i], false, {}, {}});
  }
  // A different target, scale or clear colour makes the old list useless. Callers that alternate
  // between several targets get whole frames for that reason.
  const bool same_base = g.last && g.last->target == current.target && g.last->scale == current.scale &&
                         g.last->clear == current.clear;
  const bool repeated = !uploaded && !primitive_changed && same_base && g.last->drawn == current.drawn;
  if (repeated && frame.keep_when_unchanged) {
    g.last = std::move(current);
    draw_calls_ = 0;
    redrawn_ = std::vector<Rect>{};
    return false;
  }

  // What differs from the last frame: between the runs both frames begin and end with, the
  // things of either frame, and what the primitives changed. The rest of the target already
  // shows this frame.
  std::optional<std::vector<Rect>> parts;
  // A new atlas can put other texels under unchanged coordinates, which comparing instances cannot
  // see, so it rules out a partial frame. CopyDst is needed because the clear colour is copied
  // into the target.
  const bool can_keep = frame.partial && same_base && !atlas_uploaded &&
                        (!frame.clear || has_flag(frame.target.usage(), TextureUsage::CopyDst));
  if (can_keep) {
    const std::vector<Drawn>& before = g.last->drawn;
    const std::vector<Drawn>& now = current.drawn;
    std::size_t head = 0;
    while (head < before.size() && head < now.size() && before[head] == now[head]) ++head;
    std::size_t tail = 0;
    // The limits keep the tail from running into the head: [A, A] against [A] has head 1 and tail
    // 0, leaving one thing gone. For [A, B, C] against [A, X, B, C], head is 1 and tail 2, so only
    // X is redrawn.
    while (tail < before.size() - head && tail < now.size() - head &&
           before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
      ++tail;
    // Between them, things of the same count pair up in order and only the pairs that differ
    // count; otherwise all of them do.
    const std::size_t gone = before.size() - tail - head, come = now.size() - tail - head;
    for (std::size_t i = 0; i < std::max(gone, come); ++i) {
      if (gone == come && before[head + i] == now[head + i]) continue;
      // Both places are needed: the old one to remove what was there, the new one to show what is
      // there now.
      if (i < gone) hurt.push_back(painted(before[head + i]));
      if (i < come) hurt.push_back(painted(now[head + i]));
    }
    std::vector<Rect> pixels;
    for (const Rect& r : hurt)
      if (const Rect p = whole_pixels(r, whole); !p.empty()) pixels.push_back(p);
    parts = pixels.empty() ? std::vector<Rect>{} : regions(std::move(pixels));
    double area = 0;
    // The parts do not overlap, so their areas simply add up. On a 1000 by 800 target the limit is
    // 480000 pixels.
    for (const Rect& r : *parts) area += double(r.width) * r.height;
    // Most of the target changed: one whole frame is cheaper than its parts.
    if (area > 0.6 * double(tw) * th) parts.reset();
  }
  g.last.reset(); // until this frame is submitted, the target holds no known frame
  // No value tells that the whole target was redrawn, an empty list that none of it was.
  redrawn_ = parts;
  // Reached, for example, when a frame repeats but the caller did not ask to keep it. The target
  // already shows this frame, so it can be recorded as the last one without a submit.
  if (parts && parts->empty()) {
    g.last = std::move(current);
    draw_calls_ = 0;
    return true;
  }

  // At least one instance in size, so there is a buffer to bind even when the list holds only
  // primitives or nothing.
  const std::uint64_t bytes = std::max<std::uint64_t>(sizeof(GpuInstance), instances.size() * sizeof(GpuInstance));
  if (!g.instances || g.instances.size() < bytes) {
    // Grows by half again to spare the next few frames a new buffer, and never shrinks. A hundred
    // instances need 28800 bytes and get 43200, room for 150.
    auto b = g.device.create_buffer({"ui_instances", std::max<std::uint64_t>(bytes * 3 / 2, 64 * sizeof(GpuInstance)),
                                     BufferUsage::Storage | BufferUsage::CopyDst});
    if (!b) return std::unexpected(b.error());
    g.instances = *b;
  }
  if (!instances.empty())
    if (auto w = queue.write_buffer(g.instances, 0, std::as_bytes(std::span(instances))); !w) return std::unexpected(w.error());
  const float globals[4] = {tw, th, is_srgb(frame.target.format()) ? 1.0f : 0.0f, 0};
  if (auto w = queue.write_buffer(g.globals, 0, std::as_bytes(std::span(globals))); !w) return std::unexpected(w.error());
  // Made anew on each drawn frame, because the instance buffer it binds may just have been
  // replaced.
  auto globals_group = g.device.create_bind_group(
      {"ui_globals_group", g.globals_layout, {{0, BufferBinding{g.globals}}, {1, BufferBinding{g.instances}}}});
  if (!globals_group) return std::unexpected(globals_group.error());

  // The clear colour as the target encodes it.
  auto clear_value = [&](Color c) {
    gpu::Color v{c.r, c.g, c.b, c.a};
    if (is_srgb(frame.target.format())) {
      // The same sRGB curve as to_linear in the shader: 0.5 becomes about 0.214. The target
      // encodes it back on writing, so cleared areas and quads of the same colour match.
      auto lin = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
      v = {lin(c.r), lin(c.g), lin(c.b), c.a};
    }
    return v;
  };
  if (parts && frame.clear) {
    auto& source = g.clear_source;
    // Kept across frames until the colour, size or format changes. Its clearing pass goes into the
    // same encoder ahead of the copies that read it.
    if (!source || source->color != *frame.clear || source->texture.width() != frame.target.width() ||
        source->texture.height() != frame.target.height() || source->texture.format() != frame.target.format()) {
      auto t = g.device.create_texture({"ui_clear_source", {frame.target.width(), frame.target.height(), 1}, 1, 1,
                                        frame.target.format(), TextureUsage::RenderAttachment | TextureUsage::CopySrc, {}});
      if (!t) return std::unexpected(t.error());
      RenderPassColorAttachment color{t->create_view(), {}, LoadOp::Clear, StoreOp::Store, clear_value(*frame.clear)};
      encoder.begin_render_pass({"ui_clear_source", {color}, std::nullopt}).end();
      source = Gpu::ClearSource{*t, *frame.clear};
    }
  }

  draw_calls_ = 0;
  instances_ = instances.size();
  // A whole frame is one part, the target, cleared by its first pass; a partial frame draws
  // each changed part under its scissor over the clear colour copied in.
  const std::vector<Rect> areas = parts ? *parts : std::vector<Rect>{whole};
  for (const Rect& area : areas) {
    const auto ax = static_cast<std::uint32_t>(area.x), ay = static_cast<std::uint32_t>(area.y);
    const auto aw = static_cast<std::uint32_t>(area.width), ah = static_cast<std::uint32_t>(area.height);
    // Copied before the pass opens, since a load operation would clear the whole target and not
    // just this part. The source has one colour throughout, so reading from its corner serves any
    // area.
    if (parts && frame.clear)
      encoder.copy_texture_to_texture({g.clear_source->texture}, {frame.target, 0, ax, ay}, {aw, ah, 1});
    bool first_pass = !parts;
    auto begin = [&]() {
      // A primitive splits an area into several passes. Only the first pass of a whole frame may
      // clear; the others load, or they would wipe what is already drawn.
      RenderPassColorAttachment color{view, {}, LoadOp::Load, StoreOp::Store, {}};
      if (first_pass && frame.clear) {
        color.load = LoadOp::Clear;
        color.clear_value = clear_value(*frame.clear);
      }
      first_pass = false;
      RenderPass pass = encoder.begin_render_pass({"ui_pass", {color}, std::nullopt});
      // Set in each new pass, as a scissor does not carry over from the one before.
      if (parts) pass.set_scissor_rect(ax, ay, aw, ah);
      return pass;
    };
    RenderPass pass = begin();
    for (const Batch& b : batches) {
      if (b.primitive) {
        // The open pass must end before the primitive gets the encoder and view; a new one then
        // carries on after it.
        pass.end();
        if (b.primitive->primitive) {
          // Unlike in prepare(), the clip is narrowed to this area, so a primitive is rendered
          // once for each part it reaches and has to keep to the clip.
          const PrimitiveTarget target{g.device, queue, encoder, view, frame.target.format(),
                                       scaled(b.primitive->bounds), b.clip.intersection(area), s,
                                       frame.target.width(), frame.target.height()};
          if (!target.clip.empty()) b.primitive->primitive->render(target);
        }
        pass = begin();
        continue;
      }
      // A run of instances of one kind is one draw.
      for (std::uint32_t i = b.first, end = b.first + b.count; i < end;) {
        const int kind = shader_kind(instances[i]);
        std::uint32_t run = i + 1;
        while (run < end && shader_kind(instances[run]) == kind) ++run;
        pass.set_pipeline(g.pipelines[kind]);
        pass.set_bind_group(0, *globals_group);
        // at() finds the key because the upload loop went through these same batches.
        pass.set_bind_group(1, b.picture ? g.pictures.at(b.picture->key).group : g.default_textures);
        // Six vertices and no vertex buffer. The first instance is passed as i, and the shader's
        // INSTANCE_INDEX has to include it to find the right entry.
        pass.draw(6, run - i, 0, i);
        ++draw_calls_;
        i = run;
      }
    }
    pass.end();
  }
  if (auto submitted = queue.submit(encoder.finish()); !submitted) return std::unexpected(submitted.error());
  // Recorded only once the submit has succeeded, so `last` never describes a frame that was not
  // drawn.
  g.last = std::move(current);
  return true;
}

} // namespace tarvel::ui
