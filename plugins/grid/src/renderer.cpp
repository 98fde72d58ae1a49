/*
 * Paints the board background and its line or dot pattern procedurally in a fragment shader, from
 * two uniform buffers: the camera and the grid settings. The setters change only CPU-side values.
 * prepare compares these, and the spacings derived from the zoom, with what was last uploaded,
 * writes just the buffers that differ, and emits a draw item for each dirty grid entity. draw then
 * binds the objects built by init_gpu and records a single triangle. Until init_gpu has succeeded,
 * prepare and draw return without doing anything.
 */
#include "tarvel/plugins/grid/renderer.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/grid/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_grid {

namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_grid::renderer";

// Packs the values in the layout of the shader's std140 block; the pad words keep their zero
// initialisers so that background_color starts on a 16-byte boundary. Field order must stay in
// step with GridSettings in the GLSL.
GridSettingsUniform settings_of(std::uint8_t type, const std::array<float, 4>& background, const GridParams& p) {
  GridSettingsUniform u;
  u.grid_type = type;
  u.background_color = background;
  u.line_step = p.line_step;
  u.line_major_step = p.line_major_step;
  u.line_fade = p.line_fade;
  u.dot_spacing = p.dot_spacing;
  return u;
}

// Gives the camera block a form that compares with ==, for the upload check in prepare. The copy
// takes sizeof u bytes, so the 40 floats must be able to hold the whole CameraUniform.
std::array<float, 40> floats_of(const renderer::CameraUniform& u) {
  std::array<float, 40> out;
  std::memcpy(out.data(), &u, sizeof u);
  return out;
}

}  // namespace

// Zoom 1 gives a = log10(200) = 2.30, so minor lines every 100 units and major ones every 1000; d
// = log10(40) = 1.60 gives dots every 20 units.
GridParams grid_params(float zoom) {
  // Keeps the divisions and logarithms below finite for a zero or negative zoom.
  const float z = std::max(zoom, 0.0001f);
  const float a = std::log10(200.0f / z);
  GridParams p;
  p.line_step = std::pow(10.0f, std::floor(a));
  p.line_major_step = p.line_step * 10.0f;
  // Smoothstep over the fractional part of a, for a >= 0: 1 up to a fraction of 0.1, 0 from 0.8
  // on. Minor lines have therefore vanished before their step jumps tenfold. At zoom 1, t = 0.499
  // / 0.7 = 0.71 and the fade is about 0.8.
  const float t = std::clamp((std::trunc(a) - a + 1.0f - 0.2f) / 0.7f, 0.0f, 1.0f);
  p.line_fade = t * t * (3.0f - 2.0f * t);
  const float d = std::log10(40.0f / z);
  const float f = d - std::trunc(d);
  // The cuts are log10(2) and log10(5), so spacings run 1, 2, 5, 10: a target 40 / z of 10 to 20
  // gives 10, 20 to 50 gives 20, and 50 to 100 gives 50.
  const float m = f < 0.301f ? 1.0f : (f < 0.699f ? 2.0f : 5.0f);
  p.dot_spacing = std::pow(10.0f, std::floor(d)) * m;
  return p;
}

std::string_view GridRenderer::id() const { return kPluginId; }

bool GridRenderer::set_background_color(double r, double g, double b, double a) {
  background_ = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
  return true;
}

// The two keys are handled independently. A missing key, a gridType that isn't a string or a
// colour that doesn't parse keeps the current value, while an unrecognised gridType string selects
// lines.
void GridRenderer::set_host_setting(const nlohmann::json& value) {
  if (!value.is_object()) return;
  if (auto it = value.find("gridType"); it != value.end() && it->is_string()) {
    const std::string type = it->get<std::string>();
    grid_type_ = type == "none" ? kGridNone : (type == "dots" ? kGridDots : kGridLines);
  }
  if (auto it = value.find("backgroundColor"); it != value.end()) {
    if (auto c = utils::parse_color(*it)) background_ = {c->r, c->g, c->b, c->a};
  }
}

bool GridRenderer::draws_entity(const core::World& world, scene::Entity e) const {
  return world.has<components::Grid>(e);
}

std::vector<ecs::ComponentId> GridRenderer::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<components::Grid>()};
  return types;
}

