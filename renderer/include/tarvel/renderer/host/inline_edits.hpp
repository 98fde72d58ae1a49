#pragma once
// Inline text edits, folded per entity while the user types, become commits:
// an entity still being edited keeps its entry, one whose editing ended is
// committed on the next frame, and any other once it has been quiet for the
// store's window. A run of keystrokes gives one undoable change.

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// Moves the due entries of the world's pending inline edits onto its
// pending-commands resource as {"forward", "inverse", "ops"} actions of the
// fields the keystrokes changed, as the element shows them; an entry that
// writes nothing shows the document's values a remote write brought. `now` in ms.
void commit_inline_text_edits(CanvasHost& host, double now);

}  // namespace tarvel::renderer
