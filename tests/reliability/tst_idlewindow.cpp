// SPDX-License-Identifier: MIT
// The real window after its server has gone: the log, the status bar and the clock must all
// come to rest, so the process uses no CPU beyond the clock's tick.

#include "support/errors.h"
#include "support/loopwatch.h"
#include "support/peer.h"
#include "support/testwindow.h"

#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

class tst_IdleWindow : public QObject {
    Q_OBJECT

private slots:
    void windowRestsAfterServerHasGone_data();
    void windowRestsAfterServerHasGone();
};

void tst_IdleWindow::windowRestsAfterServerHasGone_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("server closed") << false;
    QTest::newRow("server reset") << true;
}

void tst_IdleWindow::windowRestsAfterServerHasGone()
{
    QFETCH(bool, reset);

    ErrorRecorder errors;
    Peer server("127.0.0.81", 4500);
    QVERIFY2(server.listening(), server.error());
    TestWindow window;
    QVERIFY(window.exposed());
    QVERIFY(window.connectTo(server));
    TForm1 &form = *window;
    // Enough lines that the log scrolls, then the server goes.
    QByteArray lines;
    for (int i = 0; i < 500; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    QVERIFY(server.send(lines));
    QVERIFY(pumpUntil([&] { return form.Memo1->text().contains(u"line 499"_s); }));
    reset ? server.reset() : server.close();
    QVERIFY(pumpUntil([&] { return !form.client1->active(); }));
    QCOMPARE(form.StatusBar1->Panels(1).text(), u"Disconnected"_s);
    QCOMPARE(errors.raised, reset ? QList<Raised> {socketError(ECONNRESET)} : QList<Raised>());

    const double used = idleCpuMilliseconds(10000);
    qInfo("CPU time over 10 idle seconds: %.1f ms", used);
    // Ten ticks of the clock, each redrawing a panel, and nothing else.
    QVERIFY2(used < 300, qPrintable(QStringLiteral("%1 ms").arg(used)));
}

QTEST_MAIN(tst_IdleWindow)
#include "tst_idlewindow.moc"
