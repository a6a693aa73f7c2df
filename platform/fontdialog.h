// SPDX-License-Identifier: MIT
#pragma once

#include "platform/font.h"

#include <QObject>

namespace platform {

// The font dialog. It starts from its own Font and offers the screen's faces, the styles
// regular, italic, bold and bold italic, any size, underline, strike-out, the 16 standard
// colours and the scripts the face supports.
//
// Its controls carry object names, so that tests drive it as a user would: "FontDialog" (the
// dialog), "FaceEdit", "FaceList", "StyleList", "SizeBox", "StrikeOutBox", "UnderlineBox",
// "ColorBox", "ScriptBox", "Sample", "OkButton" and "CancelButton".
class TFontDialog : public QObject {
public:
    explicit TFontDialog(QObject *parent = nullptr);

    TFont Font;

    // Shows the dialog modally; the loop goes on dispatching timer ticks and socket
    // notifications meanwhile. True only when the user confirmed with OK. Then Font takes the
    // chosen name, height and style; the character set only if the face or the script was
    // changed, and the colour only if the user changed the colour box. On Cancel Font stays
    // as it was.
    bool Execute();
};

}  // namespace platform
