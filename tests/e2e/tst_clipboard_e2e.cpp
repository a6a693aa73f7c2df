// SPDX-License-Identifier: MIT
// Copy and paste of texts larger than the memory the program may use, through the real X
// clipboard: the real program under Xvfb, driven with xdotool, the clipboard read and filled by
// xclip. memcg.sh runs this test (and so the program, Xvfb and xclip) in a memory cgroup of
// 1 GiB with no swap: a log or a paste that the program held as text several times over would
// get it killed there.
#include "support/child.h"
#include "support/peer.h"
#include "support/streams.h"
#include "support/xsession.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryFile>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

const QString kProgram = QStringLiteral(CHATCLIENT);

// The program on a private X server, connected to a server of the test's own.
struct Running {
    Running()
        : process(kProgram, {}, x.environment())
    {}
    bool start(const QString &host)
    {
        window = x.waitForWindow(u"CLIENT"_qs);
        if (window.isEmpty())
            return false;
        focus();
        // Focus starts in the log; the tab order is log, input box, send button, address box.
        keys({u"Tab"_qs, u"Tab"_qs, u"Tab"_qs, u"ctrl+a"_qs});
        x.xdotool({u"type"_qs, u"--delay"_qs, u"20"_qs, host});
        keys({u"alt+l"_qs, u"c"_qs});
        return true;
    }
    // Gives the window the keyboard; without a window manager nothing does when a box closes.
    void focus() const { x.xdotool({u"windowfocus"_qs, u"--sync"_qs, window}); }
    // Closes the error box, which must have appeared.
    bool closeBox() const
    {
        const QString box = x.waitForWindow(u"Chatclient"_qs);
        if (box.isEmpty())
            return false;
        x.xdotool({u"windowfocus"_qs, u"--sync"_qs, box});
        keys({u"Return"_qs});
        focus();
        return true;
    }
    void keys(const QStringList &keys) const
    {
        x.xdotool(QStringList {u"key"_qs, u"--delay"_qs, u"30"_qs} + keys);
    }
    // What a program that asks for `selection` gets, as UTF-8, byte for byte; nothing when the
    // owner gives no text.
    QByteArray read(const QString &selection) const
    {
        QProcess xclip;
        xclip.setProcessEnvironment(x.environment());
        xclip.start(u"xclip"_qs, {u"-o"_qs, u"-selection"_qs, selection});
        xclip.waitForFinished(60000);
        return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
    }
    bool alive() const { return process.state() == QProcess::Running; }

    XSession x;
    ChildProcess process;
    QString window;
};

// Lines of chat, numbered from `first`, at least `bytes` of them in all, each ending in LF.
QByteArray chatLines(qint64 first, qint64 bytes)
{
    QByteArray out;
    out.reserve(bytes + 64);
    for (qint64 i = first; out.size() < bytes; ++i)
        out += "line " + QByteArray::number(i) + " of the chat, caf\xc3\xa9 \xe2\x80\xa9 ok\n";
    return out;
}

// The text without its line breaks: the log adds one between entries that the server's reads
// cut where they fell, and changes nothing else of text sent with LF breaks.
QByteArray withoutBreaks(QByteArray text)
{
    return text.replace('\n', QByteArray());
}

}  // namespace

class tst_ClipboardE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void copiesALogLargerThanMemory();
    void pastesMoreThanTheBoxHoldsAndSendsItWhole();
};

