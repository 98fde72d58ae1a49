#include "tarvel/ui/window/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <epoxy/glx.h>
// Xlib names a macro None, which our enums use.
#undef None

#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "tarvel/utils/stop.hpp"
#include "window/key_map.hpp"

namespace tarvel::ui {
namespace {

class SdlClipboard : public Clipboard {
public:
  std::optional<std::string> read() override {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* text = SDL_GetClipboardText();
    std::optional<std::string> out;
    if (text) out = std::string(text);
    SDL_free(text);
    return out;
  }
  void write(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
};

class SdlGlContext : public gpu::GlContext {
public:
  SdlGlContext(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
  ~SdlGlContext() override { SDL_GL_DeleteContext(context_); }
  bool make_current() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
  bool is_current() const override { return SDL_GL_GetCurrentContext() == context_; }
  std::string description() const override { return "SDL2 window"; }

private:
  SDL_Window* window_;
  SDL_GLContext context_;
};

// Open and closed hand for grab / grabbing, drawn as 24 × 24 pictures.
SDL_Cursor* hand_cursor(bool closed) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 24, 24, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return nullptr;
  auto* px = static_cast<std::uint32_t*>(s->pixels);
  const std::uint32_t black = SDL_MapRGBA(s->format, 0, 0, 0, 255), white = SDL_MapRGBA(s->format, 255, 255, 255, 255);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const float dx = x - 12.0f, dy = y - (closed ? 14.0f : 13.0f);
      const float palm = std::sqrt(dx * dx + dy * dy);
      bool finger = false;
      if (!closed)
        for (int f = 0; f < 4; ++f) finger = finger || (x >= 5 + f * 4 && x < 8 + f * 4 && y >= 3 && y < 12);
      const bool inside = palm < (closed ? 7.5f : 7.0f) || finger;
      const bool edge = inside && (palm > (closed ? 6.3f : 5.8f) || (finger && (x == 5 + ((x - 5) / 4) * 4 || y == 3)));
      px[y * (s->pitch / 4) + x] = inside ? (edge ? black : white) : 0;
    }
  SDL_Cursor* c = SDL_CreateColorCursor(s, 12, 12);
  SDL_FreeSurface(s);
  return c;
}

} // namespace

struct Window::Impl {
  SDL_Window* window{nullptr};
  std::shared_ptr<SdlGlContext> gl;
  SdlClipboard clipboard;
  std::map<Interaction, SDL_Cursor*> cursors;
  Uint32 wake_event{0};
  // The X11 side, for what SDL does not pass on: the server's time of a press, and the
  // questions "drawn yet?" (a client message of type _TARVEL_DRAWN with a serial), answered
  // with that serial on the root window once the round that took every event sent before
  // the question has run. Tests wait on that instead of on time.
  Display* x_display{nullptr};
  ::Window x_window{0};
  Atom drawn_atom{0};
  std::vector<long> drawn_questions;
  std::optional<std::uint32_t> press_time_ms;
  // GLX_MESA_copy_sub_buffer: a frame that changed in parts puts up only those, from the back
  // buffer into the window, where a swap would put up the whole frame.
  bool copy_parts{false};

