// SPDX-License-Identifier: MIT
// Saving the chat log through the real window: Ctrl+S anywhere in it and the log's context menu
// open the file dialog on the documents folder with a name of the time, the name field ready;
// a path typed there and Enter save what Copy of the whole log gives; a long save shows its
// progress, goes on beside the chat and can be cancelled; a failure is one box.

#include "platform/log/logsavedialog.h"
#include "support/errors.h"
#include "support/peer.h"
#include "support/savecalls.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

using platform::TLogSaveDialog;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Whether the file at `path` holds the log's first `size` bytes, read in pieces.
bool holdsTheLog(const QString &path, const platform::LogText &text, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    QByteArray piece;
    for (qint64 at = 0; at < size; at += piece.size()) {
        piece = file.read(64 << 20);
        if (piece.isEmpty() || std::memcmp(piece.constData(), text.data() + at, piece.size()) != 0)
            return false;
    }
    return true;
}

// Runs `act` on the file dialog once it is up and has the focus, from within its own event
// loop. A dialog that never gets that far is closed after 10 s, so that the test fails rather
// than waits for ever.
void whenTheFileDialogOpens(std::function<void(QFileDialog *)> act, bool *seen)
{
    auto *poll = new QTimer;
    auto *since = new QElapsedTimer;
    since->start();
    QObject::connect(poll, &QTimer::timeout, [poll, since, act, seen] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QWidget *focus = QApplication::focusWidget();
        const bool ready = dialog && dialog->isVisible() && focus && dialog->isAncestorOf(focus);
        if (!ready && since->elapsed() < 10000)
            return;
        poll->stop();
        poll->deleteLater();
        delete since;
        if (!ready) {
            if (dialog)
                dialog->reject();
            return;
        }
        *seen = true;
        act(dialog);
    });
    poll->start(20);
}

// Answers the next message box with `button` once it is up, noting its text.
void answerTheNextBox(QMessageBox::StandardButton button, QString *text)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->button(button))
            return;
        poll->stop();
        poll->deleteLater();
        *text = box->text();
        box->button(button)->click();
    });
    poll->start(20);
}

}  // namespace

class tst_SaveLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensOnTheDocumentsFolderOrHome();
    void savesThroughTheDialogWhatCopyGives();
    void overwritingAsksFirst();
    void theContextMenuOpensTheDialog();
    void aLongSaveShowsItsProgressAndCanBeCancelled();
    void aFailureIsOneBoxAndLeavesNoFile();

private:
    QTemporaryDir m_home;
    std::unique_ptr<ErrorRecorder> m_errors;
    std::unique_ptr<TestWindow> m_window;
};

void tst_SaveLog::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
}

void tst_SaveLog::init()
{
    m_errors = std::make_unique<ErrorRecorder>();
    m_window = std::make_unique<TestWindow>();
    QVERIFY(m_window->exposed());
}

void tst_SaveLog::cleanup()
{
    m_window.reset();
    m_errors.reset();
}

void tst_SaveLog::opensOnTheDocumentsFolderOrHome()
{
    const QString documents = m_home.filePath(u"Documents"_s);
    QDir(documents).removeRecursively();
    QCOMPARE(TLogSaveDialog::startFolder(), m_home.path());
    QVERIFY(QDir().mkpath(documents));
    QCOMPARE(TLogSaveDialog::startFolder(), documents);
    QCOMPARE(TLogSaveDialog::proposedName(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4))),
             u"chat-2026-03-07-090504.txt"_s);
}

