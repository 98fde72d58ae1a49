/*
 * Measures text into bounding boxes and steers the loading of fonts. update_world measures changed
 * text through measure_entity, which keeps its results in measure_cache_, and then reports unready
 * fonts to the host. On the loading side drain_font_requests turns requested families into missing
 * keys, and spawn_font_loads marks those keys as loading and starts a task that shares the font
 * store. Once a key is ready or failed, take_entities_with_settled_fonts releases the entities
 * waiting for it.
 */
#include "tarvel/plugins/text-element/text_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/outgoing_events.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_text_element {
namespace {

constexpr std::uint64_t kCacheFrames = 60;
constexpr std::uint32_t kStatusRepeat = 20;

std::uint8_t style_of(const TextContent& c) { return wanted_variant(c.bold, c.italic); }

// Calls fn(previous, current) for each character; a malformed byte counts as U+FFFD.
template <class Fn>
void each_char(std::string_view utf8, Fn&& fn) {
  std::optional<char32_t> previous;
  while (!utf8.empty()) {
    const auto decoded = first_char(utf8);
    const auto lead = static_cast<unsigned char>(utf8[0]);
    // The lead byte gives the length of a decoded character: 0xC3 starts two bytes, 0xE2 three. A
    // malformed byte moves on by one, so the loop ends for broken text too.
    const std::size_t len = !decoded ? 1 : lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const char32_t c = decoded.value_or(U'\uFFFD');
    fn(previous, c);
    previous = c;
    utf8.remove_prefix(std::min(len, utf8.size()));
  }
}

bool same_box(const core::BoundingBox& b, const std::array<float, 4>& v) {
  // A NaN never compares equal, so it is always overwritten.
  return b.min_x == v[0] && b.min_y == v[1] && b.max_x == v[2] && b.max_y == v[3];
}

template <class Fn>
void each_text(const core::World& world, Fn&& fn) {
  world.view<TextContent>().each([&](Entity e, const TextContent& c) { fn(e, c); });
}

bool is_loading(const std::unordered_map<FontKey, LoadStatus, FontKeyHash>& map, const FontKey& key) {
  auto it = map.find(key);
  return it != map.end() && std::holds_alternative<LoadingStatus>(it->second);
}
// True for any recorded state, whereas is_loading asks for the loading one.
bool has_status(const std::unordered_map<FontKey, LoadStatus, FontKeyHash>& map, const FontKey& key) {
  return map.contains(key);
}

void append_unique(std::vector<FontKey>& list, const FontKey& key) {
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
}

}  // namespace

// Adds 2 for an SDF atlas and 1 for a vector atlas, so 0 means the estimate. measure_entity
// compares the number with the cached one, so an atlas that arrives later makes the entry stale.
std::uint8_t measure_source(const FontLoader& store, std::string_view family, std::uint8_t style) {
  const bool sdf = store.font_variant_loaded(family, style);
  const bool vector = store.vector_variant_loaded(family, style);
  return sdf ? (vector ? 3 : 2) : (vector ? 1 : 0);
}

