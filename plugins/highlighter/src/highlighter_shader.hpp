#pragma once
// The marker's distance, coverage and stencil-reset fragment programs.

namespace tarvel::plugin_highlighter {

extern const char* const kHighlighterFragmentBody;

}  // namespace tarvel::plugin_highlighter
