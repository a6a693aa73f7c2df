// SPDX-License-Identifier: MIT
// Sending what the user types and showing what the server sends, over a real connection.
#include "support/chatrig.h"
#include "support/errors.h"
#include "support/peer.h"

#include "platform/pastespool.h"

#include <QtTest>

#include <memory>

#include <cerrno>

using namespace Qt::StringLiterals;

class tst_Exchange : public QObject {
    Q_OBJECT

private slots:
    void sending_data();
    void sending();
    void nothingIsEchoedThatWasNotSent_data();
    void nothingIsEchoedThatWasNotSent();
    void received_data();
    void received();
    void characterSplitAcrossReadsIsShownWhole();
    void nothingIsLostWhenTheServerReadsLate();
    void failedSendClosesAndKeepsTheInput();
    void readsOnlyWhatTheLogHasRoomForAndGoesOn();
    void sendsNothingWhenTheLogHasNoRoomForTheEcho();
    void sendsASpooledPasteAsTheSocketTakesIt();
    void echoesWhatWentOutOfAPasteCutShort();
    void aLogThatFailsStopsAPasteWhereItIs();
};

namespace {

// A paste of some 12 MiB, far more than the socket's buffers take at once, with every kind of
// line break and a control character; in the spool, and as the server must have it.
struct LargePaste {
    LargePaste()
    {
        QByteArray original;
        for (int i = 0; original.size() < (12 << 20); ++i) {
            const QByteArray line = "line " + QByteArray::number(i) + " caf\xc3\xa9";
            original += line + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
            wire += line + "\r\n";
        }
        original.insert(5, '\x1b');
        wire.insert(5, '\x1b');
        auto spool = std::make_shared<platform::PasteSpool>();
        spool->append(original);
        spool->finish();
        paste = {u"before\r\n"_s, std::move(spool)};
        wire.prepend("before\r\n");
    }
    // The log's echo of `sent`, the first bytes of the wire.
    static QByteArray echoOf(QByteArray sent)
    {
        return ">>  " + sent.replace('\x1b', "\xe2\x90\x9b");
    }
    platform::SpooledPaste paste;
    QByteArray wire;
};

}  // namespace

// The input box changed to `input` (Memo2Change), or the send button pressed with `input` in
// the box: what goes out, what the log shows and what the box keeps.
void tst_Exchange::sending_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("button");  // the send button, or a change of the box
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArrayList>("log");
    QTest::addColumn<QString>("left");

    QTest::newRow("hi and Enter") << u"hi\r\n"_s << false << QByteArray("hi\r\n")
                                  << QByteArrayList {">>  hi\r\n"} << QString();
    QTest::newRow("Enter in the middle sends nothing")
        << u"h\r\ni"_s << false << QByteArray() << QByteArrayList() << u"h\r\ni"_s;
    QTest::newRow("a later Enter at the end sends both lines")
        << u"h\r\ni\r\n"_s << false << QByteArray("h\r\ni\r\n") << QByteArrayList {">>  h\r\ni\r\n"}
        << QString();
    QTest::newRow("Enter in an empty box sends CR LF alone")
        << u"\r\n"_s << false << QByteArray("\r\n") << QByteArrayList {">>  \r\n"} << QString();
    QTest::newRow("deleting the last character does nothing")
        << QString() << false << QByteArray() << QByteArrayList() << QString();
    QTest::newRow("text goes out as UTF-8") << u"grüße ☺\r\n"_s << false
                                            << QByteArray("gr\xc3\xbc\xc3\x9f"
                                                          "e \xe2\x98\xba\r\n")
                                            << QByteArrayList {">>  gr\xc3\xbc\xc3\x9f"
                                                               "e \xe2\x98\xba\r\n"}
                                            << QString();
    QTest::newRow("a pasted control character goes out as it is, and echoes as its symbol")
        << u"a\u001bb\r\n"_s << false
        << QByteArray("a\x1b"
                      "b\r\n")
        << QByteArrayList {">>  a\xe2\x90\x9b"
                           "b\r\n"}
        << QString();
    QTest::newRow("button, empty box: zero bytes, the prefix alone")
        << QString() << true << QByteArray() << QByteArrayList {">>  "} << QString();
    QTest::newRow("button: no line break added")
        << u"abc"_s << true << QByteArray("abc") << QByteArrayList {">>  abc"} << QString();
    QTest::newRow("button: a final line break kept")
        << u"abc\r\n"_s << true << QByteArray("abc\r\n") << QByteArrayList {">>  abc\r\n"}
        << QString();
}

