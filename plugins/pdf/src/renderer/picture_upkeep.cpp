// The page pictures' part of the renderer: which pictures a page on screen needs this frame,
// the frame's share of picture drawing, the texel budget, and the draw of the pictures.
#include <algorithm>

#include "page_draw.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/pdf/renderer/page_picture.hpp"

namespace tarvel::plugin_pdf {
namespace {

PictureSize tile_size(PictureSize extent, std::uint32_t col, std::uint32_t row) {
  return {std::min(kPictureTileSide, extent.width - col * kPictureTileSide),
          std::min(kPictureTileSide, extent.height - row * kPictureTileSide)};
}

}  // namespace

void PdfRenderer::update_pictures(Entity e, PdfPageGpu& page, bool prepared, scene::RenderContext& ctx,
                                  std::uint64_t& spent) {
  PagePictures& p = page.pictures;
  if (!pictures_allowed) {
    p = {};
    return;
  }
  const float sf = ctx.scale_factor > 0 ? ctx.scale_factor : 1.0f;
  // Only pages on screen are drawn into pictures; others keep theirs until the budget needs them.
  if (!page.page_to_world || !page_scissor(page, board_view_map(ctx.camera, sf))) return;
  const Affine6& m = *page.page_to_world;
  const PictureScale shown = picture_scale(m, ctx.camera.zoom * sf);
  const double now = clock();
  // A page seen for the first time counts as settled: it has no earlier scale to show scaled.
  if (!p.seen || !(p.shown == shown)) {
    p.shown_since_ms = p.seen ? now : now - kPictureSettleMs;
    p.shown = shown, p.seen = true;
    p.failed_at.reset();
  }
  const auto extent = picture_extent(page.page_rect, shown);
  const auto to_texels = extent ? world_to_picture(m, page.page_rect, shown) : std::nullopt;
  p.direct = !to_texels || p.failed_at.has_value();
  if (p.direct) {
    p.base.reset(), p.tiles.clear();
    return;
  }
  // Only a page whose items this frame hands out may change its pixels (the host repaints by
  // them); beyond the frame's share, pictures that replace others wait for the next frame.
  auto may_draw = [&](bool missing, std::uint64_t texels) {
    if (!prepared || (!missing && spent >= kPictureTexelsPerFrame)) {
      ctx.refresh_requests.push_back(e);
      pictures_pending_ = true;
      return false;
    }
    make_room(texels);
    return true;
  };
  auto draw_one = [&](PictureScale scale, std::array<std::uint32_t, 2> origin, PictureSize size) {
    // The zoom the picture's texels stand for: a base smaller than the page is shown at is one
    // drawn further out, with the glyph and hairline rules of that zoom.
    const float zoom = shown.x > 0 ? ctx.camera.zoom * (scale.x / shown.x) : ctx.camera.zoom;
    auto picture = render_page_picture(page, passes, device_, queue_, scale, origin, size, zoom, sf);
    if (!picture) {
      p.failed_at = shown;
      p.direct = true;
      p.base.reset(), p.tiles.clear();
      return std::optional<PagePicture>{};
    }
    spent += size.texels();
    ++picture_renders;
    picture->last_used = frames_;
    return picture;
  };

  const PictureScale base = base_scale(page.page_rect, shown);
  const bool tiled = !(base == shown);
  if (!tiled) p.tiles.clear();  // the base is sharp
  // Shown larger than its base: tiles of the part in view at the shown scale. A new set waits
  // until the scale has settled (the earlier pictures show scaled meanwhile), then fills a
  // frame's share at a time; tiles that a pan brings into view of the set shown come at once.
  if (tiled && !(p.tile_scale == shown)) {
    if (now - p.shown_since_ms < kPictureSettleMs) {
      pictures_pending_ = true;
    } else {
      p.filling = p.base.has_value() || !p.tiles.empty();
      p.tiles.clear();
      p.tile_scale = shown;
    }
  }
  if (tiled && p.tile_scale == shown) {
    bool complete = true;
    if (const auto range = tiles_in_view(*to_texels, *extent, camera_world_box(ctx.camera)))
      for (std::uint32_t row = range->row0; complete && row < range->row1; ++row)
        for (std::uint32_t col = range->col0; complete && col < range->col1; ++col) {
          if (p.tiles.contains({col, row})) continue;
          const PictureSize size = tile_size(*extent, col, row);
          if (!may_draw(!p.filling, size.texels())) {
            complete = false;
            break;
          }
          auto made = draw_one(shown, {col * kPictureTileSide, row * kPictureTileSide}, size);
          if (!made) return;
          p.tiles.insert_or_assign({col, row}, std::move(*made));
        }
    if (complete) p.filling = false;
  }
  // The base: at once when the page shows it, else when a frame's share is left (tiles cover
  // the page meanwhile; the base stands in for them when the view moves or zooms).
  switch (picture_step(p.base, base, page.low_detail, p.shown_since_ms, now)) {
    case PictureStep::Keep: break;
    case PictureStep::Wait: pictures_pending_ = true; break;
    case PictureStep::Render: {
      const auto size = picture_extent(page.page_rect, base);
      const bool missing = !tiled && (!p.base || p.base->low_detail != page.low_detail);
      if (!size || !may_draw(missing, size->texels())) break;
      auto made = draw_one(base, {0, 0}, *size);
      if (!made) return;
      p.base = std::move(made);
      break;
    }
  }
}

bool PdfRenderer::tiles_cover(const PdfPageGpu& page, const core::Camera& camera) const {
  const PagePictures& p = page.pictures;
  if (p.tiles.empty() || !page.page_to_world) return false;
  const auto extent = picture_extent(page.page_rect, p.tile_scale);
  const auto to_texels = extent ? world_to_picture(*page.page_to_world, page.page_rect, p.tile_scale) : std::nullopt;
  const auto range = to_texels ? tiles_in_view(*to_texels, *extent, camera_world_box(camera)) : std::nullopt;
  if (!range) return false;
  for (std::uint32_t row = range->row0; row < range->row1; ++row)
    for (std::uint32_t col = range->col0; col < range->col1; ++col)
      if (!p.tiles.contains({col, row})) return false;
  return true;
}

bool PdfRenderer::shows_pictures(const PdfPageGpu& page, const core::Camera& camera, bool on_screen) {
  const PagePictures& p = page.pictures;
  if (p.direct || !page.page_to_world || !passes.image) return false;
  if (p.base && p.base->low_detail == page.low_detail) return true;
  if (!p.base && !page.low_detail && tiles_cover(page, camera)) return true;
  if (on_screen) pictures_pending_ = true;  // the next frame draws the pictures of this form
  return false;
}

void PdfRenderer::draw_pictures(gpu::RenderPass& pass, PdfPageGpu& page, const gpu::BindGroup& camera_group,
                                const core::Camera& camera, float scale_factor, std::uint32_t* counter) {
  PagePictures& p = page.pictures;
  const Affine6& m = *page.page_to_world;
  const TargetMap view = board_view_map(camera, scale_factor);
  auto draw = [&](PagePicture& picture, std::array<float, 2> snap) {
    Affine6 at = affine_then(m, picture.quad.affine);
    at[4] += snap[0], at[5] += snap[1];
    if (picture.written != at) {
      write_pdf_image_uniform(queue_, picture.quad, at, std::nullopt);
      picture.written = at;
    }
    picture.last_used = frames_;
    draw_pdf_image(pass, *passes.image, camera_group, picture.quad, counter);
  };
  // The base is left out where the tiles cover all of the page in view.
  if (p.base && !tiles_cover(page, camera)) draw(*p.base, pixel_snap(m, page.page_rect, p.base->scale, camera, scale_factor));
  if (p.tiles.empty()) return;
  const auto snap = pixel_snap(m, page.page_rect, p.tile_scale, camera, scale_factor);
  for (auto& [at, tile] : p.tiles) {
    // Tiles out of view are left out: the page's scissor would cut them whole anyway.
    const Affine6 q = affine_then(m, tile.quad.affine);
    const float w = tile.quad.quad_size[0], h = tile.quad.quad_size[1];
    WorldBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (auto [u, v] : {std::pair{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}}) {
      const float x = q[0] * u + q[2] * v + q[4], y = q[1] * u + q[3] * v + q[5];
      box.min_x = std::min(box.min_x, x), box.max_x = std::max(box.max_x, x);
      box.min_y = std::min(box.min_y, y), box.max_y = std::max(box.max_y, y);
    }
    if (world_box_scissor(view, box)) draw(tile, snap);
  }
}

void PdfRenderer::make_room(std::uint64_t texels) {
  std::uint64_t held = 0;
  std::vector<std::pair<std::uint64_t, std::pair<PdfPageGpu*, std::optional<std::array<std::uint32_t, 2>>>>> old;
  for (auto& [e, page] : page_gpu) {
    auto& p = page.pictures;
    if (p.base) {
      held += p.base->size.texels();
      if (p.base->last_used + 1 < frames_) old.push_back({p.base->last_used, {&page, std::nullopt}});
    }
    for (const auto& [at, tile] : p.tiles) {
      held += tile.size.texels();
      if (tile.last_used + 1 < frames_) old.push_back({tile.last_used, {&page, at}});
    }
  }
  if (held + texels <= kPictureBudgetTexels) return;
  // Least recently drawn first; pictures drawn this frame or the last stay.
  std::sort(old.begin(), old.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [used, where] : old) {
    if (held + texels <= kPictureBudgetTexels) return;
    auto& p = where.first->pictures;
    if (!where.second) {
      held -= p.base->size.texels();
      p.base.reset();
    } else {
      held -= p.tiles.at(*where.second).size.texels();
      p.tiles.erase(*where.second);
    }
  }
}

}  // namespace tarvel::plugin_pdf
