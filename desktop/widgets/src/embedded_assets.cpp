/*
 * Places two picture files in the program's read-only data and hands them out as views, without
 * copying; the bytes stay valid for the whole run.
 */
#include "embedded_assets.hpp"

// The assembler copies the files into read-only data at build time.
#define TARVEL_WIDGETS_EMBED(symbol, path)            \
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
  extern "C" const char symbol##_begin[];             \
  extern "C" const char symbol##_end[];

// The path argument must expand to a quoted literal, because it is joined with the assembler text
// around it. The symbol must be unique, since it names global labels.
TARVEL_WIDGETS_EMBED(tarvel_widgets_wordmark, TARVEL_WIDGETS_WORDMARK_PNG)
TARVEL_WIDGETS_EMBED(tarvel_widgets_spinner, TARVEL_WIDGETS_SPINNER_GIF)

namespace tarvel::desktop::widgets {

std::string_view embedded_wordmark_png() {
  // The length is the distance between the two labels, so zero bytes inside the picture do not cut
  // it short.
  return {tarvel_widgets_wordmark_begin, std::size_t(tarvel_widgets_wordmark_end - tarvel_widgets_wordmark_begin)};
}

std::string_view embedded_spinner_gif() {
  return {tarvel_widgets_spinner_begin, std::size_t(tarvel_widgets_spinner_end - tarvel_widgets_spinner_begin)};
}

}  // namespace tarvel::desktop::widgets
