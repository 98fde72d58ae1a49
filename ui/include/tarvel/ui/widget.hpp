#pragma once
// The element tree: widgets, their kept state and what they report back.
//
// A view builds a fresh tree of `Element`s on every round; the widget state
// (hover, scroll offsets, cursors, focus) lives in a parallel `Tree` that is
// matched to the new elements by key (when a child carries one), else by
// position, and by kind, so it survives the rebuild. Messages are type-erased (`std::any`); `Application` turns them back
// into the program's own Message type.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "tarvel/ui/event.hpp"
#include "tarvel/ui/layout.hpp"
#include "tarvel/ui/style.hpp"

namespace tarvel::ui {

class Widget;
class DrawList;
class FontSystem;
class PictureCache;

// A widget owned by the tree that the view returned.
class Element {
public:
  Element() = default;
  explicit Element(std::shared_ptr<const Widget> widget) : widget_(std::move(widget)) {}
  const Widget& widget() const { return *widget_; }
  explicit operator bool() const { return widget_ != nullptr; }
  // Among its siblings, the kept state follows the key wherever the child moves.
  Element& key(std::string k) & { key_ = std::move(k); return *this; }
  Element&& key(std::string k) && { key_ = std::move(k); return std::move(*this); }
  const std::string& key() const { return key_; }

private:
  std::shared_ptr<const Widget> widget_{};
  std::string key_{};
};

// `element` whose state follows `key` among its siblings (a layer that comes
// and goes does not shift the state of the ones after it).
inline Element keyed(std::string key, Element element) { return std::move(element).key(std::move(key)); }

template <typename W, typename... Args>
Element make_element(Args&&... args) {
  return Element(std::make_shared<const W>(std::forward<Args>(args)...));
}

struct WidgetState {
  virtual ~WidgetState() = default;
};

// Kept state of one widget and its children.
struct Tree {
  std::type_index tag{typeid(void)};
  std::string key{};
  std::unique_ptr<WidgetState> state{};
  std::vector<Tree> children{};

  static Tree build(const Element& element);
  // Keeps the state of each node whose kind is unchanged: a keyed child
  // takes the state its key had among the old siblings, an unkeyed one the
  // state at its position when that was unkeyed too. Others start afresh.
  void diff(const Element& element);
  template <typename S>
  S& as() { return static_cast<S&>(*state); }
  template <typename S>
  const S& as() const { return static_cast<const S&>(*state); }
};

using Clock = std::chrono::steady_clock;

class Clipboard {
public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> read() = 0;
  virtual void write(const std::string& text) = 0;
};

// What shared services a widget reaches while it lays out, draws and reacts.
struct Context {
  FontSystem& fonts;
  PictureCache& pictures;
  Theme theme{};
  float scale{1.0f};                         // device pixels per logical pixel
  Clock::time_point now{};                   // the injected clock's time
  Clipboard* clipboard{nullptr};
  Color text_color{Color::black()};          // inherited by text without a colour
  Size window{};                             // the laid-out size; overlays stay inside it
};

// What a widget reports while it handles an event.
class Shell {
public:
  void publish(std::any message) { messages_.push_back(std::move(message)); }
  void request_redraw() { redraw_ = true; }
  // Asks for another round at `when` (caret blinking, key repeat).
  void request_redraw_at(Clock::time_point when) {
    if (!redraw_at_ || when < *redraw_at_) redraw_at_ = when;
  }
  // The tree must be laid out again before the next event (a size changed).
  void invalidate_layout() { relayout_ = true; }
  std::vector<std::any>& messages() { return messages_; }
  bool redraw_requested() const { return redraw_; }
  std::optional<Clock::time_point> redraw_at() const { return redraw_at_; }
  bool layout_invalid() const { return relayout_; }
  void reset_layout_flag() { relayout_ = false; }

private:
  std::vector<std::any> messages_{};
  bool redraw_{false};
  bool relayout_{false};
  std::optional<Clock::time_point> redraw_at_{};
};

// Where the pointer is, in window coordinates; none when it is outside.
using Cursor = std::optional<Point>;

// Visits focusable widgets in tree order (focus by id / next / previous).
class Operation {
public:
  virtual ~Operation() = default;
  // When the operation runs: a widget that gains the focus starts its caret blink here.
  Clock::time_point now{};
  // `focused` is the widget's focus flag, which the operation may change.
  virtual void focusable(const std::optional<std::string>& id, bool& focused) = 0;
  // A scrollable by id may be told to move.
  virtual void scrollable(const std::optional<std::string>&, float& /*offset*/) {}
};

// A layer drawn over the whole tree after it (a tooltip bubble, an open menu).
struct Overlay {
  std::function<void(Context&, DrawList&)> draw;
  // Bounds of the overlay in window coordinates; presses inside go to `on_event`.
  Rect bounds{};
  std::function<EventStatus(Context&, const Event&, Cursor, Shell&)> on_event{};
};

class Widget {
public:
  virtual ~Widget() = default;

  virtual Length width() const { return Shrink; }
  virtual Length height() const { return Shrink; }
  virtual std::type_index tag() const { return typeid(*this); }
  virtual std::unique_ptr<WidgetState> make_state() const { return nullptr; }
  virtual std::span<const Element> children() const { return {}; }

  virtual LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const = 0;
  // `origin` is the absolute position of the node's parent; the node's own
  // bounds are relative to it.
  virtual void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                    Cursor cursor) const = 0;
  virtual EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                               Point origin, Cursor cursor, Shell& shell) const;
  virtual Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const;
  // Whether `point` is over content of this widget: something drawn or
  // something that takes input. A layer above hides the pointer from the
  // layers below wherever it has content; bare space lets it through.
  virtual bool hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const;
  virtual void operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const;
  // Layers this widget shows above everything (open menus, tooltips).
  virtual void overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                        std::vector<Overlay>& out) const;
};

// Helpers for widgets that hold children.
namespace children {
// Once a child captured a press, a wheel step, a key or typed text, the
// children after it do not see it; moves and modifier changes still reach
// every child so hover state and held modifiers stay right.
bool stops_at_capture(const Event& event);
EventStatus on_event(std::span<const Element> elements, Tree& tree, Context& context, const Event& event,
                     const LayoutNode& node, Point origin, Cursor cursor, Shell& shell, bool topmost_first);
void draw(std::span<const Element> elements, const Tree& tree, Context& context, DrawList& list,
          const LayoutNode& node, Point origin, Cursor cursor);
Interaction interaction(std::span<const Element> elements, const Tree& tree, const LayoutNode& node, Point origin,
                        Cursor cursor, bool topmost_first);
bool hit(std::span<const Element> elements, const Tree& tree, const LayoutNode& node, Point origin, Point point);
// Whether `point` lies inside the node placed at `origin`.
inline bool inside(const LayoutNode& node, Point origin, Point point) {
  return node.bounds.translated({origin.x, origin.y}).contains(point);
}
void operate(std::span<const Element> elements, Tree& tree, const LayoutNode& node, Point origin,
             Operation& operation);
void overlays(std::span<const Element> elements, Tree& tree, Context& context, const LayoutNode& node,
              Point origin, Cursor cursor, std::vector<Overlay>& out);
} // namespace children

} // namespace tarvel::ui