void tst_Exchange::sending()
{
    QFETCH(QString, input);
    QFETCH(bool, button);
    QFETCH(QByteArray, wire);
    ServedChat s;
    QVERIFY(s.connect());
    s.rig.view.input = input;
    s.rig.handle([&] { button ? s.rig.chat.send() : s.rig.chat.inputChanged(); });
    QCOMPARE(s.sent(), wire);
    QTEST(s.rig.view.entries, "log");
    QTEST(s.rig.view.input, "left");
    QCOMPARE(s.rig.view.alerts, 0);  // the user's own words
    QCOMPARE(s.errors.messages, QStringList());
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
            << u"an attempt pending"_s << enter << u"Not sent: still connecting"_s;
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
        QVERIFY2(jammed.jammed(), jammed.error());
        rig.client.setPort(jammed.port());
        rig.handle([&] { rig.chat.connectToServer(); });
        pumpFor(100);  // a refusal or a connect would show by now: the attempt is pending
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
        QCOMPARE(rig.view.panel, u"Disconnected"_s);
    }
    const QStringList boxes = errors.messages;  // a reset has its own

    rig.view.input = enter ? u"hello\r\n"_s : u"hello"_s;
    rig.handle([&] { enter ? rig.chat.inputChanged() : rig.chat.send(); });
    QCOMPARE(rig.view.entries, QByteArrayList());
    QCOMPARE(rig.view.input, u"hello"_s);
    QTEST(rig.view.notice, "notice");
    QCOMPARE(errors.messages, boxes);

    // Connected at last (a pending attempt replaced), the next Enter sends the text once, and
    // the notice goes.
    rig.connectTo(peer);
    QVERIFY(peer.accept());
    QVERIFY(rig.waitConnected());
    QCOMPARE(rig.view.notice, QString());
    rig.view.input += u"\r\n"_s;
    rig.handle([&] { rig.chat.inputChanged(); });
    QCOMPARE(sentSoFar(rig, peer), QByteArray("hello\r\n"));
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
    ServedChat s;
    QVERIFY(s.connect());
    QVERIFY(s.peer.send(chunk));
    QVERIFY(pumpUntil([&] { return !s.rig.view.entries.isEmpty(); }));
    QCOMPARE(s.rig.view.entries, QByteArrayList {entry});
    // The window asks for the user's attention: they may be in another one.
    QCOMPARE(s.rig.view.alerts, 1);
}

void tst_Exchange::characterSplitAcrossReadsIsShownWhole()
{
    ServedChat s;
    QVERIFY(s.connect());
    // The read that shows "caf" took every byte pending, the held one too, so the rest comes in
    // a read of its own.
    QVERIFY(s.peer.send("caf\xc3"));
    QVERIFY(pumpUntil([&] { return !s.rig.view.entries.isEmpty(); }));
    QVERIFY(s.peer.send("\xa9!"));
    QVERIFY(pumpUntil([&] { return s.rig.view.entries.size() == 2; }));
    QCOMPARE(s.rig.view.entries, (QByteArrayList {"caf", "\xc3\xa9!"}));
}

void tst_Exchange::nothingIsLostWhenTheServerReadsLate()
{
    // Far more than the socket buffers hold, in several messages, while the server reads
    // nothing; then it reads everything.
    ServedChat s;
    QVERIFY(s.connect());
    QByteArray expected;
    for (int m = 0; m < 4; ++m) {
        QByteArray message(3 * 1024 * 1024, char('a' + m));
        message.append("\r\n");
        expected += message;
        s.rig.view.input = QString::fromLatin1(message);
        s.rig.handle([&] { s.rig.chat.inputChanged(); });
    }
    QVERIFY(s.rig.client.socket().pendingOutput() > 0);
    QCOMPARE(s.errors.messages, QStringList());
    const QByteArray got = s.peer.read(expected.size(), 20000);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QVERIFY(pumpUntil([&] { return s.rig.client.socket().pendingOutput() == 0; }));
}

