/*
 * Detects changes to a label's content by storing a digest of it on the entity, and keeps a node's
 * Follower component pointing at its parent.
 */
#include "tarvel/plugins/mind-map/renderer/label_signature.hpp"

#include <bit>
#include <string>

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/html_export.hpp"
#include "tarvel/utils/siphash.hpp"

namespace tarvel::plugin_mind_map {

// True only when an earlier digest exists and differs. The first call stores one and returns
// false, so a label seen for the first time is not mistaken for an edited one.
bool check_label_content_signature(core::World& world, core::Entity e) {
  const auto* box = world.get<plugin_text::TextBoxContent>(e);
  if (box == nullptr) return false;
  std::string bytes = plugin_text::blocks_to_html(box->blocks);
  // 0xFF does not occur in UTF-8 text, so it keeps the end of one field from being read as the
  // start of the next.
  bytes.push_back(static_cast<char>(0xFF));
  bytes += box->font_id;
  bytes.push_back(static_cast<char>(0xFF));
  const auto line_height = std::bit_cast<std::uint32_t>(box->line_height);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((line_height >> (8 * i)) & 0xFF));
  const std::uint64_t digest = utils::siphash13(bytes);
  const auto* stored = world.get<MindMapLabelContentSignature>(e);
  if (stored != nullptr && stored->digest == digest) return false;
  const bool had = stored != nullptr;
  (void)world.insert(e, MindMapLabelContentSignature{digest});
  world.tracker().mark_changed<MindMapLabelContentSignature>(e);
  return had;
}

// A root or a node without a parent loses any Follower it has.
void sync_mindmap_follower(core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  if (node == nullptr) return;
  if (node->parent && node->root != e) {
    const core::Entity parent = *node->parent;
    if (const auto* f = world.get<core::Follower>(e); f != nullptr && f->leader == parent) return;
    (void)world.insert(e, core::Follower{parent});
    return;
  }
  if (world.has<core::Follower>(e)) world.remove<core::Follower>(e);
}

}  // namespace tarvel::plugin_mind_map
