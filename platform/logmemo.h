#pragma once

#include "font.h"

#include <QByteArrayView>
#include <QPlainTextEdit>
#include <QString>

namespace platform {

// The read-only chat log. It is only ever appended to, one entry at a time: the entry's text
// followed by a line break when the log is at a line start, else a line break and then the
// text. CR LF, a lone LF and a lone CR each make a line break. The log then scrolls to show the
// new text. It has no size limit of its own.
class TLogMemo : public QPlainTextEdit {
public:
    explicit TLogMemo(QWidget *parent = nullptr);

    // Appends one entry. `utf8` must be valid UTF-8.
    void appendLine(QByteArrayView utf8);
    void appendLine(QStringView text);

    // The whole log, each line break as CR LF.
    QString text() const;
    void clear();

    const TFont &chatFont() const { return m_font; }
    void setChatFont(const TFont &font);

private:
    TFont m_font;
};

}  // namespace platform
