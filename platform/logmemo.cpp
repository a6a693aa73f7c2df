/*
 * Keeps the log as a plain text document that the user can select from but not edit. Line breaks
 * are made alike on the way in and become CR LF again in text().
 */
#include "logmemo.h"

#include "controls.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace platform {

TLogMemo::TLogMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TLogMemo::appendLine(QByteArrayView utf8)
{
    appendLine(QString::fromUtf8(utf8));
}

void TLogMemo::appendLine(QStringView text)
{
    QString entry = text.toString();
    // Pairs go first: replacing lone CRs first would turn one CR LF into two breaks.
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    entry.replace(u'\r', u'\n');
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // A block's length counts its separator, so an empty last block has length 1.
    const bool atLineStart = document()->lastBlock().length() <= 1;
    cursor.insertText(atLineStart ? entry + u'\n' : u'\n' + entry);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString TLogMemo::text() const
{
    // Unlike toPlainText(), the raw text keeps no-break spaces.
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return raw;
}

void TLogMemo::clear()
{
    QPlainTextEdit::clear();
}

void TLogMemo::setChatFont(const TFont &font)
{
    m_font = font;
    applyFont(this, font);
}

}  // namespace platform