// Tries the SDF atlas, then the vector atlas, then an estimate. Ascent and descent are distances
// up and down from the baseline, so the box runs from -ascent to descent.
TextMeasureEntry measure_text_line(const FontLoader& store, std::string_view text, std::string_view family,
                                   float size, std::uint8_t style) {
  TextMeasureEntry m;
  if (const SdfAtlas* atlas = store.font_variant_entry(family, style)) {
    const TextMeasure measure{atlas, {}, 1.0f};
    // Scaled once at the end: size 24 over a cap height of 48 with a factor of 1 gives 0.5, so a
    // sum of 100 becomes a width of 50.
    float sum = 0.0f;
    each_char(text, [&](std::optional<char32_t> previous, char32_t c) { sum += measure.advance(previous, c); });
    // The SDF renderer's own scale: with the vector atlas at hand both renderers give the
    // same ascent, so the box fits the glyphs whichever of them draws the text.
    const float l = size / atlas->cap_height * store.sdf_size_factor(family, style).value_or(1.0f);
    m.width = sum * l;
    m.ascent = l * atlas->ascent;
    m.descent = l * atlas->descent;
    m.height = l * (atlas->ascent + atlas->descent);
  } else if (const VectorAtlas* vector = store.vector_variant_entry(family, style)) {
    // Turns font units into text size: 20 over 1000 units per em is 0.02, so an ascender of 900
    // and a descender of -200 give an ascent of 18, a descent of 4 and a height of 22.
    const float u = size / static_cast<float>(vector->meta.units_per_em);
    float sum = 0.0f;
    each_char(text, [&](std::optional<char32_t>, char32_t c) {
      auto it = vector->char_to_glyph.find(c);
      // A character without a glyph or an advance adds no width. The previous character is
      // ignored, so no pair adjustment enters here.
      if (it != vector->char_to_glyph.end() && it->second < vector->advances.size()) sum += vector->advances[it->second];
    });
    const auto& lm = vector->meta.line_metrics;
    m.width = u * sum;
    m.ascent = u * lm.ascender;
    m.descent = -u * lm.descender;
    m.height = u * (lm.ascender - lm.descender);
  } else {
    m.ascent = 0.8f * size;
    m.descent = 0.3f * size;
    m.height = m.ascent + m.descent;
    // Counts bytes, as text_content_from_json does, so the first box and this one agree until a
    // font is at hand.
    m.width = static_cast<float>(text.size()) * size * 0.6f;
  }
  m.baseline = m.ascent;
  m.box = {0.0f, -m.ascent, m.width, m.descent};
  return m;
}

// The larger of two steps wins. At size 20 with spacing 10 the plain step is 30; if the scaled
// atlas metrics come to 24.4, the SDF step is 34.4 rounded, so 34 is returned. With a vector atlas
// alone the plain step stands.
float text_line_step(const FontLoader& store, std::string_view family, float size, std::uint8_t style,
                     float line_spacing) {
  // A large negative spacing stops at 0 instead of sending lines upwards.
  float step = std::max(line_spacing + size, 0.0f);
  if (const SdfAtlas* atlas = store.font_variant_entry(family, style)) {
    const float l = size / atlas->cap_height * store.sdf_size_factor(family, style).value_or(1.0f);
    const float sdf = std::round(l * (atlas->ascent + atlas->descent + atlas->line_gap) + line_spacing);
    if (sdf > step) step = sdf;
  }
  return step;
}

TextElementPlugin::TextElementPlugin(FontLoadContext loading) : loading_(std::move(loading)) {}

std::string_view TextElementPlugin::id() const { return kPluginId; }

void publish_font_loader(core::World& world, const FontStore& store) { world.resources().insert<FontStore>(store); }

void TextElementPlugin::attach_world(core::World& world) { publish_font_loader(world, store_); }

// Measuring comes before the cache is aged, so entries used in this call carry the current frame
// number. fonts_changed_ is read here but not reset.
void TextElementPlugin::update_world(core::World& world, std::span<const Entity> entities) {
  std::vector<Entity> selected;
  // After a font arrived every element is looked at again: one measured by the estimate or by
  // another atlas than the one now at hand would keep a box that does not fit its glyphs.
  if (world.tracker().everything_changed || *fonts_changed_->borrow()) {
    selected.assign(entities.begin(), entities.end());
  } else {
    // Without a global change just the text component counts: an entity whose box alone changed is
    // not measured here.
    const ecs::ComponentId types[] = {ecs::component_id<TextContent>()};
    const auto changed = world.tracker().changed_entities_for_types(types);
    for (Entity e : entities)
      if (changed.contains(e)) selected.push_back(e);
  }

  for (Entity e : selected) (void)measure_entity(world, e);

  ++frame_counter_;
  // Keeps the unsigned subtraction below from wrapping during the first frames.
  if (frame_counter_ >= kCacheFrames) {
    const std::uint64_t oldest = frame_counter_ - kCacheFrames;
    // An entry last used at 10 survives counter 70 and goes at 71. Losing it costs a new
    // measurement, while the box stays on the entity.
    std::erase_if(measure_cache_, [oldest](const auto& entry) { return entry.second.last_used < oldest; });
  }
  publish_font_status(world);
}

