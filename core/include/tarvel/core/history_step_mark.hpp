#pragma once
// World resource: set when an undo or redo step has brought the world in line with a past
// state of the document, until the end of the next frame's world systems. A system that refits
// an element in answer keeps the refit to itself: the step put back what the document held
// then, and a refit written as an edit would be a change of this client's own, which empties
// the redo stack under the user's next redo.

namespace tarvel::core {

struct HistoryStepMark {};

}  // namespace tarvel::core