// Builds everything in locals and assigns the members only at the end, so a set pipeline_ implies
// that the buffers and the bind group are set too. prepare and draw rely on this and test
// pipeline_ alone.
void GridRenderer::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  auto module = device.create_shader_module({"grid_shader", grid_shader_source()});
  if (!module) {
    utils::log(utils::LogLevel::Error, kLogTarget, module.error().to_string());
    return;
  }
  auto layout = device.create_bind_group_layout(
      {"grid_bind_group_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer},
        gpu::BindGroupLayoutEntry{1, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer}}});
  if (!layout) return;
  auto pipeline_layout = device.create_pipeline_layout({"grid_pipeline_layout", {*layout}});
  if (!pipeline_layout) return;
  gpu::RenderPipelineDescriptor descriptor;
  descriptor.label = "grid_pipeline";
  descriptor.layout = *pipeline_layout;
  descriptor.vertex = {*module, "vs_main",
                       {gpu::VertexBufferLayout{4, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32, 0, 0}}}}};
  // The grid neither tests nor changes depth or stencil; the state is still declared because a
  // pipeline must match the pass's depth-stencil attachment.
  gpu::DepthStencilState ds;
  ds.format = gpu::TextureFormat::Depth24PlusStencil8;
  ds.depth_write_enabled = false;
  ds.depth_compare = gpu::CompareFunction::Always;
  ds.stencil_read_mask = 0;
  ds.stencil_write_mask = 0;
  descriptor.depth_stencil = ds;
  descriptor.sample_count = target.sample_count;
  descriptor.fragment = gpu::FragmentState{
      *module, "fs_main",
      {gpu::ColorTargetState{target.config.format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::All}}};
  auto pipeline = device.create_render_pipeline(descriptor);
  if (!pipeline) {
    utils::log(utils::LogLevel::Error, kLogTarget, pipeline.error().to_string());
    return;
  }
  // One float for each of the triangle's three vertices; the shader adds it to x, so it has to be
  // zero to leave the corners in place.
  const std::array<float, 3> zeros{0.0f, 0.0f, 0.0f};
  auto compat = device.create_buffer_init("grid_webgl2_compat_vertex_buffer", gpu::BufferUsage::Vertex,
                                          std::as_bytes(std::span(zeros)));
  // Placeholder contents: uploaded_camera_ starts empty, so the first prepare replaces them with
  // the real camera.
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  auto camera_buffer = device.create_buffer_init("grid_camera_buffer",
                                                 gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                 std::as_bytes(std::span(&camera, 1)));
  const GridSettingsUniform settings = settings_of(grid_type_, background_, grid_params(1.0f));
  auto settings_buffer = device.create_buffer_init("grid_settings_buffer",
                                                   gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                   std::as_bytes(std::span(&settings, 1)));
  if (!compat || !camera_buffer || !settings_buffer) return;
  auto group = device.create_bind_group(
      {"grid_bind_group", *layout, {{0, gpu::BufferBinding{*camera_buffer}}, {1, gpu::BufferBinding{*settings_buffer}}}});
  if (!group) return;
  pipeline_ = *pipeline;
  compat_buffer_ = *compat;
  camera_buffer_ = *camera_buffer;
  settings_buffer_ = *settings_buffer;
  bind_group_ = *group;
}

void GridRenderer::prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
                           std::vector<scene::DrawItem>& items) {
  if (!pipeline_ || ctx.gpu == nullptr) return;
  const gpu::Queue& queue = ctx.gpu->queue;
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera(ctx.camera);
  const std::array<float, 40> camera_floats = floats_of(camera);
  if (uploaded_camera_ != camera_floats) {
    (void)queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&camera, 1)));
    uploaded_camera_ = camera_floats;
    ++camera_writes_;
  }
  const GridParams params = grid_params(ctx.camera.zoom);
  // Must be evaluated before the uploaded_ copies are updated, since the item loop below needs the
  // result as well. A pan leaves it false, and so does a zoom from 0.30 to 0.31, where the steps
  // stay the same and the fade is clamped at 0.
  const bool settings_changed =
      uploaded_type_ != grid_type_ || uploaded_background_ != background_ || uploaded_params_ != params;
  if (settings_changed) {
    const GridSettingsUniform settings = settings_of(grid_type_, background_, params);
    (void)queue.write_buffer(*settings_buffer_, 0, std::as_bytes(std::span(&settings, 1)));
    uploaded_type_ = grid_type_;
    uploaded_background_ = background_;
    uploaded_params_ = params;
    ++settings_writes_;
  }
  for (const scene::Entity e : dirty) {
    if (!world.has<components::Grid>(e)) continue;
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    // Left at the normal layer, so the host keys it from the entity's ZIndex like any element's:
    // a back-layer item keeps the z 0 it was made with and would lie above the frames there.
    items.push_back(item);
    // Its lines and dots sit at world places: under the same settings a pan moves them with
    // the board, and the picture it drew stays right where it is kept.
    if (!settings_changed) ctx.changed_within[e];
  }
}

