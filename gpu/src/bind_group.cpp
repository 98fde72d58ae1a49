// Bind group layouts, bind groups and pipeline layouts.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

const std::string& BindGroupLayout::label() const { return state_->label; }
const std::string& BindGroup::label() const { return state_->label; }
const std::string& PipelineLayout::label() const { return state_->label; }

// Works on its own copy of the entries, so the descriptor keeps its order while the state holds
// them sorted by binding. Nothing is returned until every entry has passed; the first problem
// found ends the call with a validation error carrying the descriptor's label.
std::expected<BindGroupLayout, Error> Device::create_bind_group_layout(
    const BindGroupLayoutDescriptor& descriptor) const {
  auto layout = std::make_shared<detail::BindGroupLayoutState>();
  layout->label = descriptor.label;
  layout->entries = descriptor.entries;
  // The duplicate test below looks only at the previous entry, so it relies on this sort: bindings
  // 2, 0, 2 become 0, 2, 2 and the repeat ends up adjacent.
  std::ranges::sort(layout->entries, {}, &BindGroupLayoutEntry::binding);
  for (std::size_t i = 0; i < layout->entries.size(); ++i) {
    const auto& entry = layout->entries[i];
    // Replay sizes its binding tables as a multiple of kBindingsPerGroup, so a binding has to stay
    // below that count within its group.
    if (entry.binding >= kBindingsPerGroup) {
      return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} is above {}", entry.binding,
                                                                      kBindingsPerGroup - 1)));
    }
    if (i > 0 && layout->entries[i - 1].binding == entry.binding) {
      return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} appears twice", entry.binding)));
    }
  }
  // A second loop, because a texture may name a sampler with a higher binding; by now all bindings
  // are known to be in range and unique. A sampler_binding on an entry that is not a texture is
  // ignored.
  for (const auto& entry : layout->entries) {
    if (entry.type != BindingType::Texture || !entry.sampler_binding) continue;
    const auto* paired = layout->find(*entry.sampler_binding);
    if (paired == nullptr || paired->type != BindingType::Sampler) {
      return std::unexpected(detail::validation(
          descriptor.label, detail::format("texture binding {} names sampler binding {}, which is no sampler",
                                        entry.binding, *entry.sampler_binding)));
    }
  }
  return BindGroupLayout(std::move(layout));
}

