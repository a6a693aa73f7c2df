// SPDX-License-Identifier: MIT
// Boundary queries as assistive technology asks them: every text control of the window answers
// every boundary at every offset. Which items are the right ones: tst_textitem.
#include "platform/controls.h"
#include "platform/log/logmemo.h"
#include "platform/memo.h"

#include <QAccessible>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

// Ends the process when one query takes longer than a second: a query that loops forever
// would otherwise hang the test until CTest kills it, without saying which query it was.
class Watchdog {
public:
    // The thread starts inside this constructor and uses the other members at once, so m_thread
    // has to stay the last one declared: members are built in that order.
    Watchdog()
        : m_thread([this] { watch(); })
    {}
    // The inner block gives up the mutex before the join. Held any longer, it would keep watch()
    // from returning out of its wait, and both threads would stand still. The join itself is
    // needed because destroying a std::thread that is still joinable terminates the program.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Starts the time for a new query; an empty text means that nothing is being timed. The count
    // tells two queries apart even when their texts are equal.
    void arm(QByteArray what)
    {
        std::lock_guard lock(m_mutex);
        m_what = std::move(what);
        ++m_count;
    }

private:
    // The wait releases the mutex, so arm() can get in while this thread sleeps. arm() doesn't
    // wake it: the count is compared once a second, and a stuck query ends the process between one
    // and two seconds after it was armed. Armed 0.2 s into a wait, it is seen as new at 1.0 s and
    // as stuck at 2.0 s.
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            const quint64 seen = m_count;
            if (!m_wake.wait_for(lock, std::chrono::seconds(1), [&] { return m_done; })
                && seen == m_count && !m_what.isEmpty()) {
                std::fprintf(stderr, "FAIL: no answer within a second to %s\n", m_what.constData());
                // Leaves without running destructors or exit handlers, as the main thread may
                // still be inside the query.
                std::_Exit(1);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    quint64 m_count = 0;
    QByteArray m_what;
    std::thread m_thread;
};

const char *boundaryName(QAccessible::TextBoundaryType boundary)
{
    switch (boundary) {
    case QAccessible::CharBoundary:
        return "character";
    case QAccessible::WordBoundary:
        return "word";
    case QAccessible::SentenceBoundary:
        return "sentence";
    case QAccessible::ParagraphBoundary:
        return "paragraph";
    case QAccessible::LineBoundary:
        return "line";
    case QAccessible::NoBoundary:
        return "whole text";
    }
    return "?";
}

}  // namespace

class AccessibleTextTest : public QObject {
    Q_OBJECT

private slots:
    // Code that asks QAccessible::isActive() then behaves as it does with a screen reader
    // attached. It is set before the first control is made.
    void initTestCase() { QAccessible::setActive(true); }

    void answersEveryBoundaryAtEveryOffset_data();
    void answersEveryBoundaryAtEveryOffset();
};

void AccessibleTextTest::answersEveryBoundaryAtEveryOffset_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    // Chosen for their edges: no text at all, blanks at both ends, a single character, a sentence
    // end followed by a blank, an emoji that takes two QChars so that an offset can fall inside
    // it, right-to-left letters, and an empty line between two others.
    const QStringList texts = {
        QString(),
        QStringLiteral("127.0.0.1"),
        QStringLiteral(">>  hello there. How are you?"),
        QStringLiteral(" lead and trail "),
        QStringLiteral("a"),
        QStringLiteral("Hi. "),
        QStringLiteral("\U0001F600 caf\u00e9 \u05e9\u05dc\u05d5\u05dd."),
        QStringLiteral("first line\nsecond line.\n\nfourth"),
    };
    // Three controls with eight texts each, less the one text with line breaks for the address
    // box, make 23 rows.
    for (const char *control : {"log", "input box", "address box"}) {
        for (const QString &text : texts) {
            if (text.contains(u'\n') && QByteArrayView(control) == "address box")
                continue;
            // The line breaks become bars in the row's name, which keeps the name, and the failure
            // messages built from it, on one line.
            QTest::addRow("%s, \"%s\"", control, qPrintable(QString(text).replace(u'\n', u'|')))
                << QString::fromLatin1(control) << text;
        }
    }
}

