// SPDX-License-Identifier: MIT
#include "platform/log/logsavedialog.h"

#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/dispatch.h"
#include "platform/exception.h"
#include "platform/log/logmemo.h"
#include "platform/timeformat.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimerEvent>

#include <limits>

namespace platform {
namespace {

// How often a running save is looked at.
constexpr int kPollMs = 20;
// A save that takes longer shows its progress.
constexpr qint64 kShowProgressMs = 500;
constexpr int kSteps = 1000;
// Qt's own timer that shows a progress dialog, kept from showing the one built ahead.
constexpr int kNeverMs = std::numeric_limits<int>::max();

}  // namespace

TLogSaveDialog::TLogSaveDialog(TLogMemo *log)
    : QObject(log)
    , m_log(log)
{}

TLogSaveDialog::~TLogSaveDialog()
{
    closeProgress();
}

QString TLogSaveDialog::proposedName(const QDateTime &now)
{
    return QStringLiteral("chat-%1.txt").arg(now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

QString TLogSaveDialog::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void TLogSaveDialog::execute()
{
    if (m_save || m_progress) {
        if (m_progress) {
            m_progress->raise();
            m_progress->activateWindow();
        }
        if (m_save)
            return;
    }
    QString path;
    {
        const SpareDescriptors spare;
        QFileDialog dialog(m_log->window(), tr("Save Log As"));
        dialog.setObjectName(QStringLiteral("SaveLogDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({tr("Text files (*.txt)"), tr("All files (*)")});
        dialog.setDirectory(startFolder());
        dialog.selectFile(proposedName(currentDateTime()));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        path = dialog.selectedFiles().constFirst();
    }
    save(path);
}

void TLogSaveDialog::save(const QString &path)
{
    if (m_save)
        return;
    closeProgress();
    m_began = currentDateTime();
    const LogText &text = m_log->content();
    m_times = m_log->showTimes() ? std::make_unique<SaveTimes>(text.times(), text.size()) : nullptr;
    m_save = std::make_unique<LogSave>(text, path, m_times.get());
    m_since.start();
    m_poll.start(kPollMs, this);
}

void TLogSaveDialog::stop()
{
    m_poll.stop();
    m_save.reset();  // cancels, waits and removes the temporary file
    closeProgress();
}

void TLogSaveDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_poll.timerId()) {
        dispatch([this] { poll(); });
        return;
    }
    QObject::timerEvent(event);
}

void TLogSaveDialog::poll()
{
    if (!m_save)
        return;
    const LogSave::State state = m_save->state();
    if (state == LogSave::State::Running) {
        if (!m_progress && m_since.elapsed() >= kShowProgressMs)
            showProgress();
        else if (!m_progress)
            prepareProgress();
        if (m_progress && m_save->total() > 0)
            m_progress->setValue(int(m_save->written() * kSteps / m_save->total()));
        return;
    }
    m_poll.stop();
    // Built ahead for a save that ended before it was due.
    delete m_ahead;
    m_aheadSteps = 0;
    const std::unique_ptr<LogSave> save = std::move(m_save);
    const QString where = QDir::toNativeSeparators(save->path());
    switch (state) {
    case LogSave::State::Running:
        break;
    case LogSave::State::Cancelled:
        closeProgress();
        break;
    case LogSave::State::Done:
        if (m_progress) {
            // The progress dialog stays up, saying what the file holds; shown again if Cancel
            // came when the file was already saved.
            m_finished = true;
            m_progress->show();
            m_progress->setValue(kSteps);
            m_progressLabel->setText(
                tr("Saved to %1: the log as it stood when the save began, at %2. What arrived "
                   "since is in the log, not in the file.")
                    .arg(where, TimeToStr(m_began.time())));
            m_progress->setCancelButtonText(tr("Close"));
        }
        break;
    case LogSave::State::Failed:
        closeProgress();
        throw Exception(
            tr("The log could not be saved to %1: %2").arg(where, qt_error_string(save->error())));
    }
}

void TLogSaveDialog::prepareProgress()
{
    // Built when it was due, the dialog's first showing held the loop 2 to 7 ms in one poll (its
    // construction, then the first setValue(), which works out its size again, the label's text
    // wrapped, and draws the bar at once) and 1 to 2 ms in the next (its polish and first paint:
    // the glyphs of its font, the style's pixmaps). Each poll of the first half second does one
    // of these to the dialog, hidden, so that showing it is little more than show().
    switch (m_aheadSteps) {
    case 0: {
        // Modeless, as the find dialog is: the application's notify() lets the spare descriptors
        // go around what may need them (dialogs.h).
        auto *progress = new QProgressDialog(m_log->window());
        progress->setObjectName(QStringLiteral("SaveLogProgress"));
        progress->setWindowTitle(tr("Save Log As"));
        progress->setWindowModality(Qt::NonModal);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setRange(0, kSteps);
        // Shown by showProgress() alone, never by Qt's timer (which a value of 0 starts again,
        // at the minimum duration) or by a value set while it waits.
        progress->setMinimumDuration(kNeverMs);
        progress->setValue(0);
        // The path is the user's text: never read as markup.
        auto *label = new QLabel(progress);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setText(tr("Saving the log to %1, as it stands now...")
                           .arg(QDir::toNativeSeparators(m_save->path())));
        progress->setLabel(label);
        progress->setMinimumWidth(420);
        m_ahead = progress;
        break;
    }
    case 1:
        if (m_ahead) {
            m_ahead->ensurePolished();
            for (QWidget *child : m_ahead->findChildren<QWidget *>())
                child->ensurePolished();
            m_ahead->adjustSize();
        }
        break;
    case 2:
        if (m_ahead) {
            // Drawn once where nobody sees it: the font's glyphs and the style's pixmaps are
            // cached for the first paint on the screen.
            QImage image(m_ahead->size(), QImage::Format_ARGB32_Premultiplied);
            m_ahead->render(&image);
        }
        break;
    case 3:
        if (m_ahead)
            m_ahead->winId();  // its native window, and the backing store that paints it
        break;
    default:
        return;
    }
    ++m_aheadSteps;
}

void TLogSaveDialog::showProgress()
{
    // Whatever of it is not built yet is built now.
    while (m_aheadSteps < 4 && (m_aheadSteps == 0 || m_ahead))
        prepareProgress();
    QProgressDialog *progress = m_ahead;
    m_ahead = nullptr;
    m_aheadSteps = 0;
    if (!progress)
        return;
    m_progressLabel = progress->findChild<QLabel *>();
    m_finished = false;
    connect(progress, &QProgressDialog::canceled, this,
            [this] { dispatch([this] { cancelled(); }); });
    m_progress = progress;
    if (m_save->total() > 0)
        progress->setValue(int(m_save->written() * kSteps / m_save->total()));
    // From now on, setValue() shows it as it is, without working out its size again.
    progress->setMinimumDuration(0);
    progress->show();
}

void TLogSaveDialog::cancelled()
{
    // Cancel while saving; Close, Esc or the window's close once saved.
    if (m_save && !m_finished)
        m_save->cancel();
    if (!m_save)
        closeProgress();
}

void TLogSaveDialog::closeProgress()
{
    delete m_ahead;
    m_aheadSteps = 0;
    if (m_progress) {
        QProgressDialog *progress = m_progress;
        m_progress = nullptr;
        m_progressLabel = nullptr;
        progress->disconnect(this);
        progress->hide();
        progress->deleteLater();
    }
    m_finished = false;
}

}  // namespace platform
