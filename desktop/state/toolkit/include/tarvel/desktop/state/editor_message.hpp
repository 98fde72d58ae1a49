#pragma once
// The payload of the web embed editor's message: an edit action of the toolkit's
// multi-line editor, which only the layers that know the toolkit may name.

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"

namespace tarvel::desktop {

struct Message::IframeEmbedInputEdited {
  ui::EditorAction action;
};

}  // namespace tarvel::desktop