void AccessibleTextTest::answersEveryBoundaryAtEveryOffset()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QWidget window;
    window.resize(400, 300);
    QWidget *widget = nullptr;
    if (control == u"log") {
        auto *log = new TLogMemo(&window);
        // Splitting an empty text gives one empty string, not an empty list, so without the check
        // below the log would get an entry.
        const QStringList lines = text.split(u'\n');
        // The log's entries each end in a line break; an empty text is an empty log.
        if (!text.isEmpty()) {
            for (const QString &line : lines)
                log->appendLine(QStringView(line));
        }
        widget = log;
    } else if (control == u"input box") {
        auto *memo = new TMemo(&window);
        memo->setPlainText(text);
        widget = memo;
    } else {
        auto *edit = new TEdit(&window);
        edit->setText(text);
        widget = edit;
    }
    widget->setGeometry(10, 10, 300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QAccessibleTextInterface *t = iface->textInterface();
    QVERIFY(t);
    // The text stays the same from here on, so one count and one copy serve to check all the
    // answers.
    const int count = t->characterCount();
    const QString all = t->text(0, count);

    Watchdog watchdog;
    // Both ends, the middle, and offsets outside the text on either side. INT_MIN and INT_MAX
    // bring out sums such as offset + 1 that overflow. For a short text some of these coincide:
    // with no characters, count / 2 and count are both 0.
    const int offsets[]
        = {0, 1, count / 2, count - 1, count, count + 1, -1, -2, -3, INT_MIN, INT_MAX};
    for (QAccessible::TextBoundaryType boundary :
         {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
          QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary}) {
        // -1 asks for the item before the offset, 0 for the one at it, 1 for the one after it.
        for (int which = -1; which <= 1; ++which) {
            for (const int offset : offsets) {
                const QByteArray what = QByteArrayLiteral("the ")
                    + (which < 0       ? "before"
                           : which > 0 ? "after"
                                       : "at")
                    + " query of the " + boundaryName(boundary) + " at "
                    + QByteArray::number(offset) + " of " + QTest::currentDataTag();
                // Armed afresh for each query, so the second is allowed to one answer and not to
                // the whole loop.
                watchdog.arm(what);
                // -2 is neither the -1 that stands for no item nor a valid position, so a query
                // that leaves its outputs unset fails the range check.
                int start = -2;
                int end = -2;
                const QString got = which < 0 ? t->textBeforeOffset(offset, boundary, &start, &end)
                    : which > 0               ? t->textAfterOffset(offset, boundary, &start, &end)
                                              : t->textAtOffset(offset, boundary, &start, &end);
                // No item is reported by both outputs together; a single -1 fails the check below.
                const bool none = start == -1 && end == -1;
                QVERIFY2(none || (0 <= start && start <= end && end <= count), what);
                // The returned text and the returned range have to agree: for "Hi. ", a range of 0
                // to 3 must come with "Hi.".
                if (!none)
                    QVERIFY2(got == all.mid(start, end - start), what);
                else
                    QVERIFY2(got.isEmpty(), what);
                // A query inside the text finds the item holding the offset. (Qt's own input box
                // answers a blank with the word beside it.)
                if (control != u"input box" && which == 0 && offset >= 0 && offset < count
                    && boundary != QAccessible::CharBoundary)
                    QVERIFY2(!none && start <= offset && offset < end, what);
            }
        }
    }
    // Each offset lies in the run of attributes it asks for. (The address box answered an
    // empty run at every offset, and Orca read it one character short.)
    for (int offset = 0; offset < count; ++offset) {
        const QByteArray what = "the attribute run at " + QByteArray::number(offset) + " of "
            + QTest::currentDataTag();
        watchdog.arm(what);
        int start = -2;
        int end = -2;
        // The end is exclusive and has to lie beyond the offset, so an empty run fails. An empty
        // text has no offset to ask about and skips this loop.
        t->attributes(offset, &start, &end);
        QVERIFY2(0 <= start && start <= offset && offset < end && end <= count, what);
    }
    // Disarms the watchdog, so the time taken to clean up isn't charged to the last query.
    watchdog.arm({});
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(AccessibleTextTest)
#include "tst_accessibletext.moc"
