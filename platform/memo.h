// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"

#include <QPlainTextEdit>

namespace platform {

// A multi-line text box that the user edits. Its text has CR LF line breaks and every other
// character as the user entered it; Enter inserts one line break as a single change. OnChange fires
// once after every change the user makes, and never for a change the program makes.
class TMemo : public QPlainTextEdit {
public:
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
    bool m_programChange = false;
};

}  // namespace platform
