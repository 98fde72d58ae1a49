#pragma once
// The depth-stencil state of a pipeline that draws in the board pass but uses
// neither depth nor stencil: the pass carries a Depth24PlusStencil8
// attachment, and a pipeline without a matching state is refused there.

#include "tarvel/gpu/types.hpp"

namespace tarvel::renderer {

// Depth24PlusStencil8, no depth writes, compare Always, stencil kept with masks 0.
gpu::DepthStencilState ignored_depth_stencil();

}  // namespace tarvel::renderer
