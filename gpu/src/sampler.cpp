// Samplers.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

const std::string& Sampler::label() const { return state_->label; }

std::expected<Sampler, Error> Device::create_sampler(const SamplerDescriptor& descriptor) const {
  // WebGPU's rules, so a descriptor that works here works on every backend.
  if (!(descriptor.lod_min_clamp >= 0.0f) || !(descriptor.lod_max_clamp >= descriptor.lod_min_clamp)) {
    // A NaN clamp ends up here too: every comparison with NaN is false, and the negated tests turn
    // that into a refusal.
    return std::unexpected(detail::validation(
        descriptor.label, detail::format("lod clamps [{}, {}] must satisfy 0 <= min <= max", descriptor.lod_min_clamp,
                                         descriptor.lod_max_clamp)));
  }
  if (descriptor.anisotropy_clamp < 1) {
    return std::unexpected(detail::validation(descriptor.label, "anisotropy clamp must be at least 1"));
  }
  // Checked against the request itself, so the descriptor is refused even on a device without
  // anisotropic filtering.
  if (descriptor.anisotropy_clamp > 1 &&
      (descriptor.mag_filter != FilterMode::Linear || descriptor.min_filter != FilterMode::Linear ||
       descriptor.mipmap_filter != FilterMode::Linear)) {
    return std::unexpected(
        detail::validation(descriptor.label, "an anisotropy clamp above 1 needs linear mag, min and mipmap filters"));
  }
  state_->activate();
  auto sampler = std::make_shared<detail::SamplerState>();
  // Set before the GL name is made, because the destructor reaches the context through the device
  // to delete that name.
  sampler->device = state_;
  sampler->label = descriptor.label;
  glCreateSamplers(1, &sampler->name);
  auto wrap = [](AddressMode mode) -> GLint {
    switch (mode) {
      case AddressMode::Repeat: return GL_REPEAT;
      case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
      // Leaves the switch for the return below, which also catches a value outside the enum.
      case AddressMode::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
  };
  const GLuint name = sampler->name;
  glSamplerParameteri(name, GL_TEXTURE_WRAP_S, wrap(descriptor.address_mode_u));
  glSamplerParameteri(name, GL_TEXTURE_WRAP_T, wrap(descriptor.address_mode_v));
  glSamplerParameteri(name, GL_TEXTURE_WRAP_R, wrap(descriptor.address_mode_w));
  const bool mag_linear = descriptor.mag_filter == FilterMode::Linear;
  const bool min_linear = descriptor.min_filter == FilterMode::Linear;
  const bool mip_linear = descriptor.mipmap_filter == FilterMode::Linear;
  glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
  // GL folds the minifying and mipmap filters into one value: linear min with nearest mipmap gives
  // GL_LINEAR_MIPMAP_NEAREST. A mipmapped mode is chosen in each case, so the level clamps below
  // can select among levels.
  const GLint min = min_linear ? (mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                               : (mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, descriptor.lod_min_clamp);
  glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, descriptor.lod_max_clamp);
  // Without the feature the request is dropped without an error. Otherwise it is capped at the
  // device's limit: 16 asked with a limit of 8 sets 8. A clamp of 1 is GL's default and needs no
  // call.
  if (state_->has_anisotropy && descriptor.anisotropy_clamp > 1) {
    glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        std::min<float>(descriptor.anisotropy_clamp, state_->limits.max_sampler_anisotropy));
  }
  detail::set_label(GL_SAMPLER, name, descriptor.label);
  return Sampler(std::move(sampler));
}

}  // namespace tarvel::gpu
