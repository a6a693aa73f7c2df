// SPDX-License-Identifier: MIT
// Sending what the user types and showing what the server sends, over a real connection.
#include "support/chatrig.h"
#include "support/errors.h"
#include "support/peer.h"

#include <QtTest>

#include <cerrno>
#include <thread>

namespace {

struct Connected : ChatRig {
    Connected()
    {
        connectTo(peer);
        QVERIFY(peer.accept());
        QVERIFY(waitConnected());
    }
    ErrorRecorder errors;
    Peer peer;
};

}  // namespace

class tst_Exchange : public QObject {
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void sendButton_data();
    void sendButton();
    void nothingIsEchoedThatWasNotSent_data();
    void nothingIsEchoedThatWasNotSent();
    void received_data();
    void received();
    void characterSplitAcrossReadsIsShownWhole();
    void nothingIsLostWhenTheServerReadsLate();
    void failedSendClosesAndKeepsTheInput();
    void readsOnlyWhatTheLogHasRoomForAndGoesOn();
    void sendsNothingWhenTheLogHasNoRoomForTheEcho();
};

// The input box changed to `input`: does Memo2Change send, and what goes out?
void tst_Exchange::typing_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArrayList>("log");
    QTest::addColumn<QString>("left");

    QTest::newRow("hi and Enter") << u"hi\r\n"_qs << QByteArray("hi\r\n")
                                  << QByteArrayList {">>  hi\r\n"} << QString();
    QTest::newRow("Enter in the middle sends nothing")
        << u"h\r\ni"_qs << QByteArray() << QByteArrayList() << u"h\r\ni"_qs;
    QTest::newRow("a later Enter at the end sends both lines")
        << u"h\r\ni\r\n"_qs << QByteArray("h\r\ni\r\n") << QByteArrayList {">>  h\r\ni\r\n"}
        << QString();
    QTest::newRow("Enter in an empty box sends CR LF alone")
        << u"\r\n"_qs << QByteArray("\r\n") << QByteArrayList {">>  \r\n"} << QString();
    QTest::newRow("deleting the last character does nothing")
        << QString() << QByteArray() << QByteArrayList() << QString();
    QTest::newRow("text goes out as UTF-8") << u"grüße ☺\r\n"_qs
                                            << QByteArray("gr\xc3\xbc\xc3\x9f"
                                                          "e \xe2\x98\xba\r\n")
                                            << QByteArrayList {">>  gr\xc3\xbc\xc3\x9f"
                                                               "e \xe2\x98\xba\r\n"}
                                            << QString();
    QTest::newRow("a pasted control character goes out as it is, and echoes as its symbol")
        << u"a\u001bb\r\n"_qs
        << QByteArray("a\x1b"
                      "b\r\n")
        << QByteArrayList {">>  a\xe2\x90\x9b"
                           "b\r\n"}
        << QString();
}

void tst_Exchange::typing()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, wire);
    Connected rig;
    rig.view.input = input;
    rig.handle([&] { rig.chat.inputChanged(); });
    QCOMPARE(rig.peer.readFor(100), wire);
    QTEST(rig.view.entries, "log");
    QTEST(rig.view.input, "left");
}

void tst_Exchange::sendButton_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("echo");

    QTest::newRow("empty box: zero bytes, the prefix alone")
        << QString() << QByteArray() << QByteArray(">>  ");
    QTest::newRow("no line break added") << u"abc"_qs << QByteArray("abc") << QByteArray(">>  abc");
    QTest::newRow("a final line break kept")
        << u"abc\r\n"_qs << QByteArray("abc\r\n") << QByteArray(">>  abc\r\n");
}

void tst_Exchange::sendButton()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, echo);
    Connected rig;
    rig.view.input = input;
    rig.handle([&] { rig.chat.send(); });
    QCOMPARE(rig.peer.readFor(100), wire);
    QCOMPARE(rig.view.entries, QByteArrayList {echo});
    QCOMPARE(rig.view.input, QString());
    QCOMPARE(rig.view.alerts, 0);  // the user's own words
}

