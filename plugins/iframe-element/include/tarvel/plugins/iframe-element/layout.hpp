#pragma once
// The embed card's layout in its own units, origin at the centre: the card, the body panel
// that the web view covers, the caption band and the badge. The card and the activation's
// surface rectangle both read it, so the web view lies exactly over the panel.

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"

namespace tarvel::plugin_iframe_element {

// 0.19 H within [54, 0.32 H]; below H = 168.75 the bounds cross and the upper one wins.
float caption_height(float height);

struct EmbedLayout {
  float w = 1, h = 1, m = 1, u = 0, pad = 4, cap = 54;
  float body_w = 1, body_h = 1, body_y = 0;
  float fs = 14;  // the small site icon's side
  float badge = 38;
};

EmbedLayout embed_layout(float width, float height);

// The embed's "iframe_activate" action: its texts, its world placement and the body panel.
core::ClickAction iframe_activate_action(const core::World& world, core::Entity embed, const IframeSource& source);

}  // namespace tarvel::plugin_iframe_element
