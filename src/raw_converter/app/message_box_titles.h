// Message boxes carry their caption as their window's title.
#pragma once

namespace halvex {

// The window toolkit leaves a message box captioned with its default caption
// ("Message") without a title, which the window manager shows as a blank
// title bar and a nameless entry in its window lists: from this call on every
// such box is given that caption. Once, on the GUI thread, after the window
// toolkit has started.
void TitleUntitledMessageBoxes();

}  // namespace halvex
