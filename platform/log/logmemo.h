// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"
#include "platform/font.h"
#include "platform/log/logannouncer.h"
#include "platform/log/loglayout.h"
#include "platform/log/logtext.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

class TLogFindDialog;
class LogTimeGutter;
class TLogSaveDialog;
class LogSelectionData;

// The read-only chat log. It is only ever appended to, one entry at a time: the entry's text
// followed by a line break when the log is at a line start, else a line break and then the
// text. CR LF, a lone LF and a lone CR each make a line break. The log then scrolls to show the
// new text. It has no size limit of its own.
//
// Appending only stores the text (LogText) and asks for a frame; the view lays out just the
// lines it shows, and draws at most once a frame, so a flood costs the time to copy it. It
// scrolls by lines, wraps words at the widget's width, and lets the user select with the mouse
// and the keyboard, copy, and select all; screen readers read its text, and hear of new text
// once a frame.
class TLogMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TLogMemo(QWidget *parent = nullptr);
    ~TLogMemo() override;

    using Origin = LogText::Origin;

    // Appends one entry. `utf8` must be valid UTF-8. What arrives is told to a screen reader,
    // wherever the focus is (see LogAnnouncer). The user's own echo is not (they know it); it
    // is marked instead, in a way no text can be: a bar in the log's left margin, where no text
    // is drawn, on a background of its own (echoBackground()), which assistive technology reads
    // as its text attribute.
    void appendLine(QByteArrayView utf8, Origin origin = Origin::Received);
    // The background of the user's own entries: the log's, tinted with the highlight colour.
    QColor echoBackground() const;
    // Tells a screen reader `message`, the program's own words, on the same bounded path as
    // the log's new text (see LogAnnouncer).
    void announce(const QString &message) { m_announcer.tell(message); }
    void appendLine(QStringView text);
    // Appends to one entry in parts, as LogText::appendPart() and endEntry() do: the echo of a
    // large paste, stored as the socket takes it. Not told to a screen reader.
    void appendPart(QByteArrayView utf8, Origin origin);
    void endEntry();

    // Makes room for an entry of up to `bytes` bytes, or as much of it as the log may take now
    // (LogText::reserve()).
    LogText::Room makeRoom(qint64 bytes) { return m_text.reserve(bytes); }
    // Makes room for one entry of `bytes` bytes, to be stored whole (LogText::reserve()).
    LogText::Room makeRoomForEntry(qint64 bytes) { return m_text.reserve(bytes, true); }

    // The whole log, each line break as CR LF. For tests only: it holds the whole log in memory
    // twice over. What a user does reads only the range it needs from content() (bytes(),
    // copy()): the lines shown, a search's slice, the selection copied.
    QString text() const;
    void clear();

    const TFont &chatFont() const { return m_font; }
    void setChatFont(const TFont &font);

    // The stored text: UTF-8, each line break as LF. Positions below are byte offsets into it.
    const LogText &content() const { return m_text; }
    qint64 cursorPosition() const { return m_caret; }
    qint64 anchorPosition() const { return m_anchor; }
    // Selects from `anchor` to `caret` (equal: no selection) and shows the caret.
    void setSelection(qint64 anchor, qint64 caret);
    bool hasSelection() const { return m_anchor != m_caret; }
    // The selected text, each line break as LF.
    QString selectedText() const;
    // Selects the whole log; it becomes the primary selection, as a selection made with the
    // mouse or with Shift and the keys does.
    void selectAll();
    // Puts the selection on the clipboard. Neither this nor the primary selection makes any text:
    // the clipboard holds the range, and its text is read from the log each time a program asks
    // for it, and let go once given. A selection larger than kMaxCopyBytes is not copied: the
    // error box says so and points to saving the log, and the clipboard keeps what it had; as
    // the primary selection, such a selection offers no text.
    void copy() const;
    // The most the clipboard takes from the log: a program that asks is given it in one piece,
    // and may hold it several times over (Qt's own X clipboard makes four bytes a byte for a
    // program that asks for Latin-1).
    static constexpr qint64 kMaxCopyBytes = qint64(64) << 20;

    // Where the character at `position` is drawn, in viewport coordinates; empty when it is
    // not on screen.
    QRect characterRect(qint64 position);
    // The position nearest to `point` of the viewport.
    qint64 positionAt(QPoint point);
    // The visual line holding `position`, or the one `step` lines below it (above it when
    // negative), as the caret moves across lines: its range of text, without the line break
    // that may end it; none when the log has no such line. It follows the width and font the log
    // has now, laying out only the paragraphs it reaches.
    std::optional<std::pair<qint64, qint64>> visualLine(qint64 position, int step);
    // Scrolls so that the line holding `position` is on screen.
    void scrollToPosition(qint64 position);
    // Scrolls so that the line holding `position` is in the middle of the view, where the text
    // allows.
    void centreOn(qint64 position);
    // While held, the view stays where it is as entries arrive (the user is reading, say in the
    // find dialog); released, it follows the end of the log again.
    void holdView(bool hold);

    // Show Times: when each entry arrived, drawn left of its first line in a column outside
    // the text (LogTimeGutter). Off at first.
    void setShowTimes(bool show);
    bool showTimes() const { return m_gutter != nullptr; }

    // The find dialog, modeless; Ctrl+F anywhere in the log's window opens it.
    void showFindDialog();
    // Save Log As (TLogSaveDialog): Ctrl+S anywhere in the log's window, or the context menu.
    void showSaveDialog();
    TLogSaveDialog &saveDialog();

    // Fires after each entry is stored, before it is drawn.
    Event<QObject *> OnAppend;
    // Fires when a frame has been drawn: the log's once-a-frame update (after entries came, a
    // clear, a change of the view) painted on screen. A paint of its own (a blink of the caret,
    // a window exposed) is no frame.
    Event<QObject *> OnFrame;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    friend class LogSelectionData;
    using LinePos = LogLayout::LinePos;
    using Placed = LogLayout::Placed;

    // The view: lays out at the viewport's size and font, draws a frame at a time, scrolls.
    LogLayout &lines();
    std::vector<Placed> place();
    void requestFrame();
    void frame();
    // Tells assistive technology of the text appended since it last heard.
    void announceInserted();
    void syncScrollBar();
    void scrollLines(int lines);
    void setTop(LinePos top);
    // Show Times (logtimegutter.cpp): the gutter's place left of the viewport, and the times of
    // the entries whose first lines were drawn.
    void placeGutter();
    void drawTimes(const std::vector<Placed> &placed);

    // The caret, the selection, the keyboard and the mouse (logmemoinput.cpp).
    void moveCaret(qint64 position, bool extend);
    void ensureCaretVisible();
    void restartBlink();
    void blink();
    void selectionChanged();
    void setPrimarySelection();
    // The log goes: the clipboard's range of it becomes its text, so that a paste, or the
    // desktop's clipboard manager as the program ends, still has it.
    void keepClipboardText() noexcept;
    void dragTo(QPoint point);
    void dragStep();

    LogText m_text;
    quint64 m_clears = 0;  // a selection on the clipboard holds only while the log is not cleared
    TFont m_font;
    qint64 m_caret = 0;
    qint64 m_anchor = 0;
    std::optional<qreal> m_desiredX;  // kept over a run of vertical moves

    LogLayout m_layout;
    LogAnnouncer m_announcer;

    bool m_follow = true;  // shows the end of the log
    bool m_held = false;
    LinePos m_top;
    LinePos m_maxTop;
    bool m_syncing = false;

    // Where the text not yet announced to assistive technology starts, in bytes and in UTF-16
    // code units.
    struct Unannounced {
        qint64 from;
        qint64 units;
    };
    std::optional<Unannounced> m_unannounced;

    QBasicTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    bool m_framePainting = false;  // the next paint draws a frame
    QBasicTimer m_blinkTimer;
    QElapsedTimer m_sinceInput;
    bool m_caretOn = true;
    std::unique_ptr<TLogFindDialog> m_findDialog;
    LogTimeGutter *m_gutter = nullptr;  // a child widget while Show Times is on
    std::unique_ptr<TLogSaveDialog> m_saveDialog;  // before m_text goes: its save reads it
    QBasicTimer m_dragTimer;
    QPoint m_dragPoint;
    bool m_dragging = false;
};

}  // namespace platform
