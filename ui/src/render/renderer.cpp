#include "tarvel/ui/render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "render/ui_shader.hpp"

namespace tarvel::ui {
namespace {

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
static_assert(sizeof(GpuInstance) == 18 * 16);

void put(float (&out)[4], Color c) { out[0] = c.r; out[1] = c.g; out[2] = c.b; out[3] = c.a; }

enum Kind : int { kQuad = 0, kShadow = 1, kMask = 2, kColorGlyph = 3, kPicture = 4 };

} // namespace

struct Renderer::Gpu {
  gpu::Device device;
  gpu::TextureFormat format;
  gpu::RenderPipeline pipeline;
  gpu::BindGroupLayout globals_layout, textures_layout;
  gpu::Buffer globals;
  gpu::Buffer instances;
  gpu::Sampler linear;
  gpu::Texture mask, color, blank;
  std::uint64_t mask_generation{~0ull}, color_generation{~0ull};
  struct Picture {
    gpu::Texture texture;
    gpu::BindGroup group;
    bool used{true};
  };
  std::unordered_map<std::uint64_t, Picture> pictures;
  gpu::BindGroup default_textures;
  // What the last frame drew, to tell a repeated frame.
  struct BatchKey {
    std::uint32_t first, count;
    std::uint64_t picture;
    bool primitive;
    Rect bounds, clip;
    bool operator==(const BatchKey&) const = default;
  };
  struct LastFrame {
    gpu::Texture target;
    std::vector<std::byte> instances;
    std::vector<BatchKey> batches;
    std::optional<Color> clear;
    float scale;
  };
  std::optional<LastFrame> last;