// The pointer refers into measure_cache_, so it must not be kept past the eviction in
// update_world. Null means the entity has no text.
const TextMeasureEntry* TextElementPlugin::measure_entity(core::World& world, Entity e) {
  const TextContent* c = world.get<TextContent>(e);
  if (!c) return nullptr;
  const std::uint64_t hash = std::hash<std::string_view>{}(c->text);
  const std::uint8_t style = style_of(*c);
  // The component keeps the line height as extra spacing; no spacing is no line height.
  const std::optional<float> line_height =
      c->line_spacing != 0.0f ? std::optional<float>(c->line_spacing) : std::nullopt;
  auto s = store_->borrow();
  // Once the configuration is final a family it lacks is drawn in the default family.
  const bool unknown = s->config_loaded && !find_font_family(s->config, c->font_family);
  // This view points into the store's configuration or the component, so the borrow has to last
  // until the measuring below is done.
  const std::string_view family = unknown ? std::string_view(s->config.default_font) : c->font_family;
  const std::uint8_t source = measure_source(*s, family, style);
  auto it = measure_cache_.find(e);
  if (it != measure_cache_.end()) {
    const auto& old = it->second;
    // One mismatch leads to a new measurement. font_id holds the family as asked for, not the
    // default that may stand in for it.
    if (!(old.text_hash == hash && old.font_size == c->font_size && old.font_id == c->font_family &&
          old.style == style && old.line_height == line_height && old.source == source)) {
      it = measure_cache_.end();
    }
  }
  if (it == measure_cache_.end()) {
    TextMeasureEntry m = measure_text_line(*s, c->text, family, c->font_size, style);
    m.source = source;
    m.text_hash = hash;
    m.font_id = c->font_family;
    m.font_size = c->font_size;
    m.style = style;
    m.line_height = line_height;
    m.line_step = text_line_step(*s, family, c->font_size, style, c->line_spacing);
    // Rises with each new measurement and stays put on a hit, so a replaced entry can be told from
    // the old one.
    m.sequence = ++entry_sequence_;
    it = measure_cache_.insert_or_assign(e, std::move(m)).first;
  }
  it->second.last_used = frame_counter_;
  // Also on a hit: whoever laid the element out may have written a box of its own since.
  const auto& box = it->second.box;
  if (auto* b = world.get_mut<core::BoundingBox>(e)) {
    // An equal box is neither written nor marked here.
    if (!same_box(*b, box)) {
      *b = core::BoundingBox{box[0], box[1], box[2], box[3]};
      world.tracker().mark_changed<core::BoundingBox>(e);
    }
  } else {
    (void)world.insert(e, core::BoundingBox{box[0], box[1], box[2], box[3]});
  }
  return &it->second;
}

void TextElementPlugin::publish_font_status(core::World& world) {
  std::vector<std::string> list;
  {
    auto s = store_->borrow();
    list = s->unready_families(requested_keys);
    auto loading = s->loading_families();
    std::sort(loading.begin(), loading.end());
    loading.erase(std::unique(loading.begin(), loading.end()), loading.end());
    list.insert(list.end(), loading.begin(), loading.end());
  }
  // A family can be both unready and loading. Sorting also makes the comparison with
  // published_loading_ independent of the order in which the store lists families.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  ++font_status_counter_;
  // A changed list goes out at once, and so does one that has just become empty. An unchanged
  // non-empty list is repeated on every 20th call: one first sent on call 7 goes out again on
  // calls 20 and 40.
  if (list == published_loading_ && (list.empty() || font_status_counter_ % kStatusRepeat != 0)) return;
  published_loading_ = list;
  core::push_outgoing_event(world, core::HostEvent{"font_status", nlohmann::json{{"loadingFonts", list}}});
}

// Requested keys win when there are some. The fallback adds one key per text, repeats included, so
// load_progress then counts texts rather than fonts.
std::vector<FontKey> TextElementPlugin::keys_in_use(const core::World& world) const {
  if (!requested_keys.empty()) return {requested_keys.begin(), requested_keys.end()};
  std::vector<FontKey> keys;
  each_text(world, [&](Entity, const TextContent& c) { keys.push_back({c.font_family, style_of(c)}); });
  return keys;
}