  void system_event(const SDL_SysWMmsg& message) {
    if (message.subsystem != SDL_SYSWM_X11) return;
    const XEvent& e = message.msg.x11.event;
    if (e.type == ButtonPress) press_time_ms = std::uint32_t(e.xbutton.time);
    else if (e.type == ClientMessage && drawn_atom != 0 && e.xclient.message_type == drawn_atom)
      drawn_questions.push_back(e.xclient.data.l[0]);
  }
  ~Impl() {
    for (auto& [k, c] : cursors)
      if (c) SDL_FreeCursor(c);
    gl.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
};

Window::Window(std::unique_ptr<Impl> impl, std::unique_ptr<FontSystem> fonts)
    : impl_(std::move(impl)), fonts_(std::move(fonts)), context_{*fonts_, pictures_} {}

std::expected<std::unique_ptr<Window>, std::string> Window::create(const WindowOptions& options) {
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return std::unexpected(std::string("SDL video: ") + SDL_GetError());
  // Without a display SDL falls back to drivers that show nothing; only a driver asked for
  // by name may be one of those.
  if (const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
      (driver == "offscreen" || driver == "dummy" || driver == "evdev") && !SDL_getenv("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return std::unexpected("SDL video: no display (driver " + std::string(driver) + ")");
  }
  auto impl = std::make_unique<Impl>();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const float scale = options.scale.value_or(1.0f);
  // Shown once its first frame is drawn: until then there is nothing to see, and a close asked
  // of it could not be taken while that frame's shaders are built.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
  impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  int(std::lround(options.size.width * scale)),
                                  int(std::lround(options.size.height * scale)), flags);
  if (!impl->window) return std::unexpected(std::string("SDL window: ") + SDL_GetError());
  if (const auto& icon = options.icon;
      icon && icon->width > 0 && icon->height > 0 && icon->pixels.size() == std::size_t(icon->width) * icon->height * 4) {
    // SDL copies the pixels; the surface only borrows them for the call.
    auto* pixels = const_cast<std::uint8_t*>(icon->pixels.data());
    if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, int(icon->width), int(icon->height), 32,
                                                                  int(icon->width * 4), SDL_PIXELFORMAT_RGBA32)) {
      SDL_SetWindowIcon(impl->window, surface);
      SDL_FreeSurface(surface);
    }
  }
  SDL_GLContext gl = SDL_GL_CreateContext(impl->window);
  if (!gl) return std::unexpected(std::string("GL 4.5 core context: ") + SDL_GetError());
  impl->gl = std::make_shared<SdlGlContext>(impl->window, gl);
  SDL_GL_SetSwapInterval(0);
  impl->wake_event = SDL_RegisterEvents(1);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(impl->window, &info) && info.subsystem == SDL_SYSWM_X11) {
    impl->x_display = info.info.x11.display;
    impl->x_window = info.info.x11.window;
    impl->drawn_atom = XInternAtom(impl->x_display, "_TARVEL_DRAWN", False);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    impl->copy_parts = epoxy_has_glx_extension(impl->x_display, DefaultScreen(impl->x_display), "GLX_MESA_copy_sub_buffer");
  }
  auto fonts = FontSystem::create();
  if (!fonts) return std::unexpected(fonts.error());
  std::unique_ptr<Window> w(new Window(std::move(impl), std::move(*fonts)));
  w->scale_ = scale;
  w->frame_delay_ = options.frame_delay;
  w->context_.scale = scale;
  w->context_.clipboard = &w->impl_->clipboard;
  auto devices = gpu::Instance(w->impl_->gl).request_adapter().request_device("ui_window");
  if (!devices) return std::unexpected(devices.error().to_string());
  w->device_ = devices->device;
  w->queue_ = devices->queue;
  // A close asked while a long frame is shaded is seen between the slices of the wait for it.
  w->device_.set_give_up([window = w.get()] { return utils::stop_requested() || window->close_waiting(); });
  auto renderer = Renderer::create(w->device_, gpu::TextureFormat::Rgba8UnormSrgb);
  if (!renderer) return std::unexpected(renderer.error().to_string());
  w->renderer_ = std::move(*renderer);
  SDL_StartTextInput();
  return w;
}

// The device can outlive the window (a board's textures keep it): its waits no longer ask it.
Window::~Window() {
  if (device_) device_.set_give_up({});
}

Size Window::logical_size() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(impl_->window, &w, &h);
  return {float(w) / scale_, float(h) / scale_};
}

Clipboard& Window::clipboard() { return impl_->clipboard; }

void Window::set_cursor(Interaction interaction) {
  if (interaction == cursor_) return;
  cursor_ = interaction;
  auto it = impl_->cursors.find(interaction);
  if (it == impl_->cursors.end()) {
    SDL_Cursor* c = nullptr;
    switch (interaction) {
      case Interaction::Pointer: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND); break;
      case Interaction::Text: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM); break;
      case Interaction::Crosshair: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR); break;
      case Interaction::ResizeHorizontal: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE); break;
      case Interaction::ResizeVertical: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS); break;
      case Interaction::ResizeDiagonalNesw: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW); break;
      case Interaction::ResizeDiagonalNwse: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE); break;
      case Interaction::NotAllowed: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO); break;
      case Interaction::Move: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL); break;
      case Interaction::Grab: c = hand_cursor(false); break;
      case Interaction::Grabbing: c = hand_cursor(true); break;
      case Interaction::None:
      case Interaction::Idle: c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW); break;
    }
    it = impl_->cursors.emplace(interaction, c).first;
  }
  if (it->second) SDL_SetCursor(it->second);
}

