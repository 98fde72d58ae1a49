/*
 * Each test gets its own offscreen renderer and interface, while one font system is created on
 * first use and shared by all tests. A test calls show() first, since it builds the tree and
 * stores the size that draw() renders with. After that send() and click() feed events and return
 * the resulting messages, and boxes() reads the layout.
 */
#pragma once
// Lays out, drives and draws element trees headless (EGL on llvmpipe), writing each picture
// as a PNG under the build's test-output folder.

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/render/offscreen.hpp"
#include "tarvel/ui/user_interface.hpp"

namespace tarvel::desktop::widgets::testing {

inline ui::FontSystem& shared_fonts() {
  static std::unique_ptr<ui::FontSystem> fonts = [] {
    auto f = ui::FontSystem::create();
    if (!f) ADD_FAILURE() << f.error();
    return f ? std::move(*f) : nullptr;
  }();
  return *fonts;
}

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = ui::OffscreenRenderer::create(shared_fonts());
    ASSERT_TRUE(r.has_value()) << r.error();
    offscreen = std::move(*r);
  }
  ui::Context& context() { return offscreen->context(); }
  void show(ui::Element root, ui::Size size) {
    size_ = size;
    interface.rebuild(std::move(root), size, context());
  }
  std::vector<Message> send(std::vector<ui::Event> events) {
    std::vector<Message> out;
    // Throws std::bad_any_cast if a widget publishes anything other than a Message.
    for (std::any& m : interface.handle_events(events, context()).messages) out.push_back(std::any_cast<Message>(m));
    return out;
  }
  std::vector<Message> click(ui::Point p) {
    // The move comes first so that the cursor is already over the target when the button goes
    // down.
    return send({ui::MouseMoved{p}, ui::MousePressed{ui::MouseButton::Left, p}, ui::MouseReleased{ui::MouseButton::Left, p}});
  }
  ui::Pixels draw(const std::string& name) {
    auto pixels = offscreen->render(interface, context(), size_, ui::Color::white());
    EXPECT_TRUE(pixels.has_value()) << pixels.error();
    // A fatal assertion can't be used in a function that returns a value, so a failed render gives
    // empty pixels.
    if (!pixels) return {};
    std::filesystem::create_directories(TARVEL_TEST_OUTPUT_DIR);
    EXPECT_TRUE(ui::write_png(*pixels, std::string(TARVEL_TEST_OUTPUT_DIR) + "/" + name + ".png").has_value());
    return std::move(*pixels);
  }
  // Every laid-out node, depth first, with its absolute bounds.
  std::vector<ui::Rect> boxes() const {
    std::vector<ui::Rect> out;
    walk(interface.layout(), {0, 0}, out);
    return out;
  }
  static void walk(const ui::LayoutNode& node, ui::Point origin, std::vector<ui::Rect>& out) {
    // Node bounds are relative to the parent, so each level adds its parent's absolute position.
    const ui::Rect b = node.bounds.translated({origin.x, origin.y});
    out.push_back(b);
    for (const ui::LayoutNode& c : node.children) walk(c, b.position(), out);
  }

  // Declared before the interface so that it is destroyed after it.
  std::unique_ptr<ui::OffscreenRenderer> offscreen;
  ui::UserInterface interface;
  ui::Size size_{};
};

// Compares the colour channels only; alpha is ignored.
inline bool near(ui::Pixels::Rgba a, ui::Pixels::Rgba b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace tarvel::desktop::widgets::testing
