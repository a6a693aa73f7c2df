// SPDX-License-Identifier: MIT
// Finding text in the chat log through the real window: Ctrl+F anywhere in it, the find
// dialog's keys, what it says, where the log's view goes, and what assistive technology reads.

#include "platform/log/logfinddialog.h"
#include "support/errors.h"
#include "support/frames.h"
#include "support/testwindow.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using platform::TLogFindDialog;

namespace {

// A log of `bytes` whose one "needle" is in its first line, the caret at its end: a search from
// there goes back through all of it.
void fillWithOneNeedleFirst(platform::TLogMemo &log, qint64 bytes)
{
    log.appendLine(QByteArrayView("a needle at the start"));
    const QByteArray lines = QByteArray("nothing to see in this line at all\r\n").repeated(30000);
    while (log.content().size() < bytes)
        log.appendLine(lines);
    log.setSelection(log.content().size(), log.content().size());
}

}  // namespace

class tst_LogFind : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ctrlFOpensTheDialogAnywhereInTheWindow();
    void findsNextAndPreviousWrapsAndSaysNotFound();
    void centresTheMatchAndHoldsTheViewWhileOpen();
    void escapeStopsARunningSearch();
    void findsWhileEntriesArrive();
    void assistiveTechnologyFollowsTheMatch_data();
    void assistiveTechnologyFollowsTheMatch();

private:
    TLogFindDialog *openDialog(QWidget *from);
    void type(const QString &needle);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QString selected() const { return (*m_window)->Memo1->selectedText(); }

    std::unique_ptr<ErrorRecorder> m_errors;
    std::unique_ptr<TestWindow> m_window;
    TLogFindDialog *m_dialog = nullptr;
};

void tst_LogFind::init()
{
    m_errors = std::make_unique<ErrorRecorder>();
    m_window = std::make_unique<TestWindow>();
    QVERIFY(m_window->exposed());
}

void tst_LogFind::cleanup()
{
    m_dialog = nullptr;
    m_window.reset();
    m_errors.reset();
}

TLogFindDialog *tst_LogFind::openDialog(QWidget *from)
{
    from->setFocus();
    QTest::keyClick(from, Qt::Key_F, Qt::ControlModifier);
    m_dialog = (*m_window)->Memo1->findChild<TLogFindDialog *>();
    if (!m_dialog || !m_dialog->isVisible() || !QTest::qWaitForWindowActive(m_dialog))
        return nullptr;
    return m_dialog;
}

void tst_LogFind::type(const QString &needle)
{
    auto *edit = m_dialog->findChild<QLineEdit *>();
    edit->selectAll();
    QTest::keyClicks(edit, needle);
}

void tst_LogFind::key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_dialog->findChild<QLineEdit *>(), key, modifiers);
    QTRY_VERIFY(!m_dialog->status().startsWith(u"Searching"_s));
}

void tst_LogFind::ctrlFOpensTheDialogAnywhereInTheWindow()
{
    TForm1 &form = **m_window;
    const int menus = form.MainMenu1->actions().size();
    for (QWidget *from : std::initializer_list<QWidget *> {form.Memo1, form.Memo2, form.Edit1}) {
        QVERIFY2(openDialog(from), qPrintable(from->objectName()));
        QVERIFY(m_dialog->isWindow());
        QVERIFY(!m_dialog->isModal());
        QTest::keyClick(m_dialog->findChild<QLineEdit *>(), Qt::Key_Escape);
        QTRY_VERIFY(!m_dialog->isVisible());
    }
    // The window itself is as its description has it: no new menu or control.
    QCOMPARE(form.MainMenu1->actions().size(), menus);
    QCOMPARE(m_errors->messages, QStringList());
}