void tst_SaveLog::savesThroughTheDialogWhatCopyGives()
{
    QVERIFY(QDir().mkpath(m_home.filePath(u"Documents"_s)));
    TForm1 &form = **m_window;
    Peer peer;
    QVERIFY(m_window->connectTo(peer));
    // Every kind of text: a byte order mark first, plain, multi-byte, controls (shown as their
    // pictures), C1 controls and bidi formatting characters (kept, drawn as framed names),
    // invalid UTF-8 (shown as the replacement character), the user's own echo, and
    // a last line with no break after it.
    QVERIFY(peer.send("\xef\xbb\xbf"
                      "first, after a BOM\r\nplain text\r\n"
                      "Gr\xc3\xbc\xc3\x9f"
                      "e \xe2\x82\xac \xf0\x9f\x98\x80\r\n"
                      "controls \x01\x1b\x07\x7f and tab\t\r\n"
                      "C1 \xc2\x85\xc2\x9b and bidi \xe2\x80\xae\xe2\x81\xa6 controls\r\n"
                      "invalid \xff\xc3( \xed\xa0\x80 end\r\n"));
    QVERIFY(pumpUntil([&] { return form.Memo1->text().contains(u" end"_s); }));
    form.Memo2->setFocus();
    QTest::keyClicks(form.Memo2, u"what I say "_s);
    QKeyEvent accented(QEvent::KeyPress, 0, Qt::NoModifier, u"\u00e9"_s);
    QApplication::sendEvent(form.Memo2, &accented);
    QTest::keyClick(form.Memo2, Qt::Key_Return);
    QVERIFY(peer.read(15).size() == 15);
    QVERIFY(peer.send("a last line, no break"));
    QVERIFY(pumpUntil([&] { return form.Memo1->text().contains(u"no break"_s); }));

    const QString path = m_home.filePath(u"saved/chat log.txt"_s);
    QVERIFY(QDir().mkpath(m_home.filePath(u"saved"_s)));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    bool seen = false;
    QString proposed;
    QString folder;
    bool nameFieldHasFocus = false;
    whenTheFileDialogOpens(
        [&](QFileDialog *dialog) {
            folder = dialog->directory().absolutePath();
            auto *name = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            nameFieldHasFocus = name && name->objectName() == u"fileNameEdit"_s;
            QWidget *field = QApplication::focusWidget();
            if (name)
                proposed = name->text();
            // Typed over the name, which is selected, as a user types a full path.
            QTest::keyClicks(field, path);
            QTest::keyClick(field, Qt::Key_Return);
        },
        &seen);
    // Anywhere in the window: here, in the input box.
    QTest::keyClick(form.Memo2, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(seen);
    QVERIFY(nameFieldHasFocus);
    QCOMPARE(folder, m_home.filePath(u"Documents"_s));
    const QRegularExpression pattern(u"^chat-(\\d{4}-\\d\\d-\\d\\d-\\d{6})\\.txt$"_s);
    const QRegularExpressionMatch match = pattern.match(proposed);
    QVERIFY2(match.hasMatch(), qPrintable(proposed));
    const QDateTime named = QDateTime::fromString(match.captured(1), u"yyyy-MM-dd-HHmmss"_s);
    QVERIFY(named >= before && named <= QDateTime::currentDateTime());

    QVERIFY(pumpUntil([&] { return !form.Memo1->saveDialog().saving(); }));
    QVERIFY(m_errors->messages.isEmpty());
    form.Memo1->selectAll();
    form.Memo1->copy();
    const QByteArray copied = QGuiApplication::clipboard()->text().toUtf8();
    QVERIFY(copied.contains("\xe2\x90\x81\xe2\x90\x9b\xe2\x90\x87\xe2\x90\xa1"));
    QVERIFY(copied.contains("\xef\xbf\xbd"));
    QVERIFY(copied.contains("\n>>  what I say \xc3\xa9\n"));
    QVERIFY(!copied.contains('\r'));
    QCOMPARE(contents(path), copied);
    QCOMPARE(entries(m_home.filePath(u"saved"_s)), QStringList {u"chat log.txt"_s});
}

void tst_SaveLog::overwritingAsksFirst()
{
    TForm1 &form = **m_window;
    form.Memo1->appendLine(u"the log now"_s);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"kept.txt"_s);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file\n");
    }
    const auto saveOver = [&](QMessageBox::StandardButton answer) {
        bool seen = false;
        QString question;
        whenTheFileDialogOpens(
            [&](QFileDialog *dialog) {
                answerTheNextBox(answer, &question);
                QTest::keyClicks(QApplication::focusWidget(), path);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                if (dialog->isVisible())
                    dialog->reject();  // No: the dialog stays, and is left
            },
            &seen);
        form.Memo1->showSaveDialog();
        return seen ? question : QString();
    };
    // No: the file stays as it was.
    QVERIFY(saveOver(QMessageBox::No).contains(u"kept.txt"_s));
    QVERIFY(pumpUntil([&] { return !form.Memo1->saveDialog().saving(); }));
    QCOMPARE(contents(path), QByteArray("an older file\n"));
    // Yes: it is replaced.
    QVERIFY(saveOver(QMessageBox::Yes).contains(u"kept.txt"_s));
    QVERIFY(pumpUntil([&] { return !form.Memo1->saveDialog().saving(); }));
    QCOMPARE(contents(path), QByteArray("the log now\n"));
    QCOMPARE(entries(folder.path()), QStringList {u"kept.txt"_s});
}

