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
#include <QLabel>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimerEvent>

namespace platform {
namespace {

// How often a running save is looked at.
constexpr int kPollMs = 20;
// A save that takes longer shows its progress.
constexpr qint64 kShowProgressMs = 500;
constexpr int kSteps = 1000;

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
        if (m_progress && m_save->total() > 0)
            m_progress->setValue(int(m_save->written() * kSteps / m_save->total()));
        return;
    }
    m_poll.stop();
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

void TLogSaveDialog::showProgress()
{
    // Modeless, as the find dialog is: the application's notify() lets the spare descriptors go
    // around what may need them (dialogs.h).
    auto *progress = new QProgressDialog(m_log->window());
    progress->setObjectName(QStringLiteral("SaveLogProgress"));
    progress->setWindowTitle(tr("Save Log As"));
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setRange(0, kSteps);
    // The path is the user's text: never read as markup.
    m_progressLabel = new QLabel(progress);
    m_progressLabel->setTextFormat(Qt::PlainText);
    m_progressLabel->setWordWrap(true);
    m_progressLabel->setText(tr("Saving the log to %1, as it stands now...")
                                 .arg(QDir::toNativeSeparators(m_save->path())));
    progress->setLabel(m_progressLabel);
    progress->setMinimumWidth(420);
    m_finished = false;
    connect(progress, &QProgressDialog::canceled, this,
            [this] { dispatch([this] { cancelled(); }); });
    m_progress = progress;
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
