/*
 * Splits editing between a model and a view that meet in EditorAction. EditorContent holds the
 * text, the cursor and an optional anchor, and perform is its one member function that changes
 * them. TextEditor is a chainable description that reads the content through a pointer to const,
 * so it cannot edit the text itself. An action leaves through the on_action callback, whose result
 * travels on as a std::any message.
 */
#pragma once
// A multi-line editor over a Content the program owns. The widget turns
// input into Actions and sends them; the program applies them with
// Content::perform in `update` (and may change or drop them). A key-binding
// hook decides what each key does before the defaults.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

enum class Motion : std::uint8_t { Left, Right, Up, Down, Home, End, DocumentStart, DocumentEnd };

struct EditorAction {
  struct Move { Motion motion; };
  struct Select { Motion motion; };
  struct SelectAll {};
  struct Click { std::size_t offset; };
  struct Drag { std::size_t offset; };
  struct Insert { std::string text; };
  struct Enter {};
  struct Backspace {};
  struct Delete {};
  using Kind = std::variant<Move, Select, SelectAll, Click, Drag, Insert, Enter, Backspace, Delete>;
  Kind kind;
  // Looks at the kind alone, not at the content: a Backspace counts as an edit even where there is
  // nothing to remove. Moves, selections, clicks and drags give false, so a program can drop edits
  // and still allow selecting.
  bool is_edit() const {
    return std::holds_alternative<Insert>(kind) || std::holds_alternative<Enter>(kind) ||
           std::holds_alternative<Backspace>(kind) || std::holds_alternative<Delete>(kind);
  }
};

class EditorContent {
public:
  EditorContent() = default;
  explicit EditorContent(std::string text) : text_(std::move(text)) {}
  void perform(const EditorAction& action);
  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  std::optional<std::pair<std::size_t, std::size_t>> selection() const;
  std::string selected_text() const;

private:
  std::size_t line_start(std::size_t at) const;
  std::size_t line_end(std::size_t at) const;
  std::size_t moved(Motion motion) const;
  void erase_selection();
  std::string text_{};
  // Both constructors leave this at 0, so content built from existing text starts with the cursor
  // before its first character.
  std::size_t cursor_{0};
  std::optional<std::size_t> anchor_{};
};

// What a key does: an action, a message of the program's own, or nothing.
struct KeyBinding {
  // std::monostate comes first, so a default-constructed binding does nothing. That differs from a
  // hook returning no binding at all, which lets the default for the key apply.
  std::variant<std::monostate, EditorAction, std::any> what;
};

class TextEditor : public Widget {
public:
  // Keeps the address, not a copy. The content must outlive this widget and its copies, so never
  // pass a temporary.
  explicit TextEditor(const EditorContent& content) : content_(&content) {}
  template <typename F>
  TextEditor& on_action(F f) {
    // The result of `f` is wrapped in std::any, so it must be a copyable value and `f` cannot
    // return void.
    on_action_ = [f = std::move(f)](EditorAction a) { return std::any(f(std::move(a))); };
    return *this;
  }
  // Returns none to fall back to the default binding of the key.
  TextEditor& key_binding(std::function<std::optional<KeyBinding>(const KeyPressed&)> f) {
    key_binding_ = std::move(f);
    return *this;
  }
  TextEditor& placeholder(std::string p) { placeholder_ = std::move(p); return *this; }
  TextEditor& height(Length h) { height_ = h; return *this; }
  TextEditor& size(float s) { size_ = s; return *this; }
  TextEditor& padding(Padding p) { padding_ = p; return *this; }
  TextEditor& style(TextEditorStyle s) { style_ = std::move(s); return *this; }
  TextEditor& id(std::string i) { id_ = std::move(i); return *this; }
  operator Element() const& { return make_element<TextEditor>(*this); }

  // There is no setter for the width; the surrounding layout has to narrow the editor.
  Length width() const override { return Fill; }
  Length height() const override { return height_; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  void operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const override;

private:
  std::optional<KeyBinding> default_binding(const KeyPressed& key) const;
  const EditorContent* content_;
  // Empty until on_action is called. Calling an empty std::function throws std::bad_function_call,
  // so test it first.
  std::function<std::any(EditorAction)> on_action_{};
  std::function<std::optional<KeyBinding>(const KeyPressed&)> key_binding_{};
  std::string placeholder_{};
  Length height_{Shrink};
  float size_{defaults::kTextSize};
  Padding padding_{defaults::kInputPadding};
  TextEditorStyle style_{};
  std::optional<std::string> id_{};
};

inline TextEditor text_editor(const EditorContent& content) { return TextEditor(content); }

} // namespace tarvel::ui
