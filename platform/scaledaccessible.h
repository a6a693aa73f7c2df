// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

namespace platform {

// Tells assistive technology every control's place in screen pixels at any scale factor. Qt
// 6.4's AT-SPI bridge reports an accessible interface's rectangle as it is, in Qt's logical
// pixels, which a scale factor of 2 makes half the screen's: a magnifier or a screen reader's
// click missed every control. While the screen's pixel ratio is not 1, each widget's interface
// is wrapped in one that gives its rectangle, its text's character boxes and the points asked
// about in screen pixels, and forwards everything else.
//
// Call it once the window `root` and its controls exist: the interfaces made so far are made
// again, wrapped, and the wrapping comes before every factory installed up to then.
void tellPlacesInScreenPixels(QWidget *root);

}  // namespace platform
