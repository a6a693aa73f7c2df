// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"
#include "platform/pastespool.h"

#include <QPlainTextEdit>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

class XSelectionReader;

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
//
// On X, a paste of another program's clipboard or primary selection (Ctrl+V, Shift+Insert, the
// context menu, the middle button) is read on the event loop into a PasteSpool while the box
// stays in use (OnNotice says that a paste is arriving; Esc or another paste stops it). Once it
// is whole the same rules apply at the cursor as it is then: a paste that completes the box is
// handed to OnChange as spooled() (the box's text before it, and the paste), never as text.
class TMemo : public QPlainTextEdit {
public:
    // The most characters (UTF-16 code units) the box holds: some twenty thousand lines of
    // chat. A line longer than two thousand characters is held in several blocks of the
    // document (no character of the text, which is what was entered), so that no change lays out
    // more than one short block.
    static constexpr qsizetype kMaxCharacters = qsizetype(1) << 20;
    // The longest block the document holds; a paste puts at most half as many characters into
    // one block, and typing splits a block grown longer.
    static constexpr qsizetype kLongestBlock = 2048;

    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    QString text() const;
    void clear();
    // Takes out the line break that ends the text, when it ends in one, as a change of the
    // program's. A break Enter put there goes with the Enter's whole change, from Undo and Redo
    // too; any other goes as a change joined to the user's, which Undo takes back together.
    void dropFinalLineBreak();

    // The box's text as assistive technology reads it: each line break one LF, every other
    // character as entered, and none where a block continues a line. The text between two
    // positions of the document; an offset in that text for a position, and the position in the
    // block that holds the character at an offset (after the separator where a line goes on).
    QString accessibleText(int from, int to) const;
    int accessibleOffset(int position) const;
    int documentPosition(int offset) const;
    // Puts `text` (LF line breaks) in place of the document's positions `from` to `to` as a
    // change of the user's, with the rules of a paste; a paste too large is refused with a box.
    void replaceRange(int from, int to, QStringView text);

    Event<QObject *> OnChange;
    // The program's own words on a paste under way; empty: none.
    Event<QObject *, const QString &> OnNotice;

    // While OnChange runs for a spooled paste that completes the box: the box's text before it
    // and the paste (a handler that sends it clears the box); null otherwise.
    const SpooledPaste *spooled() const { return m_spooled ? &*m_spooled : nullptr; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    // An input method reads the caret's whole line where the document holds it in several
    // blocks, with the caret and the anchor in it; Qt's text control gives the caret's block.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;

private:
    // Puts a paste into the document in place of the selection, or refuses it when the box
    // would hold too much; `text` has LF line breaks.
    void insertPasted(QStringView text);
    // A key that moves the caret or selects.
    void moveKeyPressEvent(QKeyEvent *event);
    // After any change, once it is whole, in what it changed: splits each block longer than
    // kLongestBlock as typing splits it, and joins each empty block to the line it continues or
    // that continues it, as a change of the program's joined to it (one step for Undo).
    void mendBlocks();

    // The box's text before `position`, line breaks as CR LF.
    QString textBefore(int position) const;
    // Refuses (throws) a paste of `characters` in place of the selection that would make the box
    // hold more than kMaxCharacters.
    void checkRoomFor(qsizetype characters) const;

    // The paste from X (memopaste.cpp): whether `source` is read by the reader, and starts it.
    bool readFromX(const QMimeData *source);
    void pasteArrived();
    void pasteSpooled(std::shared_ptr<PasteSpool> spool);
    void setPasteNotice(bool shown);

    bool m_programChange = false;
    // While OnChange runs for an Enter, whose change is the last on the undo stack.
    bool m_entering = false;
    // What the change under way changed, as QTextDocument::contentsChange tells it; -1: none.
    int m_changedFrom = -1;
    int m_changedTo = -1;
    bool m_joining = false;
    // The box's whole text while a paste that completes it is handed to OnChange, line breaks
    // as CR LF; the document holds the part before the paste (m_pastedFrom characters of it).
    std::optional<QString> m_pasted;
    qsizetype m_pastedFrom = 0;
    std::unique_ptr<XSelectionReader> m_reader;
    // The window system's time of the key or mouse event being handled (0: none), for a paste
    // that it starts: the selection is asked for as of that time.
    quint32 m_inputTime = 0;
    std::optional<SpooledPaste> m_spooled;
    bool m_spooledBreakDropped = false;
    bool m_noticeShown = false;
};

}  // namespace platform
