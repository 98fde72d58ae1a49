/*
 * Gives layout and event tests a UserInterface over one font system shared by the whole process. A
 * test calls lay_out first, since send and click act on the tree it built, then reads the messages
 * that come back.
 */
#pragma once
// Fonts, picture cache and a context for layout and event tests.

#include <gtest/gtest.h>

#include <memory>

#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/user_interface.hpp"

namespace tarvel::ui::testing {

inline FontSystem& shared_fonts() {
  static std::unique_ptr<FontSystem> fonts = [] {
    auto f = FontSystem::create();
    if (!f) ADD_FAILURE() << f.error();
    return f ? std::move(*f) : nullptr;
  }();
  return *fonts;
}

class UiTest : public ::testing::Test {
protected:
  FontSystem& fonts = shared_fonts();
  PictureCache pictures;
  Context context{fonts, pictures};

  LayoutNode lay_out(const Element& e, Size size) {
    ui.rebuild(e, size, context);
    return ui.layout();
  }
  UserInterface::EventsResult send(std::vector<Event> events) { return ui.handle_events(events, context); }
  UserInterface::EventsResult click(Point p) {
    return send({MouseMoved{p}, MousePressed{MouseButton::Left, p}, MouseReleased{MouseButton::Left, p}});
  }
  template <typename M>
  static std::vector<M> messages_as(const std::vector<std::any>& messages) {
    std::vector<M> out;
    // any_cast throws std::bad_any_cast unless M is exactly the type that was sent: an int message
    // cannot be read as a double.
    for (const auto& m : messages) out.push_back(std::any_cast<M>(m));
    return out;
  }

  UserInterface ui;
};

} // namespace tarvel::ui::testing
