// SPDX-License-Identifier: MIT
#pragma once

#include "platform/color.h"

#include <QFont>
#include <QString>

namespace platform {

enum TFontCharset : int {
    ANSI_CHARSET = 0,
    DEFAULT_CHARSET = 1,
    SYMBOL_CHARSET = 2,
    SHIFTJIS_CHARSET = 128,
    HANGEUL_CHARSET = 129,
    GB2312_CHARSET = 134,
    CHINESEBIG5_CHARSET = 136,
    GREEK_CHARSET = 161,
    TURKISH_CHARSET = 162,
    VIETNAMESE_CHARSET = 163,
    HEBREW_CHARSET = 177,
    ARABIC_CHARSET = 178,
    BALTIC_CHARSET = 186,
    RUSSIAN_CHARSET = 204,
    THAI_CHARSET = 222,
    EASTEUROPE_CHARSET = 238,
};

// A font as the window description gives it: a face, a height (negative: the character height in
// pixels at 96 ppi), a style, a colour (the window's text colour unless one is given) and a
// character set.
struct TFont {
    QString name;
    int height = -11;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    TColor color = clWindowText;
    int charset = DEFAULT_CHARSET;

    QFont toQFont() const;
    bool operator==(const TFont &) const = default;
};

}  // namespace platform
