// SPDX-License-Identifier: MIT
#include "platform/log/logaccessible.h"

#include "platform/accessibletext.h"
#include "platform/log/logmemo.h"
#include "platform/log/textunits.h"

#include <QAccessibleWidget>
#include <QDateTime>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace platform {

QString entryTimeAttribute(qint64 msecs)
{
    // ISO 8601's basic form, which has no colon: the bridge splits each attribute at its colons.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(msecs);
    const int offset = time.offsetFromUtc() / 60;
    return u"arrived:"_s + time.toString(u"yyyyMMdd'T'HHmmss.zzz"_s)
        + QStringLiteral("%1%2%3")
              .arg(QChar(offset < 0 ? u'-' : u'+'))
              .arg(std::abs(offset) / 60, 2, 10, QChar(u'0'))
              .arg(std::abs(offset) % 60, 2, 10, QChar(u'0'))
        + u';';
}

class LogMemoAccessible : public QAccessibleWidget, public BoundaryText {
public:
    explicit LogMemoAccessible(TLogMemo *memo)
        : QAccessibleWidget(memo, QAccessible::EditableText)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // The text itself is read through the text interface, by ranges: the log may be huge.
        if (t == QAccessible::Value)
            return {};
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index != 0 || !memo()->hasSelection())
            return;
        const qint64 a = memo()->anchorPosition();
        const qint64 c = memo()->cursorPosition();
        *start = units(std::min(a, c));
        *end = units(std::max(a, c));
    }
    int selectionCount() const override { return memo()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        memo()->setSelection(memo()->cursorPosition(), memo()->cursorPosition());
    }
    void setSelection(int, int start, int end) override
    {
        memo()->setSelection(bytes(start), bytes(end));
    }
    int cursorPosition() const override { return units(memo()->cursorPosition()); }
    void setCursorPosition(int position) override
    {
        memo()->setSelection(bytes(position), bytes(position));
    }
    QString text(int start, int end) const override
    {
        return textFromUtf8(log().bytes(bytes(start), bytes(end)));
    }
    int characterCount() const override { return clampToInt(log().utf16Size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = memo()->characterRect(bytes(offset));
        if (r.isEmpty())
            return {};
        return {memo()->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = memo()->viewport()->mapFromGlobal(point);
        if (!memo()->viewport()->rect().contains(local))
            return -1;
        return units(memo()->positionAt(local));
    }
    void scrollToSubstring(int start, int) override { memo()->scrollToPosition(bytes(start)); }
    // The whole log is in one font and one colour; the user's own echoes stand on a background
    // of their own, and each entry holds when it arrived (entryTimeAttribute()), so a run of
    // attributes is the part of an entry that is all echo or all not. The keys and forms are
    // those of Qt's own text widgets (IAccessible2's), which the program's answers on the
    // accessibility bus (atspibridge.h) turn into AT-SPI's (family-name, size, weight, style,
    // fg-color, bg-color, underline, strikethrough), passing "echo:true" and "arrived:" on as
    // they are.
    QString attributes(int offset, int *start, int *end) const override
    {
        const int count = characterCount();
        offset = resolveTextOffset(offset, count, cursorPosition());
        if (offset < 0 || offset > count) {
            *start = *end = -1;
            return {};
        }
        const qint64 position = bytes(offset);
        auto [from, to] = log().originRun(position);
        const bool echo = log().isEcho(position);
        QString attributes
            = textAttributes(memo()->font(), memo()->palette(),
                             echo ? memo()->echoBackground()
                                  : memo()->palette().color(QPalette::Active, QPalette::Base));
        if (echo)
            attributes += u"echo:true;"_s;
        const EntryTimes &times = log().times();
        if (const qint64 entry = times.entryAt(std::min(position, log().size() - 1)); entry >= 0) {
            if (entry > 0)
                from = std::max(from, times[entry].start);
            if (entry + 1 < times.size())
                to = std::min(to, times[entry + 1].start);
            attributes += entryTimeAttribute(times[entry].msecs);
        }
        *start = units(from);
        *end = units(to);
        return attributes;
    }

private:
    TLogMemo *memo() const { return static_cast<TLogMemo *>(widget()); }
    const LogText &log() const { return memo()->content(); }
    int units(qint64 position) const { return clampToInt(log().utf16Offset(position)); }
    qint64 bytes(int units) const { return log().byteOffset(units); }

    // Lines and paragraphs as screen readers take them: each with the line break after it.
    struct Range {
        qint64 start;
        qint64 end;
    };
    Range withBreak(Range r) const
    {
        return {r.start, r.end + (r.end < log().size() && log().at(r.end) == '\n' ? 1 : 0)};
    }
    // One segment of a paragraph, the piece the layout lays out at a time.
    Range segmentRange(qint64 segment) const
    {
        const LogText::Segment s = log().segment(segment);
        return withBreak({s.start, s.end});
    }
    Range paragraphRange(qint64 paragraph) const
    {
        const qint64 end = log().paragraphEnd(paragraph);
        return {log().paragraphStart(paragraph), end + (end < log().size() ? 1 : 0)};
    }

    QString around(int offset, QAccessible::TextBoundaryType boundary, TextItem which, int *start,
                   int *end) const override
    {
        *start = *end = -1;
        const int count = characterCount();
        offset = resolveTextOffset(offset, count, cursorPosition());
        if (offset < 0 || offset > count)
            return {};
        const qint64 position = bytes(offset);
        if (boundary == QAccessible::NoBoundary) {
            if (which != TextItem::At)
                return {};
            *start = 0;
            *end = count;
            return text(0, count);
        }
        if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
            Range r {};
            if (boundary == QAccessible::LineBoundary) {
                // The line as the log shows it now, the one the caret moves to by arrow keys.
                const auto line = memo()->visualLine(position, int(which));
                if (!line)
                    return {};
                r = withBreak({line->first, line->second});
            } else {
                const qint64 index = log().paragraphAt(position) + int(which);
                if (index < 0 || index >= log().paragraphCount())
                    return {};
                r = paragraphRange(index);
            }
            *start = units(r.start);
            *end = units(r.end);
            return textFromUtf8(log().bytes(r.start, r.end));
        }
        // Characters, words and sentences: the rules run on the segments around the offset, so a
        // query costs the size of a few segments however long the log is.
        const qint64 segment = log().segmentAt(position);
        const qint64 from = segmentRange(std::max<qint64>(0, segment - 1)).start;
        const qint64 to = segmentRange(std::min(log().segmentCount() - 1, segment + 1)).end;
        const int base = units(from);
        int localStart = -1;
        int localEnd = -1;
        const QString result = textItem(textFromUtf8(log().bytes(from, to)), offset - base,
                                        boundary, which, &localStart, &localEnd);
        if (localStart >= 0) {
            *start = base + localStart;
            *end = base + localEnd;
        }
        return result;
    }
};

void installLogMemoAccessibility()
{
    installAccessible<TLogMemo, LogMemoAccessible>();
}

}  // namespace platform
