// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Puts the program's own answers in front of Qt's AT-SPI bridge, for every accessible object of
// the program, where the running Qt's bridge answers wrongly or not at all. Qt 6.4's and 6.8's
// answer wrongly in each of these ways:
// - places (Component's GetExtents, GetPosition, GetSize, Contains, GetAccessibleAtPoint; Text's
//   GetCharacterExtents, GetRangeExtents, GetOffsetAtPoint) in screen pixels at any scale
//   factor, in screen, window and parent coordinates: Qt's bridge tells an interface's own
//   rectangle, in Qt's logical pixels, which a scale factor of 2 makes half the screen's;
// - GetBoundedRanges (the text within a rectangle) with the ranges: Qt's bridge computes none,
//   and answers with a list type it never registers with Qt D-Bus, so no answer is sent at all;
// - the text attributes (GetAttributes, GetAttributeRun, GetAttributeValue) with every key the
//   program gives: Qt's bridge drops each key it does not know;
// - GetRangeExtents of a long range (a screen reader may ask for the whole log's) at the cost
//   of what a screen shows: Qt's bridge reads every character's box.
// Each time the accessibility bus is switched on, the program asks Qt's bridge about an object
// of its own whose answers it knows, and answers in front only what that bridge got wrong
// (nothing, if it got all of it right). Every other call goes to Qt's bridge as before. Call it
// once the application object exists.
void answerAccessibilityCalls();

}  // namespace platform
