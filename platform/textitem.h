// SPDX-License-Identifier: MIT
#pragma once

// The items of a plain text that assistive technology asks for (characters, words, sentences,
// lines), found in the text alone: no widget is involved, so every text control answers alike.

#include <QAccessible>
#include <QString>

namespace platform {

// Which item a boundary query asks for, beside the one holding the offset.
enum class TextItem { Before = -1, At = 0, After = 1 };

// The offset a text query names: by convention -1 is the end of the text and -2 the caret.
int resolveTextOffset(int offset, int count, int caret);

// The character, word, sentence, line or paragraph before, at or after `offset` in `text`, with
// its range in `*start` and `*end`; an empty string with both -1 when there is none or the offset
// lies outside the text. The end of the text holds the last word or sentence and an empty
// character. Lines and paragraphs both end after a line feed.
//
// Qt's own default answer to these queries can loop forever: it steps its boundary finder from
// an invalid position (before the text's first word, or at the text's end), where each step
// answers -1 again. Every search here moves strictly forward or back and stops at the ends.
QString textItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                 TextItem which, int *start, int *end);

}  // namespace platform
