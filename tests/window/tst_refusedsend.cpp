// SPDX-License-Identifier: MIT
// A send the window refuses, by Enter and by the button, on the real window: whatever refuses
// it (no connection, an attempt still pending, a connection that failed before the loop saw it,
// the log's store failing with no room for the echo), nothing reaches the server, nothing is
// echoed, and the input box holds exactly what was typed, with no line break of the Enter's,
// from the moment the box or the notice tells why; Undo takes back the typing, and Redo gives
// it back, and no Enter. An Enter's refusal used to leave its line break in the box, whose one
// visible line was then the empty one after it: the box looked empty, two Ctrl+Z took the break
// and the typing away, and the next Enter sent an empty line after the text.

#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/storecalls.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QTest>
#include <QTextDocument>

#include <linux/sockios.h>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

enum class Cause {
    NotConnected,
    StillConnecting,  // the server's accept queue is full: the SYN waits
    ResetUnseen,  // the server reset the connection, and the loop has not seen it yet
    StoreFailing,  // the log's file refuses to grow (EFBIG), and its memory is at the bound
};

enum class Press { Enter, Button };

const QString kTyped = u"hello-echo-1"_s;

// Bytes in the system between the client's socket `client` and the server's `server`: what the
// client has not had acknowledged, and what the server has not read. A byte the client sent is
// always in one or the other, as the server never reads here.
int bytesOnTheWay(int client, int server)
{
    int unacknowledged = 0;
    int unread = 0;
    if (::ioctl(client, SIOCOUTQ, &unacknowledged) != 0 || ::ioctl(server, FIONREAD, &unread) != 0)
        return -1;
    return unacknowledged + unread;
}

// The port at the other end of the connection `fd`.
quint16 peerPort(int fd)
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0
        ? ntohs(peer.sin_port)
        : 0;
}

}  // namespace

Q_DECLARE_METATYPE(Cause)
Q_DECLARE_METATYPE(Press)

class tst_RefusedSend : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { storefaults::clearAll(); }
    void keepsTheTextExactlyAndSendsNothing_data();
    void keepsTheTextExactlyAndSendsNothing();
};

void tst_RefusedSend::keepsTheTextExactlyAndSendsNothing_data()
{
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<Press>("press");
    const struct {
        const char *name;
        Cause cause;
    } causes[] = {
        {"not connected", Cause::NotConnected},
        {"still connecting", Cause::StillConnecting},
        {"reset, unseen", Cause::ResetUnseen},
        {"the log's store failing", Cause::StoreFailing},
    };
    for (const auto &c : causes) {
        QTest::addRow("%s, Enter", c.name) << c.cause << Press::Enter;
        QTest::addRow("%s, the button", c.name) << c.cause << Press::Button;
    }
}

void tst_RefusedSend::keepsTheTextExactlyAndSendsNothing()
{
    QFETCH(Cause, cause);
    QFETCH(Press, press);

    // What the input box held as each box would show.
    QStringList inputWhenTold;
    TForm1 *form = nullptr;
    ErrorRecorder errors([&](const QString &) { inputWhenTold << form->Memo2->text(); });
    // The servers are made before the window, and go after it: a flood held up ends when the
    // window's socket closes.
    JammedListener jammed("127.0.0.1");
    Peer peer("127.0.0.1");
    ThreadedServer flooding("127.0.0.1");
    std::atomic<int> floodFd {-1};
    TestWindow window;
    QVERIFY(window.exposed());
    form = window.get();

    int client = -1;  // the client's end of a live connection, and the server's
    int server = -1;
    QList<Raised> boxes;
    QString notice;
    switch (cause) {
    case Cause::NotConnected:
        notice = u"Not sent: not connected"_s;
        break;
    case Cause::StillConnecting:
        QVERIFY(jammed.jammed());
        window.startConnecting(u"127.0.0.1"_s, jammed.port());
        QVERIFY(form->client1->connecting());
        notice = u"Not sent: still connecting"_s;
        break;
    case Cause::ResetUnseen: {
        QVERIFY(window.connectTo(peer));
        const quint16 port = peer.clientPort();
        peer.reset();
        QVERIFY(waitForHangUp(port));
        break;
    }
    case Cause::StoreFailing: {
        // The server's thread holds its own reference to the flood: it may still be sending
        // when this case's scope ends.
        flooding.serveOne([&floodFd, flood = floodLines(qsizetype(64) << 20)](int fd) {
            floodFd = fd;
            sendAll(fd, flood.constData(), size_t(flood.size()));
        });
        storefaults::fail(storefaults::Call::Write, EFBIG);
        window.startConnecting(u"127.0.0.1"_s, flooding.port());
        // The log says why once, keeps what its memory may hold, and stops reading.
        QVERIFY(
            pumpUntil([&] { return form->client1->active() && !form->client1->reading(); }, 60000));
        boxes << outOfResources(EFBIG, "pwrite");
        QCOMPARE(errors.raised, boxes);
        server = floodFd;
        client = socketWithPort(peerPort(server));
        QVERIFY(client >= 0);
        QCOMPARE(bytesOnTheWay(client, server), 0);
        break;
    }
    }
    const qint64 logBefore = form->Memo1->content().size();
    inputWhenTold.clear();

    form->Memo2->setFocus();
    QTest::keyClicks(form->Memo2, kTyped);
    if (press == Press::Enter)
        QTest::keyClick(form->Memo2, Qt::Key_Return);
    else
        QTest::mouseClick(form->Button1, Qt::LeftButton);

    // Told, with the text as typed in the box already.
    if (cause == Cause::ResetUnseen) {
        QCOMPARE(errors.raised.size(), 1);
        const Raised &raised = errors.raised.first();
        QVERIFY2(raised == socketError(ECONNRESET, "send") || raised == socketError(EPIPE, "send"),
                 describe(raised).constData());
        QCOMPARE(inputWhenTold, QStringList {kTyped});
    } else if (cause == Cause::StoreFailing) {
        boxes << outOfResources(EFBIG, "pwrite");
        QCOMPARE(errors.raised, boxes);
        QCOMPARE(inputWhenTold, QStringList {kTyped});
    } else {
        QCOMPARE(errors.messages, QStringList());
        QCOMPARE(form->Label2->text(), notice);
    }
    QCOMPARE(form->Memo2->text(), kTyped);
    QCOMPARE(form->Memo2->textCursor().position(), kTyped.size());
    QCOMPARE(form->Memo1->content().size(), logBefore);
    if (client >= 0)
        QCOMPARE(bytesOnTheWay(client, server), 0);

    // The history is the typing's alone.
    form->Memo2->undo();
    QCOMPARE(form->Memo2->text(), QString());
    form->Memo2->redo();
    QCOMPARE(form->Memo2->text(), kTyped);
    QVERIFY(!form->Memo2->document()->isRedoAvailable());
    QCOMPARE(form->Memo1->content().size(), logBefore);
    if (client >= 0)
        QCOMPARE(bytesOnTheWay(client, server), 0);
}

QTEST_MAIN(tst_RefusedSend)
#include "tst_refusedsend.moc"