bool TextElementPlugin::world_ready(const core::World& world) const {
  // A world without text is ready whatever has been requested.
  if (world.store().count<TextContent>() == 0) return true;
  const auto keys = keys_in_use(world);
  auto s = store_->borrow();
  return std::all_of(keys.begin(), keys.end(),
                     [&](const FontKey& k) { return s->font_variant_ready(k.family, k.variant); });
}

std::pair<std::uint64_t, std::uint64_t> TextElementPlugin::load_progress(const core::World& world) const {
  const auto keys = keys_in_use(world);
  auto s = store_->borrow();
  const auto ready = std::count_if(keys.begin(), keys.end(),
                                   [&](const FontKey& k) { return s->font_variant_ready(k.family, k.variant); });
  // The total is 0 when nothing is requested and there is no text, so a caller that divides by it
  // must check.
  return {static_cast<std::uint64_t>(ready), keys.size()};
}

// True while font work is open: a load under way, a family not yet drained, a missing key not yet
// started, a fonts-changed flag still set, or entities still waiting.
bool TextElementPlugin::is_animating() const {
  auto s = store_->borrow();
  const std::string& family = s->config.default_font;
  for (std::uint8_t v = 0; v < 4; ++v)
    if (is_loading(s->sdf_status, {family, v}) || is_loading(s->vector_status, {family, v})) return true;
  if (!s->pending_families.empty()) return true;
  auto any_loading = [](const auto& map) {
    return std::any_of(map.begin(), map.end(),
                       [](const auto& e) { return std::holds_alternative<LoadingStatus>(e.second); });
  };
  if (any_loading(s->sdf_status) || any_loading(s->vector_status)) return true;
  // A missing key counts until it is loaded or has a status; from then on the status decides
  // through the loading checks above.
  for (const auto& k : missing_sdf_fonts)
    if (!s->font_variant_loaded(k.family, k.variant) && !has_status(s->sdf_status, k)) return true;
  for (const auto& k : missing_vector_fonts)
    if (!s->vector_variant_loaded(k.family, k.variant) && !has_status(s->vector_status, k)) return true;
  if (*fonts_changed_->borrow()) return true;
  return !waiting.empty();
}

// Compares the path a visible text would take now with the one in render_paths and returns those
// that differ. The record itself is left alone, and text without one is skipped.
std::vector<Entity> TextElementPlugin::refresh_on_zoom(const core::World& world,
                                                       const std::unordered_set<Entity>& visible,
                                                       const core::Camera& camera) const {
  std::vector<Entity> out;
  const float z = camera.zoom;
  for (Entity e : visible) {
    auto recorded = render_paths.find(e);
    const TextContent* c = world.get<TextContent>(e);
    if (recorded == render_paths.end() || !c) continue;
    float s = 1.0f;
    if (auto wt = core::world_transform(world, e)) {
      s = std::abs(wt->scale_y);
    } else if (const auto* t = world.get<core::Transform>(e)) {
      s = std::abs(t->scale_y);
    }
    // Dividing by the zoom cancels the multiplication below, so such text keeps its path while
    // zooming. The floor avoids a division by zero.
    if (c->screen_size) s = s / std::max(z, 0.0001f);
    // Scale 2, font size 16 and zoom 1.5 give 48 to hold against the threshold; reaching it
    // exactly selects the vector path.
    const std::uint8_t path = s * c->font_size * z >= kVectorTextMinScreenSize ? kVectorPath : kSdfPath;
    if (path != recorded->second) out.push_back(e);
  }
  return out;
}

bool TextElementPlugin::draws_entity(const core::World& world, Entity e) const { return world.has<TextContent>(e); }
bool TextElementPlugin::keeps_live(const core::World& world, Entity e) const { return world.has<TextContent>(e); }

std::vector<ecs::ComponentId> TextElementPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<core::Transform>(), ecs::component_id<TextContent>(),
                                                   ecs::component_id<core::BoundingBox>(),
                                                   ecs::component_id<core::ZIndex>(), ecs::component_id<core::ZOrder>()};
  return types;
}