void tst_Exchange::failedSendClosesAndKeepsTheInput()
{
    ServedChat s;
    QVERIFY(s.connect());
    const quint16 client = s.peer.clientPort();
    s.peer.reset();
    QVERIFY(waitForHangUp(client));  // the reset has arrived, and the chat has not read it
    s.rig.view.input = u"lost?\r\n"_s;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.errors.raised.size(), 1);
    const Raised &raised = s.errors.raised.first();
    QVERIFY2(raised == socketError(ECONNRESET, "send") || raised == socketError(EPIPE, "send"),
             describe(raised).constData());
    QCOMPARE(s.rig.view.entries, QByteArrayList());
    QCOMPARE(s.rig.view.input, u"lost?"_s);  // as it was before the Enter
    QVERIFY(!s.rig.client.active());
    QCOMPARE(s.rig.view.panel, u"Disconnected"_s);
}

// A log with room for part of what waits: only that much is read, however much more arrives
// meanwhile; the rest waits in the system, and is read, every byte in order, once there is
// room again. The log's trouble is told once.
void tst_Exchange::readsOnlyWhatTheLogHasRoomForAndGoesOn()
{
    ServedChat s;
    QVERIFY(s.connect());
    QByteArray sent;
    for (int i = 0; sent.size() < 300000; ++i)
        sent += "line " + QByteArray::number(i) + " of what the server sends\r\n";
    s.rig.view.logRoom = 30000;
    s.rig.view.logError = EFBIG;
    s.rig.view.logApi = "pwrite";
    QVERIFY(s.peer.send(sent));
    QVERIFY(pumpUntil([&] { return s.rig.view.received.size() >= 10000; }));
    // Reading that went on past the room would show in these waits: a read that does not come
    // has no event.
    pumpFor(300);
    s.rig.handle([&] { s.rig.chat.tick(); });
    pumpFor(300);
    QVERIFY(s.rig.view.logRoom >= 0);  // never more than the room made
    QVERIFY(s.rig.view.received.size() < sent.size());
    QCOMPARE(s.rig.view.received, sent.left(s.rig.view.received.size()));
    QCOMPARE(s.errors.raised, QList<Raised> {outOfResources(EFBIG, "pwrite")});

    s.rig.view.logRoom = std::numeric_limits<qsizetype>::max();
    s.rig.view.logError = 0;
    s.rig.view.logApi = nullptr;
    s.rig.handle([&] { s.rig.chat.tick(); });
    QVERIFY(pumpUntil([&] { return s.rig.view.received.size() >= sent.size(); }));
    QCOMPARE(s.rig.view.received, sent);
    QCOMPARE(s.errors.messages.size(), 1);
}

// The echo's room is made before the message goes: with none, nothing is sent and the box keeps
// the text as it was before the Enter, so that what the server has is always echoed and never
// sent twice, and the next Enter sends the text once, with no empty line after it.
void tst_Exchange::sendsNothingWhenTheLogHasNoRoomForTheEcho()
{
    ServedChat s;
    QVERIFY(s.connect());
    s.rig.view.logRoom = 0;
    s.rig.view.logError = ENOSPC;
    s.rig.view.logApi = "pwrite";
    s.rig.view.input = u"hi\r\n"_s;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.errors.raised, QList<Raised> {outOfResources(ENOSPC, "pwrite")});
    QCOMPARE(s.sent(), QByteArray());
    QCOMPARE(s.rig.view.entries, QByteArrayList());
    QCOMPARE(s.rig.view.input, u"hi"_s);

    s.rig.view.logRoom = std::numeric_limits<qsizetype>::max();
    s.rig.view.logError = 0;
    s.rig.view.logApi = nullptr;
    s.rig.view.input += u"\r\n"_s;  // Enter again
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.sent(), QByteArray("hi\r\n"));
    QCOMPARE(s.rig.view.entries, QByteArrayList {">>  hi\r\n"});
    QCOMPARE(s.rig.view.input, QString());
}