void GridRenderer::draw(renderer::RenderBackend&, const scene::DrawBatch& batch, scene::PassContext& pass) {
  if (batch.items.empty() || !pipeline_ || pass.pass == nullptr) return;
  pass.pass->set_pipeline(*pipeline_);
  pass.pass->set_bind_group(0, *bind_group_);
  pass.pass->set_vertex_buffer(0, *compat_buffer_);
  // Vertex indices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), which covers the whole clip
  // square. One triangle is drawn however many items the batch holds, and with type none it still
  // paints the background.
  pass.pass->draw(3, 1, 0, 0);
  if (pass.draw_counter) ++*pass.draw_counter;
}

void GridRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

// fwidth gives world units per pixel, so line_distance yields pixels: with spacing 100, p = 130
// and w = 0.5 it returns 0.3 / 0.5 * 100 = 60. Lines fade out over one pixel; dots are full up to
// a radius of 1.5 pixels and gone at 2.5. The pattern darkens the background colour and leaves its
// alpha unchanged.
const char* grid_shader_source() {
  // The host's camera block first, then this program.
  static const std::string source = std::string(renderer::kCameraUniformGlsl) + R"glsl(
layout(std140, binding = BINDING(0, 1)) uniform GridSettings {
  uint grid_type;
  uint pad0;
  uint pad1;
  uint pad2;
  vec4 background_color;
  float line_step;
  float line_major_step;
  float line_fade;
  float dot_spacing;
} settings;

#ifdef TARVEL_VERTEX
layout(location = 0) in float compat;
layout(location = 0) out vec2 v_world;
void vs_main() {
  int i = int(VERTEX_INDEX);
  float x = float((i & 1) * 4) - 1.0 + compat;
  float y = float((i & 2) * 2) - 1.0;
  vec4 world = camera.inv_view_proj * vec4(x, y, 0.0, 1.0);
  v_world = world.xy / world.w;
  gl_Position = vec4(x, y, 0.0, 1.0);
}
#endif

#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_world;
layout(location = 0) out vec4 out_color;

// Pixel distance to the nearest line of spacing s, per axis.
vec2 line_distance(vec2 p, vec2 w, float s) {
  return abs(fract(p / s - 0.5) - 0.5) / w * s;
}

void fs_main() {
  vec2 p = v_world;
  vec2 w = fwidth(p);
  vec2 minor_d = line_distance(p, w, settings.line_step);
  vec2 major_d = line_distance(p, w, settings.line_major_step);
  vec2 dot_d = line_distance(p, w, settings.dot_spacing);
  float alpha = 0.0;
  if (settings.grid_type == 1u) {
    float major = 1.0 - min(min(major_d.x, major_d.y), 1.0);
    float minor = 1.0 - min(min(minor_d.x, minor_d.y), 1.0);
    float major_opacity = mix(0.3, 0.15, settings.line_fade);
    float minor_opacity = mix(0.0, 0.2, settings.line_fade);
    alpha = max(major * major_opacity, minor * minor_opacity);
  } else if (settings.grid_type == 2u) {
    alpha = (1.0 - smoothstep(0.0, 1.0, length(dot_d) - 1.5)) * 0.25;
  }
  vec4 bg = settings.background_color;
  out_color = vec4(mix(bg.rgb, vec3(0.0), alpha), bg.a);
}
#endif
)glsl";
  // The string is a function-local static, built on the first call, so the returned pointer stays
  // valid after the function returns.
  return source.c_str();
}

}  // namespace tarvel::plugin_grid
