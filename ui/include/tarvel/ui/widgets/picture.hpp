/*
 * Puts pictures and custom drawing into the widget tree. Svg and Image own a description of their
 * source and take the Context in layout() and draw(), while Shader passes its work to a
 * ShaderProgram it shares. Pixels and programs are held through shared pointers to const, so
 * copying a widget into an Element copies a pointer and not the data. Because a program is const,
 * whatever it needs to remember goes in the WidgetState it creates, which is passed back to it on
 * later calls.
 */
#pragma once
// Svg (drawn at its device size, optionally tinted), Image (RGBA pixels or
// encoded bytes, fitted inside its bounds keeping its aspect, with an
// opacity) and Shader (a custom primitive that records its own pass).

#include <functional>
#include <memory>

#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class Svg : public Widget {
public:
  explicit Svg(PictureSource source) : source_(std::move(source)) {}
  Svg& width(Length w) { width_ = w; return *this; }
  Svg& height(Length h) { height_ = h; return *this; }
  Svg& style(ColorStyle s) { style_ = std::move(s); return *this; }
  // Stored as a style that ignores the theme, so tint() and style() write the same member and the
  // later call wins: svg(s).tint(c).style(f) uses only f. The colour is captured by value and
  // doesn't depend on the caller's variable.
  Svg& tint(Color c) { style_ = [c](const Theme&) { return ColorAppearance{c}; }; return *this; }
  operator Element() const& { return make_element<Svg>(*this); }
  operator Element() && { return make_element<Svg>(std::move(*this)); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }

private:
  PictureSource source_;
  // Fills the width it is offered by default, whereas Image starts with Shrink on both axes.
  Length width_{Fill}, height_{Shrink};
  ColorStyle style_{};
};

inline Svg svg(PictureSource source) { return Svg(std::move(source)); }

class Image : public Widget {
public:
  // Already decoded pixels (RGBA8, straight alpha).
  explicit Image(std::shared_ptr<const ImageData> pixels) : pixels_(std::move(pixels)) {}
  // Encoded bytes, decoded on first draw.
  explicit Image(PictureSource encoded) : encoded_(std::move(encoded)) {}
  Image& width(Length w) { width_ = w; return *this; }
  Image& height(Length h) { height_ = h; return *this; }
  Image& opacity(float o) { opacity_ = o; return *this; }
  operator Element() const& { return make_element<Image>(*this); }
  operator Element() && { return make_element<Image>(std::move(*this)); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }

private:
  // Gives layout() and draw() one type to work with, whichever constructor was used. The Context
  // is needed for the encoded case, as the widget itself is const and can't store decoded pixels.
  std::shared_ptr<const ImageData> resolve(Context& context) const;
  // Each constructor sets one of these two sources and leaves the other at its default, so an
  // image made from encoded bytes has a null pointer here.
  std::shared_ptr<const ImageData> pixels_{};
  PictureSource encoded_{};
  Length width_{Shrink}, height_{Shrink};
  float opacity_{1.0f};
};

// Covers decoded pixels only; for encoded bytes use the Image constructor that takes a
// PictureSource.
inline Image image(std::shared_ptr<const ImageData> pixels) { return Image(std::move(pixels)); }

// A widget drawn by a primitive of its own: `primitive` is asked each frame
// for what to draw in its bounds; `on_event` lets it take input. `state` is
// the program's per-widget state (a button mask), as for canvas programs.
class ShaderProgram {
public:
  // Programs are held through base pointers, so the destructor has to be virtual.
  virtual ~ShaderProgram() = default;
  // A program without state can leave this alone. One that returns its own type gets the object
  // back as a plain WidgetState& and has to cast it down itself.
  virtual std::unique_ptr<WidgetState> make_state() const { return std::make_unique<WidgetState>(); }
  // The one method a program must supply. The state is const here, so changes to it belong in
  // on_event(), which receives it as a mutable reference.
  virtual std::shared_ptr<Primitive> primitive(const WidgetState& state, Rect bounds) const = 0;
  virtual EventStatus on_event(WidgetState&, const Event&, Rect /*bounds*/, Cursor, Shell&) const {
    // By default input is not consumed, so a program that only draws doesn't claim events.
    return EventStatus::Ignored;
  }
  virtual Interaction interaction(const WidgetState&, Rect, Cursor) const { return Interaction::None; }
};

// An adapter from the widget interface to ShaderProgram: it adds a size and the conversion to
// Element, and leaves state and drawing content to the program.
class Shader : public Widget {
public:
  // The pointer must not be null: tag() and make_state() dereference it without a test.
  explicit Shader(std::shared_ptr<const ShaderProgram> program) : program_(std::move(program)) {}
  Shader& width(Length w) { width_ = w; return *this; }
  Shader& height(Length h) { height_ = h; return *this; }
  operator Element() const& { return make_element<Shader>(*this); }
  operator Element() && { return make_element<Shader>(std::move(*this)); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::type_index tag() const override {
    // Binding a reference first keeps the smart pointer's operator* call out of the typeid
    // operand, where some compilers warn about evaluated expressions.
    const auto& program = *program_;
    // ShaderProgram has virtual functions, so this yields the program's actual class. Shaders
    // running different program classes thus get different tags, whereas typeid(Shader) would give
    // them the same one although their state types may differ.
    return typeid(program);
  }
  // The program makes its own state, so the type it creates is the type it later casts to. This
  // goes together with tag(), which names the same program class.
  std::unique_ptr<WidgetState> make_state() const override { return program_->make_state(); }
  LayoutNode layout(Tree&, Context&, const Limits& limits) const override {
    return LayoutNode(limits.resolve(width_, height_, {}));
  }
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;

private:
  std::shared_ptr<const ShaderProgram> program_;
  // Fill on both axes, because a program has no natural size to shrink to.
  Length width_{Fill}, height_{Fill};
};

inline Shader shader(std::shared_ptr<const ShaderProgram> program) { return Shader(std::move(program)); }

} // namespace tarvel::ui