void tst_LogFind::findsNextAndPreviousWrapsAndSaysNotFound()
{
    TForm1 &form = **m_window;
    for (const char *line : {"one apple", "two Apples", "three", "four APPLE pie"})
        form.Memo1->appendLine(QByteArrayView(line));
    QVERIFY(openDialog(form.Memo1));
    type(u"apple"_s);

    key(Qt::Key_Return);
    QCOMPARE(selected(), u"apple"_s);
    QCOMPARE(form.Memo1->anchorPosition(), qint64(4));
    key(Qt::Key_Return);
    QCOMPARE(selected(), u"Apple"_s);
    key(Qt::Key_F3);
    QCOMPARE(selected(), u"APPLE"_s);
    QCOMPARE(m_dialog->status(), QString());
    // Past the last one: round to the first, and the dialog says so.
    key(Qt::Key_Return);
    QCOMPARE(form.Memo1->anchorPosition(), qint64(4));
    QCOMPARE(m_dialog->status(), u"Went on from the start of the log"_s);
    // Back before the first: round to the last.
    key(Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(selected(), u"APPLE"_s);
    QCOMPARE(m_dialog->status(), u"Went on from the end of the log"_s);
    key(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selected(), u"Apple"_s);

    // Match case: only the one written so.
    m_dialog->findChild<QCheckBox *>()->setChecked(true);
    m_dialog->findChild<QLineEdit *>()->setFocus();
    type(u"APPLE"_s);
    key(Qt::Key_Return);
    QCOMPARE(selected(), u"APPLE"_s);
    key(Qt::Key_Return);
    QCOMPARE(selected(), u"APPLE"_s);

    // Not found: said in the dialog, no box; the selection stays.
    type(u"pear"_s);
    key(Qt::Key_Return);
    QCOMPARE(m_dialog->status(), u"Not found"_s);
    QCOMPARE(selected(), u"APPLE"_s);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QMessageBox *>(w) || !w->isVisible());
    QCOMPARE(m_errors->messages, QStringList());
}

void tst_LogFind::centresTheMatchAndHoldsTheViewWhileOpen()
{
    TForm1 &form = **m_window;
    platform::TLogMemo &log = *form.Memo1;
    for (int i = 0; i < 3000; ++i)
        log.appendLine(QByteArray("line " + QByteArray::number(i)));
    QVERIFY(openDialog(&log));
    type(u"line 1500"_s);
    key(Qt::Key_Return);
    QCOMPARE(selected(), u"line 1500"_s);
    QApplication::processEvents();
    const QRect at = log.characterRect(log.anchorPosition());
    QVERIFY(!at.isEmpty());
    const int middle = log.viewport()->height() / 2;
    QVERIFY2(qAbs(at.center().y() - middle) <= 2 * at.height(),
             qPrintable(QStringLiteral("the match at y %1 of %2").arg(at.y()).arg(middle * 2)));

    // New entries while the dialog is open: the view stays on the match.
    FrameWatch frames(log);
    for (int i = 0; i < 100; ++i)
        log.appendLine(QByteArrayView("arriving"));
    QVERIFY(frames.waitDrawn());
    QCOMPARE(log.characterRect(log.anchorPosition()), at);

    // Closed: the log follows its end again.
    QTest::keyClick(m_dialog->findChild<QLineEdit *>(), Qt::Key_Escape);
    QTRY_VERIFY(!m_dialog->isVisible());
    log.appendLine(QByteArrayView("the newest line"));
    QVERIFY(frames.waitDrawn());
    QVERIFY(log.characterRect(log.anchorPosition()).isEmpty());
    QVERIFY(!log.characterRect(log.content().size() - 2).isEmpty());
}