  std::expected<gpu::Texture, gpu::Error> texture(const std::string& label, std::uint32_t w, std::uint32_t h,
                                                  gpu::TextureFormat f) const {
    return device.create_texture({label, {w, h, 1}, 1, 1, f,
                                  gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst, {}});
  }
  std::expected<gpu::BindGroup, gpu::Error> textures_group(const gpu::Texture& picture) const {
    return device.create_bind_group({"ui_textures", textures_layout,
                                     {{0, mask.create_view()}, {1, linear}, {2, color.create_view()}, {3, linear},
                                      {4, picture.create_view()}, {5, linear}}});
  }
};

Renderer::Renderer(std::unique_ptr<Gpu> gpu) : gpu_(std::move(gpu)) {}
Renderer::~Renderer() = default;

std::expected<std::unique_ptr<Renderer>, gpu::Error> Renderer::create(const gpu::Device& device,
                                                                      gpu::TextureFormat format) {
  using namespace gpu;
  auto g = std::make_unique<Gpu>();
  g->device = device;
  g->format = format;
  auto module = device.create_shader_module({"ui_shader", detail::kUiShader});
  if (!module) return std::unexpected(module.error());
  auto globals_layout = device.create_bind_group_layout(
      {"ui_globals_layout",
       {{.binding = 0, .visibility = ShaderStage::Vertex | ShaderStage::Fragment, .type = BindingType::UniformBuffer},
        {.binding = 1, .visibility = ShaderStage::Vertex | ShaderStage::Fragment, .type = BindingType::StorageBuffer}}});
  if (!globals_layout) return std::unexpected(globals_layout.error());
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
  auto layout = device.create_pipeline_layout({"ui_pipeline_layout", {*globals_layout, *textures_layout}});
  if (!layout) return std::unexpected(layout.error());
  RenderPipelineDescriptor pd;
  pd.label = "ui_pipeline";
  pd.layout = *layout;
  pd.vertex = {*module, "vs_main", {}};
  pd.fragment = FragmentState{*module, "fs_main", {ColorTargetState{format, BlendState::premultiplied_alpha()}}};
  auto pipeline = device.create_render_pipeline(pd);
  if (!pipeline) return std::unexpected(pipeline.error());
  g->pipeline = *pipeline;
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
  std::vector<Batch> batches;
  std::vector<Rect> clips{{0, 0, tw, th}};
  auto scaled = [s](Rect r) { return Rect{r.x * s, r.y * s, r.width * s, r.height * s}; };
  auto add = [&](GpuInstance inst, const ImageData* picture) {
    const Rect& c = clips.back();
    inst.clip[0] = c.x; inst.clip[1] = c.y; inst.clip[2] = c.right(); inst.clip[3] = c.bottom();
    if (batches.empty() || batches.back().primitive || (picture && batches.back().picture && batches.back().picture != picture)) {
      batches.push_back({static_cast<std::uint32_t>(instances.size()), 0, picture, nullptr, {}});
    }
    if (picture) batches.back().picture = picture;
    ++batches.back().count;
    instances.push_back(inst);
  };

  for (const DrawCommand& command : list.commands()) {
    if (const auto* q = std::get_if<QuadPrimitive>(&command)) {
      const Rect r = scaled(q->bounds);
      const Radius& rad = q->border.radius;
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
        const std::size_t n = std::min(grad->stops.size(), kMaxGradientStops);
        inst.params[3] = static_cast<float>(n);
        inst.extra[0] = grad->angle;
        for (std::size_t i = 0; i < n; ++i) {
          put(inst.stop_colors[i], grad->stops[i].color);
          inst.stop_offsets[i] = grad->stops[i].offset;
        }
      }
      const bool visible = inst.color[3] > 0 || inst.params[3] > 0 || (inst.params[1] > 0 && q->border.color.a > 0);
      if (visible) add(inst, nullptr);
    } else if (const auto* gl = std::get_if<GlyphPrimitive>(&command)) {
      const AtlasImage& atlas = gl->atlas == GlyphAtlas::Mask ? fonts.mask_atlas() : fonts.color_atlas();
      GpuInstance inst{};
      const Rect r = scaled(gl->bounds);
      inst.rect[0] = r.x; inst.rect[1] = r.y; inst.rect[2] = r.width; inst.rect[3] = r.height;
      put(inst.color, gl->color);
      inst.params[0] = gl->atlas == GlyphAtlas::Mask ? kMask : kColorGlyph;
      inst.uv[0] = gl->source.x / atlas.width; inst.uv[1] = gl->source.y / atlas.height;
      inst.uv[2] = gl->source.right() / atlas.width; inst.uv[3] = gl->source.bottom() / atlas.height;
      add(inst, nullptr);
    } else if (const auto* im = std::get_if<ImagePrimitive>(&command)) {
      if (!im->image || im->image->width == 0) continue;
      GpuInstance inst{};
      const Rect r = scaled(im->bounds);
      inst.rect[0] = r.x; inst.rect[1] = r.y; inst.rect[2] = r.width; inst.rect[3] = r.height;
      inst.params[0] = kPicture;
      inst.uv[2] = 1; inst.uv[3] = 1;
      inst.extra[1] = im->opacity;
      if (im->tint) { put(inst.color, *im->tint); inst.extra[2] = 1; }
      add(inst, im->image.get());
    } else if (const auto* sp = std::get_if<ShaderPrimitive>(&command)) {
      batches.push_back({static_cast<std::uint32_t>(instances.size()), 0, nullptr, sp, clips.back()});
    } else if (const auto* pc = std::get_if<PushClip>(&command)) {
      clips.push_back(scaled(pc->bounds).intersection(clips.front()));
    } else if (std::holds_alternative<PopClip>(command)) {
      if (clips.size() > 1) clips.pop_back();
    }
  }

