// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"
#include "platform/font.h"
#include "platform/log/logtext.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace platform {

// The read-only chat log. It is only ever appended to, one entry at a time: the entry's text
// followed by a line break when the log is at a line start, else a line break and then the
// text. CR LF, a lone LF and a lone CR each make a line break. The log then scrolls to show the
// new text. It has no size limit of its own.
//
// Appending only stores the text (LogText) and asks for a frame; the view lays out just the
// lines it shows, and draws at most once a frame, so a flood costs the time to copy it. It
// scrolls by lines, wraps words at the widget's width, and lets the user select with the mouse
// and the keyboard, copy, and select all; screen readers read its text.
class TLogMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TLogMemo(QWidget *parent = nullptr);
    ~TLogMemo() override;

    // Appends one entry. `utf8` must be valid UTF-8.
    void appendLine(QByteArrayView utf8);
    void appendLine(QStringView text);

    // The whole log, each line break as CR LF.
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
    void selectAll();
    // Puts the selected text on the clipboard.
    void copy() const;

    // Where the character at `position` is drawn, in viewport coordinates; empty when it is
    // not on screen.
    QRect characterRect(qint64 position);
    // The position nearest to `point` of the viewport.
    qint64 positionAt(QPoint point);
    // Scrolls so that the line holding `position` is on screen.
    void scrollToPosition(qint64 position);

    // Fires after each entry is stored, before it is drawn.
    Event<QObject *> OnAppend;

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
    // One laid-out segment of the text.
    struct Laid {
        qint64 start = 0;
        qint64 end = 0;
        QByteArray bytes;  // its UTF-8, to map byte offsets to the layout's UTF-16 ones
        bool ascii = true;
        std::unique_ptr<QTextLayout> layout;
        qreal height = 0;
        quint64 used = 0;
        int toIndex(qint64 position) const;
        qint64 toPosition(int index) const;
    };
    // A visual line: the segment and the line in its layout.
    struct LinePos {
        qint64 segment = 0;
        int line = 0;
        auto operator<=>(const LinePos &) const = default;
    };
    struct Placed {
        qint64 segment;
        qreal y;  // of the layout's top, in the viewport
        Laid *laid;
    };

    Laid &layout(qint64 segment);
    void invalidateLayouts();
    qreal lineHeight(LinePos pos);
    int lineCount(qint64 segment);
    std::optional<LinePos> previousLine(LinePos pos);
    std::optional<LinePos> nextLine(LinePos pos);
    LinePos lastLine();
    // The top line that shows `bottom` as the last whole line on screen.
    LinePos topShowing(LinePos bottom);
    LinePos lineOf(qint64 position);
    std::vector<Placed> place();

    void requestFrame();
    void frame();
    void syncScrollBar();
    void scrollLines(int lines);
    void setTop(LinePos top);

    qint64 nextPosition(qint64 position, bool words);
    qint64 previousPosition(qint64 position, bool words);
    qint64 verticalMove(qint64 position, int lines);
    qint64 lineStartOrEnd(qint64 position, bool end);
    void moveCaret(qint64 position, bool extend);
    void ensureCaretVisible();
    void restartBlink();
    void selectionChanged();
    void setPrimarySelection();
    void dragTo(QPoint point);

    LogText m_text;
    TFont m_font;
    qint64 m_caret = 0;
    qint64 m_anchor = 0;
    std::optional<qreal> m_desiredX;  // kept over a run of vertical moves

    std::vector<std::unique_ptr<Laid>> m_layouts;
    quint64 m_stamp = 0;
    quint64 m_placeStamp = 0;
    int m_layoutWidth = -1;

    bool m_follow = true;  // shows the end of the log
    LinePos m_top;
    LinePos m_maxTop;
    bool m_syncing = false;

    QBasicTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    QBasicTimer m_blinkTimer;
    QElapsedTimer m_sinceInput;
    bool m_caretOn = true;
    QBasicTimer m_dragTimer;
    QPoint m_dragPoint;
    bool m_dragging = false;

    friend class LogMemoAccessible;
};

}  // namespace platform