// A paste held in its spool goes out a piece at a time as the system takes it, the box's text
// before it first and a message sent after it after it; its echo holds what the system has taken
// and nothing more, and becomes one entry once all has gone. With no room in the log for the
// whole echo, nothing goes out and the box keeps its text.
void tst_Exchange::sendsASpooledPasteAsTheSocketTakesIt()
{
    ServedChat s;
    QVERIFY(s.connect());
    const LargePaste large;
    s.rig.view.spooled = &large.paste;
    s.rig.view.input = large.paste.before;
    s.rig.view.logRoom = 1000;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.errors.raised, QList<Raised> {outOfResources(ENOSPC)});
    QCOMPARE(s.sent(), QByteArray());
    QCOMPARE(s.rig.view.input, large.paste.before);
    QVERIFY(large.paste.refused);  // the input box keeps its text, and nothing more
    QVERIFY(!s.rig.view.echoOpen);
    s.errors.raised.clear();
    large.paste.refused = false;

    s.rig.view.logRoom = std::numeric_limits<qsizetype>::max();
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.rig.view.input, QString());
    s.rig.view.spooled = nullptr;
    // The server reads nothing yet: the echo holds what the system took.
    const qint64 waiting = s.rig.client.socket().pendingOutput();
    QVERIFY(waiting > 0);
    QVERIFY(s.rig.view.echoOpen);
    QCOMPARE(s.rig.view.echoing, LargePaste::echoOf(large.wire.first(large.wire.size() - waiting)));
    s.rig.view.input = u"after\r\n"_s;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });

    const QByteArray all = large.wire + "after\r\n";
    const QByteArray got = s.peer.read(all.size(), 20000);
    QCOMPARE(got.size(), all.size());
    QVERIFY(got == all);
    QVERIFY(pumpUntil([&] { return s.rig.client.socket().pendingOutput() == 0; }));
    QCOMPARE(s.rig.view.entries,
             (QByteArrayList {LargePaste::echoOf(large.wire), ">>  after\r\n"}));
    QCOMPARE(s.errors.raised, QList<Raised>());
}

// Disconnect in the middle of a paste: what the system took reaches the server, the echo ends
// with exactly that, and nothing more goes out.
void tst_Exchange::echoesWhatWentOutOfAPasteCutShort()
{
    ServedChat s;
    QVERIFY(s.connect());
    const LargePaste large;
    s.rig.view.spooled = &large.paste;
    s.rig.view.input = large.paste.before;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    s.rig.view.spooled = nullptr;
    QVERIFY(s.rig.client.socket().pendingOutput() > 0);
    s.rig.handle([&] { s.rig.chat.disconnectFromServer(); });
    const QByteArray got = s.peer.readUntilClosed(20000);
    QVERIFY(got.size() < large.wire.size());
    QVERIFY(large.wire.startsWith(got));
    QCOMPARE(s.rig.view.entries, QByteArrayList {LargePaste::echoOf(got)});
    QVERIFY(!s.rig.view.echoOpen);
    QCOMPARE(s.errors.raised, QList<Raised>());
}

// The log fails in the middle of a paste (its disk fills): the paste stops where the log's room
// ended, with one box; the server has exactly what the echo shows, the connection goes on, and a
// message sent after it goes out after what went.
void tst_Exchange::aLogThatFailsStopsAPasteWhereItIs()
{
    ServedChat s;
    QVERIFY(s.connect());
    const LargePaste large;
    s.rig.view.spooled = &large.paste;
    s.rig.view.input = large.paste.before;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    s.rig.view.spooled = nullptr;
    QVERIFY(s.rig.client.socket().pendingOutput() > 0);
    s.rig.view.logRoom = 0;
    s.rig.view.logError = ENOSPC;
    // NOTE: what went out stops coming; there is no event for that to wait for.
    const QByteArray got = s.peer.readFor(2000);
    QVERIFY(got.size() < large.wire.size());
    QVERIFY(large.wire.startsWith(got));
    QCOMPARE(s.errors.raised, QList<Raised> {outOfResources(ENOSPC)});
    QCOMPARE(s.rig.view.entries, QByteArrayList {LargePaste::echoOf(got)});
    QVERIFY(!s.rig.view.echoOpen);
    QCOMPARE(s.rig.client.socket().pendingOutput(), 0);
    QVERIFY(s.rig.client.active());

    s.rig.view.logRoom = std::numeric_limits<qsizetype>::max();
    s.rig.view.logError = 0;
    s.rig.view.input = u"after\r\n"_s;
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.sent(), QByteArray("after\r\n"));
    QCOMPARE(s.errors.raised.size(), 1);
}

QTEST_GUILESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
