// SPDX-License-Identifier: MIT
#include "platform/timeformat.h"
#include "support/testwindow.h"
#include "support/userlocale.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

// The clock panel of the status bar, on the real window.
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
    // Waits for the clock to show something other than `before`, and checks that it shows a
    // time of day between the start and the end of the wait.
    void waitForTick(const QString &before);
    void tellLocaleChanged(const char *locale);

    std::unique_ptr<TestWindow> m_window;
};

void ClockTest::init()
{
    tellLocaleChanged("en_US");
    m_window = std::make_unique<TestWindow>();
}

void ClockTest::cleanup()
{
    m_window.reset();
    setTestLocale(std::nullopt);
}

void ClockTest::tellLocaleChanged(const char *locale)
{
    setTestLocale(QLocale(QLatin1StringView(locale)));
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &change);
}

void ClockTest::waitForTick(const QString &before)
{
    const QTime start = QTime::currentTime();
    QTRY_VERIFY_WITH_TIMEOUT(clock() != before, 3000);
    const QTime end = QTime::currentTime();
    QStringList candidates;
    for (QTime t = start.addMSecs(-start.msec()); t <= end; t = t.addSecs(1))
        candidates.append(platform::TimeToStr(t));
    QVERIFY2(candidates.contains(clock()),
             qPrintable(clock() + u" not in "_qs + candidates.join(u", "_qs)));
}

void ClockTest::isBlankUntilTheFirstTickThenShowsTheTime()
{
    QCOMPARE(clock(), QString());
    QCOMPARE(form()->StatusBar1->Panels(0).width(), 80);
    QTest::qWait(700);
    QCOMPARE(clock(), QString());
    waitForTick(QString());
    QVERIFY2(clock().endsWith(u" AM"_qs) || clock().endsWith(u" PM"_qs), qPrintable(clock()));
}

void ClockTest::showsALocaleChangeAtTheNextTick()
{
    waitForTick(QString());
    QVERIFY(clock().contains(u'M'));

    tellLocaleChanged("de_DE");
    waitForTick(clock());
    QVERIFY2(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d$"_qs).match(clock()).hasMatch(),
             qPrintable(clock()));

    tellLocaleChanged("ko_KR");
    waitForTick(clock());
    QVERIFY2(clock().startsWith(u"오전 "_qs) || clock().startsWith(u"오후 "_qs),
             qPrintable(clock()));
}

void ClockTest::goesOnTickingWhileTheFontDialogIsOpen()
{
    waitForTick(QString());
    bool ticked = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const QString before = clock();
        ticked = QTest::qWaitFor([&] { return clock() != before; }, 3000);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"CancelButton"_qs), Qt::LeftButton);
    });
    form()->ChatFont1->trigger();
    QVERIFY(ticked);
}

QTEST_MAIN(ClockTest)
#include "tst_clock.moc"