std::optional<WindowId> Window::window_id() const {
  const Uint32 id = SDL_GetWindowID(impl_->window);
  return id == 0 ? std::nullopt : std::optional<WindowId>(id);
}

void Window::toggle_maximize(WindowId) {
  if (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(impl_->window);
  else SDL_MaximizeWindow(impl_->window);
}

void Window::start_move(WindowId) {
  // X11: hand the drag to the window manager (_NET_WM_MOVERESIZE, move).
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(impl_->window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  XUngrabPointer(display, CurrentTime);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = info.info.x11.window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = x;
  event.xclient.data.l[1] = y;
  event.xclient.data.l[2] = 8; // _NET_WM_MOVERESIZE_MOVE
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = 1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

NativeHandle Window::native_handle(WindowId) const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(impl_->window, &info)) return {};
  if (info.subsystem == SDL_SYSWM_X11)
    return {NativeHandle::Kind::X11, static_cast<std::uintptr_t>(info.info.x11.window),
            reinterpret_cast<std::uintptr_t>(info.info.x11.display)};
  return {};
}

void Window::wake() {
  SDL_Event e{};
  e.type = impl_->wake_event;
  SDL_PushEvent(&e); // safe from any thread
}

bool Window::close_waiting() {
  SDL_PumpEvents();
  SDL_Event events[64];
  const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_QUIT, SDL_WINDOWEVENT);
  for (int i = 0; i < n; ++i) {
    if (events[i].type == SDL_QUIT) return true;
    if (events[i].type == SDL_WINDOWEVENT && events[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
  }
  return false;
}

void Window::set_size(Size logical) {
  SDL_SetWindowSize(impl_->window, int(std::lround(logical.width * scale_)), int(std::lround(logical.height * scale_)));
}

std::vector<Event> Window::wait_events(std::optional<Clock::time_point> deadline) {
  std::vector<Event> out;
  SDL_Event e;
  int timeout = -1;
  if (deadline) {
    // Rounded up: a deadline less than a millisecond away would otherwise poll until it passes.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    timeout = int(std::clamp<long long>(ms, 0, 1000));
  }
  const int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
  if (!got) return out;
  const float s = scale_;
  do {
    switch (e.type) {
      case SDL_QUIT: close_requested_ = true; out.push_back(CloseRequested{}); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          const Size size = logical_size();
          out.push_back(WindowResized{size.width, size.height});
        } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
          out.push_back(CursorLeft{});
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          out.push_back(WindowFocused{e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED});
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          // What the window showed is lost: the next frame is drawn whole.
          expose_ = true;
        } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          close_requested_ = true;
          out.push_back(CloseRequested{});
        }
        break;
      case SDL_MOUSEMOTION: out.push_back(MouseMoved{{e.motion.x / s, e.motion.y / s}}); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const MouseButton b = e.button.button == SDL_BUTTON_LEFT    ? MouseButton::Left
                              : e.button.button == SDL_BUTTON_RIGHT  ? MouseButton::Right
                              : e.button.button == SDL_BUTTON_MIDDLE ? MouseButton::Middle
                                                                     : MouseButton::Other;
        const Point p{e.button.x / s, e.button.y / s};
        if (e.type == SDL_MOUSEBUTTONDOWN) out.push_back(MousePressed{b, p, std::exchange(impl_->press_time_ms, std::nullopt)});
        else out.push_back(MouseReleased{b, p});
        break;
      }
      case SDL_MOUSEWHEEL: {
        // Whole steps come from a notched wheel; fractions from a touchpad in pixels.
        const bool precise = std::abs(e.wheel.preciseY - std::round(e.wheel.preciseY)) > 1e-3f ||
                             std::abs(e.wheel.preciseX - std::round(e.wheel.preciseX)) > 1e-3f;
        const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        if (precise) out.push_back(WheelScrolled{WheelScrolled::Unit::Pixels, e.wheel.preciseX * 20 * flip, e.wheel.preciseY * 20 * flip});
        else out.push_back(WheelScrolled{WheelScrolled::Unit::Lines, e.wheel.preciseX * flip, e.wheel.preciseY * flip});
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const Modifiers mods = detail::modifiers(SDL_Keymod(e.key.keysym.mod));
        const Code code = detail::code(e.key.keysym.scancode);
        const Key key = detail::key(e.key.keysym.sym);
        if (e.type == SDL_KEYDOWN) {
          KeyPressed k{code, key, mods, {}, e.key.repeat != 0};
          // The text this key types arrives as the next event: deliver both together. Only the
          // very next one: a key that types nothing (Ctrl+A) must not take the text of a key
          // pressed after it in the same batch.
          SDL_Event next;
          if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT &&
              SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
            k.text = next.text.text;
          out.push_back(std::move(k));
        } else {
          out.push_back(KeyReleased{code, key, mods});
        }
        // The event's own state: by the time a batch is read the keys may already be up again.
        if (detail::is_modifier(e.key.keysym.sym)) out.push_back(ModifiersChanged{mods});
        break;
      }
      case SDL_TEXTINPUT: out.push_back(TextEntered{e.text.text}); break;
      case SDL_SYSWMEVENT:
        if (e.syswm.msg) impl_->system_event(*e.syswm.msg);
        break;
      default: break; // wake-ups and the rest
    }
  } while (SDL_PollEvent(&e));
  return out;
}

