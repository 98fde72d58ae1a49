#pragma once
// The whole state of one rich text box: its blocks, box geometry and
// typography, the layout cache and the local editing state. Every element
// that shows editable text carries one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"
#include "tarvel/plugins/text/components/text_layout.hpp"

namespace tarvel::plugin_text {

enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class VerticalAlign : std::uint8_t { Top, Center, Bottom };
enum class AutoFitMode : std::uint8_t { None, ShrinkToFit };
enum class ResizeMode : std::uint8_t { ScaleFont, FixedFont };

using BoxPoint = std::pair<float, float>;

inline constexpr Colour kDefaultTextColour{0.1f, 0.1f, 0.1f, 1.0f};

struct TextBoxContent {
  static constexpr const char* component_name = "TextBoxContent";

  std::vector<TextBlock> blocks;
  float box_width = 0;
  std::optional<float> box_height;
  float padding = 8.0f;
  float reserved_bottom = 0.0f;
  float authored_base_font_size = 16.0f;
  std::string font_id = "roboto";
  Colour color = kDefaultTextColour;
  std::optional<Colour> fill_color;
  TextAlign alignment = TextAlign::Left;
  VerticalAlign vertical_align = VerticalAlign::Top;
  float line_height = 1.2f;
  AutoFitMode auto_fit = AutoFitMode::None;
  float min_font_size = 8.0f;
  float max_font_size = 500.0f;
  ResizeMode resize_mode = ResizeMode::ScaleFont;
  bool is_editing = false;
  bool js_editing = false;
  bool committed_by_editor = false;
  // Set from stored data while being edited here: laid out first, once.
  bool content_replaced = false;
  // The host's rich editor replaced the whole content; an element that owns the box takes it.
  bool rich_content_set = false;
  TextPosition anchor;
  TextPosition caret;
  double caret_blink_start_ms = 0.0;
  bool editing_began_on_press = false;
  float base_font_size = 16.0f;
  std::optional<float> auto_fit_wrap_width;
  bool auto_fit_keeps_words = false;
  bool needs_layout = true;
  bool caret_needs_update = false;
  std::optional<TextLayout> layout;
  std::optional<BoxPoint> pending_press_point;
  std::optional<std::int32_t> pending_line_move;
  bool pending_line_move_extends = false;
  std::optional<BoxPoint> pending_caret_point;
  std::optional<BoxPoint> drag_start_point;
  std::optional<BoxPoint> drag_point;
  bool centered = false;
  BoxPoint center{0.0f, 0.0f};
  std::optional<TextStyle> pending_style;
  bool caret_style_changed = false;
  std::optional<TextStyle> caret_style;
  std::optional<std::string> pending_font_id;
  bool overflow_clip = false;
  bool single_line = false;
  bool collapse_line_breaks = false;
  float scroll_offset = 0.0f;
  std::vector<HighlightRect> highlight_rects;
  bool fixed_screen_size = false;
  float text_rotation = 0.0f;

  friend bool operator==(const TextBoxContent&, const TextBoxContent&) = default;
};

// Every field at its default; the box `box_width` wide.
TextBoxContent text_box_content_new(float box_width);

// Carries the local editing state of the content an entity had (`source`)
// into a content freshly read from stored data (`target`); nothing else. The
// caret and selection stay within the target's text.
void copy_editing_state(TextBoxContent& target, const TextBoxContent& source);

// Anchor and caret past the end of the text move to its end.
void clamp_selection_to_text(TextBoxContent& content);

// Whether the caret is drawn at `now_ms`: it blinks in 530 ms phases counted
// from the last caret activity, visible first.
bool caret_visible(const TextBoxContent& content, double now_ms);
inline constexpr double kCaretBlinkMs = 530.0;  // on, then off, for this long each
// When the caret next turns on or off; never for a phase that is no number.
double next_caret_flip_ms(const TextBoxContent& content, double now_ms);

// The selection [min, max) of the anchor and caret offsets.
std::pair<std::uint64_t, std::uint64_t> selection_range(const TextBoxContent& content);

}  // namespace tarvel::plugin_text
