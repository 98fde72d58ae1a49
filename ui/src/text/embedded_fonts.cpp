/*
 * Builds four font files into the program and hands each out as a span of bytes, so no font file
 * has to be found or read at run time. The assembler marks where each file begins and ends, and
 * the functions return the range between the two marks.
 */
#include "text/embedded_fonts.hpp"

// The assembler copies the font files into read-only data at build time.
#define TARVEL_UI_EMBED(symbol, path)                 \
  __asm__(".pushsection .rodata\n"                    \
          ".balign 16\n"                              \
          ".global " #symbol "_begin\n"               \
          ".hidden " #symbol "_begin\n"               \
          #symbol "_begin:\n"                         \
          ".incbin \"" path "\"\n"                    \
          ".global " #symbol "_end\n"                 \
          ".hidden " #symbol "_end\n"                 \
          #symbol "_end:\n"                           \
          ".popsection\n");                           \
  extern "C" const unsigned char symbol##_begin[];    \
  extern "C" const unsigned char symbol##_end[];

// The path must expand to a string literal, since it is joined with the text around it. extern "C"
// keeps the C++ names equal to the assembler's labels, and .hidden keeps them out of a shared
// library's exports.
TARVEL_UI_EMBED(tarvel_ui_roboto_regular, TARVEL_UI_FONT_ROBOTO_REGULAR)
TARVEL_UI_EMBED(tarvel_ui_roboto_bold, TARVEL_UI_FONT_ROBOTO_BOLD)
TARVEL_UI_EMBED(tarvel_ui_roboto_italic, TARVEL_UI_FONT_ROBOTO_ITALIC)
TARVEL_UI_EMBED(tarvel_ui_roboto_bold_italic, TARVEL_UI_FONT_ROBOTO_BOLD_ITALIC)

namespace tarvel::ui {

// The span points straight at the read-only data, so it is valid for the whole run and must not be
// freed or written to.
std::span<const unsigned char> embedded_roboto_regular() {
  return {tarvel_ui_roboto_regular_begin, tarvel_ui_roboto_regular_end};
}

std::span<const unsigned char> embedded_roboto_bold() {
  // The end label sits just past the last byte, so the span has the file's exact length with no
  // terminator added.
  return {tarvel_ui_roboto_bold_begin, tarvel_ui_roboto_bold_end};
}

std::span<const unsigned char> embedded_roboto_italic() {
  return {tarvel_ui_roboto_italic_begin, tarvel_ui_roboto_italic_end};
}

std::span<const unsigned char> embedded_roboto_bold_italic() {
  return {tarvel_ui_roboto_bold_italic_begin, tarvel_ui_roboto_bold_italic_end};
}

}  // namespace tarvel::ui
