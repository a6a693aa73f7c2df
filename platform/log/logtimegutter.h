// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <vector>

namespace platform {

// The column left of the log's text where Show Times draws when each entry arrived: the time
// of day in the user's time format (TimeToStr()), level with the first line of each entry shown.
// It is a widget of its own outside the log's viewport, so the text, its positions, Copy, Find
// and what assistive technology reads are as they are without it.
class LogTimeGutter : public QWidget {
    Q_OBJECT

public:
    explicit LogTimeGutter(QWidget *parent);

    // An entry's first line as the log drew it: its top and height in the viewport's
    // coordinates, which are the gutter's, and the entry's time (EntryTimes::Entry::msecs).
    struct Line {
        qreal y;
        qreal height;
        qint64 msecs;
        bool operator==(const Line &) const = default;
    };
    // What the log drew last; the gutter draws it again when it changed (not for a blink of the
    // caret, say).
    void setLines(std::vector<Line> lines);
    // The width that holds any time of day in the time format and `font`, with its margins.
    static int widthFor(const QFont &font);

    // The text shown for `msecs`: the local time of day in the time format.
    static QString timeText(qint64 msecs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<Line> m_lines;
};

}  // namespace platform
