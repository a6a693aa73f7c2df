// SPDX-License-Identifier: MIT
#include "platform/log/logtimegutter.h"

#include "platform/log/logmemo.h"
#include "platform/timeformat.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// Between the gutter's edge and the times, and between the times and the text.
constexpr int kPadding = 4;

}  // namespace

LogTimeGutter::LogTimeGutter(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent() must cover the whole widget, as it does with its first fillRect(): with this
    // attribute Qt does not erase the background beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
}

QString LogTimeGutter::timeText(qint64 msecs)
{
    return TimeToStr(QDateTime::fromMSecsSinceEpoch(msecs).time());
}

// Measures sample times through the day and keeps the widest, then adds the three paddings
// paintEvent() lays out. With a widest time of 50 the width is 62: the text box runs from 4 to 54,
// the line stands at 58, and 4 remain beyond it.
int LogTimeGutter::widthFor(const QFont &font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    // Every hour, so that both designators and both widths of a 12-hour clock's hour count.
    for (int hour = 0; hour < 24; ++hour) {
        for (const QTime time : {QTime(hour, 0, 0), QTime(hour, 48, 48), QTime(hour, 59, 59)})
            widest = std::max(widest, metrics.horizontalAdvance(TimeToStr(time)));
    }
    return widest + 3 * kPadding;
}

void LogTimeGutter::setLines(std::vector<Line> lines)
{
    if (lines == m_lines)
        return;
    m_lines = std::move(lines);
    update();
}

void LogTimeGutter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(width() - kPadding, 0, width() - kPadding, height());
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    for (const Line &line : m_lines) {
        const QRectF box(kPadding, line.y, width() - 3 * kPadding, line.height);
        painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                         timeText(line.msecs));
    }
}

// --- TLogMemo's Show Times ---

void TLogMemo::setShowTimes(bool show)
{
    if (show == showTimes())
        return;
    if (show) {
        m_gutter = new LogTimeGutter(this);
        m_gutter->show();
    } else {
        // The member is null before the destructor runs, so placeGutter() below sees no gutter and
        // gives its margin back to the text.
        delete std::exchange(m_gutter, nullptr);
    }
    placeGutter();
    requestFrame();
    viewport()->update();
}

void TLogMemo::placeGutter()
{
    const int width = m_gutter ? LogTimeGutter::widthFor(font()) : 0;
    // The margin is set before the geometry is read: it moves the viewport right by `width`, and
    // the gutter goes into the space this opens. Read earlier, the geometry would put the gutter
    // too far left.
    setViewportMargins(width, 0, 0, 0);
    if (m_gutter) {
        m_gutter->setFont(font());
        const QRect view = viewport()->geometry();
        m_gutter->setGeometry(view.x() - width, view.y(), width, view.height());
    }
}

// Needs a gutter: the last line uses m_gutter without testing it.
void TLogMemo::drawTimes(const std::vector<Placed> &placed)
{
    const EntryTimes &times = m_text.times();
    std::vector<LogTimeGutter::Line> lines;
    for (const Placed &p : placed) {
        const LogLayout::Laid &laid = *p.laid;
        const qint64 entry = times.entryAt(laid.start);
        // An entry can cover several laid pieces, and only the one starting exactly where the
        // entry does gets a time. For an entry at 100 laid as pieces at 100 and 180, the second is
        // skipped. A layout without lines has no first line to align with.
        if (entry < 0 || times[entry].start != laid.start || laid.layout->lineCount() == 0)
            continue;
        const QTextLine first = laid.layout->lineAt(0);
        lines.push_back({p.y + first.y(), first.height(), times[entry].msecs});
    }
    m_gutter->setLines(std::move(lines));
}

}  // namespace platform
