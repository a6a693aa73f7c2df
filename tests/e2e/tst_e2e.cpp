// SPDX-License-Identifier: MIT
// The real program in a real X window, driven with the keyboard as a user would.
#include "support/child.h"
#include "support/peer.h"
#include "support/xsession.h"

#include <QtTest>

#include <QProcess>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kProgram = QStringLiteral(CHATCLIENT);

// The program running on a private X server.
struct Running {
    explicit Running(const QString &program = kProgram)
        : process(program, {}, x.environment())
    {}
    // Waits for the window titled `title` and gives it the keyboard.
    QString window(const QString &title = QStringLiteral("CLIENT"))
    {
        const QString id = x.waitForWindow(title);
        if (!id.isEmpty())
            x.xdotool({u"windowfocus"_s, u"--sync"_s, id});
        return id;
    }
    void keys(const QStringList &keys) const
    {
        QStringList args {u"key"_s, u"--delay"_s, u"30"_s};
        x.xdotool(args + keys);
    }
    void type(const QString &text) const { x.xdotool({u"type"_s, u"--delay"_s, u"20"_s, text}); }
    // Focus starts in the log; the tab order is log, input box, send button, address box.
    void connectTo(const QString &address) const
    {
        keys({u"Tab"_s, u"Tab"_s, u"Tab"_s, u"ctrl+a"_s});
        type(address);
        keys({u"alt+l"_s, u"c"_s});
    }
    // The log's whole text, as select all and copy in the log give it (the log has the focus).
    QString copiedLog() const
    {
        keys({u"ctrl+a"_s, u"ctrl+c"_s});
        return x.run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    }
    bool finished(int timeoutMs = 10000) { return process.waitForFinished(timeoutMs); }

    XSession x;
    ChildProcess process;
};

}  // namespace

class tst_E2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exitEndsTheProgram_data();
    void exitEndsTheProgram();
    void exitWhileConnectedClosesSilently();
    void chatsThroughARelay();
    void startUpFailureIsReported_data();
    void startUpFailureIsReported();
};

void tst_E2E::initTestCase()
{
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
        QSKIP("Xvfb is not installed");
}

void tst_E2E::exitEndsTheProgram_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("File > Exit") << false;
    QTest::newRow("the close box") << true;
}

void tst_E2E::exitEndsTheProgram()
{
    QFETCH(bool, closeBox);
    Running app;
    const QString id = app.window();
    QVERIFY2(!id.isEmpty(), "no window titled CLIENT appeared");
    if (closeBox)
        app.x.run(QStringLiteral(XCLOSE), {id});
    else
        app.keys({u"alt+f"_s, u"x"_s});
    QVERIFY(app.finished());
    QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process.exitCode(), 0);
}

void tst_E2E::exitWhileConnectedClosesSilently()
{
    Peer server("127.0.0.10", 4500);
    QVERIFY2(server.listening(), server.error());
    Running app;
    QVERIFY(!app.window().isEmpty());
    app.connectTo(u"127.0.0.10"_s);
    QVERIFY(server.accept());
    app.keys({u"alt+f"_s, u"x"_s});
    QVERIFY(app.finished());
    QCOMPARE(app.process.exitCode(), 0);
    QCOMPARE(server.readUntilClosed(), QByteArray());
}

void tst_E2E::chatsThroughARelay()
{
    if (!Relay::available())
        QSKIP("ncat is not installed");
    Relay relay("127.0.0.11");
    QVERIFY2(relay.listening(), relay.error());

    Running app;
    QVERIFY(!app.window().isEmpty());
    app.connectTo(u"127.0.0.11"_s);

    // A second chat client, whose output the test reads. The relay passes a message only to
    // the clients it has taken by then: the window and this one.
    ChildProcess other(u"nc"_s, {u"127.0.0.11"_s, u"4500"_s},
                       QProcessEnvironment::systemEnvironment(), QProcess::SeparateChannels);
    QVERIFY(other.state() == QProcess::Running);
    QVERIFY(relay.waitForClients(2));

    app.keys({u"Tab"_s});  // from the address box round to the log, then the input box
    app.keys({u"Tab"_s});
    app.type(u"hello from the window"_s);
    app.keys({u"Return"_s});
    QVERIFY(pumpUntil([&] { return other.bytesAvailable() >= 23; }));
    QCOMPARE(other.readAll(), QByteArray("hello from the window\r\n"));

    other.write("hi from nc\n");
    app.keys({u"shift+Tab"_s});  // from the input box to the log
    QString log;
    QVERIFY(pumpUntil([&] { return (log = app.copiedLog()).contains(u"hi from nc"_s); }, 10000));
    QCOMPARE(log, u">>  hello from the window\n\nhi from nc"_s);  // trailing breaks trimmed
}

void tst_E2E::startUpFailureIsReported_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("socket layer") << u"wsastartup"_s;
    QTest::newRow("no timer") << u"timer"_s;
}

void tst_E2E::startUpFailureIsReported()
{
    QFETCH(QString, fault);
    const QString program = QStringLiteral(FAULT_DIR "/chatclient-fault-") + fault;
    Running app(program);
    // The box's text is checked where it is made; here, that it stops the program.
    QVERIFY2(!app.window(u"Application Error"_s).isEmpty(), "no Application Error box");
    app.keys({u"Return"_s});
    QVERIFY(app.finished());
    QCOMPARE(app.process.exitCode(), 1);
    QVERIFY(app.x.waitForWindow(u"CLIENT"_s, 200).isEmpty());
}

QTEST_GUILESS_MAIN(tst_E2E)
#include "tst_e2e.moc"
