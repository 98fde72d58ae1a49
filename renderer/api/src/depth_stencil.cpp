/*
 * Builds a depth-stencil state whose tests pass for every fragment and which leaves stored depth
 * and stencil values untouched.
 */
#include "tarvel/render_api/depth_stencil.hpp"

namespace tarvel::renderer {

gpu::DepthStencilState ignored_depth_stencil() {
  const gpu::StencilFaceState keep{gpu::CompareFunction::Always, gpu::StencilOperation::Keep,
                                   gpu::StencilOperation::Keep, gpu::StencilOperation::Keep};
  gpu::DepthStencilState s;
  // Still needed with all tests off: a pipeline's format must match its pass's depth-stencil
  // attachment.
  s.format = gpu::TextureFormat::Depth24PlusStencil8;
  s.depth_write_enabled = false;
  s.depth_compare = gpu::CompareFunction::Always;
  s.stencil_front = keep;
  s.stencil_back = keep;
  s.stencil_read_mask = 0;
  s.stencil_write_mask = 0;
  return s;
}

}  // namespace tarvel::renderer
