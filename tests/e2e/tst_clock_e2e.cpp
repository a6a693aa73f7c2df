// SPDX-License-Identifier: MIT
#include "platform/timeformat.h"
#include "support/accessibility.h"
#include "support/child.h"
#include "support/xsession.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// The real program in a real X window: its clock panel read as a screen reader reads it.
class ClockEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheTimeInTheUsersFormat();
};

void ClockEndToEndTest::showsTheTimeInTheUsersFormat()
{
    // The session, the bus and the client are destroyed in reverse order, so the program ends
    // before the bus and the X server it uses.
    XSession x;
    QVERIFY2(x.running(), "Xvfb did not start");
    AccessibilityBus bus(x);
    QVERIFY2(bus.running(), "the accessibility bus did not start");

    QProcessEnvironment env = bus.environment();
    // LC_ALL and LC_TIME outrank LANG for time formats, so a value inherited from the tester's
    // shell would override the en_US set below.
    for (const char *name : {"LC_ALL", "LC_TIME", "LANGUAGE"})
        env.remove(QLatin1StringView(name));
    env.insert(u"LANG"_s, u"en_US.UTF-8"_s);
    const ChildProcess client(QStringLiteral(CHATCLIENT), {}, env);
    QVERIFY(client.state() == QProcess::Running);
    QVERIFY(!x.waitForWindow(u"CLIENT"_s).isEmpty());

    // Panel 0 is the clock, panel 1 the connection; the clock stays blank until the first tick.
    const QTime start = QTime::currentTime();
    QStringList panels;
    // The lambda runs again until it returns true or 15 seconds pass. It refills panels on each
    // try, so the checks below use the names from the last read.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto tree = bus.tree(u"chatclient"_s);
            const AccessibilityBus::Node *bar = tree ? tree->find(u"status bar"_s) : nullptr;
            panels.clear();
            if (bar) {
                for (const AccessibilityBus::Node &child : bar->children) {
                    if (child.role == u"label"_s)
                        panels.append(child.name);
                }
            }
            return panels.size() == 2 && !panels[0].isEmpty();
        }(),
        15000);
    const QTime end = QTime::currentTime();

    QCOMPARE(panels[1], u"Disconnected"_s);
    QVERIFY2(QRegularExpression(u"^\\d{1,2}:\\d\\d:\\d\\d [AP]M$"_s).match(panels[0]).hasMatch(),
             qPrintable(panels[0]));
    const platform::TimeFormat enUS = platform::TimeFormat::fromLocale(QLocale(u"en_US"_s));
    QStringList shown;
    // The start is cut to its whole second because the panel shows no fraction. From 10:00:05.700
    // to 10:00:07.200 the list is :05, :06 and :07; stepping from .700 would end at :06.700 and
    // miss :07.
    for (QTime t = start.addMSecs(-start.msec()); t <= end; t = t.addSecs(1))
        shown.append(enUS.format(t));
    QVERIFY2(shown.contains(panels[0]),
             qPrintable(panels[0] + u" not in "_s + shown.join(u", "_s)));
}

QTEST_GUILESS_MAIN(ClockEndToEndTest)
#include "tst_clock_e2e.moc"
