// SPDX-License-Identifier: MIT
#include "platform/log/logfinddialog.h"

#include "platform/dispatch.h"
#include "platform/log/logmemo.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace platform {
namespace {

// A slice of searching: a timer that falls due during one may wait for it and the next, and
// still keeps its time within a frame.
constexpr int kSliceMs = 2;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

TLogFindDialog::TLogFindDialog(TLogMemo *log)
    : QDialog(log)
    , m_log(log)
    , m_needle(new QLineEdit(this))
    , m_matchCase(new QCheckBox(tr("Match &case"), this))
    , m_status(plainLabel(QString(), this))
{
    setWindowTitle(tr("Find"));
    setModal(false);
    m_needle->setAccessibleName(tr("Find what"));
    QLabel *label = plainLabel(tr("Fi&nd what:"), this);
    label->setBuddy(m_needle);
    auto *next = new QPushButton(tr("Find &Next"), this);
    auto *previous = new QPushButton(tr("Find &Previous"), this);
    // Enter is the dialog's own (Shift+Enter goes back): no button takes it.
    for (QPushButton *button : {next, previous}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_status->setMinimumWidth(260);

    auto *grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_needle, 0, 1);
    grid->addWidget(next, 0, 2);
    grid->addWidget(m_matchCase, 1, 1);
    grid->addWidget(previous, 1, 2);
    grid->addWidget(m_status, 2, 0, 1, 3);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(next, &QPushButton::clicked, this, [this] { dispatch([this] { findNext(false); }); });
    connect(previous, &QPushButton::clicked, this,
            [this] { dispatch([this] { findNext(true); }); });
    // A new needle or case: what was said of the old one no longer holds.
    connect(m_needle, &QLineEdit::textEdited, m_status, &QLabel::clear);
    connect(m_matchCase, &QCheckBox::toggled, m_status, &QLabel::clear);
}

TLogFindDialog::~TLogFindDialog() = default;

void TLogFindDialog::open()
{
    m_log->holdView(true);
    show();
    raise();
    activateWindow();
    m_needle->setFocus();
    m_needle->selectAll();
}

QString TLogFindDialog::status() const
{
    return m_status->text();
}

void TLogFindDialog::findNext(bool backward)
{
    const SearchNeedle needle(m_needle->text(), m_matchCase->isChecked());
    if (needle.isEmpty())
        return;
    // From the selection: the next match starts after the one shown, the previous one before it.
    const qint64 from = backward ? std::min(m_log->anchorPosition(), m_log->cursorPosition())
                                 : std::max(m_log->anchorPosition(), m_log->cursorPosition());
    m_backward = backward;
    m_search.start(m_log->content(), needle, from, backward);
    m_status->setText(tr("Searching..."));
    searchSlice();
}

void TLogFindDialog::searchSlice()
{
    if (m_search.run(kSliceMs)) {
        m_slices.stop();
        finished();
        return;
    }
    const QString progress = tr("Searching... %1 %").arg(int(m_search.progress() * 100));
    if (m_status->text() != progress)
        m_status->setText(progress);
    if (!m_slices.isActive())
        m_slices.start(0, this);
}

void TLogFindDialog::finished()
{
    const auto match = m_search.match();
    if (!match) {
        say(tr("Not found"));
        return;
    }
    m_log->setSelection(match->start, match->end);
    m_log->centreOn(match->start);
    if (!m_search.wrapped())
        m_status->clear();
    else if (!m_backward)
        say(tr("Went on from the start of the log"));
    else
        say(tr("Went on from the end of the log"));
}

void TLogFindDialog::say(const QString &outcome)
{
    // A screen reader speaks the match from the log's selection, but not a label that changes:
    // the outcome is told as the log's new text is.
    m_status->setText(outcome);
    m_log->announce(outcome);
}

void TLogFindDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_slices.timerId()) {
        dispatch([this] { searchSlice(); });
        return;
    }
    QDialog::timerEvent(event);
}

void TLogFindDialog::keyPressEvent(QKeyEvent *event)
{
    // F3 as well as Enter, on every desktop, whatever its own key for finding again.
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F3) {
        const bool backward = event->modifiers() & Qt::ShiftModifier;
        dispatch([this, backward] { findNext(backward); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLogFindDialog::reject()
{
    // Esc: a running search stops with the dialog.
    m_search.stop();
    m_slices.stop();
    QDialog::reject();
}

void TLogFindDialog::hideEvent(QHideEvent *event)
{
    m_search.stop();
    m_slices.stop();
    m_log->holdView(false);
    QDialog::hideEvent(event);
}

}  // namespace platform
