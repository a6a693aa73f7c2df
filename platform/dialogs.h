// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

// Every modal box and dialog the program shows holds a SpareDescriptors (descriptors.h) for as
// long as it is up: out of descriptors it would not open the fonts, icons and translations it
// loads, or would hang waiting for its backing store. A new one takes one first, as these do.
// (The log's modeless find dialog and the progress of a save hold none: they have only the
// application's notify(), which lets the reserve go around each event that may give a window a
// backing store of a new size. The save's file dialog is modal, and holds one.)

namespace platform {

// The caption of every box and dialog: the application object's title, or, before there is
// one, the title derived from the running executable.
QString dialogCaption();

// The standard error box: the caption, errorBoxText(message), an OK button and the stop icon.
// The application's other windows are disabled while it is up.
void showErrorBox(const QString &message);

// The message dialog behind ShowMessage().
void showMessageDialog(const QString &text);

// "Application Error", task-modal, with the stop icon.
void showApplicationErrorBox(const QString &text);

// Where a box's text goes when the box cannot be made (SpareDescriptors::room()): to `handler`,
// which shows it in a window already there, and to the standard error.
void setUnshownBoxHandler(std::function<void(const QString &)> handler);

}  // namespace platform