  // Atlases, pictures and instances go up before the passes.
  bool uploaded = false;
  auto upload_atlas = [&](const AtlasImage& atlas, Texture& texture, std::uint64_t& generation, TextureFormat f,
                          const char* label) -> std::expected<void, Error> {
    if (atlas.generation == generation && texture.width() == atlas.width) return {};
    uploaded = true;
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
  std::erase_if(g.pictures, [](const auto& entry) { return !entry.second.used; });

  // The primitives prepare on every frame (the board runs its frame there), drawn or not.
  CommandEncoder encoder = g.device.create_command_encoder("ui_frame");
  const TextureView view = frame.target.create_view();
  bool primitive_changed = false;
  for (const Batch& b : batches) {
    if (b.primitive && b.primitive->primitive) {
      const PrimitiveTarget target{g.device, queue, encoder, view, frame.target.format(), scaled(b.primitive->bounds),
                                   b.clip, s, frame.target.width(), frame.target.height()};
      b.primitive->primitive->prepare(target);
      primitive_changed = primitive_changed || b.primitive->primitive->changed();
    }
  }
  Gpu::LastFrame current{frame.target, {}, {}, frame.clear, s};
  const auto instance_bytes = std::as_bytes(std::span(instances));
  current.instances.assign(instance_bytes.begin(), instance_bytes.end());
  current.batches.reserve(batches.size());
  for (const Batch& b : batches)
    current.batches.push_back({b.first, b.count, b.picture ? b.picture->key : 0, b.primitive != nullptr,
                               b.primitive ? b.primitive->bounds : Rect{}, b.clip});
  const bool repeated = !uploaded && !primitive_changed && g.last && g.last->target == current.target &&
                        g.last->scale == current.scale && g.last->clear == current.clear &&
                        g.last->batches == current.batches && g.last->instances == current.instances;
  g.last = std::move(current);
  if (repeated && frame.keep_when_unchanged) {
    draw_calls_ = 0;
    return false;
  }

  const std::uint64_t bytes = std::max<std::uint64_t>(sizeof(GpuInstance), instances.size() * sizeof(GpuInstance));
  if (!g.instances || g.instances.size() < bytes) {
    auto b = g.device.create_buffer({"ui_instances", std::max<std::uint64_t>(bytes * 3 / 2, 64 * sizeof(GpuInstance)),
                                     BufferUsage::Storage | BufferUsage::CopyDst});
    if (!b) return std::unexpected(b.error());
    g.instances = *b;
  }
  if (!instances.empty())
    if (auto w = queue.write_buffer(g.instances, 0, std::as_bytes(std::span(instances))); !w) return std::unexpected(w.error());
  const float globals[4] = {tw, th, is_srgb(frame.target.format()) ? 1.0f : 0.0f, 0};
  if (auto w = queue.write_buffer(g.globals, 0, std::as_bytes(std::span(globals))); !w) return std::unexpected(w.error());
  auto globals_group = g.device.create_bind_group(
      {"ui_globals_group", g.globals_layout, {{0, BufferBinding{g.globals}}, {1, BufferBinding{g.instances}}}});
  if (!globals_group) return std::unexpected(globals_group.error());

  bool first_pass = true;
  draw_calls_ = 0;
  instances_ = instances.size();
  auto begin = [&]() {
    RenderPassColorAttachment color{view, {}, LoadOp::Load, StoreOp::Store, {}};
    if (first_pass && frame.clear) {
      color.load = LoadOp::Clear;
      // The clear colour is written as the target encodes it.
      const Color c = *frame.clear;
      color.clear_value = {c.r, c.g, c.b, c.a};
      if (is_srgb(frame.target.format())) {
        auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        color.clear_value = {lin(c.r), lin(c.g), lin(c.b), c.a};
      }
    }
    first_pass = false;
    RenderPass pass = encoder.begin_render_pass({"ui_pass", {color}, std::nullopt});
    pass.set_pipeline(g.pipeline);
    pass.set_bind_group(0, *globals_group);
    return pass;
  };
  {
    RenderPass pass = begin();
    for (const Batch& b : batches) {
      if (b.primitive) {
        pass.end();
        if (b.primitive->primitive) {
          const PrimitiveTarget target{g.device, queue, encoder, view, frame.target.format(),
                                       scaled(b.primitive->bounds), b.clip, s, frame.target.width(),
                                       frame.target.height()};
          b.primitive->primitive->render(target);
        }
        pass = begin();
        continue;
      }
      if (b.count == 0) continue;
      pass.set_bind_group(1, b.picture ? g.pictures.at(b.picture->key).group : g.default_textures);
      pass.draw(6, b.count, 0, b.first);
      ++draw_calls_;
    }
    pass.end();
  }
  if (auto submitted = queue.submit(encoder.finish()); !submitted) return std::unexpected(submitted.error());
  return true;
}

} // namespace tarvel::ui
