// SPDX-License-Identifier: MIT
#include "platform/font.h"

#include <cstdlib>

namespace platform {

QFont TFont::toQFont() const
{
    QFont font(name);
    // A positive height includes the internal leading; about 1/6 of it on common faces.
    font.setPixelSize(height < 0 ? -height : std::max(1, height * 5 / 6));
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    return font;
}

}  // namespace platform
