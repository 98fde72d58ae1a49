/*
 * Keeps the text box of a mind-map node in step with the node: font size, inner size, padding,
 * centring and text are all derived from MindMapNode. An existing box is corrected field by field,
 * with the differences gathered in one flag; a missing box is built whole. A new box also gets
 * MindMapInitialHeightValidation, which the render pass uses to check the node's height once.
 */
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_text::TextBoxContent;

constexpr plugin_text::Colour kLabelColour{0.1f, 0.12f, 0.16f, 1.0f};

struct LabelMetrics {
  float font_size;
  float box_width;
  float box_height;
  float padding;
};

// The margins of 44 and 20 are those the label fits add when they size the node, so both sides
// must change together. With f equal to kDefaultFontSize, a 200 by 60 node gives a 156 by 40 box.
// The floor of 1 keeps the box positive on a very small node.
LabelMetrics label_metrics(const MindMapNode& node) {
  const float f = mindmap_font_size_of(node);
  const float s = f / kDefaultFontSize;
  return LabelMetrics{f, std::max(node.width - 44.0f * s, 1.0f), std::max(node.height - 20.0f * s, 1.0f),
                      std::max(0.08f * f, 1.0f)};
}

// Drops every span's own font size; true when one had one.
bool drop_span_font_sizes(std::vector<plugin_text::TextBlock>& blocks) {
  bool changed = false;
  const auto clear = [&](std::vector<plugin_text::TextSpan>& spans) {
    for (auto& span : spans) {
      if (span.style.font_size) {
        span.style.font_size.reset();
        changed = true;
      }
    }
  };
  for (auto& block : blocks) {
    if (auto* p = std::get_if<plugin_text::Paragraph>(&block)) {
      clear(p->spans);
    } else {
      // Whatever is not a Paragraph is taken for one of the two lists; std::get throws on another
      // kind of block, so a new kind needs its own branch here.
      auto& items = std::holds_alternative<plugin_text::BulletList>(block)
                        ? std::get<plugin_text::BulletList>(block).items
                        : std::get<plugin_text::NumberedList>(block).items;
      for (auto& item : items) clear(item.spans);
    }
  }
  return changed;
}

// Returns whether it wrote. Differences up to 0.01 are left alone, so rounding does not ask for a
// new layout.
bool set_if_apart(float& field, float value) {
  if (std::abs(field - value) <= 0.01f) return false;
  field = value;
  return true;
}

}  // namespace

void sync_mindmap_label_box(core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  if (node == nullptr) return;
  // Title and metrics are taken by value before the world is written to, so node is not read after
  // the inserts.
  const std::string title = node->title;
  const LabelMetrics m = label_metrics(*node);
  if (!world.has<plugin_text::OwnerManagedTextBoxHeight>(e)) {
    (void)world.insert(e, plugin_text::OwnerManagedTextBoxHeight{});
    world.tracker().mark_changed<plugin_text::OwnerManagedTextBoxHeight>(e);
  }
  if (auto* box = world.get_mut<TextBoxContent>(e)) {
    bool changed = drop_span_font_sizes(box->blocks);
    // These two styles live outside the blocks, so drop_span_font_sizes does not reach them.
    for (auto* style : {&box->pending_style, &box->caret_style}) {
      if (*style && (*style)->font_size) {
        (*style)->font_size.reset();
        changed = true;
      }
    }
    if (box->vertical_align != plugin_text::VerticalAlign::Center) {
      box->vertical_align = plugin_text::VerticalAlign::Center;
      changed = true;
    }
    if (box->alignment != plugin_text::TextAlign::Center) {
      box->alignment = plugin_text::TextAlign::Center;
      changed = true;
    }
    if (!box->centered) {
      box->centered = true;
      changed = true;
    }
    // The call stands left of || on purpose: with changed first, one earlier difference would skip
    // the remaining writes.
    changed = set_if_apart(box->authored_base_font_size, m.font_size) || changed;
    changed = set_if_apart(box->base_font_size, m.font_size) || changed;
    changed = set_if_apart(box->padding, m.padding) || changed;
    changed = set_if_apart(box->box_width, m.box_width) || changed;
    // The height is optional, and having none counts as a difference.
    if (!box->box_height || std::abs(*box->box_height - m.box_height) > 0.01f) {
      box->box_height = m.box_height;
      changed = true;
    }
    // The title reaches an open editor too: its typing goes to the title with each key, and a
    // remote write keeps what an edit not yet committed changed.
    if (plugin_text::blocks_to_plain_text(box->blocks) != title) {
      plugin_text::set_text_box_plain_text(*box, title);
    } else if (changed) {
      box->needs_layout = true;
    }
    return;
  }
  TextBoxContent box = plugin_text::text_box_content_new(m.box_width);
  plugin_text::set_text_box_plain_text(box, title);
  box.base_font_size = m.font_size;
  box.authored_base_font_size = m.font_size;
  box.color = kLabelColour;
  box.box_height = m.box_height;
  box.padding = m.padding;
  box.alignment = plugin_text::TextAlign::Center;
  box.vertical_align = plugin_text::VerticalAlign::Center;
  box.centered = true;
  box.needs_layout = true;
  // If the insert fails there is no new box, so neither the height check nor the change marks may
  // follow.
  if (!world.insert(e, std::move(box))) return;
  (void)world.insert(e, MindMapInitialHeightValidation{});
  world.tracker().mark_changed<MindMapInitialHeightValidation>(e);
  world.tracker().mark_changed<TextBoxContent>(e);
}

}  // namespace tarvel::plugin_mind_map
