/*
 * Creates an OpenGL 4.5 core context through EGL without a window or any surface, and wraps it as
 * a GlContext. The factory checks client extensions, opens and initialises the display, checks
 * display extensions, binds the API and creates the context, in that order, since each step relies
 * on the one before. On success the context is already current on the calling thread. Failures
 * come back as an Error of kind Context.
 */
#include <epoxy/egl.h>

#include "text_format.hpp"

#include "tarvel/gpu/context.hpp"

namespace tarvel::gpu {
namespace {

class HeadlessContext final : public GlContext {
public:
  HeadlessContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
  ~HeadlessContext() override {
    // EGL defers the destruction of a context that is still current, so it is released from the
    // thread first.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    // No eglTerminate: the surfaceless display is one per process and shared
    // by every context on it, so terminating it would break the others.
  }
  // The destructor destroys the EGL context, so a copy would destroy the same handle twice.
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  bool make_current() override {
    // With no surfaces there is no default framebuffer, so rendering has to go to framebuffer
    // objects.
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }
  // EGL tracks the current context per thread, so the answer holds for the calling thread only.
  bool is_current() const override { return eglGetCurrentContext() == context_; }
  std::string description() const override { return "EGL surfaceless"; }

private:
  EGLDisplay display_;
  EGLContext context_;
};

Error context_error(std::string message) {
  return Error{ErrorKind::Context, "headless_context", std::move(message), {}};
}

} // namespace

std::expected<std::shared_ptr<GlContext>, Error> create_headless_context() {
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Without a display this query returns the client extensions, or null where EGL does not support
  // asking, which counts as unsupported.
  if (client_extensions == nullptr ||
      !epoxy_extension_in_string(client_extensions, "EGL_MESA_platform_surfaceless")) {
    return std::unexpected(context_error("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)"));
  }
  // The EXT entry point: libepoxy resolves the core one only once a display exists.
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    return std::unexpected(context_error("no surfaceless EGL display"));
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    return std::unexpected(context_error(detail::format("eglInitialize failed (0x{:x})", eglGetError())));
  }
  const char* display_extensions = eglQueryString(display, EGL_EXTENSIONS);
  // The first extension permits making a context current with EGL_NO_SURFACE, the second permits
  // creating one with EGL_NO_CONFIG_KHR; both are relied on below.
  if (display_extensions == nullptr ||
      !epoxy_extension_in_string(display_extensions, "EGL_KHR_surfaceless_context") ||
      !epoxy_extension_in_string(display_extensions, "EGL_KHR_no_config_context")) {
    eglTerminate(display);
    return std::unexpected(context_error("EGL display lacks surfaceless or configless contexts"));
  }
  // The bound API is per-thread state that defaults to OpenGL ES, so this must come before
  // eglCreateContext.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    eglTerminate(display);
    return std::unexpected(context_error("EGL cannot bind the desktop OpenGL API"));
  }
  const EGLint attributes[] = {
      EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE,
  };
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    eglTerminate(display);
    return std::unexpected(context_error(detail::format("no OpenGL 4.5 core context (0x{:x})", eglGetError())));
  }
  // From here the wrapper owns the context, so the failure return below destroys it through the
  // destructor.
  auto result = std::make_shared<HeadlessContext>(display, context);
  if (!result->make_current()) {
    return std::unexpected(context_error("cannot make the headless context current"));
  }
  return result;
}

} // namespace tarvel::gpu
