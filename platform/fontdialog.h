#pragma once

#include "font.h"

#include <QObject>

namespace platform {

// The font dialog. It starts from its own Font, and on OK stores what the user chose there.
class TFontDialog : public QObject {
public:
    explicit TFontDialog(QObject *parent = nullptr);

    TFont Font;

    // Shows the dialog modally. True only when the user confirmed with OK.
    bool Execute();
};

}  // namespace platform
