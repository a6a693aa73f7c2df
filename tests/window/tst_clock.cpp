// SPDX-License-Identifier: MIT
#include "support/clock.h"
#include "support/testwindow.h"
#include "support/userlocale.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The wall clock the tests set: an afternoon, so that a 12-hour format shows its PM.
const QDateTime kAfternoon(QDate(2026, 3, 14), QTime(13, 45, 7));
// The clock's tick for these tests: soon, so that they wait on ticks and not on seconds.
constexpr int kTickMs = 20;

}  // namespace

// The clock panel of the status bar, on the real window, with the wall clock and the tick the
// test sets.
class ClockTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void isBlankUntilTheFirstTickThenShowsTheTime();
    void showsALocaleChangeAtTheNextTick();
    void goesOnTickingWhileTheFontDialogIsOpen();

private:
    TForm1 *form() const { return m_window->get(); }
    QString clock() { return form()->StatusBar1->Panels(0).text(); }
    // Makes the window, whose clock ticks every `tickMs`; false when it was never exposed.
    bool makeWindow(int tickMs = kTickMs);
    void tellLocaleChanged(const char *locale);

    std::unique_ptr<TestWindow> m_window;
};

void ClockTest::init()
{
    tellLocaleChanged("en_US");
    setTestClock(kAfternoon);
}

void ClockTest::cleanup()
{
    m_window.reset();
    setTestTickInterval(std::nullopt);
    setTestClock(std::nullopt);
    setTestLocale(std::nullopt);
}

bool ClockTest::makeWindow(int tickMs)
{
    setTestTickInterval(tickMs);
    m_window = std::make_unique<TestWindow>();
    return m_window->exposed();
}

void ClockTest::tellLocaleChanged(const char *locale)
{
    setTestLocale(QLocale(QLatin1StringView(locale)));
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &change);
}

void ClockTest::isBlankUntilTheFirstTickThenShowsTheTime()
{
    // A tick too far off to come while the window is made, shown and exposed.
    QVERIFY(makeWindow(24 * 60 * 60 * 1000));
    QCOMPARE(clock(), QString());
    QCOMPARE(form()->StatusBar1->Panels(0).width(), 80);
    form()->Timer1->setInterval(kTickMs);
    QTRY_COMPARE(clock(), u"1:45:07 PM"_s);
}

void ClockTest::showsALocaleChangeAtTheNextTick()
{
    QVERIFY(makeWindow());
    QTRY_COMPARE(clock(), u"1:45:07 PM"_s);
    tellLocaleChanged("de_DE");
    QTRY_COMPARE(clock(), u"13:45:07"_s);
    tellLocaleChanged("ko_KR");
    QTRY_COMPARE(clock(), u"오후 1:45:07"_s);
}

void ClockTest::goesOnTickingWhileTheFontDialogIsOpen()
{
    QVERIFY(makeWindow());
    QTRY_COMPARE(clock(), u"1:45:07 PM"_s);
    bool ticked = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        setTestClock(kAfternoon.addSecs(1));
        ticked = QTest::qWaitFor([&] { return clock() == u"1:45:08 PM"_s; });
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"CancelButton"_s), Qt::LeftButton);
    });
    form()->ChatFont1->trigger();
    QVERIFY(ticked);
}

QTEST_MAIN(ClockTest)
#include "tst_clock.moc"
