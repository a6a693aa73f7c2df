// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Makes assistive technology read and edit every input box (TMemo) as its text: each line break
// one "\n", and no character where the document holds a long line in several blocks. Every
// offset of the text interfaces, and of the text events Qt sends for the box (insert, remove,
// update, caret, selection), is one in that text, not a position in the document. Installed
// once, however often this is called.
void installMemoAccessibility();

}  // namespace platform
