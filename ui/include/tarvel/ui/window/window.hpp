#pragma once
// The SDL2 window: an OpenGL 4.5 core context as the gpu device's context,
// a surface that presents by blitting the frame and swapping, input turned
// into our events (physical code, layout key and typed text together),
// clipboard, pointer shapes and window requests. `run` drives a Runner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/gpu/surface.hpp"
#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/render/renderer.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "tarvel/ui/text/font_system.hpp"

namespace tarvel::ui {

// RGBA8 pixels, rows top to bottom.
struct WindowIcon {
  std::uint32_t width{0}, height{0};
  std::vector<std::uint8_t> pixels{};
};

struct WindowOptions {
  std::string title{"tarvel"};
  Size size{1280, 720};          // logical pixels
  std::optional<float> scale{};  // device pixels per logical pixel; the display's when unset
  bool resizable{true};
  bool borderless{false};
  std::optional<WindowIcon> icon{};  // ignored unless it holds width × height × 4 bytes
  // The least time a round that drew takes: a machine slow on purpose. Input meanwhile piles
  // up and arrives in bursts, as it does when rendering or a large board holds each frame.
  std::chrono::milliseconds frame_delay{0};
};

class Window : public Host {
public:
  static std::expected<std::unique_ptr<Window>, std::string> create(const WindowOptions& options);
  ~Window() override;

  // Host
  Size logical_size() const override;
  Clipboard& clipboard() override;
  void set_cursor(Interaction interaction) override;
  std::optional<WindowId> window_id() const override;
  void toggle_maximize(WindowId id) override;
  void start_move(WindowId id) override;
  NativeHandle native_handle(WindowId id) const override;
  void wake() override;

  float scale() const { return scale_; }
  Interaction cursor() const { return cursor_; }
  const gpu::Device& device() const { return device_; }
  const gpu::Queue& queue() const { return queue_; }
  FontSystem& fonts() { return *fonts_; }
  Context& context() { return context_; }
  void set_size(Size logical);

  // Waits for events (or until `deadline`) and returns them; empty on a wake-up or timeout.
  std::vector<Event> wait_events(std::optional<Clock::time_point> deadline);
  // Draws the tree and presents it.
  std::expected<void, std::string> present(UserInterface& ui, Color clear = Color::white());
  // The last presented frame as drawn (for tests).
  const gpu::Texture& last_frame() const { return frame_; }
  bool close_requested() const { return close_requested_; }
  // Whether a close waits among the events not taken yet; takes none of them. For a thread
  // busy with long work between rounds (on the window's thread only).
  bool close_waiting();

  // Runs `runner` until the window is closed or `keep_going` says stop.
  template <typename State, typename Message>
  void run(Runner<State, Message>& runner, const std::function<bool()>& keep_going = [] { return true; }) {
    runner.start();
    (void)present(runner.ui());
    while (!close_requested_ && keep_going()) {
      auto events = wait_events(runner.next_deadline());
      runner.process(events);
      // A closed window or an ending program draws no frame more.
      if (close_requested_ || !keep_going()) break;
      if (runner.take_dirty() || expose_) {
        runner.prepare_frame();
        (void)present(runner.ui());
        if (frame_delay_.count() > 0) std::this_thread::sleep_for(frame_delay_);
      }
      answer_drawn_questions();
    }
  }

  struct Impl;

private:
  // Answers the "drawn yet?" questions this round took (see Impl).
  void answer_drawn_questions();
  Window(std::unique_ptr<Impl> impl, std::unique_ptr<FontSystem> fonts);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<FontSystem> fonts_;
  PictureCache pictures_{};
  Context context_;
  gpu::Device device_{};
  gpu::Queue queue_{};
  std::unique_ptr<Renderer> renderer_{};
  gpu::Texture frame_{};
  float scale_{1.0f};
  std::chrono::milliseconds frame_delay_{0};
  Interaction cursor_{Interaction::None};
  bool close_requested_{false};
  bool shown_{false};  // mapped after the first frame drawn
  bool expose_{true};  // the window lost what it showed: the next frame is drawn whole
};

} // namespace tarvel::ui
