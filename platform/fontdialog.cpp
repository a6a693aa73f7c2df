#include "fontdialog.h"

#include <QFontDialog>

namespace platform {

TFontDialog::TFontDialog(QObject *parent) : QObject(parent) {}

bool TFontDialog::Execute()
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, Font.toQFont());
    if (ok) {
        Font.name = chosen.family();
        Font.height = -chosen.pixelSize();
        Font.bold = chosen.weight() > QFont::Normal;
        Font.italic = chosen.italic();
        Font.underline = chosen.underline();
        Font.strikeOut = chosen.strikeOut();
    }
    return ok;
}

}  // namespace platform
