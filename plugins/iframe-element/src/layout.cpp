/*
 * Turns an embed's width and height into card measurements and builds the click payload from them.
 * The payload takes its surface rectangle from embed_layout, which also places the drawn body, so
 * the two agree. Positions are relative to the card's centre with y growing downward, so the
 * caption lies below the body.
 */
#include "tarvel/plugins/iframe-element/layout.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_iframe_element {

// A 340 high card gets 64.6. On a 150 high card the 54 floor exceeds the 0.32 cap, and the cap
// wins with 48.
float caption_height(float height) {
  // min(max()), never std::clamp: the bounds cross on a low card.
  return std::min(std::max(0.19f * height, 54.0f), 0.32f * height);
}

EmbedLayout embed_layout(float width, float height) {
  EmbedLayout l;
  l.w = std::max(width, 1.0f);
  l.h = std::max(height, 1.0f);
  l.m = std::min(l.w, l.h);
  l.u = 0.025f * l.m;
  l.pad = std::max(l.u, 4.0f);
  l.cap = caption_height(l.h);
  l.body_w = std::max(l.w - 2 * l.pad, 1.0f);
  l.body_h = std::max(l.h - l.cap - 2 * l.pad, 1.0f);
  // A 180 by 150 card has pad 4, cap 48 and body_h 94, which puts the body's centre at 4 - 75 + 47
  // = -24.
  l.body_y = l.pad - l.h / 2 + l.body_h / 2;
  l.fs = std::min(24.0f, std::max(14.0f, 0.18f * l.cap));
  l.badge = std::min(78.0f, std::max(38.0f, 0.15f * l.m));
  return l;
}

core::ClickAction iframe_activate_action(const core::World& world, core::Entity embed, const IframeSource& s) {
  using nlohmann::json;
  const core::Transform t = core::world_transform(world, embed).value_or(core::Transform{});
  const std::uint64_t id = world.entity_stable_id(embed).value_or(embed.to_bits());
  const EmbedLayout l = embed_layout(s.width, s.height);
  const auto f = [](float v) { return utils::json_f32(v); };
  // Width and height use the absolute scale, so a mirrored card still reports a positive size,
  // while scaleX and scaleY keep the sign.
  json payload{{"entity", id},
               {"url", s.url},
               {"embed_url", s.embed_url},
               {"external_url", s.url},
               {"kind", s.kind == IframeKind::Video ? "video" : "site"},
               {"title", s.title},
               {"provider", s.provider},
               {"has_preview", !s.preview_url.empty()},
               {"centerX", f(t.x)},
               {"centerY", f(t.y)},
               {"width", f(std::fabs(t.scale_x) * s.width)},
               {"height", f(s.height * std::fabs(t.scale_y))},
               {"scaleX", f(t.scale_x)},
               {"scaleY", f(t.scale_y)},
               {"rotation", f(t.rotation)},
               {"surface_rect", {{"x", f(l.pad / l.w)}, {"y", f(l.pad / l.h)}, {"width", f(l.body_w / l.w)},
                                 {"height", f(l.body_h / l.h)}}},
               {"surface_viewport", {{"width", 1280.0}, {"height", f(1280.0f * l.body_h / l.body_w)}}}};
  return core::ClickAction{"iframe_activate", utils::JsonBox(std::move(payload))};
}

}  // namespace tarvel::plugin_iframe_element