// Appends to out without clearing it. A parent follows its child, so the parent of two released
// texts appears twice.
void TextElementPlugin::take_entities_with_settled_fonts(const core::World& world, std::vector<Entity>& out) {
  FontKeySet waiting_keys;
  for (const auto& [key, _] : waiting) waiting_keys.insert(key);
  std::vector<FontKey> ready, failed;
  {
    auto s = store_->borrow();
    ready = s->ready_keys(waiting_keys);
    failed = s->failed_keys(waiting_keys);
  }
  auto release = [&](const std::vector<FontKey>& settled) {
    for (const auto& key : settled) {
      // extract removes the entry from waiting, so its entities are handed over once; a key found
      // in both lists has nothing left the second time.
      auto node = waiting.extract(key);
      if (node.empty()) continue;
      for (Entity e : node.mapped()) {
        out.push_back(e);
        if (const auto* parent = world.get<core::Parent>(e)) out.push_back(parent->entity);
      }
    }
  };
  release(ready);
  // Failed keys are released too; otherwise their texts would stay in waiting and keep
  // is_animating true.
  release(failed);
}

// Follows the same rule as TextElementBehavior::scaled_box, and the two must match for boxes to
// fit the text: scales 3 and 2 become 2 and 2 unless the component is present.
std::pair<float, float> text_scale(const core::World& world, Entity e, float sx, float sy) {
  if (world.has<PreserveNonUniformTextScale>(e)) return {sx, sy};
  return {sy, sy};
}

void drain_font_requests(TextElementPlugin& plugin) {
  std::vector<std::string> families;
  {
    auto s = plugin.font_store()->borrow_mut();
    // Takes the list and leaves it empty. The mutable borrow ends with this block, before the
    // store is borrowed again below.
    families = std::exchange(s->pending_families, {});
  }
  if (families.empty()) return;
  for (const auto& family : families) {
    std::vector<std::uint8_t> variants;
    {
      auto s = plugin.font_store()->borrow();
      const FontInfo* info = find_font_family(s->config, family);
      if (!info) continue;  // not in the configuration (yet): dropped
      // Variant 0 is queued for any known family; 1, 2 and 3 need the configuration to offer bold,
      // italic or bold italic. The numbers are copied out because info points into the borrowed
      // store.
      variants.push_back(0);
      if (info->variants.bold) variants.push_back(1);
      if (info->variants.italic) variants.push_back(2);
      if (info->variants.bold_italic) variants.push_back(3);
    }
    for (std::uint8_t v : variants) {
      append_unique(plugin.missing_sdf_fonts, {family, v});
      append_unique(plugin.missing_vector_fonts, {family, v});
    }
  }
  spawn_font_loads(plugin);
}

void spawn_font_loads(TextElementPlugin& plugin) {
  const FontLoadContext& context = plugin.load_context();
  if (!context.runtime) return;
  // Failed loads settle; those whose back-off has passed are tried again here.
  spawn_due_font_retries(context, plugin.font_store(), plugin.fonts_changed());

  std::vector<FontKey> sdf_jobs, vector_jobs;
  for (const auto& key : plugin.missing_sdf_fonts) {
    auto s = plugin.font_store()->borrow();
    // A key that already has a status is passed over, so a failed load comes back through the
    // retry call above and not as a new job.
    if (!s->font_variant_loaded(key.family, key.variant) && !has_status(s->sdf_status, key)) sdf_jobs.push_back(key);
  }
  for (const auto& key : plugin.missing_vector_fonts) {
    auto s = plugin.font_store()->borrow();
    if (!s->vector_variant_loaded(key.family, key.variant) && !has_status(s->vector_status, key))
      vector_jobs.push_back(key);
  }
  // Due retries have been handled by now, so returning here skips new jobs alone.
  if (sdf_jobs.empty() && vector_jobs.empty()) return;
  FontStore store = plugin.font_store();
  FontsChangedFlag changed = plugin.fonts_changed();
  {
    auto s = store->borrow_mut();
    // Marked before the task starts and before the vectors are moved into it. A further call then
    // sees the status and does not start the same load again.
    for (const auto& key : sdf_jobs) s->mark_sdf_status(key, LoadingStatus{});
    for (const auto& key : vector_jobs) s->mark_vector_status(key, LoadingStatus{});
  }
  utils::tasks::spawn_local(
      font_family_load_task(context, std::move(sdf_jobs), std::move(vector_jobs), std::move(store), std::move(changed)));
}

}  // namespace tarvel::plugin_text_element