void tst_ClipboardE2E::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CHATCLIENT_MEMCG"))
        QSKIP("run through memcg.sh, which puts the test in a memory cgroup");
    for (const char *tool : {"Xvfb", "xdotool", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
}

// Select All and Copy of a small log give its bytes, on the clipboard and as the primary
// selection; a log larger than the group's memory is selected whole (the primary selection then
// offers no text) and its copy refused with a box, the program alive and the clipboard as it was;
// Shift and the arrows set the primary selection.
void tst_ClipboardE2E::copiesALogLargerThanMemory()
{
    const qint64 flood = qint64(1280) << 20;
    const QByteArray small = chatLines(0, 8 << 20);
    const QByteArray last = "the last line\n";
    std::atomic<bool> more {false};
    std::atomic<bool> sent {false};
    ThreadedServer server("127.0.0.12", 4500);
    QVERIFY(server.listening());
    server.serveOne([&](int fd) {
        bool ok = sendAll(fd, small.constData(), size_t(small.size()));
        while (ok && !more)
            ::usleep(10000);
        const QByteArray block = chatLines(1 << 20, 1 << 20);
        for (qint64 n = 0; ok && n < flood; n += block.size())
            ok = sendAll(fd, block.constData(), size_t(block.size()));
        ok = ok && sendAll(fd, last.constData(), size_t(last.size()));
        sent = ok;
        char c;
        ::recv(fd, &c, 1, 0);  // until the program goes
        ::close(fd);
    });
    // However the test ends, the server's thread goes on to the flood and ends with the program.
    const std::shared_ptr<void> release(nullptr, [&](void *) { more = true; });
    Running app;
    QVERIFY(app.start(u"127.0.0.12"_qs));
    app.keys({u"Tab"_qs});  // from the address box round to the log

    // Select All and Copy give every byte of the small text, once the log holds it all.
    const QByteArray text = withoutBreaks(small);
    QByteArray shown;
    QVERIFY(pumpUntil(
        [&] {
            app.keys({u"ctrl+a"_qs, u"ctrl+c"_qs});
            return withoutBreaks(shown = app.read(u"clipboard"_qs)).size() >= text.size();
        },
        20000));
    QVERIFY(withoutBreaks(shown) == text);
    QVERIFY(app.read(u"primary"_qs) == shown);
    // Then far more than the group's memory, up to the last line.
    more = true;
    QByteArray tail;
    QVERIFY(pumpUntil(
        [&] {
            app.keys(
                {u"ctrl+End"_qs, u"shift+Up"_qs, u"shift+Up"_qs, u"shift+Up"_qs, u"ctrl+c"_qs});
            return (tail = app.read(u"clipboard"_qs)).contains(last.trimmed());
        },
        300000));
    QVERIFY(sent);

    // Select All: the whole log is the primary selection, offered as no text. The keys reach
    // the program after xdotool has sent them: each selection is waited for, not read at once.
    app.keys({u"ctrl+a"_qs});
    QTRY_COMPARE_WITH_TIMEOUT(app.read(u"primary"_qs), QByteArray(), 20000);
    QVERIFY(app.alive());
    // Copy is refused with a box; the clipboard keeps what it had.
    app.keys({u"ctrl+c"_qs});
    QVERIFY2(app.closeBox(), "no box says why");
    QVERIFY(app.alive());
    QCOMPARE(app.read(u"clipboard"_qs), tail);
    // A selection made with Shift and the arrows is the primary selection too.
    app.keys({u"ctrl+Home"_qs, u"shift+Right"_qs, u"shift+Right"_qs, u"shift+Right"_qs,
              u"shift+Right"_qs});
    QTRY_COMPARE_WITH_TIMEOUT(app.read(u"primary"_qs), QByteArray("line"), 20000);
    app.keys({u"alt+f"_qs, u"x"_qs});
    QVERIFY(app.process.waitForFinished(20000));
    QCOMPARE(app.process.exitCode(), 0);
    server.join();
}

// A paste of 96 MiB (CHATCLIENT_PASTE_MIB) in mixed line breaks, ending in one, at the end of
// the input box goes out whole at once, each break as CR LF; one of 2 MiB with no final break is
// refused with a box, the box left empty. The sanitizer build pastes less: its own bookkeeping
// would take the program and the test past the cgroup's limit on its own.
void tst_ClipboardE2E::pastesMoreThanTheBoxHoldsAndSendsItWhole()
{
    // Line breaks of every kind: LF, CR LF, a lone CR; U+2029 and é go as themselves.
    QTemporaryFile pasted;
    QVERIFY(pasted.open());
    QByteArray expected;
    {
        const QByteArray lines
            = chatLines(0, sizeFromEnvironment("CHATCLIENT_PASTE_MIB", 96, 1 << 20));
        expected.reserve(lines.size() + lines.count('\n'));
        QByteArray original;
        original.reserve(lines.size() + lines.count('\n'));
        int kind = 0;
        for (const char c : lines) {
            if (c != '\n') {
                original += c;
                expected += c;
                continue;
            }
            original += kind == 0 ? "\n" : kind == 1 ? "\r\n" : "\r";
            expected += "\r\n";
            kind = (kind + 1) % 3;
        }
        QCOMPARE(pasted.write(original), original.size());
        pasted.flush();
    }
    std::atomic<qint64> matched {0};
    std::atomic<qint64> firstDifference {-1};
    ThreadedServer server("127.0.0.13", 4500);
    QVERIFY(server.listening());
    server.serveOne([&](int fd) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            const qint64 at = matched;
            if (firstDifference < 0
                && (at + n > expected.size()
                    || std::memcmp(expected.constData() + at, buffer, size_t(n)) != 0))
                firstDifference = at;
            matched = at + n;
        }
        ::close(fd);
    });
    Running app;
    QVERIFY(app.start(u"127.0.0.13"_qs));
    app.keys({u"Tab"_qs, u"Tab"_qs});  // to the log, then the input box

    // xclip serves the clipboard until another program takes it.
    const auto offer = [&](const QString &file) {
        QProcess xclip;
        xclip.setProcessEnvironment(app.x.environment());
        xclip.start(u"xclip"_qs, {u"-i"_qs, u"-selection"_qs, u"clipboard"_qs, file});
        return xclip.waitForFinished(60000) && xclip.exitCode() == 0;
    };
    QVERIFY(offer(pasted.fileName()));
    QElapsedTimer took;
    took.start();
    app.keys({u"ctrl+v"_qs});
    QVERIFY(pumpUntil([&] { return matched >= expected.size(); }, 120000));
    qInfo("%lld bytes pasted reached the server %lld ms after Ctrl+V", qlonglong(expected.size()),
          qlonglong(took.elapsed()));
    QCOMPARE(firstDifference.load(), qint64(-1));
    QVERIFY(app.alive());

    // Too much to keep in the box: refused, and the box stays empty (a later Enter sends
    // nothing but CR LF).
    QTemporaryFile large;
    QVERIFY(large.open());
    QVERIFY(large.write(QByteArray(2 << 20, 'x')) == 2 << 20);
    large.flush();
    QVERIFY(offer(large.fileName()));
    app.keys({u"ctrl+v"_qs});
    QVERIFY2(app.closeBox(), "no box says why");
    app.keys({u"Return"_qs});  // Enter in the empty box
    QVERIFY(pumpUntil([&] { return matched >= expected.size() + 2; }, 10000));
    QCOMPARE(matched.load(), expected.size() + 2);
    QCOMPARE(firstDifference.load(), expected.size());  // the CR LF, past what was expected
    QVERIFY(app.alive());
    app.keys({u"alt+f"_qs, u"x"_qs});
    QVERIFY(app.process.waitForFinished(20000));
    QCOMPARE(app.process.exitCode(), 0);
    server.join();
}

QTEST_GUILESS_MAIN(tst_ClipboardE2E)
#include "tst_clipboard_e2e.moc"