// Matches the descriptor's entries to the layout's slots by binding number, not by position, and
// checks each resource against its slot's type. The resources end up in the layout's sorted order,
// whatever order the caller used.
std::expected<BindGroup, Error> Device::create_bind_group(const BindGroupDescriptor& descriptor) const {
  if (!descriptor.layout) return std::unexpected(detail::validation(descriptor.label, "bind group without a layout"));
  const auto& layout = descriptor.layout.state();
  auto group = std::make_shared<detail::BindGroupState>();
  group->label = descriptor.label;
  group->layout = layout;
  // Equal counts plus the lookup of every slot below rule out extra and repeated entries, since
  // layout bindings are unique. For a layout of 0 and 1, entries 0 and 0 pass this count but then
  // fail with binding 1 missing.
  if (descriptor.entries.size() != layout->entries.size()) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("{} entries for a layout of {}",
                                                                    descriptor.entries.size(), layout->entries.size())));
  }
  auto find_entry = [&](std::uint32_t binding) -> const BindGroupEntry* {
    for (const auto& entry : descriptor.entries) {
      if (entry.binding == binding) return &entry;
    }
    return nullptr;
  };
  for (const auto& slot : layout->entries) {
    const BindGroupEntry* entry = find_entry(slot.binding);
    if (entry == nullptr) {
      return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} is missing", slot.binding)));
    }
    detail::BoundResource bound;
    bound.binding = slot.binding;
    bound.type = slot.type;
    switch (slot.type) {
      case BindingType::UniformBuffer:
      case BindingType::StorageBuffer: {
        // get_if gives null when the entry holds another kind of resource, so a wrong kind and an
        // empty handle end in the same error.
        const auto* binding = std::get_if<BufferBinding>(&entry->resource);
        if (binding == nullptr || !binding->buffer) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} needs a buffer", slot.binding)));
        }
        const auto& buffer = binding->buffer;
        const BufferUsage needed = slot.type == BindingType::UniformBuffer ? BufferUsage::Uniform : BufferUsage::Storage;
        if (!has_flag(buffer.usage(), needed)) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("buffer \"{}\" at binding {} lacks the {} usage",
                                                                          buffer.label(), slot.binding,
                                                                          slot.type == BindingType::UniformBuffer ? "uniform" : "storage")));
        }
        // GL rejects a buffer range whose offset is off the alignment, and uniform and storage
        // buffers have separate ones. With an alignment of 256, offset 512 passes and 300 is
        // refused.
        const std::uint32_t alignment = slot.type == BindingType::UniformBuffer
                                            ? state_->limits.min_uniform_buffer_offset_alignment
                                            : state_->limits.min_storage_buffer_offset_alignment;
        if (binding->offset % alignment != 0) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} offset {} is not a multiple of {}",
                                                                             slot.binding, binding->offset, alignment)));
        }
        // Without an explicit size the binding runs to the end of the buffer: offset 256 in 1024
        // bytes gives 768. The min keeps the unsigned subtraction from wrapping when the offset is
        // past the end; the size is then 0 and the next check refuses it.
        const std::uint64_t size = binding->size.value_or(buffer.size() - std::min(binding->offset, buffer.size()));
        if (binding->offset + size > buffer.size() || size == 0 || size < slot.min_binding_size) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} range {}+{} does not fit buffer \"{}\" of {} bytes",
                                                                          slot.binding, binding->offset, size,
                                                                          buffer.label(), buffer.size())));
        }
        bound.buffer = buffer.state();
        bound.offset = binding->offset;
        bound.size = size;
        break;
      }
      case BindingType::Texture: {
        const auto* view = std::get_if<TextureView>(&entry->resource);
        if (view == nullptr || !*view) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} needs a texture view", slot.binding)));
        }
        if (!has_flag(view->texture().usage(), TextureUsage::TextureBinding)) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("texture \"{}\" at binding {} lacks the texture-binding usage",
                                                                          view->texture().label(), slot.binding)));
        }
        bound.view = view->state();
        break;
      }
      case BindingType::Sampler: {
        const auto* sampler = std::get_if<Sampler>(&entry->resource);
        if (sampler == nullptr || !*sampler) {
          return std::unexpected(detail::validation(descriptor.label, detail::format("binding {} needs a sampler", slot.binding)));
        }
        // This entry itself binds nothing at replay. The sampler takes effect through the textures
        // that name it, which are paired up below.
        bound.sampler = sampler->state();
        break;
      }
    }
    group->resources.push_back(std::move(bound));
  }
  // Pair each texture with its sampler: GL samples through texture units.
  for (auto& bound : group->resources) {
    if (bound.type != BindingType::Texture) continue;
    // Cannot be null, because every resource here was made from an entry of this same layout.
    const auto* slot = layout->find(bound.binding);
    // A texture without a paired sampler keeps its sampler empty, and replay then binds sampler 0
    // to its unit.
    if (!slot->sampler_binding) continue;
    for (const auto& other : group->resources) {
      // A match exists: the layout was checked to have a sampler at that binding, and every slot
      // got a resource. If textures 0 and 1 both name sampler 2, both receive it.
      if (other.binding == *slot->sampler_binding) bound.sampler = other.sampler;
    }
  }
  return BindGroup(std::move(group));
}

// Only the number of groups is checked here, against the device's own limit; the group layouts
// were validated when they were created.
std::expected<PipelineLayout, Error> Device::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const {
  if (descriptor.bind_group_layouts.size() > state_->limits.max_bind_groups) {
    return std::unexpected(detail::validation(
        descriptor.label, detail::format("{} bind group layouts, the limit is {}", descriptor.bind_group_layouts.size(),
                                         state_->limits.max_bind_groups)));
  }
  auto layout = std::make_shared<detail::PipelineLayoutState>();
  layout->label = descriptor.label;
  // Order matters: the position in this list is the group index for which a draw expects
  // set_bind_group to have been called.
  for (const auto& group : descriptor.bind_group_layouts) layout->groups.push_back(group.state());
  return PipelineLayout(std::move(layout));
}

}  // namespace tarvel::gpu