void tst_SaveLog::theContextMenuOpensTheDialog()
{
    TForm1 &form = **m_window;
    form.Memo1->appendLine(u"something to save"_s);
    bool seen = false;
    whenTheFileDialogOpens([](QFileDialog *dialog) { dialog->reject(); }, &seen);
    QString caption;
    QTimer::singleShot(50, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *save = menu->findChild<QAction *>(u"SaveLogAs"_s);
        if (!save) {
            menu->close();
            return;
        }
        caption = save->text();
        menu->setActiveAction(save);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            form.Memo1->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(form.Memo1->viewport(), &event);
    QCOMPARE(caption, u"Save Log As\u2026"_s);
    QVERIFY(pumpUntil([&] { return seen; }));
    QVERIFY(!form.Memo1->saveDialog().saving());
}

void tst_SaveLog::aLongSaveShowsItsProgressAndCanBeCancelled()
{
    TForm1 &form = **m_window;
    Peer peer;
    QVERIFY(m_window->connectTo(peer));
    const QByteArray lines
        = QByteArray("a line of a long log, 0123456789 abcdefghij\r\n").repeated(1 << 12);
    while (form.Memo1->content().size() < qint64(48) << 20)
        form.Memo1->appendLine(QByteArrayView(lines));
    QTemporaryDir folder;
    const QString path = folder.filePath(u"long.txt"_s);
    TLogSaveDialog &saver = form.Memo1->saveDialog();

    // Held at its first write, the save takes as long as the test needs.
    savegate::hold();
    saver.save(path);
    QVERIFY(pumpUntil([] { return savegate::reached(); }));
    QVERIFY(!saver.progressDialog());
    // The dialog, built ahead while it waits, shows no earlier than it is due.
    bool early = false;
    QVERIFY(pumpUntil(
        [&] {
            if (saver.progressDialog())
                return true;
            for (QWidget *widget : QApplication::topLevelWidgets())
                early = early || (qobject_cast<QProgressDialog *>(widget) && widget->isVisible());
            return false;
        },
        2000));
    QVERIFY(!early);
    QProgressDialog *progress = saver.progressDialog();
    QVERIFY(progress->isVisible());
    QVERIFY(!progress->isModal());
    QPushButton *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    savegate::release();
    QVERIFY(pumpUntil([&] { return !saver.saving(); }));
    QVERIFY(!saver.progressDialog());
    QVERIFY(entries(folder.path()).isEmpty());
    QVERIFY(m_errors->messages.isEmpty());

    // Saved to the end, it says what the file holds.
    const qint64 began = form.Memo1->content().size();
    savegate::hold();
    saver.save(path);
    QVERIFY(pumpUntil([&] { return saver.progressDialog() != nullptr; }, 2000));
    // The chat goes on: what arrives is logged meanwhile, and is not in the file.
    QVERIFY(peer.send("arrived while saving\r\n"));
    QVERIFY(pumpUntil([&] {
        return form.Memo1->content().bytes(began, qint64(1) << 40).contains("arrived while saving");
    }));
    QVERIFY(saver.saving());
    savegate::release();
    QVERIFY(pumpUntil([&] { return !saver.saving(); }, 60000));
    QVERIFY(saver.progressDialog() && saver.progressDialog()->isVisible());
    const QString result = saver.progressDialog()->findChild<QLabel *>()->text();
    QVERIFY2(result.contains(u"the log as it stood when the save began"_s), qPrintable(result));
    QVERIFY(holdsTheLog(path, form.Memo1->content(), began));
    QCOMPARE(entries(folder.path()), QStringList {u"long.txt"_s});
    QTest::mouseClick(saver.progressDialog()->findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !saver.progressDialog(); }));
}

void tst_SaveLog::aFailureIsOneBoxAndLeavesNoFile()
{
    TForm1 &form = **m_window;
    form.Memo1->appendLine(u"something to save"_s);
    const qint64 size = form.Memo1->content().size();
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(u"a folder"_s));
    form.Memo1->saveDialog().save(folder.filePath(u"a folder"_s));
    QVERIFY(pumpUntil([&] { return !form.Memo1->saveDialog().saving(); }));
    QCOMPARE(m_errors->messages,
             QStringList {u"The log could not be saved to "_s + folder.filePath(u"a folder"_s)
                          + u": "_s + qt_error_string(EISDIR)});
    QCOMPARE(entries(folder.path()), QStringList {u"a folder"_s});
    QCOMPARE(form.Memo1->content().size(), size);
}

QTEST_MAIN(tst_SaveLog)
#include "tst_savelog.moc"