// A message while there is no connection to take it: never connected, an attempt pending, after
// Disconnect, after the server's close or reset. Echoed and cleared, it looked sent and was
// lost. Nothing goes out, nothing is echoed, the box keeps the text as it was before that Enter
// and the notice says why; once connected, the next Enter sends it, once.
void tst_Exchange::nothingIsEchoedThatWasNotSent_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("enter");  // Enter at the end of the box, or the send button
    QTest::addColumn<QString>("notice");

    const QString notConnected = QStringLiteral("Not sent: not connected");
    for (const bool enter : {true, false}) {
        const char *how = enter ? "Enter" : "the send button";
        for (const char *state :
             {"never connected", "after Disconnect", "after the server closed", "after a reset"})
            QTest::addRow("%s, %s", state, how)
                << QString::fromLatin1(state) << enter << notConnected;
        QTest::addRow("an attempt pending, %s", how)
            << u"an attempt pending"_qs << enter << u"Not sent: still connecting"_qs;
    }
}

void tst_Exchange::nothingIsEchoedThatWasNotSent()
{
    QFETCH(QString, state);
    QFETCH(bool, enter);
    ErrorRecorder errors;
    Peer peer;
    ChatRig rig;
    JammedListener jammed("127.0.0.1");
    if (state == u"an attempt pending") {
        QVERIFY(jammed.jammed());
        rig.client.setPort(jammed.port());
        rig.handle([&] { rig.chat.connectToServer(); });
        pumpFor(100);
        QVERIFY(rig.client.connecting());
    } else if (state != u"never connected") {
        rig.connectTo(peer);
        QVERIFY(peer.accept());
        QVERIFY(rig.waitConnected());
        if (state == u"after Disconnect")
            rig.handle([&] { rig.chat.disconnectFromServer(); });
        else if (state == u"after the server closed")
            peer.close();
        else
            peer.reset();
        QVERIFY(pumpUntil([&] { return rig.view.disconnects == 1; }));
        QCOMPARE(rig.view.panel, u"Disconnected"_qs);
    }
    const QStringList boxes = errors.messages;  // a reset has its own

    rig.view.input = enter ? u"hello\r\n"_qs : u"hello"_qs;
    rig.handle([&] { enter ? rig.chat.inputChanged() : rig.chat.send(); });
    QCOMPARE(rig.view.entries, QByteArrayList());
    QCOMPARE(rig.view.input, u"hello"_qs);
    QTEST(rig.view.notice, "notice");
    QCOMPARE(errors.messages, boxes);

    // Connected at last (a pending attempt replaced), the next Enter sends the text once, and
    // the notice goes.
    rig.connectTo(peer);
    QVERIFY(peer.accept());
    QVERIFY(rig.waitConnected());
    QCOMPARE(rig.view.notice, QString());
    rig.view.input += u"\r\n"_qs;
    rig.handle([&] { rig.chat.inputChanged(); });
    QCOMPARE(peer.readFor(200), QByteArray("hello\r\n"));
    QCOMPARE(rig.view.entries, QByteArrayList {">>  hello\r\n"});
}

// One chunk from the server becomes one entry, made safe to show.
void tst_Exchange::received_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("two lines") << QByteArray("a\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("ending in CR LF") << QByteArray("line\r\n") << QByteArray("line\r\n");
    QTest::newRow("LF-only lines") << QByteArray("a\nb\n") << QByteArray("a\nb\n");
    QTest::newRow("markup is text") << QByteArray("<b>x</b>") << QByteArray("<b>x</b>");
    QTest::newRow("a zero byte shows, and what follows it") << QByteArray("a\0b", 3)
                                                            << QByteArray("a\xe2\x90\x80"
                                                                          "b");
    QTest::newRow("escape and DEL show as symbols")
        << QByteArray("\x1b[2J\x7f") << QByteArray("\xe2\x90\x9b[2J\xe2\x90\xa1");
    QTest::newRow("invalid UTF-8 shows U+FFFD and the rest") << QByteArray("a\xff"
                                                                           "b")
                                                             << QByteArray("a\xef\xbf\xbd"
                                                                           "b");
}

void tst_Exchange::received()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, entry);
    Connected rig;
    QVERIFY(rig.peer.send(chunk));
    QVERIFY(pumpUntil([&] { return !rig.view.entries.isEmpty(); }));
    QCOMPARE(rig.view.entries, QByteArrayList {entry});
    // The window asks for the user's attention: they may be in another one.
    QCOMPARE(rig.view.alerts, 1);
}

void tst_Exchange::characterSplitAcrossReadsIsShownWhole()
{
    Connected rig;
    QVERIFY(rig.peer.send("caf\xc3"));
    QVERIFY(pumpUntil([&] { return !rig.view.entries.isEmpty(); }));
    pumpFor(100);
    QVERIFY(rig.peer.send("\xa9!"));
    QVERIFY(pumpUntil([&] { return rig.view.entries.size() == 2; }));
    QCOMPARE(rig.view.entries, (QByteArrayList {"caf", "\xc3\xa9!"}));
}

