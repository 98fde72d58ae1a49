#pragma once
// Where GL contexts come from. The device only needs a context it can make
// current; a headless EGL one serves tests and the offscreen board, a window
// one (SDL2) comes from the desktop.

#include <expected>
#include <memory>
#include <string>

#include "tarvel/gpu/error.hpp"

namespace tarvel::gpu {

class GlContext {
public:
  virtual ~GlContext() = default;
  // Makes the context current on the calling thread.
  virtual bool make_current() = 0;
  virtual bool is_current() const = 0;
  // Short text for logs, e.g. "EGL surfaceless".
  virtual std::string description() const = 0;
};

// An OpenGL 4.5 core context without any surface, through EGL's surfaceless
// platform (Mesa). Needs no display server.
std::expected<std::shared_ptr<GlContext>, Error> create_headless_context();

} // namespace tarvel::gpu