void tst_LogFind::escapeStopsARunningSearch()
{
    TForm1 &form = **m_window;
    platform::TLogMemo &log = *form.Memo1;
    fillWithOneNeedleFirst(log, qint64(256) << 20);
    QVERIFY(openDialog(&log));
    type(u"NEEDLE"_s);
    QTest::keyClick(m_dialog->findChild<QLineEdit *>(), Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(m_dialog->status().startsWith(u"Searching"_s));
    QTest::keyClick(m_dialog->findChild<QLineEdit *>(), Qt::Key_Escape);
    QTRY_VERIFY(!m_dialog->isVisible());
    // A search that went on after Esc would select the match when it reached it, and nothing
    // tells that a search has stopped: it is given a second to show it has.
    QTest::qWait(1000);
    QVERIFY(!log.hasSelection());
    QCOMPARE(log.cursorPosition(), log.content().size());
}

// Entries arriving while a long search runs: it searches the text as it was when it began, the
// match it finds is selected where it is, and the next search finds what arrived.
void tst_LogFind::findsWhileEntriesArrive()
{
    TForm1 &form = **m_window;
    platform::TLogMemo &log = *form.Memo1;
    fillWithOneNeedleFirst(log, qint64(64) << 20);
    QVERIFY(openDialog(&log));
    type(u"NEEDLE"_s);
    int arrived = 0;
    QTimer arriving;
    connect(&arriving, &QTimer::timeout, &log, [&] {
        log.appendLine(QByteArrayView("a needle that arrived"));
        ++arrived;
    });
    arriving.start(0);
    QTest::keyClick(m_dialog->findChild<QLineEdit *>(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->status().startsWith(u"Searching"_s), 20000);
    arriving.stop();
    QCOMPARE(m_dialog->status(), QString());
    QCOMPARE(log.anchorPosition(), qint64(2));
    QCOMPARE(selected(), u"needle"_s);
    QVERIFY2(arrived > 1, "no entry arrived while the search ran");

    // Back again: round from the end of the log to the last entry that arrived.
    key(Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(m_dialog->status(), u"Went on from the end of the log"_s);
    // The last entry's "needle that arrived" and its line break.
    QCOMPARE(log.anchorPosition(), log.content().size() - qint64(sizeof "needle that arrived"));
    QCOMPARE(selected(), u"needle"_s);
    QCOMPARE(m_errors->messages, QStringList());
}

void tst_LogFind::assistiveTechnologyFollowsTheMatch_data()
{
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("across");  // what the first match lies across
    QTest::newRow("after characters of two, three and four bytes")
        << QByteArrayList {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 summer \xe2\x90\x87 \xce\xa3",
                           "SUMMER and summer"}
        << u"SUMMER"_s << QString();
    // A paragraph over 4 KiB is laid out in segments, the first ending after its last blank
    // before 4096 bytes: here the one inside the match.
    QTest::newRow("across layout segments")
        << QByteArrayList {QByteArray(4088, 'x') + "zz Kumquat " + QByteArray(8000, 'y')
                           + " zz kumquat"}
        << u"ZZ KUMQUAT"_s << u"segment"_s;
    // UTF-16 offsets are counted a block of the text at a time.
    const qint64 block = platform::LogText::kBlockBytes;
    QTest::newRow("across blocks, after two-byte characters") << QByteArrayList {
        "a" + QByteArray("\xc3\xa9").repeated((block - 4) / 2) + "Needle \xc3\xa9",
        "needle"} << u"needle"_s << u"block"_s;
}

// Each match in turn, as Qt's own search of the log's accessible text finds them: the caret and
// the selection a screen reader asks for are on the match, in UTF-16 units, and the match is on
// screen. (The events it hears are checked over AT-SPI, in test_find.py: offscreen, Qt sends
// none.)
void tst_LogFind::assistiveTechnologyFollowsTheMatch()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(QString, needle);
    QFETCH(QString, across);
    TForm1 &form = **m_window;
    platform::TLogMemo &log = *form.Memo1;
    for (const QByteArray &entry : entries)
        log.appendLine(QByteArrayView(entry));
    log.setSelection(0, 0);
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(&log);
    QVERIFY(a11y && a11y->textInterface());
    QAccessibleTextInterface &text = *a11y->textInterface();
    const QString whole = text.text(0, text.characterCount());
    QList<std::pair<int, int>> matches;
    for (qsizetype at = whole.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = whole.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        matches.append({int(at), int(at + needle.size())});
    QVERIFY(matches.size() >= 2);

    QVERIFY(openDialog(&log));
    type(needle);
    for (const auto &[start, end] : matches) {
        key(Qt::Key_F3);
        QCOMPARE(m_dialog->status(), QString());
        int from = -1;
        int to = -1;
        QCOMPARE(text.selectionCount(), 1);
        text.selection(0, &from, &to);
        QCOMPARE(std::pair(from, to), std::pair(start, end));
        QCOMPARE(text.cursorPosition(), end);
        QCOMPARE(text.text(from, to).compare(needle, Qt::CaseInsensitive), 0);
        QApplication::processEvents();
        QVERIFY(!log.characterRect(log.anchorPosition()).isEmpty());
        QVERIFY(!log.characterRect(log.cursorPosition() - 1).isEmpty());
    }
    const platform::LogText &content = log.content();
    log.setSelection(0, 0);
    key(Qt::Key_F3);
    const qint64 first = log.anchorPosition();
    const qint64 last = log.cursorPosition() - 1;
    if (across == u"segment")
        QVERIFY(content.segmentAt(first) < content.segmentAt(last));
    else if (across == u"block")
        QVERIFY(first / platform::LogText::kBlockBytes < last / platform::LogText::kBlockBytes);
}

QTEST_MAIN(tst_LogFind)
#include "tst_logfind.moc"