void Window::answer_drawn_questions() {
  if (impl_->drawn_questions.empty()) return;
  Display* d = impl_->x_display;
  for (const long serial : std::exchange(impl_->drawn_questions, {})) {
    XEvent answer{};
    answer.xclient.type = ClientMessage;
    answer.xclient.window = impl_->x_window;
    answer.xclient.message_type = impl_->drawn_atom;
    answer.xclient.format = 32;
    answer.xclient.data.l[0] = serial;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask, &answer);
  }
  XFlush(d);
}

std::expected<void, std::string> Window::present(UserInterface& ui, Color clear) {
  // The program is ending: nothing more is shown.
  if (utils::stop_requested()) return {};
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(impl_->window, &w, &h);
  if (w <= 0 || h <= 0) return {};
  if (!frame_ || frame_.width() != std::uint32_t(w) || frame_.height() != std::uint32_t(h)) {
    auto t = device_.create_texture({"ui_window_frame", {std::uint32_t(w), std::uint32_t(h), 1}, 1, 1,
                                     gpu::TextureFormat::Rgba8UnormSrgb,
                                     gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc |
                                         gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding,
                                     {}});
    if (!t) return std::unexpected(t.error().to_string());
    frame_ = *t;
  }
  context_.now = Clock::now();
  DrawList list;
  ui.draw(context_, list);
  // A frame that repeats the last one (an idle tick) leaves the window as it shows; one that
  // changes a part of it draws that part over the kept frame.
  const bool exposed = std::exchange(expose_, false);
  auto drawn = renderer_->render(queue_, *fonts_, list, {frame_, scale_, clear, !exposed, true});
  if (!drawn) return std::unexpected(drawn.error().to_string());
  // Waited for in slices, so a close or a stop meanwhile leaves the frame unshown.
  if (*drawn && !queue_.wait_submitted()) return {};
  if (!*drawn) {
    pictures_.trim();
    return {};
  }
  // The window shows the last frame: only the parts drawn anew go up. What the back buffer
  // holds elsewhere does not matter, as only those parts are copied from it.
  if (const auto& parts = renderer_->last_redrawn(); parts && impl_->copy_parts && shown_ && !exposed) {
    std::vector<gpu::FramePart> put;
    for (const Rect& r : *parts)
      put.push_back({std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.width), std::uint32_t(r.height)});
    if (auto b = gpu::blit_parts_to_default_framebuffer(queue_, frame_, put); !b)
      return std::unexpected(b.error().to_string());
    for (const gpu::FramePart& p : put)
      glXCopySubBufferMESA(impl_->x_display, impl_->x_window, int(p.x), h - int(p.y + p.height), int(p.width),
                           int(p.height));
    XFlush(impl_->x_display);
    pictures_.trim();
    return {};
  }
  if (auto b = gpu::blit_to_default_framebuffer(queue_, frame_, std::uint32_t(w), std::uint32_t(h)); !b)
    return std::unexpected(b.error().to_string());
  SDL_GL_SwapWindow(impl_->window);
  if (!shown_) {
    // What an unmapped window was given is not kept: the frame goes up again once it shows.
    SDL_ShowWindow(impl_->window);
    shown_ = true;
    if (auto b = gpu::blit_to_default_framebuffer(queue_, frame_, std::uint32_t(w), std::uint32_t(h)); !b)
      return std::unexpected(b.error().to_string());
    SDL_GL_SwapWindow(impl_->window);
  }
  pictures_.trim();
  return {};
}

} // namespace tarvel::ui