void tst_Exchange::nothingIsLostWhenTheServerReadsLate()
{
    // Far more than the socket buffers hold, in several messages, while the server reads
    // nothing; then it reads everything.
    Connected rig;
    QByteArray expected;
    for (int m = 0; m < 4; ++m) {
        QByteArray message(3 * 1024 * 1024, char('a' + m));
        message.append("\r\n");
        expected += message;
        rig.view.input = QString::fromLatin1(message);
        rig.handle([&] { rig.chat.inputChanged(); });
    }
    QVERIFY(rig.client.socket().pendingOutput() > 0);
    QCOMPARE(rig.errors.messages, QStringList());
    const QByteArray got = rig.peer.read(expected.size(), 20000);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QVERIFY(pumpUntil([&] { return rig.client.socket().pendingOutput() == 0; }));
}

void tst_Exchange::failedSendClosesAndKeepsTheInput()
{
    Connected rig;
    rig.peer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reset arrives, unread
    rig.view.input = u"lost?\r\n"_qs;
    rig.handle([&] { rig.chat.inputChanged(); });
    QCOMPARE(rig.errors.raised.size(), 1);
    const Raised &raised = rig.errors.raised.first();
    QVERIFY2(raised == socketError(ECONNRESET, "send") || raised == socketError(EPIPE, "send"),
             describe(raised).constData());
    QCOMPARE(rig.view.entries, QByteArrayList());
    QCOMPARE(rig.view.input, u"lost?\r\n"_qs);
    QVERIFY(!rig.client.active());
    QCOMPARE(rig.view.panel, u"Disconnected"_qs);
}

// A log with room for part of what waits: only that much is read, however much more arrives
// meanwhile; the rest waits in the system, and is read, every byte in order, once there is
// room again. The log's trouble is told once.
void tst_Exchange::readsOnlyWhatTheLogHasRoomForAndGoesOn()
{
    Connected rig;
    QByteArray sent;
    for (int i = 0; sent.size() < 300000; ++i)
        sent += "line " + QByteArray::number(i) + " of what the server sends\r\n";
    rig.view.logRoom = 30000;
    rig.view.logError = EFBIG;
    QVERIFY(rig.peer.send(sent));
    QVERIFY(pumpUntil([&] { return rig.view.received.size() >= 10000; }));
    pumpFor(300);
    rig.handle([&] { rig.chat.tick(); });
    pumpFor(300);
    QVERIFY(rig.view.logRoom >= 0);  // never more than the room made
    QVERIFY(rig.view.received.size() < sent.size());
    QCOMPARE(rig.view.received, sent.left(rig.view.received.size()));
    QCOMPARE(rig.errors.messages, QStringList {qt_error_string(EFBIG)});

    rig.view.logRoom = std::numeric_limits<qsizetype>::max();
    rig.view.logError = 0;
    rig.handle([&] { rig.chat.tick(); });
    QVERIFY(pumpUntil([&] { return rig.view.received.size() >= sent.size(); }));
    QCOMPARE(rig.view.received, sent);
    QCOMPARE(rig.errors.messages.size(), 1);
}

// The echo's room is made before the message goes: with none, nothing is sent and the box keeps
// the text, so that what the server has is always echoed and never sent twice.
void tst_Exchange::sendsNothingWhenTheLogHasNoRoomForTheEcho()
{
    Connected rig;
    rig.view.logRoom = 0;
    rig.view.logError = ENOSPC;
    rig.view.input = u"hi\r\n"_qs;
    rig.handle([&] { rig.chat.inputChanged(); });
    QCOMPARE(rig.errors.messages, QStringList {qt_error_string(ENOSPC)});
    QCOMPARE(rig.peer.readFor(200), QByteArray());
    QCOMPARE(rig.view.entries, QByteArrayList());
    QCOMPARE(rig.view.input, u"hi\r\n"_qs);

    rig.view.logRoom = std::numeric_limits<qsizetype>::max();
    rig.view.logError = 0;
    rig.handle([&] { rig.chat.inputChanged(); });
    QCOMPARE(rig.peer.read(4), QByteArray("hi\r\n"));
    QCOMPARE(rig.view.entries, QByteArrayList {">>  hi\r\n"});
    QCOMPARE(rig.view.input, QString());
    QCOMPARE(rig.peer.readFor(200), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
