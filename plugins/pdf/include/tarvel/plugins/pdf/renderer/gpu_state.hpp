#pragma once
// GPU objects of the page passes and of one drawn page: the three pipelines with their
// layouts, the image quad record, and the per-element page state built from a document.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/pdf/document/records.hpp"

namespace tarvel::plugin_pdf {

using Affine6 = std::array<float, 6>;  // a, b, c, d, e, f: x' = a·x + c·y + e, y' = b·x + d·y + f
inline constexpr Affine6 kIdentity6{1, 0, 0, 1, 0, 0};

// Inner first, then outer.
Affine6 affine_then(const Affine6& outer, const Affine6& inner);
// None when the matrix part is singular or the result not finite.
std::optional<Affine6> affine_inverse(const Affine6& m);

struct VectorPass {
  gpu::RenderPipeline pipeline;
  gpu::BindGroupLayout layout;
  bool uses_data_textures = false;
};
struct MeshPass {
  gpu::RenderPipeline pipeline;
  gpu::BindGroupLayout layout;
};
struct ImagePass {
  gpu::RenderPipeline pipeline;
  gpu::Buffer compat_vertices;
  gpu::BindGroupLayout layout;
  gpu::Sampler sampler;
};

struct PdfPasses {
  std::optional<VectorPass> vector;
  std::optional<ImagePass> image;
  std::optional<MeshPass> mesh;
  gpu::BindGroupLayout camera_layout;
  gpu::Buffer camera_buffer;
  gpu::BindGroup camera_bind_group;
  // The target's colour format, which page pictures take too, and the view a picture is
  // drawn with ("pdf-picture-camera").
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm;
  gpu::Buffer picture_camera_buffer;
  gpu::BindGroup picture_camera_bind_group;
};

// Creates the camera objects and the three passes; a pass whose creation fails stays absent.
PdfPasses create_pdf_passes(const gpu::Device& device, const gpu::Queue& queue, gpu::TextureFormat format,
                            std::uint32_t sample_count, bool uses_data_textures);

struct WorldBox {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct PdfImageGpu {
  gpu::Buffer uniform_buffer;
  Affine6 affine = kIdentity6;
  std::array<float, 2> quad_size{};
  gpu::BindGroup bind_group;
  float aa_edges = 0;
  PdfClip page_clip;
  std::optional<WorldBox> clip_box;
};

struct ClipParallelogram {
  std::array<float, 2> origin{}, e1{}, e2{};
};

// Mip levels for an image of that size: floor(log2(max(w, h))) + 1.
std::uint32_t pdf_mip_level_count(std::uint32_t width, std::uint32_t height);
// Premultiplied RGBA8 with truncating integer division.
std::vector<std::uint8_t> premultiply_rgba(const std::vector<std::uint8_t>& rgba);
// One box reduction step in place; answers the new size.
std::pair<std::uint32_t, std::uint32_t> reduce_rgba_level(std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                                         std::uint32_t height);
std::expected<gpu::TextureView, gpu::Error> upload_pdf_image_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                                     const DecodedImage& image,
                                                                     std::uint32_t max_dimension);
std::expected<PdfImageGpu, gpu::Error> create_pdf_image_gpu(const ImagePass& pass, const gpu::Device& device,
                                                           const gpu::TextureView& view, const Affine6& affine,
                                                           std::array<float, 2> quad_size, PdfClip clip);
void write_pdf_image_uniform(const gpu::Queue& queue, const PdfImageGpu& image, const Affine6& world,
                             const std::optional<ClipParallelogram>& clip);

struct GlyphInstance {
  std::array<float, 2> affine_ab{}, affine_cd{}, affine_t{};
  std::uint32_t glyph_index = 0;
  std::uint32_t padding = 0;
  std::array<float, 4> color{};
};
static_assert(sizeof(GlyphInstance) == 48);

struct PageMesh {
  gpu::Buffer vertices;
  gpu::Buffer uniform_buffer;
  gpu::BindGroup bind_group;
  std::uint32_t vertex_count = 0;
};

// Texels per page unit along the page's own axes.
// Page pictures (page_picture.hpp): texels per page unit along the page's own axes.
struct PictureScale {
  float x = 0, y = 0;
  friend bool operator==(const PictureScale&, const PictureScale&) = default;
};

struct PictureSize {
  std::uint32_t width = 0, height = 0;
  std::uint64_t texels() const { return std::uint64_t{width} * height; }
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// A rectangle of the page drawn into a texture at `scale`: the texels from `origin` on of the
// whole page's picture at that scale. The quad shows it over its part of the page.
struct PagePicture {
  gpu::Texture texture;
  PdfImageGpu quad;
  std::array<std::uint32_t, 2> origin{};
  PictureSize size;
  PictureScale scale;
  bool low_detail = false;
  std::optional<Affine6> written;  // the quad's world affine last written
  std::uint64_t last_used = 0;     // the renderer's frame count when it was last drawn
};

// What a page shows instead of its passes: the whole page at most kPictureBaseSide texels on
// its longer side, and over it, while the page is shown larger, tiles of the part in view at
// the shown scale (either may be missing while the other covers the page in view). The scale
// the page was last shown at, and since when (the settle clock).
struct PagePictures {
  std::optional<PagePicture> base;
  PictureScale tile_scale;
  std::map<std::array<std::uint32_t, 2>, PagePicture> tiles;  // by column and row
  bool filling = false;  // a new set after a zoom, drawn a frame's share at a time
  PictureScale shown;
  double shown_since_ms = 0;
  bool seen = false;
  // Drawn by its passes instead: the page is too large on screen for pictures, or a picture
  // could not be made at the shown scale.
  bool direct = false;
  std::optional<PictureScale> failed_at;
};

struct PdfPageGpu {
  std::string url;
  std::vector<Affine6> glyph_quads;
  std::vector<GlyphInstance> instance_staging;
  gpu::BindGroup vector_bind_group;
  gpu::Buffer uniforms_buffer;
  gpu::Buffer instance_buffer;
  std::uint32_t instance_capacity = 0;
  std::uint32_t instance_count = 0;
  std::vector<PdfGlyphPlacement> page_placements;
  std::vector<PdfImageGpu> page_images;
  std::vector<PdfImageGpu> image_placeholders;
  std::vector<PdfImageGpu> text_skeleton;
  std::vector<PdfDrawItem> draw_items;
  std::vector<GlyphInstance> world_placements;
  std::optional<PdfImageGpu> paper;
  std::array<float, 4> page_rect{};
  std::optional<PageMesh> mesh;
  std::optional<Affine6> page_to_world;
  bool low_detail = false;
  PagePictures pictures;
  // Figures of the build, for logs and tests.
  std::uint32_t glyphs_left_out = 0;
  std::uint32_t grid_width = 0, grid_height = 0;
};

// The text blocks of the low-detail form, in page space (x0, y0, x1, y1).
std::vector<std::array<float, 4>> text_skeleton_boxes(const std::vector<PdfGlyphPlacement>& placements,
                                                      const std::vector<Affine6>& glyph_quads);

// The glyph table as uploaded: records, curve points, grid infos and the grid texels.
struct GlyphTable {
  std::vector<std::array<std::int32_t, 4>> glyphs;
  std::vector<std::array<float, 2>> points;
  std::vector<std::array<std::uint32_t, 4>> grid_infos;
  std::vector<std::uint16_t> grid;  // width × height texels of four u16
  std::uint32_t grid_width = 0, grid_height = 0;
  std::vector<Affine6> glyph_quads;
  std::uint32_t left_out = 0;
};
// Glyphs whose grid rows do not fit under `max_dimension` are left out (no record).
GlyphTable build_glyph_table(const PdfPageDocument& document, std::uint32_t max_dimension);

// Never fails as a whole: a GPU object that cannot be made leaves its part out.
PdfPageGpu build_page_gpu(const PdfPageDocument& document, const std::string& url, const PdfPasses& passes,
                          const gpu::Device& device, const gpu::Queue& queue,
                          std::optional<std::uint32_t> max_dimension = std::nullopt);

}  // namespace tarvel::plugin_pdf
