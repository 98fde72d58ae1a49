#pragma once
// Shared handles of GPU objects. Copies share one object; it lives until the
// last handle is gone, including handles held by recorded commands, so an
// object replaced after recording stays alive until its submit has run.

#include <cstdint>
#include <memory>
#include <string>

#include "tarvel/gpu/types.hpp"

namespace tarvel::gpu {

namespace detail {
struct BufferState;
struct TextureState;
struct TextureViewState;
struct SamplerState;
struct ShaderModuleState;
struct BindGroupLayoutState;
struct BindGroupState;
struct PipelineLayoutState;
struct RenderPipelineState;
} // namespace detail

template <typename State>
class Handle {
public:
  Handle() = default;
  explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }
  bool operator==(const Handle& other) const { return state_ == other.state_; }
  const std::shared_ptr<State>& state() const { return state_; }

protected:
  std::shared_ptr<State> state_{};
};

class Buffer : public Handle<detail::BufferState> {
public:
  using Handle::Handle;
  const std::string& label() const;
  std::uint64_t size() const;
  BufferUsage usage() const;
};

class TextureView;

class Texture : public Handle<detail::TextureState> {
public:
  using Handle::Handle;
  const std::string& label() const;
  Extent3d size() const;
  std::uint32_t width() const { return size().width; }
  std::uint32_t height() const { return size().height; }
  TextureFormat format() const;
  TextureUsage usage() const;
  std::uint32_t mip_level_count() const;
  std::uint32_t sample_count() const;
  // The default view: every mip level, the texture's own format.
  TextureView create_view() const;
  TextureView create_view(const TextureViewDescriptor& descriptor) const;
};

class TextureView : public Handle<detail::TextureViewState> {
public:
  using Handle::Handle;
  Texture texture() const;
  TextureFormat format() const;
  std::uint32_t base_mip_level() const;
  std::uint32_t mip_level_count() const;
  // Size of the view's base level.
  std::uint32_t width() const;
  std::uint32_t height() const;
};

class Sampler : public Handle<detail::SamplerState> {
public:
  using Handle::Handle;
  const std::string& label() const;
};

class ShaderModule : public Handle<detail::ShaderModuleState> {
public:
  using Handle::Handle;
  const std::string& label() const;
};

class BindGroupLayout : public Handle<detail::BindGroupLayoutState> {
public:
  using Handle::Handle;
  const std::string& label() const;
};

class BindGroup : public Handle<detail::BindGroupState> {
public:
  using Handle::Handle;
  const std::string& label() const;
};

class PipelineLayout : public Handle<detail::PipelineLayoutState> {
public:
  using Handle::Handle;
  const std::string& label() const;
};

class RenderPipeline : public Handle<detail::RenderPipelineState> {
public:
  using Handle::Handle;
  const std::string& label() const;
};

} // namespace tarvel::gpu
