// The dialogs' forms are placed by hand for a narrow font; with a wider one
// their texts would be cut off. This makes each text readable in the font
// the dialog really has, keeping the hand placement wherever the text fits.
#pragma once

class QWidget;

namespace halvex {

// For every hand-placed label, button, check box, radio button and combo box
// whose text is wider than its room: grow it to the right up to its right
// neighbour (or its parent's edge), then move that neighbour to the right as
// far as the neighbour can spare, and only then shrink the widget's font as
// far as needed. Then the dialog is sized around its content
// (OpenAroundContentAndTitle).
void FitTextsToFont(QWidget* dialog);

// Sizes the dialog so that every control lies inside it with the margin the
// form keeps at its top left, and so wide that the window manager has room
// for its whole title beside the window's icon and buttons.
void OpenAroundContentAndTitle(QWidget* dialog);

// Width the style leaves for the text inside a label, button, check box,
// radio button, spin box or combo box at its present size; -1 for others.
int TextRoom(QWidget* w);

}  // namespace halvex
