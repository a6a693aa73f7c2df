// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"

#include <QPlainTextEdit>
#include <QString>

#include <optional>

namespace platform {

// A multi-line text box that the user edits. Its text has CR LF line breaks and every other
// character as the user entered it; Enter inserts one line break as a single change. OnChange fires
// once after every change the user makes, and never for a change the program makes.
//
// A paste that ends in a line break at the end of the box completes the box's text, which then
// goes out at once (the chat sends a box that ends in a line break): it does not pass through the
// text document, whose layout costs about thirteen bytes and several microseconds a character.
// The box's text is held as it is while OnChange runs; what the handler leaves (it may send
// and clear it, or take the final line break out again) then goes into the document, as any
// other paste does. A paste that would make the box hold more than kMaxCharacters is refused
// with a box that says so, and the box is left as it was.
class TMemo : public QPlainTextEdit {
public:
    // The most characters (UTF-16 code units) the box holds: some twenty thousand lines of
    // chat, laid out in well under a tenth of a second.
    static constexpr qsizetype kMaxCharacters = qsizetype(1) << 20;

    explicit TMemo(QWidget *parent = nullptr);

    QString text() const;
    void clear();
    // Takes out the line break that ends the text, when it ends in one, as a change of the
    // program's. Undo takes back the user's change and this one together.
    void dropFinalLineBreak();

    Event<QObject *> OnChange;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Puts a paste into the document in place of the selection, or refuses it when the box
    // would hold too much; `text` has LF line breaks.
    void insertPasted(QStringView text);

    bool m_programChange = false;
    // The box's whole text while a paste that completes it is handed to OnChange, line breaks
    // as CR LF; the document holds the part before the paste (m_pastedFrom characters of it).
    std::optional<QString> m_pasted;
    qsizetype m_pastedFrom = 0;
};

}  // namespace platform
